// The Status Database: the statuses an installation's programs reported,
// kept for the administrator to review.
//
// One DBSTATUS record per status, grouped into chains. A chain is stored from
// its last status (link 0) back to its first (link 1, 2, ...); all its
// records share the chain time (the creation time of the chain's last
// status) and a chain id that tells apart chains of the same second. The key
// (chain time, chain id, 255 - link, numbers most significant byte first)
// orders chains from the oldest to the newest and, within a chain, from its
// first status to its last.
//
// A status's binary extra data, debug file and attached file are kept as
// attachment files in the subdirectory "ATTACH" of the database directory;
// the record holds their names. Names are made here only, from the record's
// operation number, a sequence and a fixed extension, so no text from outside
// decides where a file goes; a name read back from a record is used only when
// it is a plain file name. The directory is the user's alone (0700, not a
// link, made when the first attachment is stored): one that is not is
// neither read, written nor purged (DB-75), and every file in it is reached
// through the opened directory; an attachment is always a new file.
//
// File set of version "4.0a" (relative numbers; base 0 gives 56 to 58):
//
//   57 STNX  index, key 7 bytes, no duplicates: the DBSTATUS key
//      58    member 1, key 2 bytes, no duplicates: the header key (u16 2)
//   56 STDT  variable-length data, minimum 96: DBSTATUS records and the
//            14-byte header record (u16 stored count, 12 zero bytes)
//
// Changes are made inside the database's update bracket, which the callers
// (the status reporter) open; the stored count is written back with the
// header record before the bracket ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "foundation/operation_id.h"
#include "runtime/status.h"

namespace orv {

struct OperationId;

// ---------------------------------------------------------------------------
// The database.

inline constexpr int16_t kStatusDataFile = 56;
inline constexpr int16_t kStatusKeyFile = 57;
inline constexpr int16_t kStatusHeaderKeyFile = 58;

inline constexpr uint16_t kStatusKeyLength = 7;
inline constexpr uint16_t kStatusHeaderKeyLength = 2;
inline constexpr uint16_t kStatusHeaderKeyValue = 2;
inline constexpr uint16_t kStatusHeaderLength = 14;

inline constexpr const char* kStatusDbVersion = "4.0a";
inline constexpr const char* kStatusDbExtension = ".OVC";
inline constexpr const char* kStatusDbName = "Status Database";
inline constexpr const char* kStatusDbLockPrefix = "TMPSD";
inline constexpr const char* kStatusAttachDirectory = "ATTACH";

// The attachment directory is not the user's own ("%s%s": its path, why).
inline constexpr StatusCode kDbAttachDirectoryRefused = MakeStatusCode(kModuleDb, 75);
// A status was stored without an attachment ("%s%s": the file, or "extra
// data", and the database's directory); the statuses before it say why.
inline constexpr StatusCode kDbAttachmentNotStored = MakeStatusCode(kModuleDb, 76);

struct StatusDatabase : Database {
  PathName* attach_directory = nullptr;  // owned: the directory + "ATTACH"
  uint16_t stored_count = 0;             // statuses in the database
  uint32_t header_dirty = 0;             // the header record needs writing
};

// Constructs the object; `directory` (made with PATH_New) is taken over in
// every case. Nothing is opened. Null with *status set when it cannot be
// constructed (DB-28 for an expected version other than "4.0a", DB-27).
StatusDatabase* DB_NewStatusDatabase(PathName* directory, const char* expected_version,
                                     uint16_t base, const char* extension, Status* status);

// Slot 4: the file set of the expected version, or null.
const DatabaseFileDef* DB_StatusFileDefinitions(Database* db);

// Creates the set (left open, inside an update bracket the caller ends) and
// writes a header with count 0. On failure the database is marked not valid
// and closed; the files this call made are removed, others are left alone.
Status DB_CreateStatusDatabase(StatusDatabase* db);

// The header record: written over the existing one, or added with its key
// when the key is absent; read (DB-1 when absent). The files must be open.
Status DB_WriteStatusHeader(StatusDatabase* db, const uint8_t (&header)[kStatusHeaderLength]);
Status DB_ReadStatusHeader(StatusDatabase* db, uint8_t (&header)[kStatusHeaderLength]);

// Reads the header into the stored count (0 on failure, with the status).
Status DB_LoadStoredCount(StatusDatabase* db);
// Writes the stored count as the header and clears the dirty mark.
Status DB_SaveStoredCount(StatusDatabase* db);

// The Status Database a table or database belongs to (null for others).
StatusDatabase* DB_AsStatusDatabase(Database* db);

// ---------------------------------------------------------------------------
// The DBSTATUS record.

inline constexpr uint16_t kDbStatusFixedLength = 96;   // record without format and data
inline constexpr uint16_t kDbStatusHeadLength = 93;    // where the format begins
inline constexpr uint16_t kDbStatusMaxArguments = 1024;  // format + data
inline constexpr uint16_t kDbStatusMaxRecord = kDbStatusFixedLength + kDbStatusMaxArguments;
inline constexpr uint16_t kDbStatusMaxFormat = 255;    // the format length is one byte
inline constexpr size_t kDbStatusNameSize = 13;        // text fields with their NUL

// Field offsets of the stored record.
inline constexpr size_t kDbStatusChainTimeAt = 0;
inline constexpr size_t kDbStatusChainIdAt = 4;
inline constexpr size_t kDbStatusLinkAt = 6;
inline constexpr size_t kDbStatusFormatLengthAt = 7;
inline constexpr size_t kDbStatusDataLengthAt = 8;
inline constexpr size_t kDbStatusApplicationAt = 10;
inline constexpr size_t kDbStatusOperationAt = 24;
inline constexpr size_t kDbStatusCodeAt = 36;
inline constexpr size_t kDbStatusCodeSpaceAt = 40;
inline constexpr size_t kDbStatusOsStatusAt = 42;
inline constexpr size_t kDbStatusCreatedAt = 44;
inline constexpr size_t kDbStatusAddressAt = 48;
inline constexpr size_t kDbStatusSeverityAt = 52;
inline constexpr size_t kDbStatusDumpFileAt = 54;
inline constexpr size_t kDbStatusStackFileAt = 67;
inline constexpr size_t kDbStatusAttachedFileAt = 80;

// The fixed part of a record, in memory; DB_EncodeStatusHead and
// DB_DecodeStatusHead move it to and from the stored little-endian form.
struct DbStatusHead {
  uint32_t chain_time;
  uint16_t chain_id;
  uint8_t link;
  uint8_t format_length;
  uint16_t data_length;
  char application_id[kDbStatusNameSize];  // at most 12 characters
  uint8_t zero;
  uint8_t operation_id[12];                // the OperationId's stored form
  uint32_t code;
  uint16_t code_space;
  int16_t os_status;
  uint32_t time_created;
  uint32_t address;
  uint16_t severity;
  char dump_file[kDbStatusNameSize];
  char stack_file[kDbStatusNameSize];
  char attached_file[kDbStatusNameSize];
};

// A whole decoded record.
struct DbStatusRecord {
  DbStatusHead head;
  std::string format;         // f bytes
  std::vector<uint8_t> data;  // a bytes, the argument encoding
};

// One decoded argument.
struct DbStatusArgument {
  char letter;     // c d g h l s
  uint32_t value;  // c d h l (d sign-extended from 16 bits)
  double real;     // g
  std::string text;  // s
};

void DB_EncodeStatusHead(const DbStatusHead& head, std::span<uint8_t, kDbStatusHeadLength> bytes);
void DB_DecodeStatusHead(std::span<const uint8_t, kDbStatusHeadLength> bytes, DbStatusHead* head);

// The argument encoding of a status (DB_EncodeStatusArguments): by the
// format, c 1 byte, d and h the low 16 bits, l 4 bytes, g 8 bytes, s u16
// length, the characters and a zero byte; little-endian. The encoding stops
// before the first argument that would pass `limit` bytes. `out` may be
// empty to count only. Returns the byte count.
uint32_t DB_EncodeStatusArguments(const StatusObject* status, std::string_view format,
                                  uint8_t* out, uint32_t limit);

// Decodes arguments by the format; false when the data ends inside one.
bool DB_DecodeStatusArguments(std::string_view format, std::span<const uint8_t> data,
                              std::vector<DbStatusArgument>* arguments);

// Checks the stated lengths against the record and decodes it; false for a
// damaged record (shorter than 96, lengths beyond the record or the limit).
bool DB_ParseStatusRecord(std::span<const uint8_t> record, DbStatusRecord* out);

// Fills the table's working record from a status: the application id (cut
// to 12 characters), the operation identifier (zero when null), code, code
// space, errno, creation time, address, the severity kind of its severity
// class (0 without one) and its arguments. Chain time, chain id, link and
// attachment names are zero. Sets the record's length.
void DB_FillStatusRecord(DbTable* table, const StatusObject* status, const char* application_id,
                         const OperationId* operation_id);
// Sets chain time, chain id and link of the working record.
void DB_SetStatusChainPosition(DbTable* table, uint32_t chain_time, uint16_t chain_id,
                               uint8_t link);

// The record in the table's working record, decoded; DB-13 naming its
// position when it is damaged.
Status DB_DecodeStatusRecord(DbTable* table, DbStatusRecord* out);

// A new status from the working record: code, code space, errno, times,
// address, application name, operation identifier and arguments as stored;
// its extra data read from the "DMP" file, a copy of the "STK" file as its
// debug file and the "ATT" file as its attached file (which freeing the
// status leaves in place). DB-13 for a damaged record.
Status DB_StatusFromRecord(DbTable* table, Status* status_out);

// Every record of the working record's chain as a status chain, first
// status first. DB-1 when the chain has no record.
Status DB_ReadStatusChain(DbTable* table, Status* chain_out);

// The 7-byte key of a record.
void DB_BuildStatusKeyValue(std::span<const uint8_t> record, uint8_t (&key)[kStatusKeyLength]);

// "NONE" .. "INTERNAL_ERR" for severities 0 to 8, else null.
const char* DB_SeverityName(uint16_t severity);

// Record operations of DBSTATUS.
int DB_PrintStatusTypeName(DbTable* table, std::FILE* out);
int DB_DumpStatusRecord(DbTable* table, std::FILE* out);
void DB_BuildStatusKey(DbTable* table, DBKEY* key, const DbDataFile* file);
extern const DbRecordMethods kDbStatusMethods;

// ---------------------------------------------------------------------------
// The serial form of one status (status chains sent to monitors):
// application name (text), OperationId (12), code (4), code space (2),
// OS error (2), creation time (4), address (4), format (text), arguments by
// the format. A text is u16 length, the characters and a zero byte, or the
// length 0 alone; texts longer than 65535 characters are cut.

uint32_t DB_SerialisedStatusSize(const StatusObject* status);
// Writes the form; 0 (nothing written) when the buffer is too small.
uint32_t DB_SerialiseStatus(const StatusObject* status, std::span<uint8_t> buffer);
// A new status from the form (as a monitor receives it): null when the
// bytes are not a whole form (a length past the end, arguments that do not
// fit their format).
Status DB_ReadSerialisedStatus(std::span<const uint8_t> bytes);

// A new status of `code` with the decoded arguments of `format`, then the
// stored application name (none when empty) and operation identifier (none
// when all zero). Shared by the record and the serial form.
Status DB_NewStoredStatus(StatusCode code, StatusExtraData* extra, const std::string& format,
                          const std::vector<DbStatusArgument>& arguments,
                          const char* application_name,
                          std::span<const uint8_t, kOperationIdSize> operation_id);

// ---------------------------------------------------------------------------
// The table and its records.

// A DBSTATUS table over key 57 and data file 56 with a 1120-byte record.
// Freed with DB_DeleteTable.
DbTable* DB_NewStatusTable(StatusDatabase* db);

// Writes the working record with its key; a new record raises the count.
Status DB_InsertStatus(DbTable* table);
// Deletes the current record with its key and its attachment files, and
// lowers the count. A record that is not there is no error.
Status DB_DeleteStatus(DbTable* table);
// Deletes every record of the current record's chain.
Status DB_DeleteStatusChain(DbTable* table);

// The chain a stored record belongs to: its chain time and chain id.
struct DbStatusChain {
  uint32_t time;
  uint16_t id;
  bool operator==(const DbStatusChain&) const = default;
};
DbStatusChain DB_StatusChainOf(const uint8_t* record);

// Starts a walk over the chain of the table's current record: a clone of
// the table without filters, placed on the chain's record with `link`, or
// on the next record by `step` when that one is absent. *status is the
// outcome of the placing. The caller deletes the clone (DB_DeleteTable).
DbTable* DB_StartStatusChainWalk(DbTable* table, uint8_t link, DbKeySearch step,
                                 Status* status);

// ---------------------------------------------------------------------------
// Attachment files.

// The "DMP" file of extra data (its kind byte, then its data), its name put
// into the working record. The directory is made when missing; DB-75 when
// it is not the user's own.
Status DB_StoreAttachment(DbTable* table, const StatusExtraData* extra);
// Copies a file (keeping its times) into the attachment directory as a new
// file under a new name with the extension (DB_NewAttachmentName), which is
// put into `name` (kDbStatusNameSize bytes; empty on failure).
Status DB_CopyAttachment(DbTable* table, PathName* source, const char* extension, char* name);
// Copies a file (keeping its times) into the attachment directory as a new
// file under `name`, or under its own name when `name` is empty; a name
// that is taken already fails.
Status DB_CopyToAttachDirectory(DbTable* table, PathName* source, const char* name);
// The first free "%06lu%02u.EXT" name of the working record's operation
// number; false when all 100 are taken or the directory is refused. `name`
// holds kDbStatusNameSize bytes.
bool DB_UniqueAttachmentName(DbTable* table, const char* extension, char* name);
// A new attachment file, made empty: under the first "%06lu%02u.EXT" name
// that nothing holds, else the first such temporary name "TMP%5.5d". False
// when none is had.
bool DB_NewAttachmentName(DbTable* table, const char* extension, char* name);
// The name is not empty, is a plain file name and a regular file of that
// name is in the user's own attachment directory.
bool DB_AttachmentExists(DbTable* table, const char* name);
// Opens that file for reading (no link followed); -1 otherwise.
int DB_OpenAttachment(DbTable* table, const char* name);
// A plain file name: 1 to 12 letters, digits, '.', '_' or '-', not starting
// with '.'.
bool DB_IsAttachmentName(std::string_view name);
// Removes the existing attachment files the working record names.
void DB_RemoveStatusAttachments(DbTable* table);
// The attachment directory with a file name appended (null when the name is
// not a plain file name).
PathName* DB_AttachmentPath(StatusDatabase* db, const char* name);

// ---------------------------------------------------------------------------
// Storing, trimming and purging (the status reporter's steps).

// Called for a status that could not be stored, or whose attachment could
// not be written, with the failure.
using DbStatusStoreFailure = void (*)(void* context, const StatusObject* status, Status failure);

// Stores a chain from its last status back to its first: link 0, chain id 1
// and its own creation time as chain time for the last; links 1, 2, ... with
// the same chain id and time for the others. The extra data, debug file and
// attached file become "DMP", "STK" and "ATT" attachments (a failure leaves
// the name empty and goes to `on_failure` ending with DB-76, which names
// what was not stored). A duplicate key of the link-0 record raises the chain id
// (below 65535) and tries again. A status that cannot be stored goes to
// `on_failure` and the walk goes on. Returns the number of records stored.
uint32_t DB_StoreStatusChain(DbTable* table, const StatusObject* chain,
                             const char* application_id, const OperationId* operation_id,
                             DbStatusStoreFailure on_failure, void* context);

// Deletes the oldest chains while the stored count + `incoming` exceeds
// `maximum`. Running out of records is no error.
Status DB_MakeRoomForStatuses(DbTable* table, uint32_t incoming, uint32_t maximum);

// Deletes records from the oldest on while their chain time is before
// now - maximum age in days.
Status DB_PurgeOldStatuses(DbTable* table, uint32_t now, uint32_t maximum_age_days);

}  // namespace orv
