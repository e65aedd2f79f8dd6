// Operation objects: one per volume operation a worker performs. The object
// decides, data set by data set, what the transfer writes and what the
// data-set pass after it migrates (selection_rules.h), records the written
// data sets in the volume's File History Database, allocates the media
// session's number and name, and at the end brings the media, volume, device
// and session records of the System Control Database up to date.
//
// Six classes share the members below and one table of 19 operations; they
// differ in slots 7, 17 and 18 and in the switches set at construction:
//
//   ArchiveOperationA        AA 0x1102, MA 0x1104
//   ArchiveOperationL        AL 0x1103, ML 0x1105
//   BackupOperationFull      BF 0x1106, BL 0x1109
//   BackupOperationChanged   BI 0x1107, BD 0x1108
//   BackupOperationFullNA    BF, BL (the job options ask for the NA classes)
//   BackupOperationChangedNA BI, BD
//
// Every class but MA and ML writes a media session ("SV" for the archive
// codes, "CP" for the others), so their allocate-session switch is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/date_time.h"
#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

struct BackupListDatabase;
struct Database;
struct DbDataFile;
struct DbTable;
struct FileHistoryDatabase;
struct HistoryDatabaseManager;
struct ParentStack;
struct PathName;
struct TargetServiceSession;
struct OperationObject;

// Operation codes the classes take.
inline constexpr uint16_t kOpArchiveA = 0x1102;    // AA
inline constexpr uint16_t kOpArchiveL = 0x1103;    // AL
inline constexpr uint16_t kOpMigrateA = 0x1104;    // MA
inline constexpr uint16_t kOpMigrateL = 0x1105;    // ML
inline constexpr uint16_t kOpBackupFull = 0x1106;  // BF
inline constexpr uint16_t kOpBackupIncr = 0x1107;  // BI
inline constexpr uint16_t kOpBackupDiff = 0x1108;  // BD
inline constexpr uint16_t kOpBackupList = 0x1109;  // BL

// Every session number of the medium is taken: the probe went through all
// 65,535 numbers ("%hu": the medium identifier).
inline constexpr StatusCode kApbuNoSessionNumber = MakeStatusCode(0x21, 0x7B);
inline constexpr uint32_t kSessionNumberCount = 65535;

// Notes reported by the selection (never failures).
inline constexpr StatusCode kApbuSkippedInRotation = MakeStatusCode(0x21, 0x0E);  // "%s"
inline constexpr StatusCode kApbuSkippedSavedEnough = MakeStatusCode(0x21, 0x0F); // "%s"
// The data-set pass kept a data set that changed after its newest save was
// read (or whose times cannot tell it from one that did).
inline constexpr StatusCode kApbuChangedSinceSaved = MakeStatusCode(0x21, 0x88);  // "%s%s"

// Sizes of the statistics blocks and where the records keep them.
// (kSessionStatisticsSize 88, kMediumStatisticsSize 80 and
// kDeviceStatisticsSize 72 are the media driver's.)
inline constexpr size_t kSessionStatisticsAt = 104;
inline constexpr size_t kMediumStatisticsAt = 168;
inline constexpr size_t kDeviceStatisticsAt = 112;
inline constexpr size_t kMediaIdentityBytes = 12;
inline constexpr size_t kSessionNameSize = 16;

enum class OperationClass : uint8_t {
  kArchiveA,
  kArchiveL,
  kBackupFull,
  kBackupChanged,
  kBackupFullNA,
  kBackupChangedNA,
};

// The table of 19 operations, in slot order.
struct OperationTable {
  void (*close)(OperationObject* op);                                            // 0
  void (*control_copy_name)(OperationObject* op, char* out, size_t size);        // 1
  void (*history_copy_name)(OperationObject* op, char* out, size_t size);        // 2
  Status (*prepare)(OperationObject* op);                                        // 3
  Status (*record_data_set)(OperationObject* op, PathName* path, uint32_t data_size,
                            uint32_t modification_time, uint32_t fallback_open,
                            uint32_t parent);                                    // 4
  Status (*mark_migrated)(OperationObject* op, PathName* path);                  // 5
  Status (*finish_records)(OperationObject* op, uint32_t files, uint32_t size_low,
                           uint32_t size_high, const uint8_t* session_statistics,
                           const uint8_t* medium_statistics,
                           const uint8_t* device_statistics,
                           const StatusObject* failure);                         // 6
  bool (*needs_data_set_pass)(OperationObject* op);                              // 7
  Status (*open_main_tables)(OperationObject* op);                               // 8
  Status (*activate_history)(OperationObject* op);                               // 9
  Status (*store_volume_statistics)(OperationObject* op, const double figures[4], uint32_t flag,
                                    const uint8_t* identity, uint32_t length);   // 10
  Status (*select_for_transfer)(OperationObject* op, PathName* path, uint32_t size,
                                uint32_t modified, const DateTime* date_time3,
                                const DateTime* date_time1, uint32_t parent,
                                uint32_t* take);                                 // 11
  Status (*select_for_pass)(OperationObject* op, PathName* path, uint32_t size,
                            const DateTime* date_time3, const DateTime* date_time1,
                            uint32_t parent, uint32_t* take);                    // 12
  Status (*open_rule_tables)(OperationObject* op);                               // 13
  Status (*close_rule_tables)(OperationObject* op);                              // 14
  Status (*close_main_tables)(OperationObject* op);                              // 15
  Status (*close_history)(OperationObject* op);                                  // 16
  Status (*select)(OperationObject* op, PathName* path, uint32_t size, const DateTime* date_time3,
                   const DateTime* date_time1, uint32_t modified, uint32_t* take);  // 17
  Status (*select_in_pass)(OperationObject* op, PathName* path, uint32_t size,
                           const DateTime* date_time3, const DateTime* date_time1,
                           uint32_t* take);                                      // 18
};

struct OperationObject {
  const OperationTable* table = nullptr;  // null: the code is not the class's
  OperationClass kind = OperationClass::kBackupFull;
  char session_name[kSessionNameSize] = {};  // "SV" or "CP" and the number
  uint32_t backup_option = 0;
  uint32_t differential = 0;
  uint32_t history_lookup = 0;
  uint32_t data_set_pass = 0;
  uint32_t allocate_session = 0;        // the transfer flag of the driver
  uint32_t copy_volume_catalogue = 0;
  uint32_t copy_set_catalogue = 0;
  uint32_t phantom = 0;                 // stubs instead of deletion
  uint32_t transfer_done = 0;           // first volume-record switch
  uint32_t volume_catalogue_copied = 0; // second volume-record switch
  uint8_t free_space_threshold = 101;   // percent
  DateTime start_time = {};
  uint32_t report_skips = 1;
  // The class rules report no notes: their decision is asked for a data set
  // the transfer did not meet (APBU_OpSelectMissed).
  uint32_t notes_silenced = 0;
  // Data sets the rotation test kept from the transfer and noted
  // (kApbuSkippedInRotation): the job's media set holds each unchanged.
  uint32_t held_by_set = 0;
  uint32_t list_only = 0;
  uint16_t operation_code = 0;
  uint16_t depth = 0;
  uint32_t current_path_index = 0;         // DBPATH index of the scan's directory
  TargetServiceSession* target = nullptr;  // borrowed
  int32_t name_space = 0;
  uint32_t directories_reported = 0;
  PathName* last_directory = nullptr;      // owned
  uint16_t minimum_saves = 0;
  uint32_t rotation_mask = 0;
  uint32_t look_ahead = 0;                 // seconds
  FileHistoryDatabase* history = nullptr;  // borrowed
  HistoryDatabaseManager* history_manager = nullptr;  // borrowed, may be null
  DbTable* volumes = nullptr;              // owned: the current DBVOLUME record
  DbTable* media = nullptr;                // owned: the current DBMEDIA record
  DbTable* devices = nullptr;              // owned: the current DBDEVICE record
  DbTable* sessions = nullptr;             // owned: DBSESSION, key 10
  BackupListDatabase* backup_list = nullptr;  // owned
  ParentStack* list_stack = nullptr;       // owned
  DbTable* list_table = nullptr;           // owned
  DbTable* paths = nullptr;                // owned, key 27
  DbTable* data_sets = nullptr;            // owned, key 30
  DbDataFile* versions = nullptr;          // owned
  char* set_name = nullptr;                // owned
  uint32_t list_file = 0;
  char list_file_name[8] = {};             // extension of an existing Backup List
  uint16_t session_number = 0;
  ParentStack* rule_stack = nullptr;       // owned
  uint32_t checkpoint_modified = 0;
  uint32_t full_take = 0;
  uint32_t changed_first = 0;
  uint32_t changed_second = 0;
  uint8_t require_rotation_test = 0;
  uint32_t ignore_save_count = 0;
  uint32_t volume_statistics_flag = 0;     // slot 10's flag, kept for the caller
  // When the sessions that wrote the versions the selection compared a data
  // set with began (0: unknown), each looked up once.
  struct SessionStart {
    uint16_t session;
    uint16_t medium;
    int64_t start;
  };
  std::vector<SessionStart> session_starts;
};

// Construction. The tables (current records of the System Control Database)
// are taken over. An operation code outside the class's range leaves the
// object without a table. The archive classes take (require-rotation-test,
// ignore-save-count); the NA classes the same two; the backup classes the
// history argument.
OperationObject* APBU_NewArchiveOperation(DbTable* volumes, DbTable* media, DbTable* devices,
                                          uint16_t code, uint8_t require_rotation_test,
                                          uint32_t ignore_save_count);
OperationObject* APBU_NewBackupOperation(DbTable* volumes, DbTable* media, DbTable* devices,
                                         uint16_t code, uint32_t history_argument);
OperationObject* APBU_NewBackupOperationNA(DbTable* volumes, DbTable* media, DbTable* devices,
                                           uint16_t code, uint8_t require_rotation_test,
                                           uint32_t ignore_save_count);
// Slot 0, then frees the object (null is ignored).
void APBU_DeleteOperation(OperationObject* op);

// Settings made after construction.
void APBU_OpSetNameSpace(OperationObject* op, int32_t name_space);
void APBU_OpBindSession(OperationObject* op, TargetServiceSession* session);
Status APBU_OpSetDatabase(OperationObject* op, FileHistoryDatabase* history);
void APBU_OpSetOption(OperationObject* op, uint8_t option_byte, uint32_t clear_archive_bit);
void APBU_OpSetSetName(OperationObject* op, const char* set_name);
void APBU_OpSetListFile(OperationObject* op, const char* extension);
BackupListDatabase* APBU_OpTakeBackupList(OperationObject* op);
Status APBU_OpOpenBackupList(OperationObject* op);
Status APBU_OpAddBackupListRecord(OperationObject* op, PathName* path);

// The session number: continues after the library's last number and skips
// numbers the medium already holds; ends after 65,535 probes with
// kApbuNoSessionNumber. The medium is the operation's current DBMEDIA
// record.
Status APBU_OpAllocateSession(OperationObject* op);
// "SV" for the archive codes (and 0x110C, 10, 9, 8), "CP" for all others.
const char* APBU_SessionPrefix(uint16_t code);

// The common implementations of the slots.
void APBU_OpClose(OperationObject* op);
void APBU_OpControlCopyName(OperationObject* op, char* out, size_t size);
void APBU_OpHistoryCopyName(OperationObject* op, char* out, size_t size);
Status APBU_OpPrepare(OperationObject* op);
Status APBU_OpRecordDataSet(OperationObject* op, PathName* path, uint32_t data_size,
                            uint32_t modification_time, uint32_t fallback_open, uint32_t parent);
Status APBU_OpMarkMigrated(OperationObject* op, PathName* path);
// The record of the session the medium holds, before its data sets are
// recorded in the history (history lookup on): written as APBU_OpFinishRecords
// writes it, with `files` and `size` the session's, inside an update of the
// System Control Database, but with the end time 0 until `recorded` (every
// data set of it recorded): a record whose recording was cut short (a stop,
// a kill) so says that the history names fewer of its files than it counts.
// APBU_OpFinishRecords writes over it.
Status APBU_OpRecordSession(OperationObject* op, uint32_t files, double size,
                            const uint8_t* session_statistics, bool recorded);
Status APBU_OpFinishRecords(OperationObject* op, uint32_t files, uint32_t size_low,
                            uint32_t size_high, const uint8_t* session_statistics,
                            const uint8_t* medium_statistics, const uint8_t* device_statistics,
                            const StatusObject* failure);
bool APBU_OpNeedsDataSetPass(OperationObject* op);
bool APBU_OpNeedsMigration(OperationObject* op);
Status APBU_OpOpenMainTables(OperationObject* op);
Status APBU_OpActivateHistory(OperationObject* op);
Status APBU_OpStoreVolumeStatistics(OperationObject* op, const double figures[4], uint32_t flag,
                                    const uint8_t* identity, uint32_t length);
Status APBU_OpOpenRuleTables(OperationObject* op);
Status APBU_OpCloseRuleTables(OperationObject* op);
Status APBU_OpCloseMainTables(OperationObject* op);
Status APBU_OpCloseHistory(OperationObject* op);

// The System Control Database the operation's tables live in.
Database* APBU_OpControlDatabase(const OperationObject* op);

}  // namespace orv
