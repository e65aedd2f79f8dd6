// Fixture for the operation classes: a System Control Database with one
// media library ("LIB"), a medium (identifier 3), a volume (identifier 9)
// and a device, a file history database, and helpers that build operations
// over them, add backup rules and history records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/control/device_record.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_record.h"
#include "database/control/volume_record.h"
#include "database/core/record_catalogue.h"
#include "database/history/backup_rule_record.h"
#include "database/history/history_lookup.h"
#include "database/history/path_record.h"
#include "foundation/status_routing.h"
#include "mover/operation_classes.h"
#include "mover/selection_rules.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "tests/database/history/data_set_fixture.h"

namespace orv::test {

// Builds the databases and operations that the mover's operation tests run on, and takes
// everything down again. SetUp writes one library, medium, volume and device record, which Tables
// looks up again by key, so that Make can construct an operation with those records current.
// AddRule and AddHistory fill the history database beforehand, and History reads a file's record
// back afterwards. Reported statuses go through CollectReported into one list shared by the whole
// process, which SetUp empties for each test.
inline constexpr uint16_t kMedium = 3;
inline constexpr int16_t kVolume = 9;
inline constexpr int32_t kStart = 1000000000;  // the operations' start time

// Collects the codes of reported statuses.
inline std::vector<StatusCode>& ReportedCodes() {
  // Being a static of an inline function, this is one list for all translation units, and it
  // outlives a single test.
  static std::vector<StatusCode> codes;
  return codes;
}
inline uint32_t CollectReported(StatusReporter*, StatusObject* chain) {
  // Codes are stored in chain order, head first, so a status with one note chained behind it adds
  // two entries.
  for (StatusObject* s = chain; s != nullptr; s = s->next) ReportedCodes().push_back(s->code);
  return chain != nullptr ? chain->code : 0;
}

class OperationTest : public DataSetTest {
 public:
  // Chooses between the two backup constructors in Make; it has no effect on archive and migrate
  // codes.
  enum class Family { kPlain, kNA };

 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code below would run on databases that may not be open.
    if (HasFatalFailure()) return;
    router_ = EH_SetStatusRouter(CollectReported);
    ReportedCodes().clear();
    DB_SetCurrentLibrary(scd_, "LIB");
    DbTablePtr library(DB_NewMediaLibTable(scd_, kScdTypeCodeKey));
    DbMediaLibRecord lib = {};
    std::strcpy(lib.library_name, "LIB");
    lib.last_session_id = 5;
    DB_PutMediaLib(library.get(), lib);
    ASSERT_TRUE(DB_WriteTableRecord(library.get()).ok());
    DbTablePtr media(DB_NewMediaTable(scd_, kMediaIdKey));
    DbMediaRecord medium = {};
    medium.identifier = kMedium;
    std::strcpy(medium.label, "SET:1");
    DB_PutMedia(media.get(), medium);
    ASSERT_TRUE(DB_WriteTableRecord(media.get()).ok());
    DbTablePtr volumes(DB_NewVolumeTable(scd_, kVolumeIdKey));
    DbVolumeRecord volume = {};
    volume.identifier = kVolume;
    volume.sequence = 1;
    DB_PutVolume(volumes.get(), volume);
    ASSERT_TRUE(DB_WriteTableRecord(volumes.get()).ok());
    DbTablePtr devices(DB_NewDeviceTable(scd_, kDeviceKey));
    DbDeviceRecord device = {};
    std::strcpy(device.logical_name, "DRIVE0");
    DB_PutDevice(devices.get(), device);
    ASSERT_TRUE(DB_WriteTableRecord(devices.get()).ok());
  }
  void TearDown() override {
    // Operations go first because they work on tables of the databases that the base class takes
    // down last. A test that deletes an operation itself must remove it from ops_ beforehand, or
    // it would be deleted twice here.
    for (OperationObject* op : ops_) APBU_DeleteOperation(op);
    ops_.clear();
    DB_DropPathCache(nullptr);
    EH_SetStatusRouter(router_);
    DataSetTest::TearDown();
  }

  // The three tables of the System Control Database, their current records
  // the fixture's volume, medium and device.
  void Tables(DbTable** volumes, DbTable** media, DbTable** devices) {
    *volumes = DB_NewVolumeTable(scd_, kVolumeIdKey);
    // The key is written straight into the record buffer before the search: the volume identifier
    // sits at byte 2, the medium identifier below at byte 0.
    StoreLe16(reinterpret_cast<uint8_t*>((*volumes)->record->buffer) + 2,
              static_cast<uint16_t>(kVolume));
    EXPECT_TRUE(DB_FindRecord(*volumes, DB_FindKey, nullptr).ok());
    *media = DB_NewMediaTable(scd_, kMediaIdKey);
    StoreLe16((*media)->record->buffer, kMedium);
    EXPECT_TRUE(DB_FindRecord(*media, DB_FindKey, nullptr).ok());
    *devices = DB_NewDeviceTable(scd_, kDeviceKey);
    // Seven bytes are the six characters of the name and its terminating zero.
    std::memcpy((*devices)->record->buffer + 14, "DRIVE0", 7);
    EXPECT_TRUE(DB_FindRecord(*devices, DB_FindKey, nullptr).ok());
  }

  // An operation of the code over the fixture's tables and history.
  OperationObject* Make(uint16_t code, Family family = Family::kPlain, uint8_t rotation_test = 0,
                        uint32_t ignore_saves = 0, uint32_t history_argument = 1) {
    DbTable *volumes, *media, *devices;
    Tables(&volumes, &media, &devices);
    OperationObject* op = nullptr;
    // The range check relies on the archive and migrate codes being contiguous. Codes outside it
    // make a backup operation, where the plain kind takes history_argument and ignores
    // rotation_test and ignore_saves, while the other kind does the reverse.
    if (code >= kOpArchiveA && code <= kOpMigrateL) {
      op = APBU_NewArchiveOperation(volumes, media, devices, code, rotation_test, ignore_saves);
    } else if (family == Family::kNA) {
      op = APBU_NewBackupOperationNA(volumes, media, devices, code, rotation_test, ignore_saves);
    } else {
      op = APBU_NewBackupOperation(volumes, media, devices, code, history_argument);
    }
    // Registered before the expectation below, so TearDown deletes the operation even when binding
    // the history database fails.
    ops_.push_back(op);
    PTM_SetDateTime(&op->start_time, kStart);
    EXPECT_TRUE(APBU_OpSetDatabase(op, history_).ok());
    return op;
  }

  // The caller owns the returned path and releases it with PATH_Delete.
  PathName* Path(const std::string& text, int32_t name_space = kNameSpaceDefault) {
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, name_space);
    EXPECT_EQ(PATH_Set(path, text.c_str()), 0) << text;
    return path;
  }

  // A wildcard rule "*" (inherited) in a directory with the three ages.
  void AddRule(const std::string& directory, int32_t checkpoint, int32_t save, int32_t migrate,
               int32_t name_space = kNameSpaceDefault, const char* separator = "\\") {
    DbTablePtr rules(DB_NewBackupRuleTable(history_, kHistoryRuleKey));
    DbBackupRuleRecord r = {};
    r.wildcard = 1;
    r.inherited = 1;
    r.checkpoint_age = checkpoint;
    r.save_age = save;
    r.migrate_age = migrate;
    DB_ResetTableRecord(rules.get());
    DB_PutBackupRule(rules.get(), r);
    PathName* path = Path(directory + separator + "*", name_space);
    Status s = DB_AddNamedRecordAtPath(rules.get(), path);
    ASSERT_TRUE(s.ok()) << std::hex << s.code();
    PATH_Delete(path);
  }

  // A history record for a file: its flags, newest save and checkpoint
  // times and save rotation bits.
  void AddHistory(const std::string& directory, const char* name, uint16_t flags,
                  uint32_t save_time, uint32_t checkpoint_time, uint32_t rotation_bits,
                  uint16_t migrate_day = 0) {
    AddDataSet(AddDirectory(directory.c_str()), name, flags);
    // AddDataSet leaves the new record current in data_sets_, so it is read back, completed and
    // written again; fields not set here keep what AddDataSet gave them.
    DbDataSetRecord r = DB_GetDataSet(data_sets_);
    r.save_time = save_time;
    r.checkpoint_time = checkpoint_time;
    r.save_rotation_bits = rotation_bits;
    r.migrate_day = migrate_day;
    DB_PutDataSet(data_sets_, r);
    ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());
  }

  // The stored record of a file, found by its path; flags 0xFFFF when none.
  DbDataSetRecord History(const std::string& file, int32_t name_space = kNameSpaceDefault) {
    DbTablePtr paths(DB_NewPathTable(history_, kHistoryPathKey));
    PathName* path = Path(file, name_space);
    char name[300] = {};
    // Splits the file name from its directory, because records are keyed by directory index plus
    // name: "/old" leaves the root in path and "old" in name.
    PATH_Pop(path, name, sizeof name);
    DbDataSetRecord r = {};
    r.flags = 0xFFFF;
    if (DB_FindOrAddPathRecords(paths.get(), path).ok()) {
      DbTablePtr table(DB_NewDataSetTable(history_, kHistoryDataSetKey));
      DbDataSetRecord key = {};
      key.path_index = DB_GetPathNameIndex(paths.get());
      std::strcpy(key.name, name);
      DB_PutDataSet(table.get(), key);
      // The marker flags are replaced only when both the directory and the name are found, so a
      // failure of either lookup returns 0xFFFF.
      if (DB_FindByHashedName(table.get(), false).ok()) r = DB_GetDataSet(table.get());
    }
    PATH_Delete(path);
    return r;
  }

  static DateTime At(int32_t seconds) {
    DateTime dt = {};
    PTM_SetDateTime(&dt, seconds);
    return dt;
  }

  std::vector<OperationObject*> ops_;
  // The router that was installed before the test, put back by TearDown.
  StatusRouter router_ = nullptr;
};

}  // namespace orv::test
