// The database check: verifies a database record by record, repairs what it
// can and writes a text report of everything it found into a temporary file
// that goes with its outcome status.
//
// Mode 0 checks the System Control Database; mode 1 checks one volume's file
// history database together with the System Control Database (which holds
// the volume's sessions). The check first looks at every file of the
// database being checked as a whole (phase 0: its header's ends against its
// bytes, the delete chain and active count of a fixed-length data file, the
// free space of a variable-length one), then calls
// the table procedure the caller installed in `tables` (the database's
// record catalogue supplies it: which tables are walked, by which keys, in
// which order). DB_CheckTableList and DB_CheckDatabaseTables are the building
// blocks of such procedures.
//
// Use:
//   DbCheck* check = DB_NewCheck(0, db, nullptr);
//   check->tables = MyTables;  (and any callbacks)
//   Status s = DB_OpenCheckReport(check);
//   if (!s) s = DB_RunCheck(check);   // DB-57, DB-59, or a failure chain
//   DB_DeleteCheck(check);
//
// Report lines are message texts of type 1 from the process's message
// source (foundation/message_text.h), used as the formats of their lines. A
// text the source does not have is left out. A text whose conversions do not
// fit the arguments of its line is written with each '%' replaced by '_'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct CtFileBlock;
struct DynArray;
struct FileHistoryDatabase;
struct PathName;

// Outcomes and failures of the check.
inline constexpr StatusCode kDbCheckFatal = MakeStatusCode(kModuleDb, 56);     // "%s" check name
inline constexpr StatusCode kDbCheckClean = MakeStatusCode(kModuleDb, 57);     // "%s"
inline constexpr StatusCode kDbCheckFailed = MakeStatusCode(kModuleDb, 58);    // "%s"
inline constexpr StatusCode kDbCheckRepaired = MakeStatusCode(kModuleDb, 59);  // "%s"
inline constexpr StatusCode kDbCheckNoReport = MakeStatusCode(kModuleDb, 60);  // "%s" report path
// A version chain was repaired (reported by the data-set checks through the
// table's error callback).
inline constexpr StatusCode kDbVersionChainRepaired = MakeStatusCode(kModuleDb, 64);

// Phases told to the phase callback.
inline constexpr uint32_t kCheckPhaseDeleteChains = 0;
inline constexpr uint32_t kCheckPhaseDataSets = 1;
inline constexpr uint32_t kCheckPhasePaths = 2;
inline constexpr uint32_t kCheckPhaseBackupRules = 3;
inline constexpr uint32_t kCheckPhaseVolumeSessions = 4;
inline constexpr uint32_t kCheckPhaseSessions = 5;
inline constexpr uint32_t kCheckPhaseControlTables = 6;
inline constexpr uint32_t kCheckPhaseClean = 7;
inline constexpr uint32_t kCheckPhaseRepaired = 8;
inline constexpr uint32_t kCheckPhaseFailed = 9;

inline constexpr uint32_t kCheckSessionBitmapSize = 8192;  // one bit per 16-bit session id
inline constexpr uint32_t kCheckProgressInterval = 20;     // records between continue asks

// Report message identifiers (type 1 texts).
enum CheckMessage : uint32_t {
  kMsgCheckHeader = 0x80060,
  kMsgCheckHeaderControl = 0x80061,   // "%s" directory
  kMsgCheckHeaderHistory = 0x80062,   // "%s%s" directory, owner name
  kMsgCheckHeaderEnd = 0x80063,
  kMsgCheckTrailer = 0x80064,
  kMsgEntryClass = 0x80065,           // class number
  kMsgEntryEnd = 0x80066,
  kMsgTableNeededRepair = 0x80067,
  kMsgSequenceGap = 0x80068,          // first missing sequence number
  kMsgKeyMismatch = 0x80069,
  kMsgKeyMismatchKey = 0x8006A,
  kMsgKeyMismatchRecord = 0x8006B,
  kMsgOpenFailed = 0x8006C,
  kMsgVersionUnreadable = 0x8006D,
  kMsgDanglingKey = 0x8006E,
  kMsgDanglingKeyKey = 0x8006F,
  kMsgMissingKey = 0x80070,
  kMsgMissingKeyKey = 0x80071,
  kMsgOrderPrevious = 0x80072,
  kMsgOrderNext = 0x80073,
  kMsgParentCreated = 0x80074,        // parent path
  kMsgParentIndex = 0x80075,
  kMsgVersionChain = 0x80076,         // data set's full path
  kMsgSessionNoMedium = 0x80077,      // session label, media identifier
  kMsgMediaSetMissing = 0x80078,      // medium label, media set identifier
  kMsgRuleCreated = 0x80079,          // rule description, path
  kMsgRuleAges = 0x8007A,             // default description, record description, path
  kMsgTotals = 0x8007B,               // errors, repairs
  kMsgTotalsDiffer = 0x8007C,
  kMsgClassList = 0x8007D,
  kMsgClassListEntry = 0x8007E,       // class number
  kMsgNotAllRepaired = 0x8007F,
  kMsgAllRepaired = 0x80080,
  kMsgClassListEnd = 0x80081,
  kMsgSessionUnreferenced = 0x8008F,  // session label
  kMsgChainCut = 0x80090,             // data file path
  kMsgCheckWarning = 0x80092,
  kMsgDeletedDataSet = 0x80094,       // data set's full path
  kMsgTsCorrected = 0x80096,          // TS name, TSA name
  kMsgDamagedFile = 0x80098,          // file path
  kMsgFileHeaderCorrected = 0x8009A,  // file path
  kMsgFreeSpaceCorrected = 0x8009C,   // file path, record position
  kMsgJournalDamaged = 0x8009E,       // file path, journal path
  kMsgStaleCopy = 0x800A1,
  kMsgStaleCopyRecord = 0x800A2,
  kMsgRecordFileDamaged = 0x800A4,    // file path
  kMsgRecordFileUnknown = 0x800A7,    // the file that lost a record cannot be named
  kMsgUnkeyedRecordLeft = 0x800A8,
  kMsgUnkeyedRecordLeftRecord = 0x800A9,
  kMsgFieldOutOfBounds = 0x800A5,     // record position, file path, field label
  kMsgVersionSessionMissing = 0x800AB,  // data set's full path, session, medium
  kMsgPurgedVersions = 0x800AE,         // versions taken out
};

// Rule-age message identifiers.
enum RuleAgeMessage : uint32_t {
  kMsgRuleDescription = 0x4D0010,     // three age texts
  kMsgAgeNever = 0x4D0011,            // -1
  kMsgAgeSpecial = 0x4D0012,          // 2147483645
  kMsgAgeZero = 0x4D0013,             // 0
  kMsgAgeMaximum = 0x4D0014,          // 2147483647
  kMsgAgePositive = 0x4D0015,         // number, then the unit letter
  kMsgAgeNegative = 0x4D0016,
};

struct DbCheck;
struct DbCheckWalk;

using DbCheckPhaseCallback = void (*)(void* argument, uint32_t phase, uint32_t value);
using DbCheckCountCallback = void (*)(void* argument, uint32_t count);
using DbCheckContinueCallback = Status (*)(void* argument);
// The table procedure run after the delete chains.
using DbCheckTablesFunction = Status (*)(DbCheck* check, void* argument);
// Writes the full path of the data set in the table's working record (in
// the history database's name space) into `buffer`, bounded by `size`.
using DbCheckDataSetPath = void (*)(DbCheck* check, DbTable* table, char* buffer, size_t size);

struct DbCheck {
  Database* database;              // mode 0: the database checked; mode 1: the control database
  FileHistoryDatabase* history;    // mode 1: the database checked
  uint32_t mode;
  DbCheckPhaseCallback phase_callback;
  void* phase_argument;
  DbCheckCountCallback count_callback;
  void* count_argument;
  DbCheckContinueCallback continue_callback;
  void* continue_argument;
  std::FILE* report;
  PathName* report_path;           // owned
  uint32_t record_count;           // of the current phase
  uint32_t repairs;
  uint32_t errors;
  DynArray* classes;               // u16 classes noted, ascending
  uint8_t* session_bitmap;         // mode 1, kCheckSessionBitmapSize bytes
  DbCheckTablesFunction tables;    // null: only the delete chains are checked
  void* tables_argument;
  DbCheckDataSetPath data_set_path;  // null: class 10 entries name no path
  DbCheckWalk* walk;               // the table walk under way (its records re-keyed), or null
  // One bit per engine file number that phase 0 found damaged: the tables
  // kept in such a file are not walked, so that its records keep their keys
  // for a copy of the file put back (the damage is reported already).
  uint8_t damaged_files[32];
  // The same for the files whose header phase 0 set back to the bytes the
  // file has: the records past the new end are lost.
  uint8_t shortened_files[32];
  // Mode 1: the volume's record is marked "Was Media Rotated" (seen so
  // once: only the volume's maintenance clears it, and not beside a check),
  // the first media seen marked "Needs Ckpt Cleaned" by that rotation, and
  // the versions taken out because it purged their sessions, which are no
  // damage (history_db_check.h).
  uint32_t volume_rotated;
  uint16_t recycled_media[8];
  uint32_t recycled_media_count;
  uint32_t purged_versions;
};

// Making and ending a check.
DbCheck* DB_NewCheck(uint32_t mode, Database* database, FileHistoryDatabase* history);
void DB_InitCheck(DbCheck* check, uint32_t mode, Database* database,
                  FileHistoryDatabase* history);
// Creates the report file "TMP%5.5d" in the directory of the check's
// database (DB-60 when it cannot be made); in mode 1 also makes the session
// bitmap and opens the control database.
Status DB_OpenCheckReport(DbCheck* check);
// Runs the check once the report is open. Outcome: DB-57 (nothing to
// repair) or DB-59 (repairs made); a failure chain ending with DB-58, or
// holding DB-56 when a fatal problem was written. The report file is
// attached to the outcome.
Status DB_RunCheck(DbCheck* check);
// Closes and removes a report that is still open (the check was not run),
// frees what the check owns and in mode 1 closes the control database.
void DB_DestroyCheck(DbCheck* check);
void DB_DeleteCheck(DbCheck* check);  // null is ignored

// One entry of the report's class list: message 0x8007E with the class
// number, then the class's summary text (classes 1 to 13 and 15 to 22; the
// others have none). A missing text is skipped.
void DB_PrintRecordTypeCallback(uint16_t report_class, std::FILE* out);

// The database whose records the check walks (mode 0 the database, mode 1
// the history database).
Database* DB_CheckedDatabase(const DbCheck* check);
// "%s" of the database's name, or in mode 1 "%s (%s)" with the owner name.
std::string DB_CheckName(const DbCheck* check);

// Phases and progress.
void DB_CheckPhase(DbCheck* check, uint32_t phase, uint32_t value);
Status DB_CheckProgress(DbCheck* check);

// The whole check of the database: delete chains, then the table procedure.
Status DB_CheckDatabaseBody(DbCheck* check);

// Tables.
// Walks one table inside an update bracket of the checked database; writes
// a fatal class 1 entry (DB-56) when the table needed a repair it may not
// have, or when it must keep a record and every record (or none) needed one.
// With `sweep`, the walk is followed by a sweep of the table's data file
// (DB_SweepTable) in the same bracket, and the table's entries never take
// the value of a record that fails the test.
Status DB_CheckTableLocked(DbCheck* check, DbTable* table, bool repairs_allowed,
                           bool must_keep_record, DbRecordTest sweep = nullptr);
// The table walk: every record's check operation, progress, key order.
Status DB_CheckTable(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired);
// The sweep after a table's walk, one pass in file order over the table's
// data file: every record of the table (`owns`, the key's validity rule)
// that no entry of the current key reaches gets each key it lacks back
// (class 5), unless another record holds its unique value; then its check
// operation runs, as the walk never came by it. A record that no key reaches
// and whose every unique value another record holds is an older copy (a
// writer ended between a record and its keys, and the record was written
// again): it is freed (class 24), its keys left as they are. Adds to the
// counts.
Status DB_SweepTable(DbTable* table, DbCheck* check, DbRecordTest owns, uint32_t* count,
                     uint32_t* repaired);
// A record test for types whose records are all of the table's own length:
// stored records of other lengths in a shared file are another type's.
bool DB_HasTableRecordLength(const DbTable* table, const DbDataFile* record);
// A record test for a data file that holds the table's records only.
bool DB_IsFileOfTable(const DbTable* table, const DbDataFile* record);
// The default record check: the current key must be the one the record
// builds (class 4), every other key must lead to the record (class 5).
Status DB_DefaultCheckRecord(DbTable* table, DbCheck* check, uint32_t* repaired);
// The error callback installed on every table walked (argument: the check).
Status DB_ReportRepairCallback(void* check, Status status, DbTable* table, DBKEY* key);
// A table of another record type on the checked table's database, for the
// lookups a record check makes: it reports errors through the checked
// table's callback. Freed with DB_DeleteTable.
DbTable* DB_NewCheckLookupTable(const DbTable* checked,
                                DbTable* (*new_table)(Database* db, int16_t key_number),
                                int16_t key_number);

// One table of a database's check list.
struct DbCheckTableSpec {
  // A fresh table of the record type on the database with the key selected,
  // made with MEM_Alloc (freed with DB_DeleteTable).
  DbTable* (*new_table)(Database* db, int16_t key_number);
  int16_t keys[3];            // walked one after another; 0 ends the list
  bool repairs_allowed;
  bool must_keep_record;
  bool clear_filters;         // walk records the table's filters would hide
  DbRecordTest sweep;         // sweep the data file after the first key's walk; null: not
};
// Walks each table by each of its keys, ascending, each in a fresh table,
// until the first status.
Status DB_CheckTableList(DbCheck* check, const DbCheckTableSpec* specs, size_t count);
// Phase `phase`, opens the checked database (a failure is a fatal class 6
// entry), walks the list and closes the database's files again.
Status DB_CheckDatabaseTables(DbCheck* check, uint32_t phase, const DbCheckTableSpec* specs,
                              size_t count);
// The tables of a database whose check is the files and a list of tables.
struct DbCheckTableListSpec {
  const DbCheckTableSpec* specs;
  size_t count;
};
// A mode-0 check of `db` whose table procedure is DB_CheckDatabaseTables
// over `list` in phase 6 (`list` outlives the check).
DbCheck* DB_NewTableListCheck(Database* db, const DbCheckTableListSpec* list);

// The files phase 0 found damaged, by engine file number (numbers outside
// 0 to 255 are never marked).
void DB_MarkFileDamaged(DbCheck* check, int16_t engine_file);
bool DB_IsFileDamaged(const DbCheck* check, int16_t engine_file);
// The files whose records past a cut phase 0 gave up, by engine file number.
void DB_MarkFileShortened(DbCheck* check, int16_t engine_file);
bool DB_IsFileShortened(const DbCheck* check, int16_t engine_file);

// Delete chains.
Status DB_CheckDeleteChains(DbCheck* check);
// The same, keeping the DB-56 of damaged files apart in *damaged so that the
// caller goes on with the tables.
Status DB_CheckDeleteChainsOf(DbCheck* check, Status* damaged);
Status DB_CheckFileDeleteChainCallback(DatabaseFile* file, void* check);
Status DB_CheckFileDeleteChain(DbCheck* check, DatabaseFile* file);
bool DB_IsValidDeletedRecord(uint32_t position, CtFileBlock* block, uint8_t* buffer);

// Each file as a whole, before its chain and its records (in the update mode
// of the delete-chain step). A file whose header the check cannot tell right
// from its bytes is written as damaged (class 20, its DB-56 chained into
// *damaged) and left as it is.
// The header's logical and physical ends held against the bytes the file
// has: ends past them are set back to the last whole slot, block or node
// the file holds (class 21), which also gives up space a writer took but
// never wrote.
Status DB_CheckFileEnds(DbCheck* check, DatabaseFile* file, Status* damaged);
// A fixed-length file's active count must be its slots less those on the
// delete chain (class 21 when it is not, and it is set so). Without
// `with_entry` it is set so without an entry of its own: the slots a cut of
// the delete chain (class 16) left off it are counted so.
Status DB_CheckActiveCount(DbCheck* check, DatabaseFile* file, bool with_entry);
// A variable-length file's free space against its free-space index: entries
// naming no free block of their space are removed, free blocks missing from
// it are listed, and record blocks that never received their record are
// freed (class 22 each).
Status DB_CheckFreeSpace(DbCheck* check, DatabaseFile* file, Status* damaged);
// Whether the open engine file's logical end lies within the bytes it has
// (the sweep steps through a file only then).
bool DB_FileEndsWithinSize(int16_t file_number);

// The session bitmap (mode 1). Both return 0.
Status DB_MarkSession(DbCheck* check, uint16_t session);
Status DB_IsSessionMarked(DbCheck* check, uint16_t session, bool* marked);

// Report entries for the record types and the table procedures. Counted
// entries add one to errors and repairs; fatal ones add one to errors and
// chain DB-56 into *chain; noted ones (14) count nothing. The result is
// the status of noting the class (normally 0).
Status DB_ReportVersionUnreadable(DbCheck* check, Status* chain);                // 1, fatal
Status DB_ReportSequenceGap(DbCheck* check, uint16_t first_missing);             // 3
Status DB_ReportOpenFailed(DbCheck* check, Status* chain);                       // 6, fatal
Status DB_ReportParentCreated(DbCheck* check, const char* parent_path);          // 8
Status DB_ReportParentIndex(DbCheck* check, DbTable* table);                     // 9
Status DB_ReportSessionOfMissingMedium(DbCheck* check, uint32_t media_id,
                                       const char* session_label);               // 11
// `set_file`: the path of the file that should hold the media set's record,
// named as damaged (empty when the database has no such file: the line says
// that the file cannot be named).
Status DB_ReportMediaSetMissing(DbCheck* check, uint32_t media_set_id,
                                const char* medium_label, const char* set_file,
                                Status* chain);                                  // 12, fatal
Status DB_ReportDefaultRuleCreated(DbCheck* check, const char* description,
                                   const char* path);                            // 13
Status DB_ReportDefaultRuleAges(DbCheck* check, const char* default_description,
                                const char* record_description, const char* path);  // 14
Status DB_ReportUnreferencedSession(DbCheck* check, const char* session_label);  // 15
Status DB_ReportDeleteChainCut(DbCheck* check, const char* file_path);           // 16
Status DB_ReportDeletedDataSet(DbCheck* check, const char* full_path, DbTable* table);  // 18
Status DB_ReportTsCorrected(DbCheck* check, const char* ts_name, const char* tsa_name);  // 19
// A version that names a session the control database no longer holds was
// removed from the data set's chain.
Status DB_ReportVersionOfMissingSession(DbCheck* check, const char* full_path, uint16_t session,
                                        uint16_t media_id);              // 27
// The versions of sessions that a rotation of the volume's media set purged
// (check->purged_versions) were taken out: written, not counted, as they
// are no damage.
void DB_ReportPurgedVersions(DbCheck* check);                            // 28
// A file whose contents the engine refused as damaged: written, and the
// check goes on with the other files and tables; the outcome holds DB-56.
Status DB_ReportDamagedFile(DbCheck* check, const char* file_path, Status* chain);  // 20, fatal
// A file a writer left inside a group of writes whose undo journal is
// missing or not whole: the group cannot be undone, the file is left as it
// is and named with its journal; the outcome holds DB-56.
Status DB_ReportJournalDamaged(DbCheck* check, const char* file_path, Status* chain);  // 23, fatal
// The working record of `table` holds a value outside the bounds of the
// field `label` (a text without its terminator in its field, a number
// outside its range): the record is named by its position and file and
// dumped; nothing can tell its right value, and the outcome holds DB-56.
Status DB_ReportFieldOutOfBounds(DbCheck* check, DbTable* table, const char* label,
                                 Status* chain);                                 // 25, fatal
// Whether a status says that a file's contents were refused as damaged (a
// header, node or index chain the engine does not accept, or a file that is
// not what its definition makes).
bool DB_IsDamagedFileStatus(const StatusObject* status);

// The path of the database's file with the engine file number (empty when
// it has none of that number).
std::string DB_EngineFileText(const Database* db, int16_t engine_file);

// Rule descriptions: an age as its report text, and the description of a
// rule's checkpoint, save and migrate ages.
std::string DB_RuleAgeText(int32_t age);
std::string DB_RuleDescription(int32_t checkpoint_age, int32_t save_age, int32_t migrate_age);

}  // namespace orv
