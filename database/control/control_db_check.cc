/*
 * Runs the check of the control database as a chain in which each step needs the one before to
 * succeed: open, read the version record, walk the listed tables, close gaps in the volume
 * sequence, walk the sessions. Once the open has succeeded, the files are closed whatever the
 * later steps return. The tables are described by constant specs that DB_CheckTableList turns into
 * walks and sweeps, and the whole chain is installed in a DbCheck as its tables callback.
 */
#include "database/control/control_db_check.h"

#include <memory>

#include "database/core/database.h"
#include "database/core/db_data_file.h"
#include "database/control/device_record.h"
#include "database/control/job_record.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/notify_record.h"
#include "database/core/record_catalogue.h"
#include "database/control/rotation_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_name_records.h"
#include "database/control/volume_record.h"

namespace orv {
namespace {

// The types without a New function of their own get one from their Init.
template <void (*Init)(DbTable*, Database*, int16_t)>
DbTable* NewFromInit(Database* db, int16_t key_number) {
  return DB_NewTableOf<Init>(db, key_number);
}

// With kNoRepairs, one record whose check sets the repaired flag is enough for a class 1 entry;
// keys that DB_DefaultCheckRecord puts right leave that flag at 0.
constexpr bool kRepairs = true;
constexpr bool kNoRepairs = false;
// With kKeep, a class 1 entry is also made when repaired equals count, which includes a table
// where no record was counted (0 == 0).
constexpr bool kKeep = true;
constexpr bool kNoKeep = false;
// The types of the shared file 1 keep their records at their own length,
// each of another length than the others there: the sweep and the walk tell
// them apart by it. The fixed-length files hold one type each.
constexpr DbRecordTest kSweep = DB_HasTableRecordLength;

// File 4 holds job records only, each of 84 to 1108 bytes.
bool IsJobRecordLength(const DbTable*, const DbDataFile* record) {
  // Both bounds are inclusive. An exact length test like kSweep would pass by jobs of other
  // lengths.
  return record->length >= kJobMinimumLength && record->length <= kJobRecordLength;
}

// A 0 ends a row's keys, and a row with three has no terminator. The first key's walk carries the
// sweep, so its place matters: media are swept after the kMediaIdKey walk, before the label and
// bar code walks.
const DbCheckTableSpec kControlTables[] = {
    {DB_NewMediaLibTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewDeviceTable, {kDeviceKey, 0, 0}, kRepairs, kNoKeep, false, kSweep},
    {DB_NewRotationTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewBackupTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewArchiveTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewRestoreTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewHsmTable, {kScdTypeCodeKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewTableOf<DB_InitCentralTable>, {kScdSingletonKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewTableOf<DB_InitJobTable>, {kJobIdKey, 0, 0}, kRepairs, kKeep, false,
     IsJobRecordLength},
    {DB_NewMediaSetTable, {kMediaSetIdKey, kMediaSetSequenceKey, 0}, kNoRepairs, kNoKeep, false, kSweep},
    {DB_NewMediaTable, {kMediaIdKey, kMediaLabelKey, kMediaBarCodeKey}, kRepairs, kNoKeep, false, kSweep},
    {DB_NewMailVolumeTable, {kScdSingletonKey, 0, 0}, kRepairs, kNoKeep, false, kSweep},
    {DB_NewTableOf<DB_InitNotifyTable>, {kScdSingletonKey, 0, 0}, kRepairs, kKeep, false, kSweep},
    {OVCLIB_NewSystemTable, {kScdSingletonKey, 0, 0}, kNoRepairs, kKeep, false, kSweep},
    {DB_NewTsTable, {kTsKey, 0, 0}, kRepairs, kNoKeep, false, kSweep},
    {DB_NewVolumeTable, {kVolumeIdKey, kVolumeSequenceKey, 0}, kRepairs, kNoKeep, false, kSweep},
};

const DbCheckTableSpec kSessionTable = {
    DB_NewSessionTable, {kSessionMediaKey, kSessionIdKey, 0}, kRepairs, kNoKeep, false, kSweep};

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

}  // namespace

const DbCheckTableSpec* DB_ControlCheckTables(size_t* count) {
  *count = std::size(kControlTables);
  return kControlTables;
}

const DbCheckTableSpec& DB_ControlCheckSessions() { return kSessionTable; }

// Only tests that the record can be read; its content is not compared here.
Status DB_CheckVersionRecord(DbCheck* check) {
  DbDataFilePtr file(
      DB_NewDataFile(check->database, true, kScdVarFile, kScdVersionBufferSize));
  Status status = DB_ReadRecord(file.get(), kScdVersionPosition);
  if (status) (void)DB_ReportVersionUnreadable(check, &status);
  return status;
}

// Numbers the volumes consecutively in walk order. Sequences 1, 2, 5, 6, 9 become 1, 2, 3, 4, 5.
Status DB_CloseSequenceGapCallback(DbTable* table, uint32_t*, void* context) {
  auto* state = static_cast<DbSequenceGapState*>(context);
  DbVolumeRecord volume = DB_GetVolume(table);
  // The 16-bit difference is read as signed: 5 against an expected 3 gives 2, while a repeated 2
  // against 3 gives -1 and the record stays unwritten.
  const auto gap = static_cast<int16_t>(static_cast<uint16_t>(volume.sequence) -
                                        state->next_sequence);
  Status status;
  if (gap > 0) {
    volume.sequence = static_cast<int16_t>(state->next_sequence);
    DB_PutVolume(table, volume);
    status = DB_WriteTableRecord(table);
    // Volumes behind one hole share the same gap, so only a change of gap is reported. The sum
    // gives the first missing number as it stood before renumbering: in the example 0 + 3 = 3,
    // then 2 + 5 = 7.
    if (status.ok() && static_cast<uint16_t>(gap) != state->last_gap) {
      status = DB_ReportSequenceGap(
          state->check, static_cast<uint16_t>(state->last_gap + state->next_sequence));
      state->last_gap = static_cast<uint16_t>(gap);
    }
  }
  ++state->next_sequence;
  return status;
}

Status DB_CloseVolumeSequenceGaps(DbCheck* check) {
  Database* db = check->database;
  Status status = DB_BeginUpdate(db);
  if (status) return status;
  TablePtr volumes(DB_NewVolumeTable(db, kVolumeSequenceKey));
  // The callback relies on ascending order, since it compares each volume with a running count.
  volumes->direction = 0;
  DbSequenceGapState state{check, 1, 0};
  status = DB_ForEachRecord(volumes.get(), 0, DB_CloseSequenceGapCallback, nullptr, &state);
  // The update is ended even when the walk failed, and its status is chained to the walk's.
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

Status DB_CheckControlDatabase(DbCheck* check) {
  DB_CheckPhase(check, kCheckPhaseControlTables, 0);
  Database* db = check->database;
  Status status = DB_OpenDatabase(db);
  if (status) {
    (void)DB_ReportOpenFailed(check, &status);
    return status;
  }
  status = DB_CheckVersionRecord(check);
  if (status.ok()) {
    size_t count = 0;
    const DbCheckTableSpec* tables = DB_ControlCheckTables(&count);
    status = DB_CheckTableList(check, tables, count);
  }
  // This walks by kVolumeSequenceKey, an index the table list has just checked, so it must come
  // after that list.
  if (status.ok()) status = DB_CloseVolumeSequenceGaps(check);
  if (status.ok()) {
    DB_CheckPhase(check, kCheckPhaseSessions, 0);
    status = DB_CheckTableList(check, &kSessionTable, 1);
  }
  (void)DB_CloseDatabaseFiles(db);
  return status;
}

// Fits the check to the callback's signature; the argument is unused, hence the nullptr set beside
// it.
Status DB_CheckControlDatabaseTables(DbCheck* check, void*) {
  return DB_CheckControlDatabase(check);
}

void DB_UseControlDatabaseTables(DbCheck* check) {
  check->tables = DB_CheckControlDatabaseTables;
  check->tables_argument = nullptr;
}

DbCheck* DB_NewControlDatabaseCheck(SystemControlDatabase* db) {
  DbCheck* check = DB_NewCheck(0, db, nullptr);
  DB_UseControlDatabaseTables(check);
  return check;
}

}  // namespace orv
