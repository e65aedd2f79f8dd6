// The operation driver against the target service of this computer, with a
// transfer step of the test's own that selects and records like the
// transfer session: archive then migrate (deleting or stubbing only what a
// save holds), notes that skip the pass, the catalogue size, a volume that
// cannot be found, the name-space fallback and the Eligible File Database.
#include "mover/operation_driver.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mover/target_client.h"
#include "mover/transfer_session.h"
#include "mover/worker_display.h"
#include "runtime/location_ops.h"
#include "tests/mover/operation_fixture.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

struct Observed {
  TargetServiceConnectionList* list = nullptr;
  NetLocation location = {};
  bool locate_fails = false;
  StatusCode transfer_result = 0;
  StatusCode transfer_note = 0;  // chained behind the result
  uint32_t catalogue_size = 0;
  int transfers = 0;
  int volume_copies = 0;
  int set_copies = 0;
  int aborts = 0;
};
Observed* g_observed = nullptr;

Status Locate(Mover*, TargetServiceSession** session) {
  if (g_observed->locate_fails) return STATUS_New(kOvsmNoTsa, nullptr, "");
  return OVSM_OpenDataSet(g_observed->list, &g_observed->location, "ADMIN", "secret", session);
}

// What the transfer session asks of the operation: every scanned entry is
// selected, and every data set taken is recorded with its date-time 3.
Status Transfer(Mover* mover, OperationObject* op, uint32_t catalogue_size, uint8_t*,
                uint32_t* data_sets, double* bytes) {
  ++g_observed->transfers;
  g_observed->catalogue_size = catalogue_size;
  *data_sets = 0;
  *bytes = 0;
  Status status = op->table->open_rule_tables(op);
  ScanEntry* entry = nullptr;
  if (!status) status = OVSM_ScanBegin(mover->target, &entry);
  while (!status) {
    PathName* path = nullptr;
    status = OVSM_EntryName(entry, op->name_space, &path);
    if (status) break;
    DateTime modified = {}, accessed = {};
    (void)OVSM_EntryDateTimeFid116(entry, &modified);
    (void)OVSM_EntryDateTimeFid68(entry, &accessed);
    const uint32_t size = LoadLe32(entry->info + kScanValueAt + 12);
    const uint32_t parent = entry->info[kScanFlagAt + 2] != 0 ? 1 : 0;
    uint32_t take = 0;
    status = op->table->select_for_transfer(op, path, size, 0, &modified, &accessed, parent, &take);
    if (!status && take != 0 && parent == 0) {
      status = op->table->record_data_set(op, path, size, static_cast<uint32_t>(modified.time),
                                          0, 0);
      ++*data_sets;
      *bytes += size;
    }
    PATH_Delete(path);
    if (!status) status = OVSM_ScanNext(mover->target, &entry);
  }
  if (STATUS_HasCode(status.get(), kOvsmNoDataSet)) status.reset();
  (void)op->table->close_rule_tables(op);
  if (!status && g_observed->transfer_result != 0) {
    status = STATUS_New(g_observed->transfer_result, nullptr, "%s%s", "SV", "M");
    if (g_observed->transfer_note != 0) {
      STATUS_Chain(&status, STATUS_New(g_observed->transfer_note, nullptr, ""));
    }
  }
  return status;
}

Status VolumeCopy(Mover*, OperationObject*) {
  ++g_observed->volume_copies;
  return nullptr;
}
Status SetCopy(Mover*, OperationObject*) {
  ++g_observed->set_copies;
  return nullptr;
}
Status Abort(void*) {
  ++g_observed->aborts;
  return nullptr;
}

constexpr MoverSteps kSteps = {Locate, Transfer, VolumeCopy, SetCopy};

class DriverTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    if (HasFatalFailure()) return;
    zone_ = std::make_unique<ScopedTimeZone>("UTC");
    g_observed = &observed_;
    observed_.list = OVSM_NewConnectionList(nullptr);
    LOC_Clear(&observed_.location);
    LOC_Parse(&observed_.location, "HOST/DATA:");
    AddRule("", 0, 0, kAgeAlways, 2, "/");
  }
  void TearDown() override {
    if (observed_.list != nullptr) OVSM_DeleteConnectionList(observed_.list);
    g_observed = nullptr;
    OperationTest::TearDown();
  }

  // Old enough files: their times lie before the operations' start.
  void File(const std::string& name, const std::string& contents, int32_t time) {
    const std::string file = tsa_.data + "/" + name;
    WriteText(file, contents);
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = time;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  OperationObject* MakeIn2(uint16_t code) {
    OperationObject* op = Make(code);
    APBU_OpSetNameSpace(op, 2);
    op->rotation_mask = 1;
    op->minimum_saves = 1;
    return op;
  }

  Status Perform(OperationObject* op, WorkerDisplay* display = nullptr) {
    Mover mover;
    APBU_InitMover(&mover, nullptr, display, nullptr, op->operation_code, &observed_.location, 1,
                   0, Abort, nullptr);
    mover.connections = observed_.list;
    mover.steps = &kSteps;
    Status status = APBU_PerformRequest(&mover, op);
    APBU_DestroyMover(&mover);
    return status;
  }

  // AA writes the three files, then "changed" changes and "late" appears;
  // MA takes only what its save still holds.
  void ArchiveThenMigrate(uint32_t phantom) {
    File("old", "old contents", kStart - 86400);
    File("changed", "first", kStart - 86400);
    OperationObject* archive = MakeIn2(kOpArchiveA);
    // The archive's session begins after the files were last changed (their
    // change times are the machine's): the pass can tell them unchanged.
    PTM_SetDateTime(&archive->start_time, static_cast<int64_t>(std::time(nullptr)) + 2);
    Status status = Perform(archive);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_EQ(observed_.transfers, 1);
    EXPECT_EQ(History("/old", 2).save_time, static_cast<uint32_t>(kStart - 86400));
    File("changed", "second", kStart - 3600);
    File("late", "new", kStart - 3600);

    OperationObject* migrate = MakeIn2(kOpMigrateA);
    migrate->data_set_pass = 1;
    migrate->free_space_threshold = 0;
    migrate->phantom = phantom;
    status = Perform(migrate);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_EQ(observed_.transfers, 1);  // a migration writes no session
    struct stat st = {};
    if (phantom != 0) {
      ASSERT_EQ(stat((tsa_.data + "/old").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mtime % 86400, 1 * 3600 + 23 * 60 + 44);
      EXPECT_EQ(History("/old", 2).flags, kDataSetMigrated | kDataSetPhantom);
    } else {
      EXPECT_NE(stat((tsa_.data + "/old").c_str(), &st), 0);
      EXPECT_EQ(History("/old", 2).flags, kDataSetMigrated);
    }
    EXPECT_EQ(ReadText(tsa_.data + "/changed"), "second");
    EXPECT_EQ(ReadText(tsa_.data + "/late"), "new");
    EXPECT_EQ(History("/changed", 2).flags, 0);
    EXPECT_EQ(History("/late", 2).flags, 0xFFFF);
  }

  std::unique_ptr<ScopedTimeZone> zone_;
  TsaFixture tsa_;
  Observed observed_;
};

TEST_F(DriverTest, ArchiveThenMigrateDeletes) { ArchiveThenMigrate(0); }

TEST_F(DriverTest, ArchiveThenMigrateLeavesStubs) { ArchiveThenMigrate(1); }

TEST_F(DriverTest, NotesStoreTheSessionAndSkipThePassFailuresStoreNone) {
  File("a", "a", kStart - 86400);
  struct Case {
    StatusCode result;
    StatusCode note;
    bool pass_runs;
    bool session_written;
    const char* result_line;  // none: it depends on the message resources
  } cases[] = {{0, 0, true, true, "Done\n"},
               {kBsSessionFull, 0, false, true, nullptr},
               {kBsSomeLeftOver, 0, false, true, nullptr},
               // A medium found full before the first data set holds no session.
               {kBsMediumIsFull, kBsSomeLeftOver, false, false, nullptr},
               {0x2C0005, 0, false, false, "Error\n"}};  // a failure: no session record
  WorkerDisplay* display = SPUI_NewWorkerDisplay();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.result);
    observed_ = Observed{observed_.list, observed_.location};
    observed_.transfer_result = k.result;
    observed_.transfer_note = k.note;
    OperationObject* op = MakeIn2(kOpArchiveL);
    op->list_only = 0;
    op->data_set_pass = 1;
    MSG_PutText(display->display->record.free_text, "");
    Status status = Perform(op, display);
    EXPECT_EQ(status.code(), k.result);
    if (k.result_line != nullptr) {
      EXPECT_STREQ(reinterpret_cast<const char*>(display->display->record.free_text), k.result_line);
    }
    EXPECT_EQ(observed_.transfers, 1);
    EXPECT_EQ(observed_.catalogue_size, 1048576u);  // a small catalogue counts as 1 MiB
    // The catalogues are copied after notes as well, not after a failure.
    EXPECT_EQ(observed_.volume_copies, k.session_written ? 1 : 0);
    EXPECT_EQ(op->transfer_done, k.session_written ? 1u : 0u);
    EXPECT_EQ(observed_.aborts > 0, k.pass_runs);
    // The session record is written with the notes as well.
    DbTablePtr sessions(DB_NewSessionTable(scd_, kSessionMediaKey));
    DbSessionRecord key = {};
    key.media_id = kMedium;
    key.identifier = op->session_number;
    DB_PutSession(sessions.get(), key);
    EXPECT_EQ(DB_FindRecord(sessions.get(), DB_FindKey, nullptr).ok(), k.session_written);
    std::erase(ops_, op);
    APBU_DeleteOperation(op);
  }
  SPUI_DeleteWorkerDisplay(display);
}

TEST_F(DriverTest, AVolumeThatCannotBeFound) {
  observed_.locate_fails = true;
  OperationObject* op = MakeIn2(kOpBackupFull);
  Status status = Perform(op);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kApbuNotFound));
  EXPECT_EQ(observed_.transfers, 0);
  EXPECT_EQ(op->session_number, 0);
}

TEST_F(DriverTest, AMissingNameSpaceFallsBackToTheDefault) {
  OperationObject* op = MakeIn2(kOpBackupFull);
  APBU_OpSetNameSpace(op, 4);
  ReportedCodes().clear();
  Status status = Perform(op);
  EXPECT_EQ(ReportedCodes(), (std::vector<StatusCode>{kApbuNsNotOffered, kApbuNsNotSelected}));
  EXPECT_EQ(op->name_space, 0);
  // This target offers name space 2 only: the default fails as well.
  EXPECT_TRUE(STATUS_HasCode(status.get(), kApbuNoDefaultNs));
  EXPECT_EQ(observed_.transfers, 0);
}

// AA migrates only when asked to and the resource's free space is below the
// threshold's complement.
TEST_F(DriverTest, ArchiveAsksTheTargetsFreeSpace) {
  TargetServiceSession* session = nullptr;
  ASSERT_TRUE(Locate(nullptr, &session).ok());
  struct Case {
    uint32_t pass;
    uint8_t threshold;
    bool expected;
  } cases[] = {{1, 0, true}, {1, 101, false}, {0, 0, false}};
  for (const Case& k : cases) {
    OperationObject* op = MakeIn2(kOpArchiveA);
    APBU_OpBindSession(op, session);
    op->data_set_pass = k.pass;
    op->free_space_threshold = k.threshold;
    EXPECT_EQ(op->table->needs_data_set_pass(op), k.expected) << k.pass << " " << +k.threshold;
  }
  ASSERT_TRUE(OVSM_Disconnect(observed_.list, session).ok());
}

TEST_F(DriverTest, TheEligibleDatabaseIsMadeWhenMissing) {
  const std::string index = scratch_.File("hist") + "/TMPEDBNX.MIG";
  struct stat st = {};
  ASSERT_NE(stat(index.c_str(), &st), 0);
  OperationObject* op = MakeIn2(kOpBackupFull);
  ASSERT_TRUE(Perform(op).ok());
  EXPECT_EQ(stat(index.c_str(), &st), 0);
  // A second request finds it and uses it.
  OperationObject* again = MakeIn2(kOpBackupFull);
  ASSERT_TRUE(Perform(again).ok());
}

}  // namespace
}  // namespace orv::test
