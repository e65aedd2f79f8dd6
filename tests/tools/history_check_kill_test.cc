// The check of a volume's File History Database killed after each single
// engine write (a real child process ended by the write failpoint), then
// run again (in this process), directly or after a second killed child: it
// leaves the history and the sessions exactly as one check that was never
// killed leaves them. The
// installation holds two files with three saves each, one per session; the
// control database has lost one session's record, so the check removes that
// session's version from each chain and keeps the others. Run as orvcheck
// runs the check, and as the maintenance worker's database maintenance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_data_file.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/data_set_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "engine/ct_engine.h"
#include "mover/history_manager.h"
#include "platform/engine_file.h"
#include "runtime/path.h"
#include "tests/database/core/db_test_database.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"
#include "tests/tools/history_check_run.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kMedium = 1;
constexpr uint32_t kFirstTime = 1000000;
const char* const kFiles[] = {"A.TXT", "B.TXT"};

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

// The control database and the history of the installation's volume 1,
// open, for the scope of `use`; false when they cannot be opened.
bool WithDatabases(const std::string& installation,
                   const std::function<void(SystemControlDatabase*, FileHistoryDatabase*)>& use) {
  return WithControlDatabase(installation, [&](SystemControlDatabase* scd) {
    // The volume's full name (the history's owner) comes from its target
    // service, looked up in the process's control database.
    struct Restore {
      SystemControlDatabase* was;
      ~Restore() { DB_SetProcessControlDatabase(was); }
    } restore{DB_SetProcessControlDatabase(scd)};
    TablePtr volumes(DB_NewVolumeTable(scd, kVolumeIdKey));
    ASSERT_TRUE(DB_FindRecord(volumes.get(), DB_FirstKey, DB_NextKey).ok());
    Status made;
    FileHistoryDatabase* history = HM_NewVolumeHistory(volumes.get(), kScdExtension, &made);
    ASSERT_NE(history, nullptr) << std::hex << made.code();
    HM_SetNameSpace(history, DB_GetVolume(volumes.get()).tracking_name_space);
    Status opened = DB_OpenDatabase(history);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    if (opened.ok()) use(scd, history);
    (void)DB_CloseDatabase(history);
    DB_DeleteDatabase(history);
  });
}

std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Three sessions of the volume, and each file with one save of each,
// oldest first, session 3 newest; then the control database loses the
// record of `lost`.
void MakeHistory(const std::string& installation, uint16_t lost) {
  ASSERT_TRUE(WithDatabases(installation, [&](SystemControlDatabase* scd,
                                              FileHistoryDatabase* history) {
    ASSERT_TRUE(DB_BeginUpdate(scd).ok());
    TablePtr sessions(DB_NewSessionTable(scd, kSessionMediaKey));
    for (uint16_t id = 1; id <= 3; ++id) {
      DB_ResetTableRecord(sessions.get());
      std::memset(sessions->record->buffer, 0, kSessionRecordLength);
      DbSessionRecord s = {};
      s.identifier = id;
      s.media_id = kMedium;
      s.volume_id = static_cast<int16_t>(history->volume_id);
      s.rotation_bit = 1u << id;
      std::snprintf(s.label, sizeof s.label, "NIGHT %u", id);
      DB_PutSession(sessions.get(), s);
      ASSERT_TRUE(DB_WriteTableRecord(sessions.get()).ok());
    }

    ASSERT_TRUE(DB_BeginUpdate(history).ok());
    TablePtr paths(DB_NewPathTable(history, kHistoryPathKey));
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, history->name_space);
    ASSERT_EQ(PATH_Set(path, "\\DIR"), 0);
    ASSERT_TRUE(DB_FindOrAddPathRecords(paths.get(), path).ok());
    PATH_Delete(path);
    TablePtr data_sets(DB_NewDataSetTable(history, kHistoryDataSetKey));
    for (const char* name : kFiles) {
      DB_ResetTableRecord(data_sets.get());
      DbDataSetRecord r = {};
      r.path_index = DB_GetPathNameIndex(paths.get());
      std::strncpy(r.name, name, sizeof r.name - 1);
      DB_PutDataSet(data_sets.get(), r);
      ASSERT_TRUE(DB_InsertHashedNameRecord(data_sets.get()).ok());
      for (uint16_t id = 1; id <= 3; ++id) {
        const uint32_t time = kFirstTime + 86400u * id;
        DbDataFilePtr version(DB_NewVersionDataFile(history));
        DB_PutVersion(version.get(), DbVersionRecord{id, kMedium, time, 100u * id, 0});
        r = DB_GetDataSet(data_sets.get());
        r.save_time = time;
        r.save_rotation_bits = 1u << id;
        DB_PutDataSet(data_sets.get(), r);
        ASSERT_TRUE(DB_PushDataSetVersion(data_sets.get(), DbVersionChain::kSave, version.get())
                        .ok());
      }
    }
    ASSERT_TRUE(DB_EndUpdate(history).ok());

    DbSessionRecord gone = {};
    gone.identifier = lost;
    gone.media_id = kMedium;
    DB_PutSession(sessions.get(), gone);
    ASSERT_TRUE(DB_FindRecord(sessions.get(), DB_FindKey, nullptr).ok());
    ASSERT_TRUE(DB_DeleteTableRecord(sessions.get()).ok());
    ASSERT_TRUE(DB_EndUpdate(scd).ok());
  }));
}

// The chain starting at `head`: each version's position and bytes.
std::string Chain(FileHistoryDatabase* history, uint32_t head) {
  std::string text;
  DbDataFilePtr version(DB_NewVersionDataFile(history));
  for (uint32_t position = head, n = 0; position != 0 && n < 100; ++n) {
    Status status = DB_ReadRecord(version.get(), position);
    if (status || version->buffer[0] == 0xFF) return text + " -> " + std::to_string(position) +
                                                      " (no version)";
    text += " -> " + std::to_string(position) + ":" + Hex(version->buffer, kVersionRecordLength);
    position = DB_GetVersion(version.get()).next;
  }
  return text;
}

// What the check leaves: the sessions of the control database, every
// data-set record and every version of its chains.
std::string Contents(const std::string& installation) {
  std::string text;
  EXPECT_TRUE(WithDatabases(installation, [&](SystemControlDatabase* scd,
                                              FileHistoryDatabase* history) {
    TablePtr sessions(DB_NewSessionTable(scd, kSessionIdKey));
    EXPECT_TRUE(DB_ForEachRecord(sessions.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
                  text += "session " + Hex(t->record->buffer, kSessionRecordLength) + "\n";
                  return Status();
                }).ok());
    TablePtr data_sets(DB_NewDataSetTable(history, kHistoryDataSetKey));
    EXPECT_TRUE(DB_ForEachRecord(data_sets.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
                  const DbDataSetRecord r = DB_GetDataSet(t);
                  text += std::string("data set ") + r.name + " " +
                          Hex(t->record->buffer, t->record->length) + "\n  saves" +
                          Chain(history, r.first_save) + "\n  checkpoints" +
                          Chain(history, r.first_checkpoint) + "\n";
                  return Status();
                }).ok());
  }));
  return text;
}

struct Case {
  const char* mode;  // the child's: "check" (as orvcheck) or "maint" (DM)
  uint16_t lost;     // the session whose record is gone
  int kills;         // checks killed in a row before the one that ends
};

class HistoryCheckKillTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The volume record names its history by its full path: the copies
    // are run where the installation was made.
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, work_,
                       {"library LIB rotation hanoi first-set 100",
                        "target-service 1 tsa TSA ts SRV default-login 1",
                        "volume 1 service 1 resource DATA: history history/DATA", "history 1"},
                       {"HOME=" + scratch_.path()});
    MakeHistory(work_, GetParam().lost);
    fs::copy(work_, base_, fs::copy_options::recursive);
  }

  void Fresh() {
    fs::remove_all(work_);
    fs::copy(base_, work_, fs::copy_options::recursive);
  }

  // The child on the working copy, ended after write `k` (0: never).
  int Run(uint64_t k) { return RunWithFailpoint("history_check_child", {work_, GetParam().mode}, k); }
  // The same run in this process (a process start is most of a run's time).
  int RunHere() { return RunHistoryCheck(work_, GetParam().mode); }

  ScratchDir scratch_;
  std::string base_ = scratch_.File("base");
  std::string work_ = scratch_.File("work");
};

TEST_P(HistoryCheckKillTest, KilledAtEveryWriteThenRunAgainLeavesWhatOneWholeCheckLeaves) {
  const Case& c = GetParam();
  Fresh();
  ASSERT_EQ(Run(0), 0);
  const std::string whole = Contents(work_);
  // The whole check keeps every version of the sessions that exist and the
  // sessions themselves; the lost session's versions are gone.
  for (uint16_t id = 1; id <= 3; ++id) {
    char version_of[16];
    std::snprintf(version_of, sizeof version_of, ":%02x00%02x00", id, kMedium);
    size_t count = 0;
    for (size_t at = whole.find(version_of); at != std::string::npos;
         at = whole.find(version_of, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, id == c.lost ? 0u : 2u) << "versions of session " << id << "\n" << whole;
  }
  EXPECT_EQ(RunHere(), 0);
  EXPECT_EQ(Contents(work_), whole) << "a check of the checked history changed it";

  uint64_t kills = 0;
  for (uint64_t k = 1; k < 10000 && !HasFailure(); ++k) {
    SCOPED_TRACE("killed after write " + std::to_string(k));
    Fresh();
    const int first = Run(k);
    if (first != platform::kEngineFailpointExitCode) {
      ASSERT_EQ(first, 0);
      break;  // the check makes fewer writes
    }
    ++kills;
    if (c.kills == 2) {
      // The run after the kill is killed too, at the same count of its own
      // writes (which begin by putting back what the first run left).
      const int second = Run(k);
      EXPECT_TRUE(second == 0 || second == platform::kEngineFailpointExitCode) << second;
    }
    ASSERT_EQ(RunHere(), 0);
    EXPECT_EQ(Contents(work_), whole);
  }
  EXPECT_GE(kills, 10u);
  RecordProperty("kills", static_cast<int>(kills));
}

INSTANTIATE_TEST_SUITE_P(Checks, HistoryCheckKillTest,
                         ::testing::Values(Case{"check", 3, 1}, Case{"check", 3, 2},
                                           Case{"maint", 3, 1}, Case{"maint", 3, 2},
                                           Case{"check", 2, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.mode) + "_session" +
                                  std::to_string(info.param.lost) + "_lost_killed" +
                                  std::to_string(info.param.kills);
                         });

}  // namespace
}  // namespace orv::test
