// The status reporter: storing with trimming, chain ids and links, purging
// on the injected clock, the ".BAD" recovery and what it must leave alone,
// and operator questions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/db_status.h"
#include "database/messages/message_table.h"
#include "database/status/status_db.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/engine_file.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/error_log.h"
#include "runtime/path_ops.h"
#include "service/reporter.h"
#include "service/reporter_store.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/test_env.h"

extern char** environ;

namespace orv {
namespace {

constexpr StatusCode kBadSwitch = 0x1D0001;  // an error shown on the console

// A clock whose time the test sets; sleeps only advance it.
class SetClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return now; }
  uint64_t MonotonicMillis() override { return millis; }
  void SleepMillis(uint32_t ms) override {
    millis += ms;
    sleeps.push_back(ms);
  }
  int64_t now = 1800000000;
  uint64_t millis = 0;
  std::vector<uint32_t> sleeps;
};

struct Stored {
  uint32_t chain_time;
  uint16_t chain_id;
  uint8_t link;
  uint32_t code;
};

class ReporterTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::SetClock(&clock_);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
    messages_ = RSC_NewTable(directory, "4.0a");
    RSC_SetCurrent(messages_);
    ::mkdir(dir_.c_str(), 0755);
    log_ = EH_OpenLogObject(test::SystemDirectory(scratch_.File("ORV.LOG")));
    reporter_ = EHMGR_New(test::SystemDirectory(dir_), log_, EHMGR_AskOperator);
    reporter_->display_flag = 0;
  }
  void TearDown() override {
    EHMGR_Delete(reporter_);
    EH_CloseLogObject(log_);
    RSC_DeleteTable(messages_);
    DbTest::TearDown();
  }

  std::string SystemDir() const { return platform::FromHostPath(dir_); }

  void Open() {
    Status status = EHMGR_OpenStatusDatabase(reporter_, SystemDir().c_str());
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }

  // A chain of `n` statuses, the last one made at `time`.
  static Status Chain(int n, uint32_t time, StatusCode code = kBadSwitch) {
    Status chain;
    for (int i = 0; i < n; ++i) {
      Status one = STATUS_New(code + static_cast<StatusCode>(i), nullptr, "%s", "arg");
      one->creation_time = time - static_cast<uint32_t>(n - 1 - i);
      STATUS_Chain(&chain, std::move(one));
    }
    return chain;
  }

  void Store(const Status& chain) {
    Status result = EHMGR_StoreChain(reporter_, chain.get());
    EXPECT_TRUE(result.ok());
  }

  // Every stored record in key order.
  std::vector<Stored> ReadAll() {
    std::vector<Stored> out;
    StatusDatabase* db = reporter_->status_database;
    EXPECT_TRUE(DB_OpenDatabase(db).ok());
    DbTable* table = DB_NewStatusTable(db);
    Status status = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
    while (!status) {
      const uint8_t* r = table->record->buffer;
      out.push_back({LoadLe32(r + kDbStatusChainTimeAt), LoadLe16(r + kDbStatusChainIdAt),
                     r[kDbStatusLinkAt], LoadLe32(r + kDbStatusCodeAt)});
      status = DB_FindRecord(table, DB_NextKey, DB_NextKey);
    }
    DB_DeleteTable(table);
    EXPECT_TRUE(DB_CloseDatabase(db).ok());
    return out;
  }

  uint16_t StoredCount() {
    StatusDatabase* db = reporter_->status_database;
    EXPECT_TRUE(DB_OpenDatabase(db).ok());
    const uint16_t count = db->stored_count;
    EXPECT_TRUE(DB_CloseDatabase(db).ok());
    return count;
  }

  std::string LogText() {
    std::ifstream in(scratch_.File("ORV.LOG"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  SetClock clock_;
  MessageTable* messages_ = nullptr;
  ErrorLog* log_ = nullptr;
  StatusReporter* reporter_ = nullptr;
};

TEST_F(ReporterTest, AMissingDatabaseIsCreatedAndStoringSwitchedOn) {
  Open();
  EXPECT_EQ(reporter_->store_flag, 1);
  EXPECT_EQ(reporter_->store_callback, &EHMGR_StoreChain);
  EXPECT_TRUE(Exists("STDT.OVC"));
  EXPECT_TRUE(Exists("STNX.OVC"));
  EXPECT_EQ(StoredCount(), 0);
}

TEST_F(ReporterTest, TheLimitsComeFromTheInstallationsSettings) {
  Status status;
  SystemControlDatabase* scd = DB_NewSystemControlDatabase(
      test::SystemDirectory(scratch_.File("scd")), kScdCurrentVersion, 0, kScdExtension, &status);
  ASSERT_NE(scd, nullptr);
  ASSERT_TRUE(DB_CreateDatabase(scd).ok());
  DbTable* table = OVCLIB_NewSystemTable(scd, kScdSingletonKey);
  DB_ResetTableRecord(table);
  DbSystemRecord system{};
  system.max_exceptions = 50;
  system.max_exception_age = 7;
  system.disable_text_log = 1;
  std::strcpy(system.description, "Main office");
  DB_PutSystem(table, system);
  ASSERT_TRUE(DB_WriteTableRecord(table).ok());
  DB_DeleteTable(table);
  ASSERT_TRUE(DB_EndUpdate(scd).ok());
  ASSERT_TRUE(scd->ops->close_files(scd).ok());
  DB_SetProcessControlDatabase(scd);

  Open();
  EXPECT_EQ(reporter_->maximum_statuses, 50);
  EXPECT_EQ(reporter_->maximum_age_days, 7);
  EXPECT_EQ(reporter_->text_log_flag, 0);
  EXPECT_STREQ(reporter_->description, "Main office");
  DB_SetProcessControlDatabase(nullptr);
  DB_DeleteDatabase(scd);
}

TEST_F(ReporterTest, AChainIsStoredFromItsLastStatusWithTheLastOnesTime) {
  Open();
  Status chain = Chain(3, 1700000100);
  Store(chain);
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 3u);
  // Key order: the chain's first status (link 2) first.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].chain_time, 1700000100u);
    EXPECT_EQ(all[i].chain_id, 1);
    EXPECT_EQ(all[i].link, 2 - i);
    EXPECT_EQ(all[i].code, kBadSwitch + static_cast<uint32_t>(i));
  }
}

// A status whose attached file cannot be stored is stored without it, and
// the reporter then reports what was not stored, each attachment as a
// chain of its own: why (DB-75, the directory refused), then DB-76. Nothing
// is written where the refused directory leads.
TEST_F(ReporterTest, AttachmentsNotStoredAreReportedEachAsAChainOfItsOwn) {
  Open();
  const std::string elsewhere = scratch_.File("elsewhere");
  ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
  std::filesystem::remove_all(dir_ + "/ATTACH");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ + "/ATTACH").c_str()), 0);
  Status chain = Chain(2, 1700000100);
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    const std::string file = scratch_.File(std::to_string(s->code) + ".log");
    std::ofstream(file) << "a job's log\n";
    PathName* path = test::SystemDirectory(file);
    STATUS_AttachFile(s, path);
    PATH_Delete(path);
  }
  Store(chain);
  const std::vector<Stored> all = ReadAll();
  std::vector<uint32_t> codes;
  for (const Stored& r : all) codes.push_back(r.code);
  // The chain itself, then the two reports (each stored from its last
  // status, DB-76 at link 0, its cause DB-75 at link 1).
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(std::vector<uint32_t>(codes.begin(), codes.begin() + 2),
            (std::vector<uint32_t>{kBadSwitch, kBadSwitch + 1}));
  for (size_t i = 2; i < 6; i += 2) {
    EXPECT_EQ(all[i].code, kDbAttachDirectoryRefused) << i;
    EXPECT_EQ(all[i].link, 1) << i;
    EXPECT_EQ(all[i + 1].code, kDbAttachmentNotStored) << i;
    EXPECT_EQ(all[i + 1].link, 0) << i;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(ReporterTest, TwoChainsOfOneSecondGetIds1And2) {
  Open();
  Store(Chain(1, 1700000000));
  Store(Chain(1, 1700000000));
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].chain_id, 1);
  EXPECT_EQ(all[1].chain_id, 2);
}

TEST_F(ReporterTest, TrimmingDeletesTheOldestChainsToMakeRoom) {
  Open();
  reporter_->maximum_statuses = 200;
  for (uint32_t i = 0; i < 199; ++i) Store(Chain(1, 1700000000 + i));
  ASSERT_EQ(StoredCount(), 199);
  Store(Chain(3, 1700001000));
  EXPECT_EQ(StoredCount(), 200);
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 200u);
  // The two oldest went: 197 remain of the 199.
  EXPECT_EQ(all.front().chain_time, 1700000002u);
  EXPECT_EQ(all.back().chain_time, 1700001000u);
}

TEST_F(ReporterTest, PurgeKeepsWhatIsYoungerThanTheMaximumAge) {
  Open();
  const uint32_t now = static_cast<uint32_t>(clock_.now);
  Store(Chain(1, now - 15 * 86400));
  Store(Chain(1, now - 13 * 86400));
  reporter_->maximum_age_days = 14;
  ASSERT_TRUE(EHMGR_PurgeOld(reporter_).ok());
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].chain_time, now - 13 * 86400);
  EXPECT_EQ(StoredCount(), 1);

  // A cut-off before 1970 purges nothing.
  clock_.now = 10 * 86400;
  ASSERT_TRUE(EHMGR_PurgeOld(reporter_).ok());
  EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_F(ReporterTest, ADamagedDatabaseBecomesBadAndTheNewOneStartsWithEhmgr16) {
  Open();
  Store(Chain(1, 1700000000));
  // Damage the index while the reporter holds the database.
  std::ofstream(File("STNX.OVC"), std::ios::binary | std::ios::trunc) << std::string(64, 'x');
  // Made in the same second as the replacement notice, which is stored first.
  Store(Chain(2, static_cast<uint32_t>(clock_.now)));
  EXPECT_TRUE(Exists("STNX.BAD"));
  EXPECT_TRUE(Exists("STDT.BAD"));
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].code, kEhmgrReplaced);
  EXPECT_EQ(all[0].chain_id, 1);
  EXPECT_EQ(all[1].code, kBadSwitch);
  EXPECT_EQ(all[2].code, kBadSwitch + 1);
  EXPECT_EQ(all[2].chain_id, 2);
}

TEST_F(ReporterTest, FilesThatVanishedAreCreatedAgainWithoutABadSet) {
  Open();
  Store(Chain(1, 1700000000));
  ASSERT_EQ(::unlink(File("STDT.OVC").c_str()), 0);
  ASSERT_EQ(::unlink(File("STNX.OVC").c_str()), 0);
  Store(Chain(1, 1700000100));
  EXPECT_FALSE(Exists("STDT.BAD"));
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].chain_time, 1700000100u);
}

TEST_F(ReporterTest, OpeningADamagedDatabaseReplacesItAndReportsEhmgr16) {
  Open();
  Store(Chain(1, 1700000000));
  EHMGR_Delete(reporter_);
  reporter_ = EHMGR_New(test::SystemDirectory(dir_), log_, EHMGR_AskOperator);
  reporter_->display_flag = 0;
  std::ofstream(File("STDT.OVC"), std::ios::binary | std::ios::trunc) << std::string(64, 'y');
  Open();
  EXPECT_TRUE(Exists("STDT.BAD"));
  const std::vector<Stored> all = ReadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, kEhmgrReplaced);
}

// Damage that the check at opening cannot see (a file whose second half was
// lost behind its header) and that shows only when an index is descended or
// a record read, where the record engine would end the process:
// the purge or the storing that meets it sets the database aside, names its
// files in the text log, and goes on in a new one.
TEST_F(ReporterTest, DamageFoundAfterOpeningIsSetAsideLikeDamageFoundAtOpening) {
  struct Case {
    const char* cut;
    bool purge;  // met by the purge, else by storing a chain
  };
  // The index cut: met in the descent of the purge's walk and of the
  // insertion. The data file cut: met by the purge reading the records, and
  // by storing, in the descent of the data file's own index of free space
  // (trimming left free space behind).
  for (const Case& c : {Case{"STNX.OVC", true}, Case{"STNX.OVC", false},
                        Case{"STDT.OVC", true}, Case{"STDT.OVC", false}}) {
    SCOPED_TRACE(std::string(c.cut) + (c.purge ? " purge" : " store"));
    for (const char* f : {"STDT.OVC", "STNX.OVC", "STDT.BAD", "STNX.BAD"}) ::unlink(File(f).c_str());
    EHMGR_Delete(reporter_);
    reporter_ = EHMGR_New(test::SystemDirectory(dir_), log_, EHMGR_AskOperator);
    reporter_->display_flag = 0;
    Open();
    reporter_->maximum_statuses = 100;
    const uint32_t old = static_cast<uint32_t>(clock_.now) - 30 * 86400;
    for (uint32_t i = 0; i < 150; ++i) Store(Chain(1, old + i));
    EHMGR_Delete(reporter_);
    // The second half zeroed: cut short, then grown again by later writes.
    const uintmax_t size = std::filesystem::file_size(File(c.cut));
    std::filesystem::resize_file(File(c.cut), size / 2);
    std::filesystem::resize_file(File(c.cut), size);
    reporter_ = EHMGR_New(test::SystemDirectory(dir_), log_, EHMGR_AskOperator);
    reporter_->display_flag = 0;
    Open();
    ASSERT_FALSE(Exists("STDT.BAD"));  // not seen at opening

    if (c.purge) {
      reporter_->maximum_age_days = 14;
      EXPECT_TRUE(EHMGR_PurgeOld(reporter_).ok());
    } else {
      Store(Chain(1, static_cast<uint32_t>(clock_.now)));
    }
    EXPECT_TRUE(Exists("STDT.BAD"));
    EXPECT_TRUE(Exists("STNX.BAD"));
    const std::vector<Stored> all = ReadAll();
    ASSERT_EQ(all.size(), c.purge ? 1u : 2u);
    EXPECT_EQ(all[0].code, kEhmgrReplaced);
    if (!c.purge) {
      EXPECT_EQ(all[1].code, kBadSwitch);
    }
    const std::string log = LogText();
    for (const char* name : {"STDT.OVC", "STDT.BAD", "STNX.OVC", "STNX.BAD"}) {
      EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
    }
  }
}

TEST_F(ReporterTest, AnUnwritableDirectoryIsNotRenamedAndTheChainIsLogged) {
  Open();
  Store(Chain(1, 1700000000));
  EHMGR_Delete(reporter_);
  reporter_ = nullptr;
  const std::string log_dir = scratch_.File("logs");
  ASSERT_EQ(::mkdir(log_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(log_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  for (const char* f : {"STDT.OVC", "STNX.OVC"}) ASSERT_EQ(::chmod(File(f).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);

  const std::string program = test::TestProgram("reporter_store_child");
  const std::string log_file = log_dir + "/ORV.LOG";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), dir_.data(),
                             const_cast<char*>(log_file.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);

  EXPECT_FALSE(Exists("STDT.BAD"));
  EXPECT_FALSE(Exists("STNX.BAD"));
  std::ifstream in(log_file);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("/KEEPME"), std::string::npos) << log;
  // The statuses stored before are still there.
  reporter_ = EHMGR_New(test::SystemDirectory(dir_), log_, EHMGR_AskOperator);
  reporter_->display_flag = 0;
  Open();
  EXPECT_EQ(ReadAll().size(), 1u);
}

// A chain that could not be stored (the disk full under the Status
// Database) is counted, so that a job can say its statuses are in the text
// log alone; a reporter without a Status Database loses every chain. One
// stored whole counts nothing.
TEST_F(ReporterTest, AChainThatCouldNotBeStoredIsCountedAsLost) {
  EXPECT_TRUE(EHMGR_StatusesLost(reporter_));  // no Status Database yet
  Open();
  Store(Chain(1, 1700000000));
  EXPECT_EQ(reporter_->store_failures, 0u);
  EXPECT_FALSE(EHMGR_StatusesLost(reporter_));
  {
    const std::string full = std::to_string(platform::EngineWriteCount() + 1) + ":ENOSPC";
    test::ScopedEnv disk_full("ORV_FAILPOINT_WRITES", full.c_str());
    platform::ReloadEngineFailpoint();
    Store(Chain(20, 1700000010, kBadSwitch + 0x10));  // more than the files have room for
  }
  platform::ReloadEngineFailpoint();
  EXPECT_GT(reporter_->store_failures, 0u);
  EXPECT_TRUE(EHMGR_StatusesLost(reporter_));
  const std::string logged = LogText();
  EXPECT_NE(logged.find("DB-14"), std::string::npos) << logged;
}

// ---------------------------------------------------------------------------
// Operator questions.

TEST_F(ReporterTest, WithoutThePromptFlagTheChainIsPrintedAndTheDefaultTaken) {
  reporter_->display_flag = 1;
  reporter_->prompt_flag = 0;
  Status chain = Chain(1, 1700000000);
  testing::internal::CaptureStdout();
  const uint16_t answer = EHMGR_AskOperator(reporter_, chain.get(), kReportedChainPrompt);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, EHMGR_DefaultAnswer(reporter_, kReportedChainPrompt));
  EXPECT_EQ(answer, 0);
  EXPECT_NE(printed.find("CMD-1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("arg"), std::string::npos) << printed;

  // Without a display, the default answer of the prompt, printed nowhere.
  reporter_->display_flag = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(EHMGR_AskOperator(reporter_, chain.get(), 0x2D0003), 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

int g_polls = 0;
int g_shown = 0;
int g_ended = 0;
uint16_t g_answer = 0;

TEST_F(ReporterTest, WithThePromptFlagTheMonitorsAreAskedUntilTheyAnswer) {
  g_polls = g_shown = g_ended = 0;
  g_answer = 7;
  reporter_->display_flag = 1;
  reporter_->prompt_flag = 1;
  reporter_->show_prompt_hook = [](StatusObject*, uint32_t prompt) {
    EXPECT_EQ(prompt, 0x2D0003u);
    ++g_shown;
  };
  reporter_->poll_answer_hook = [](uint32_t* answered, uint16_t* answer, uint32_t*, uint32_t*) {
    *answered = ++g_polls == 3 ? 1 : 0;
    *answer = g_answer;
  };
  reporter_->end_prompt_hook = [] { ++g_ended; };
  Status chain = Chain(1, 1700000000);
  EXPECT_EQ(EHMGR_AskOperator(reporter_, chain.get(), 0x2D0003), 7);
  EXPECT_EQ(g_shown, 1);
  EXPECT_EQ(g_polls, 3);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{100, 100}));
}

TEST_F(ReporterTest, AStopEndsTheWaitWithThePromptsDefault) {
  g_polls = g_ended = 0;
  ShutdownSignal* stop = SIG_NewShutdownSignal();
  reporter_->stop_signal = stop;
  reporter_->poll_answer_hook = [](uint32_t* answered, uint16_t*, uint32_t*, uint32_t*) {
    *answered = 0;
    ++g_polls;
  };
  reporter_->end_prompt_hook = [] { ++g_ended; };
  clock_.sleeps.clear();
  stop->stop.store(1);
  Status chain = Chain(1, 1700000000);
  EXPECT_EQ(EHMGR_WaitForAnswer(reporter_, chain.get(), 0x2D0003), 15);
  EXPECT_EQ(g_polls, 1);
  EXPECT_EQ(g_ended, 1);
  reporter_->stop_signal = nullptr;
  SIG_DeleteShutdownSignal(stop);

  // Without a poll hook the answer is 0.
  reporter_->poll_answer_hook = nullptr;
  EXPECT_EQ(EHMGR_WaitForAnswer(reporter_, chain.get(), 0x2D0003), 0);
}

TEST_F(ReporterTest, DestroyLeavesNothingAndTheHelpFieldStartsAtZero) {
  EXPECT_EQ(reporter_->help, 0u);
  EHMGR_SetOwnerName(reporter_, "jobctl");
  EHMGR_SetDescription(reporter_, "Main office");
  OperationId id{};
  id.number = 42;
  id.sequence = 3;
  EHMGR_SetOperationId(reporter_, &id);
  ASSERT_NE(reporter_->operation_id, nullptr);
  EXPECT_EQ(reporter_->operation_id->number, 42u);
  Open();
  EHMGR_Destroy(reporter_);
  EXPECT_EQ(reporter_->status_database, nullptr);
  EXPECT_EQ(reporter_->owner_name, nullptr);
  EXPECT_EQ(reporter_->directory, nullptr);
}

}  // namespace
}  // namespace orv
