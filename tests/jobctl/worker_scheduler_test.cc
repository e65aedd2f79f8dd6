// The scheduling loop of one job, driven with real worker processes: the
// stand-in worker is started through the real spawn path, registers over
// loopback and answers from a script. A virtual drive serves the backup
// workers, so that its reservation can be followed.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "changer/device/media_device_helpers.h"
#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_selector.h"
#include "jobctl/worker_scheduler.h"
#include "platform/device_lock.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"
#include "tests/changer/changer_fixture.h"
#include "tests/database/core/db_test_database.h"
#include "tests/jobctl/worker_fixture.h"

namespace orv::test {
namespace {

// Rounds and waits 25 times shorter than asked.
class QuickClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return platform::SystemClock().NowSeconds(); }
  uint64_t MonotonicMillis() override { return platform::SystemClock().MonotonicMillis(); }
  void SleepMillis(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 40 + 100));
  }
};

// The media manager of the tests: its mount loop chooses the first drive
// not handed to a worker, with the medium TAPE1, and keeps it reserved.
Status NoStep(MediaManager*) { return Status(); }
Status ChooseFreeDrive(MediaManager* manager) {
  for (uint32_t i = 0; i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (CL_Get(manager->drives, i, &entry) || !MUM_DriveUsable(entry)) continue;
    if (Status status = MD_ReserveDevice(entry.device)) return status;
    auto* chosen = new MediaCandidate{};
    chosen->drive = entry.device;
    std::memcpy(chosen->drive_name, entry.logical_name, sizeof chosen->drive_name);
    std::strcpy(chosen->identity.tag, kTagNamed);
    std::strcpy(chosen->identity.name, "TAPE1");
    manager->chosen = chosen;
    return Status();
  }
  return STATUS_New(kMumNoMedium, nullptr, "");
}
void Destroy(MediaManager*) {}
constexpr MediaManagerOps kTestMediaOps = {NoStep, NoStep, Destroy, NoStep,
                                           NoStep, NoStep, ChooseFreeDrive};
// A mount loop that cannot write the library's state (a full disk).
Status LibraryNotWritten(MediaManager*) {
  return STATUS_New(0x1400A8, nullptr, "%s%d", "/vtl", 28);  // MD-168
}
constexpr MediaManagerOps kUnwritableMediaOps = {NoStep, NoStep, Destroy, NoStep,
                                                 NoStep, NoStep, LibraryNotWritten};

class SchedulerTest : public ChangerTestOn<WorkerControllerTest> {
 protected:
  void SetUp() override {
    ChangerTestOn::SetUp();
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    previous_clock_ = platform::SetClock(&clock_);
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    table_ = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(table_);
    records_ = scratch_.File("records");
    ::mkdir(records_.c_str(), 0777);
    installation_ = scratch_.File("inst");
    ::mkdir(installation_.c_str(), 0777);
    installation_slash_ = installation_ + "/";
    controller_.installation_text = installation_slash_.c_str();
    controller_.installation_directory = SystemDirectory(installation_);
    setenv("ORV_STANDIN_SCRIPT", scratch_.File("script").c_str(), 1);

    platform::VtlTopology topology;
    topology.devices.push_back(Drive(0, 5, "DA"));
    CreateLibrary(topology);
    OpenSession();
    controller_.media_session = session_;
    MUM_InitManager(&manager_, &kTestMediaOps, session_, nullptr);
    drive_ = DeviceNamed("DA");
    ASSERT_NE(drive_, nullptr);
    DriveEntry entry{};
    entry.device = drive_;
    MD_DeviceName(drive_, entry.logical_name, sizeof entry.logical_name);
    entry.backup_priority = 1;
    drive_name_ = entry.logical_name;
    ASSERT_TRUE(CL_Append(manager_.drives, &entry).ok());
  }
  void TearDown() override {
    Status ignored = APBU_StopWorkers(&controller_);
    MUM_DestroyManager(&manager_);
    PATH_Delete(controller_.installation_directory);
    controller_.installation_directory = nullptr;
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(table_);
    unsetenv("ORV_STANDIN_SCRIPT");
    platform::SetClock(previous_clock_);
    ChangerTestOn::TearDown();
    CT_CloseAll();
    CT_ReleaseTables();
  }

  void Script(const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File("script"));
    out << "record " << records_ << "\n";
    for (const std::string& line : lines) out << line << "\n";
  }
  void Plan(std::vector<PlannedVolume> volumes) { planner_.volumes = std::move(volumes); }

  // The loop runs on this thread (the engine belongs to it); a watchdog ends
  // the process should the loop not end in time.
  Status Run() {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(lock);
      if (!ended.wait_for(hold, std::chrono::seconds(240), [&] { return done; })) {
        std::fprintf(stderr, "the scheduling loop did not end within 240 s\n");
        std::_Exit(1);
      }
    });
    Status status = APBU_ScheduleWorkers(&controller_);
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    ended.notify_one();
    watchdog.join();
    return status;
  }

  // What worker `sequence` logged (empty when it never started).
  std::string WorkerLog(int sequence) {
    std::ifstream in(records_ + "/worker-" + std::to_string(sequence) + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The types of the messages the worker received, in order.
  std::vector<int> Received(int sequence) {
    std::vector<int> types;
    std::istringstream lines(WorkerLog(sequence));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("recv ", 0) == 0) types.push_back(std::atoi(line.c_str() + 5));
    }
    return types;
  }
  // Waits until the worker process has written its last line (a minute at
  // most: a loaded machine may take its time).
  bool WorkerEnded(int sequence) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (WorkerLog(sequence).find("exit ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  uint32_t WorkerCount() { return controller_.workers->count; }
  bool DriveHeld() {
    DriveEntry entry{};
    EXPECT_TRUE(CL_Get(manager_.drives, 0, &entry).ok());
    return entry.held != 0;
  }
  // True when another holder can take the drive's reservation now.
  bool DriveFree() {
    platform::DeviceLockHandle lock;
    uint32_t error = 0;
    if (!lock.Open("OrvDevice" + drive_name_, &error)) return false;
    return lock.TryAcquire() == platform::DeviceLockWait::kAcquired;
  }

  QuickClock clock_;
  platform::Clock* previous_clock_ = nullptr;
  MessageTable* table_ = nullptr;
  std::string records_;
  std::string installation_;
  std::string installation_slash_;
  MediaDevice* drive_ = nullptr;
  std::string drive_name_;
};

TEST_F(SchedulerTest, ResultsAdvanceVolumesOneWorkerAtATime) {
  header_.max_processes = 1;
  planner_.next_operation[kOpMigrateAll] = 0;
  Plan({Planned("SRV1/VOL1:", kOpMigrateAll, 1), Planned("SRV1/VOL2:", kOpMigrateAll, 2)});
  Script({"monitor", "answer 0 DONE", "answer 0x21001F"});
  Status status = Run();
  EXPECT_TRUE(status.ok()) << status.code();
  ASSERT_EQ(planner_.done.size(), 2u);
  EXPECT_EQ(planner_.done[0].second, 0);
  EXPECT_EQ(planner_.done[1].second, static_cast<int32_t>(kApbuResultNotes));
  // One worker did both items, then was told to stop.
  EXPECT_EQ(Received(1), (std::vector<int>{30, 30, 2}));
  EXPECT_EQ(WorkerLog(2), "");
  EXPECT_TRUE(controller_.planning_complete);
  EXPECT_EQ(APBU_CountQueuedItems(controller_.work_queues), 0u);
  // Its command line: the program, the listener, its id, the directory as
  // received without the trailing separator.
  const std::string log = WorkerLog(1);
  EXPECT_NE(log.find(" 000042:041425:133302:001 " + installation_ + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("args mover TCP:"), std::string::npos) << log;
}

TEST_F(SchedulerTest, WorkerKilledMidItemIsLostAndItsDriveComesBack) {
  options_.flag_e = 1;
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({"@1 crash"});
  Status status = Run();
  EXPECT_TRUE(ChainHas(status, kApbuWorkerLost)) << status.code();
  EXPECT_TRUE(WasReported(kApbuWorkerLost));
  // The volume moves on as after a result APBU-33; the planner records the
  // lost worker (APBU-62).
  ASSERT_EQ(planner_.done.size(), 1u);
  EXPECT_EQ(planner_.done[0].second, static_cast<int32_t>(kApbuWorkerLost));
  EXPECT_NE(WorkerLog(1).find("reserve " + drive_name_ + " ok"), std::string::npos);
  EXPECT_FALSE(DriveHeld());
  EXPECT_TRUE(DriveFree());
}

TEST_F(SchedulerTest, AnotherMediumRequeuesTheItemForANewWorker) {
  header_.max_processes = 1;
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({"@1 answer 0x210020", "@2 answer 0"});
  Status status = Run();
  EXPECT_TRUE(status.ok()) << status.code();
  ASSERT_EQ(planner_.failed.size(), 1u);
  EXPECT_EQ(planner_.failed[0].second, static_cast<int32_t>(kApbuResultAnotherMedium));
  ASSERT_EQ(planner_.done.size(), 1u);
  EXPECT_EQ(planner_.done[0].second, 0);
  EXPECT_EQ(Received(1), (std::vector<int>{30, 2}));
  EXPECT_EQ(Received(2), (std::vector<int>{30, 2}));
  EXPECT_FALSE(DriveHeld());
}

TEST_F(SchedulerTest, RepeatedRetryIsGivenUpAfterThree) {
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({"answer 0x210022"});
  Status status = Run();
  EXPECT_EQ(status.code(), kApbuWorkLeftQueued);
  EXPECT_EQ(planner_.failed.size(), 3u);
  EXPECT_TRUE(WasReported(kApbuUnknownResult));
  EXPECT_EQ(APBU_CountQueuedItems(controller_.work_queues), 0u);
  EXPECT_EQ(WorkerLog(4), "");
}

TEST_F(SchedulerTest, WrongMessageTypeEndsSchedulingAndStopsTheWorkers) {
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({"wrong-type"});
  Status status = Run();
  EXPECT_EQ(status.code(), kApbuWrongMessageType);
  EXPECT_EQ(WorkerCount(), 0u);
  ASSERT_TRUE(WorkerEnded(1));
  EXPECT_NE(WorkerLog(1).find("exit stop"), std::string::npos);
  // Its item waits in front of its queue, its drive is back.
  EXPECT_EQ(APBU_CountQueuedItems(controller_.work_queues), 1u);
  EXPECT_FALSE(DriveHeld());
  EXPECT_TRUE(DriveFree());
}

TEST_F(SchedulerTest, WrongIdCostsOnlyThatConnection) {
  Plan({Planned("SRV1/VOL1:", kOpMigrateAll)});
  Script({"@1 wrong-id"});
  Status status = Run();
  EXPECT_TRUE(status.ok()) << status.code();
  EXPECT_TRUE(WasReported(kApbuUnknownWorker));
  const std::string log = WorkerLog(1);
  EXPECT_NE(log.find("refused"), std::string::npos);
  EXPECT_EQ(Received(1), (std::vector<int>{30, 2}));
}

// A registration that arrives a byte at a time is gathered across rounds
// (the rounds wait on the pending connection) and binds.
TEST_F(SchedulerTest, RegistrationInPiecesBinds) {
  Plan({Planned("SRV1/VOL1:", kOpMigrateAll)});
  Script({"register-bytewise"});
  Status status = Run();
  EXPECT_TRUE(status.ok()) << status.code();
  EXPECT_EQ(Received(1), (std::vector<int>{30, 2}));
  EXPECT_FALSE(WasReported(kNetipcReceive));
}

TEST_F(SchedulerTest, WorkerThatNeverRegistersIsDroppedWithItsItemAndDrive) {
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({"@1 silent"});
  Status status = Run();
  EXPECT_EQ(status.code(), kApbuWorkLeftQueued);
  EXPECT_TRUE(WasReported(kApbuWorkerNotRegistered));
  EXPECT_EQ(APBU_CountQueuedItems(controller_.work_queues), 1u);
  EXPECT_EQ(WorkerLog(2), "");  // no further start for the job
  EXPECT_FALSE(DriveHeld());
  EXPECT_TRUE(DriveFree());
}

// A worker whose process ends before it registers (killed) is lost at once
// as one whose connection ended: APBU-62 is reported and ends the job, the
// volume moves on as after result APBU-33, not after the registration
// time-out (APBU-75), and the next worker starts for the volume's next
// operation.
TEST_F(SchedulerTest, WorkerThatEndsBeforeItRegistersIsLostAtOnce) {
  planner_.next_operation[kOpMaintenance] = kOpBackupFull;
  planner_.next_operation[kOpBackupFull] = 0;
  Plan({Planned("SRV1/VOL1:", kOpMaintenance)});
  Script({"@1 vanish"});
  Status status = Run();
  EXPECT_TRUE(ChainHas(status, kApbuWorkerLost)) << status.code();
  EXPECT_TRUE(WasReported(kApbuWorkerLost));
  EXPECT_FALSE(WasReported(kApbuWorkerNotRegistered));
  EXPECT_FALSE(ChainHas(status, kApbuWorkLeftQueued));
  ASSERT_EQ(planner_.done.size(), 2u);
  EXPECT_EQ(planner_.done[0], std::make_pair(kOpMaintenance, static_cast<int32_t>(kApbuWorkerLost)));
  EXPECT_EQ(planner_.done[1], std::make_pair(kOpBackupFull, 0));
  EXPECT_NE(WorkerLog(1).find("exit vanish"), std::string::npos);
  EXPECT_EQ(Received(2), (std::vector<int>{30, 2}));
  EXPECT_FALSE(DriveHeld());
  EXPECT_TRUE(DriveFree());
}

// A worker that cannot be started leaves its work undone: the job ends
// with that failure (reported as it happened too) first, then APBU-65.
TEST_F(SchedulerTest, AWorkerThatCannotBeStartedLeadsTheEndOfTheJob) {
  manager_.ops = &kUnwritableMediaOps;
  Plan({Planned("SRV1/VOL1:", kOpBackupFull)});
  Script({});
  Status status = Run();
  std::vector<StatusCode> chain;
  for (StatusObject* s = status.get(); s != nullptr; s = s->next) chain.push_back(s->code);
  EXPECT_EQ(chain, (std::vector<StatusCode>{0x1400A8, kApbuWorkLeftQueued}));
  ASSERT_NE(status.get(), nullptr);
  ASSERT_NE(status->arguments, nullptr);
  EXPECT_STREQ(status->arguments[0].text, "/vtl");
  EXPECT_EQ(status->arguments[1].value, 28u);
  EXPECT_TRUE(WasReported(0x1400A8));
  EXPECT_EQ(WorkerLog(1), "");
  EXPECT_EQ(controller_.start_failure, nullptr);
}

TEST_F(SchedulerTest, NoProcessesAllowedEndsAtOnce) {
  header_.max_processes = 0;
  Plan({Planned("SRV1/VOL1:", kOpMigrateAll)});
  Script({});
  Status status = Run();
  EXPECT_EQ(status.code(), kApbuWorkLeftQueued);
  EXPECT_EQ(WorkerLog(1), "");
}

TEST_F(SchedulerTest, TestModeWritesTheWorkerLineInsteadOfStartingIt) {
  controller_.test_mode = 1;
  controller_.worker_sequence = 255;  // the sequence wraps past 0
  Plan({Planned("SRV1/VOL1:", kOpMigrateAll)});
  Script({});
  Status status = Run();
  EXPECT_EQ(status.code(), kApbuWorkLeftQueued);
  EXPECT_TRUE(WasReported(kApbuTestModeWorker));
  EXPECT_TRUE(WasReported(kApbuWorkerNotRegistered));
  EXPECT_EQ(WorkerLog(1), "");
  std::ifstream in(installation_ + "/ORVTEST.BAT");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Server part (empty here), program, addresses, id, directory.
  EXPECT_EQ(line.rfind("wrd  mover TCP:", 0), 0u) << line;
  EXPECT_NE(line.find(" 000042:041425:133302:001 " + installation_), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - installation_.size()), installation_);
  EXPECT_FALSE(std::getline(in, line));
}

TEST_F(SchedulerTest, WorkerSequenceSkipsZeroAndListedOnes) {
  controller_.worker_sequence = 255;
  OperationId id{};
  APBU_NextWorkerOperationId(&controller_, &id);
  EXPECT_EQ(id.sequence, 1);
  WorkerRecord* listed = NewWorker(kQueueMigration, 2, nullptr, "T", 0, "SRV1/VOL1:", kOpMigrateAll);
  ASSERT_TRUE(CL_Append(controller_.workers, &listed).ok());
  APBU_NextWorkerOperationId(&controller_, &id);
  EXPECT_EQ(id.sequence, 3);
  EXPECT_EQ(id.number, 42u);
}

TEST_F(SchedulerTest, RegistrationMustMatchTheWholeIdOfAnUnboundWorker) {
  WorkerRecord* bound = NewWorker(kQueueMigration, 1, nullptr, "T", 0, "SRV1/VOL1:", kOpMigrateAll);
  WorkerRecord* waiting = NewWorker(kQueueMigration, 2, nullptr, "T", 0, "SRV1/VOL2:", kOpMigrateAll);
  bound->connection = NETIPC_New();
  ASSERT_TRUE(CL_Append(controller_.workers, &bound).ok());
  ASSERT_TRUE(CL_Append(controller_.workers, &waiting).ok());
  OperationId other_job = waiting->operation_id;
  other_job.number = 43;  // the sequence of a waiting worker, another job's number
  OperationId reserved = waiting->operation_id;
  reserved.zero[2] = 1;
  for (const OperationId& id : {bound->operation_id, other_job, reserved}) {
    TransportManager* connection = NETIPC_New();
    EXPECT_EQ(APBU_BindWorkerConnection(&controller_, connection, &id).code(), kApbuUnknownWorker);
    NETIPC_Delete(connection);
  }
  EXPECT_EQ(waiting->connection, nullptr);
}

}  // namespace
}  // namespace orv::test
