/*
 * Moves one record at a time between a buffer and an engine data file, and turns engine errors
 * into status chains that name the file and its database. Lock, read, write and delete calls work
 * on the position stored in the object, and has_record says whether the buffer stands for the
 * record there; a write with it clear takes a new position. Locks follow the position, so a read
 * gives back the old record's lock before moving on, and a release unlocks before clearing the
 * position.
 */
#include "database/core/db_data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/ct_data_files.h"
#include "database/core/db_status.h"
#include "runtime/memory.h"

namespace orv {

namespace {

// Answers 42 to a lock and 41 to an unlock mean the record is already in the wanted state, so
// DB_LockRecord and DB_UnlockRecord take them as success.
constexpr uint16_t kCtAlreadyLocked = 42;
constexpr uint16_t kCtNotLocked = 41;
constexpr int kLockModeLock = 2;
constexpr int kLockModeUnlock = 0;

// CT-n with a copy of the object attached, so that a report shows its state.
Status EngineFailure(const DbDataFile* file, uint16_t error) {
  return DB_EngineStatus(error, STATUS_NewExtraData(file, sizeof(*file)));
}

// Status naming the record's position and file: "%lu%hu%s%s".
Status PositionStatus(StatusCode code, const DbDataFile* file, uint32_t position) {
  return STATUS_New(code, nullptr, "%lu%hu%s%s", position,
                    static_cast<uint16_t>(DB_DataFileNumber(file)),
                    DB_DisplayName(file->database), DB_DirectoryText(file->database));
}

// The error word after an engine call that reported failure by its result;
// never 0, so that a failure is never taken for success.
uint16_t ErrorWord(uint16_t fallback) {
  uint16_t error = CT_ErrorWord();
  return error != 0 ? error : fallback;
}

// Record length of an open fixed-length data file, 0 when it cannot be told.
uint16_t FixedRecordLength(int16_t engine_file) {
  CtFileBlock* block = CT_GetFile(engine_file);
  return block != nullptr ? block->header.record_length : 0;
}

// Whether DB_UnlockRecord has a lock to give back: checked here first, so
// that the common case (a table that does not lock) costs no call.
bool HoldsLock(const DbDataFile* file) { return file->lock_flag == 1 && file->locked != 0; }

// Unlocking comes first because DB_UnlockRecord names the record to the engine by file->position,
// which is cleared here.
void ReleaseRecord(DbDataFile* file) {
  if (file->has_record != 0 && HoldsLock(file)) (void)DB_UnlockRecord(file);
  file->has_record = 0;
  file->position = 0;
}

}  // namespace

int16_t DB_DataFileNumber(const DbDataFile* file) {
  return DB_EngineFileNumber(file->database, file->file_number);
}

// Treats the object as raw memory: a buffer it already had would not be freed. No locks are taken
// until the caller sets lock_flag to 1.
void DB_InitDataFile(DbDataFile* file, Database* db, bool variable_length, int16_t file_number,
                     uint16_t max_length) {
  file->variable_length = variable_length ? 1 : 0;
  file->file_number = file_number;
  file->position = 0;
  file->buffer = static_cast<uint8_t*>(MEM_Alloc(std::max<uint32_t>(max_length, 1)));
  std::memset(file->buffer, 0, std::max<uint32_t>(max_length, 1));
  file->length = max_length;
  file->max_length = max_length;
  file->has_record = 0;
  file->database = db;
  file->locked = 0;
  file->lock_flag = 0;
}

DbDataFile* DB_NewDataFile(Database* db, bool variable_length, int16_t file_number,
                           uint16_t max_length) {
  auto* file = static_cast<DbDataFile*>(MEM_Alloc(sizeof(DbDataFile)));
  DB_InitDataFile(file, db, variable_length, file_number, max_length);
  return file;
}

void DB_DestroyDataFile(DbDataFile* file) {
  if (file->locked != 0) (void)DB_UnlockRecord(file);
  MEM_Free(file->buffer);
  file->buffer = nullptr;
}

void DB_FreeDataFile(DbDataFile* file) {
  if (file == nullptr) return;
  DB_DestroyDataFile(file);
  MEM_Free(file);
}

DbDataFile* DB_CloneDataFile(const DbDataFile* file) {
  DbDataFile* clone =
      DB_NewDataFile(file->database, file->variable_length != 0, file->file_number,
                     file->max_length);
  // DB_CopyRecord does not carry the lock flag over, so it is set here.
  clone->lock_flag = file->lock_flag;
  DB_CopyRecord(file, clone);
  return clone;
}

// Locks whatever file->position names, so the position must be set first. Without the lock flag it
// returns null, which callers read as success.
Status DB_LockRecord(DbDataFile* file) {
  if (file->lock_flag != 1) return nullptr;
  uint16_t answer = CT_LockFixedRecord(DB_DataFileNumber(file), kLockModeLock, file->position);
  if (answer == 0 || answer == kCtAlreadyLocked) {
    file->locked = 1;
    return nullptr;
  }
  file->locked = 0;
  Status status = DB_EngineStatus(answer);
  STATUS_Chain(&status, STATUS_New(kDbLockFailed, nullptr, "%hu%s%s",
                                   static_cast<uint16_t>(DB_DataFileNumber(file)),
                                   DB_DisplayName(file->database),
                                   DB_DirectoryText(file->database)));
  return status;
}

// A failed unlock leaves locked set, so a later call tries again.
Status DB_UnlockRecord(DbDataFile* file) {
  if (file->lock_flag != 1 || file->locked == 0) return nullptr;
  uint16_t answer = CT_LockFixedRecord(DB_DataFileNumber(file), kLockModeUnlock, file->position);
  if (answer == 0 || answer == kCtNotLocked) {
    file->locked = 0;
    return nullptr;
  }
  Status status = DB_EngineStatus(answer);
  STATUS_Chain(&status, STATUS_New(kDbUnlockFailed, nullptr, "%hu%s%s",
                                   static_cast<uint16_t>(DB_DataFileNumber(file)),
                                   DB_DisplayName(file->database),
                                   DB_DirectoryText(file->database)));
  return status;
}

namespace {

// DB_ReadRecord; with `deleted`, a fixed-length slot is judged too.
Status ReadRecord(DbDataFile* file, uint32_t position, bool* deleted) {
  // Moving from position 5 to 9 must unlock 5 now, because file->position is about to be
  // overwritten and the lock on 5 could no longer be named. Rereading 5 skips this, and an answer
  // of 42 to the repeated lock request counts as success.
  if (file->has_record != 0 && file->position != position && HoldsLock(file)) {
    Status unlock = DB_UnlockRecord(file);
    if (unlock) return unlock;
  }
  // has_record is cleared before the lock and the read can fail, so that a failure never leaves
  // the old bytes marked as the record at the new position.
  file->position = position;
  file->has_record = 0;
  if (file->lock_flag == 1) {
    Status lock = DB_LockRecord(file);
    if (lock) return lock;
  }

  const int16_t engine_file = DB_DataFileNumber(file);
  Status failure;
  uint16_t error = 0;
  if (file->variable_length == 0) {
    // The engine refuses records longer than the buffer (153).
    error = deleted != nullptr ? CT_ReadFixedSlot(engine_file, position, file->buffer,
                                                  file->max_length, deleted)
                               : CT_ReadFixedRecordInto(engine_file, position, file->buffer,
                                                        file->max_length);
    if (error == kCtBufferTooSmall) {
      failure = STATUS_New(kDbRecordTooLong, nullptr, "%hu%s%hu%hu",
                           static_cast<uint16_t>(engine_file), DB_DisplayName(file->database),
                           FixedRecordLength(engine_file), file->max_length);
    } else if (error != 0) {
      failure = DB_EngineStatus(error);
    } else {
      // A fixed-length read sets length to the whole buffer size, whatever shorter length an
      // earlier DB_CopyRecord left.
      file->length = file->max_length;
    }
  } else {
    // The engine settles the block against a rewrite by another process and
    // refuses a record longer than the buffer (153, its length given).
    uint32_t length = 0;
    error = CT_ReadVarRecordInto(engine_file, position, file->buffer, file->max_length, &length);
    if (error == kCtBufferTooSmall) {
      failure = STATUS_New(kDbRecordTooLong, nullptr, "%hu%s%hu%hu",
                           static_cast<uint16_t>(engine_file), DB_DisplayName(file->database),
                           static_cast<uint16_t>(length), file->max_length);
    } else if (error != 0) {
      failure = DB_EngineStatus(error);
    } else {
      file->length = static_cast<uint16_t>(length);
    }
  }
  if (failure) {
    STATUS_Chain(&failure, PositionStatus(kDbRecordReadFailed, file, position));
    if (DB_IsFileDamageError(error)) {
      STATUS_Chain(&failure, DB_DamagedFileStatus(file->database, engine_file));
    }
    // The lock must go back here: has_record is 0 now, and ReleaseRecord unlocks only while it is
    // set.
    STATUS_Chain(&failure, DB_UnlockRecord(file));
    return failure;
  }
  file->has_record = 1;
  return nullptr;
}

}  // namespace

Status DB_ReadRecord(DbDataFile* file, uint32_t position) {
  return ReadRecord(file, position, nullptr);
}

Status DB_ReadRecordJudged(DbDataFile* file, uint32_t position, bool* deleted) {
  *deleted = false;
  return ReadRecord(file, position, deleted);
}

// Takes the position from the object, so call it before DB_ReleaseRecord clears that.
Status DB_DamagedRecordStatus(const DbDataFile* file) {
  Status status = PositionStatus(kDbRecordReadFailed, file, file->position);
  STATUS_Chain(&status, DB_DamagedFileStatusOf(file->database, DB_DataFileNumber(file)));
  return status;
}

namespace {

// Takes a new place for a record without one, then writes it.
Status WriteRecordGrouped(DbDataFile* file, int16_t engine_file) {
  // A clear has_record means a new place even if position is not 0, as after DB_FillRecord. After
  // a successful DB_ReadRecord this is skipped and the record is rewritten where it was.
  if (file->has_record == 0) {
    uint32_t position = file->variable_length == 0
                            ? CT_NewFixedRecord(engine_file)
                            : CT_NewVarRecord(engine_file, file->length);
    // If the error word is 0 as well, kCtZeroPosition stands in, so the failure still carries a
    // code.
    if (position == 0) {
      Status status = EngineFailure(file, ErrorWord(kCtZeroPosition));
      STATUS_Chain(&status, STATUS_New(kDbNewPositionFailed, nullptr, "%hu%hu%s%s",
                                       file->length, static_cast<uint16_t>(engine_file),
                                       DB_DisplayName(file->database),
                                       DB_DirectoryText(file->database)));
      return status;
    }
    file->position = position;
  }
  uint16_t error;
  if (file->variable_length == 0) {
    // With 100-byte records in the file and an 80-byte buffer, the engine would read 20 bytes past
    // the buffer's end, so that case becomes an error without a write. A length of 0, when the
    // file block is not found, passes the check and leaves the verdict to the engine's write.
    uint16_t record_length = FixedRecordLength(engine_file);
    // The engine writes the file's record length from the buffer.
    error = record_length > file->max_length
                ? static_cast<uint16_t>(kCtBufferTooSmall)
                : CT_WriteFixedRecord(engine_file, file->position, file->buffer);
  } else {
    error = CT_WriteVarRecord(engine_file, file->position, file->buffer, file->length);
  }
  if (error != 0) {
    Status status = EngineFailure(file, error);
    STATUS_Chain(&status, PositionStatus(kDbRecordWriteFailed, file, file->position));
    return status;
  }
  // Set only once the bytes are written. After a failed write, an object that had no record still
  // has none, and the next DB_WriteRecord asks for another place.
  file->has_record = 1;
  return nullptr;
}

}  // namespace

Status DB_WriteRecord(DbDataFile* file) {
  const int16_t engine_file = DB_DataFileNumber(file);
  // A new record's place and its bytes are one write group of the engine:
  // a writer killed between the two leaves neither, so no slot or block is
  // taken and left unwritten.
  const bool grouped = CT_BeginWriteGroup(engine_file) == 0;
  Status status = WriteRecordGrouped(file, engine_file);
  if (grouped) CT_EndWriteGroup(engine_file);
  return status;
}

// When the delete succeeds, the status returned is that of the unlock, so a non-null status need
// not mean that the record is still there. The position is kept, but with has_record clear a later
// write takes a new place.
Status DB_DeleteRecord(DbDataFile* file) {
  Status status = DB_UnlockRecord(file);
  const int16_t engine_file = DB_DataFileNumber(file);
  uint16_t error = file->variable_length == 0 ? CT_DeleteFixedRecord(engine_file, file->position)
                                              : CT_FreeVarRecord(engine_file, file->position);
  if (error == 0 || error == kCtAlreadyDeleted) {
    file->has_record = 0;
    file->locked = 0;
    return status;
  }
  STATUS_Chain(&status, EngineFailure(file, error));
  STATUS_Chain(&status, PositionStatus(kDbRecordDeleteFailed, file, file->position));
  return status;
}

void DB_ReleaseRecord(DbDataFile* file) { ReleaseRecord(file); }

void DB_FillRecord(DbDataFile* file, uint8_t byte) {
  std::memset(file->buffer, byte, std::min(file->length, file->max_length));
  file->has_record = 0;
}

void DB_CopyRecord(const DbDataFile* source, DbDataFile* target) {
  // Releasing the target would clear the very position and has_record that are to be copied, so
  // copying an object to itself stops here.
  if (source == target) return;
  ReleaseRecord(target);
  target->position = source->position;
  // Bounded by the target's buffer: 100 bytes copied into an 80-byte buffer are cut to 80.
  target->length = std::min(source->length, target->max_length);
  std::memcpy(target->buffer, source->buffer, target->length);
  target->has_record = source->has_record;
  target->locked = source->locked;
}

// The length of a plays no part: with b->length 4, buffers that agree in their first 4 bytes count
// as equal even if a->length is 10. A b longer than a's buffer counts as different, which also
// keeps memcmp inside that buffer.
int DB_RecordsDiffer(const DbDataFile* a, const DbDataFile* b) {
  if (b->length > a->max_length) return 1;
  return std::memcmp(a->buffer, b->buffer, b->length) != 0 ? 1 : 0;
}

}  // namespace orv
