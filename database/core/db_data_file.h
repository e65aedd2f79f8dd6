// Data-file records: one record of one data file of a database together with
// the buffer that holds it.
//
// The engine's record operations on fixed-length and variable-length data
// files become status-returning operations here; every failure names the
// data file by its engine file number and its database. Record tables keep
// two of these objects (the caller's working record and the before image).
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/status.h"

namespace orv {

struct Database;

struct DbDataFile {
  uint32_t variable_length;  // 0: fixed-length data file
  int16_t file_number;       // relative to the database's base file number
  uint32_t position;         // engine position of the record, 0 when none
  uint8_t* buffer;           // owned, max_length bytes
  uint16_t length;           // current length (fixed files: the record length)
  uint16_t max_length;       // buffer size given at creation
  uint32_t has_record;       // the buffer holds the record at `position`
  Database* database;
  uint32_t locked;
  uint32_t lock_flag;        // records are locked while read only when exactly 1
};

// A new object: position 0, no record, buffer of `max_length` zero bytes.
DbDataFile* DB_NewDataFile(Database* db, bool variable_length, int16_t file_number,
                           uint16_t max_length);
void DB_InitDataFile(DbDataFile* file, Database* db, bool variable_length, int16_t file_number,
                     uint16_t max_length);
// Unlocks a locked record (dropping the status) and frees the buffer.
void DB_DestroyDataFile(DbDataFile* file);
// DB_DestroyDataFile, then frees the object. Null is ignored.
void DB_FreeDataFile(DbDataFile* file);
// A new object of the same database, kind, file and size with the same lock
// flag and a copy of the record.
DbDataFile* DB_CloneDataFile(const DbDataFile* file);

// Reads the record at `position` into the buffer. A variable-length record
// longer than the buffer is DB-2; every failure is followed by DB-13.
Status DB_ReadRecord(DbDataFile* file, uint32_t position);
// DB_ReadRecord that also tells whether a fixed-length slot read is on the
// data file's delete chain (a deleted slot keeps most of its record's old
// bytes), judged on the same state of the file as the bytes read, even while
// another process changes it. Always false for variable-length files, whose
// freed blocks fail the read.
Status DB_ReadRecordJudged(DbDataFile* file, uint32_t position, bool* deleted);
// Writes the buffer; an object without a record first gets a new position
// (DB-15 on failure), a failed write is DB-14.
Status DB_WriteRecord(DbDataFile* file);
// Deletes the record at the object's position (DB-12 on failure; a record
// already deleted, CT-32, counts as success).
Status DB_DeleteRecord(DbDataFile* file);
// Unlocks the record (dropping the status) and clears has-record and position.
void DB_ReleaseRecord(DbDataFile* file);
// Fills the current length with `byte` and clears has-record; keeps the position.
void DB_FillRecord(DbDataFile* file, uint8_t byte);
// Releases the target's record, then copies position, length, contents,
// has-record and locked flags.
void DB_CopyRecord(const DbDataFile* source, DbDataFile* target);
// 1 when the first b->length bytes of the buffers differ, else 0.
int DB_RecordsDiffer(const DbDataFile* a, const DbDataFile* b);

// Record locks, only when the lock flag is 1 (DB-44 / DB-45 on failure).
Status DB_LockRecord(DbDataFile* file);
Status DB_UnlockRecord(DbDataFile* file);

// The engine file number of the object's data file.
int16_t DB_DataFileNumber(const DbDataFile* file);

// For a record read whole whose contents its layout cannot hold (a field
// outside its bounds): DB-13 naming the record's position, file and
// database, then DB-74 naming the file with the way to mend it.
Status DB_DamagedRecordStatus(const DbDataFile* file);

struct DbDataFileDeleter {
  void operator()(DbDataFile* file) const { DB_FreeDataFile(file); }
};
using DbDataFilePtr = std::unique_ptr<DbDataFile, DbDataFileDeleter>;

}  // namespace orv
