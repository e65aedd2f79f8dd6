/*
 * Turns engine error words into status chains that name the file concerned, and sorts out the
 * words that point to a damaged file. Only the error word comes from the caller: journal, write
 * and damage details are asked of the engine, which remembers them. A damaged file is found by
 * mapping an engine file number to its host and looking that up in the database's file list; a
 * null status means there is nothing to name.
 */
#include "database/core/db_status.h"

#include <string>

#include "database/core/database.h"
#include "engine/ct_engine.h"
#include "runtime/path.h"

namespace orv {

Status DB_EngineStatus(uint16_t engine_error, StatusExtraData* extra) {
  Status status = STATUS_New(DB_EngineStatusCode(engine_error), extra, "");
  // A change refused for want of its journal names the journal and why.
  const char* file = nullptr;
  uint32_t system_errno = 0;
  // Asked whatever the error word is, so a journal failure takes precedence over the write failure
  // below.
  if (CT_JournalFailure(&file, &system_errno)) {
    const std::string journal = std::string(file) + kCtUndoJournalSuffix;
    STATUS_Chain(&status, STATUS_NewErrno(system_errno));
    STATUS_Chain(&status, STATUS_New(kDbJournalNotOpened, nullptr, "%s%s", journal.c_str(), file));
    STATUS_Chain(&status, DB_RefusedFileStatus(journal.c_str(), system_errno));
  } else if (engine_error == kCtWriteFailed && CT_WriteFailure(&file, &system_errno)) {
    // A write refused (a full disk) names the file and the system's reason.
    if (system_errno != 0) STATUS_Chain(&status, STATUS_NewErrno(system_errno));
    STATUS_Chain(&status, STATUS_New(kDbFileNotWritten, nullptr, "%s", file));
  }
  return status;
}

bool DB_IsFileDamageError(uint16_t engine_error) { return engine_error == kCtReadFailed; }

bool DB_IsOpenDamageError(uint16_t engine_error) {
  static constexpr uint16_t kDamage[] = {
      kCtBadFileType, kCtNotClosedProperly, kCtUpdateByteC, kCtNodeTooSmall,
      kCtRecordTooShort, kCtBadMember, kCtReadFailed, kCtNodeSizeTooLarge,
      kCtBadVersion, kCtKeyTooLong, kCtWrongFileType, kCtBadKeyType, kCtJournalDamaged};
  for (uint16_t error : kDamage) {
    if (engine_error == error) return true;
  }
  return false;
}

namespace {

const DatabaseFile* FileOfNumber(const Database* db, int16_t number) {
  for (int i = 0; db->files[i] != nullptr; ++i) {
    if (DB_FileNumber(db->files[i]) == number) return db->files[i];
  }
  // The engine may name a file of another database, so finding nothing is an ordinary result.
  return nullptr;
}

Status DamagedStatus(const Database* db, const DatabaseFile* file) {
  if (file == nullptr) return nullptr;
  char path[kPathDefaultCapacity + 1];
  return STATUS_New(kDbFileDamaged, nullptr, "%s%s", DB_DisplayName(db),
                    DB_FilePathText(file, path, sizeof(path)));
}

// The host of an engine file (a member's failure stands for its host's).
int16_t HostOf(int16_t file_number) {
  const CtFileBlock* block = CT_GetFile(file_number);
  // A number the engine has no block for stands for itself.
  return block != nullptr ? block->host_number : file_number;
}

}  // namespace

Status DB_DamagedFileStatus(const Database* db, int16_t file_number) {
  if (db == nullptr || db->files == nullptr) return nullptr;
  // The engine remembers the host it found damaged.
  const DatabaseFile* found = FileOfNumber(db, CT_DamagedFile());
  // Used when the engine's remembered file is not one of this database's.
  if (found == nullptr) found = FileOfNumber(db, HostOf(file_number));
  return DamagedStatus(db, found);
}

Status DB_DamagedFileStatusOf(const Database* db, int16_t file_number) {
  if (db == nullptr || db->files == nullptr) return nullptr;
  // Skips the engine's remembered file, so damage found elsewhere cannot be named in place of this
  // one.
  return DamagedStatus(db, FileOfNumber(db, HostOf(file_number)));
}

const char* DB_DirectoryText(const Database* db) {
  if (db == nullptr || db->directory == nullptr) return "";
  return PATH_Text(db->directory);
}

}  // namespace orv
