// jobctl running whole jobs end to end: an installation made by orvinst,
// the stand-in worker under the worker programs' names beside a copy of
// jobctl, the job-queue and monitor stand-ins over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/control/media_lib_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/control/system_record.h"
#include "engine/ct_engine.h"
#include "database/status/status_db.h"
#include "media/vtl_setup.h"
#include "runtime/byte_order.h"
#include "platform/clock.h"
#include "platform/device_lock.h"
#include "platform/host_path.h"
#include "tests/database/core/db_test_database.h"
#include "tests/helpers/pause_points.h"
#include "tests/jobctl/jobctl_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class JobctlJobTest : public JobctlTest {
 protected:
  void SetUp() override {
    JobctlTest::SetUp();
    // jobctl starts its workers from its own directory and loads the
    // changer driver from there.
    bin_ = scratch_.File("bin");
    fs::create_directories(bin_);
    const fs::path program(ORV_JOBCTL_PROGRAM);
    fs::copy_file(program, bin_ + "/jobctl");
    fs::copy_file(program.parent_path() / "liborvaldrv.so", bin_ + "/liborvaldrv.so");
    const std::string worker = TestProgram("standin_worker_child");
    fs::copy_file(worker, bin_ + "/mover");
    fs::copy_file(worker, bin_ + "/maint");
    records_ = scratch_.File("records");
    fs::create_directories(records_);
    extra_env_.push_back("ORV_CLOCK_SPEEDUP=50");
    extra_env_.push_back("ORV_STANDIN_SCRIPT=" + scratch_.File("worker.script"));
    Script({});
  }

  // The stand-in worker's script; every worker records what it receives.
  void Script(const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File("worker.script"));
    out << "record " << records_ << "\n";
    for (const std::string& line : lines) out << line << "\n";
  }

  // Makes the installation with orvinst from these description lines.
  void Install(const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File("inst.txt"));
    for (const std::string& line : lines) out << line << "\n";
    out.close();
    ChildOptions options;
    options.stderr_file = scratch_.File("orvinst.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config")};  // the user's own configuration
    ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("inst.txt")}, options);
    ASSERT_EQ(tool.Wait(30000), 0) << ReadFile(scratch_.File("orvinst.err"));
  }

  void StartJobctl(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {bin_ + "/jobctl", listener_.AddressListText(),
                                     kStandInOperationIdText, installation_};
    argv.insert(argv.end(), more.begin(), more.end());
    StartWith(argv);
  }

  // The records of the worker of sequence `n` ("worker-N.log").
  std::string WorkerRecord(int n) {
    return ReadFile(records_ + "/worker-" + std::to_string(n) + ".log");
  }
  // The first code of the log's last report: a report shows its chain from
  // the end, and every answered job's report ends with APBU-66.
  std::string LastReportEnd() {
    const std::string log = Log();
    const size_t report = log.rfind("(1 of ");
    if (report == std::string::npos) return "";
    const size_t at = log.find_first_not_of(' ', log.find(')', report) + 1);
    return log.substr(at, log.find(' ', at) - at);
  }
  // Runs one job of this command file unattended to its answer; its code.
  uint32_t RunOneJob(const std::vector<std::string>& lines) {
    const std::string job = CommandFile("job.cmd", lines);
    StartJobctl();
    AcceptRegistration();
    if (::testing::Test::HasFatalFailure()) return 0xFFFFFFFF;
    EXPECT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> answer = queue_->Next({12}, 60000);
    EXPECT_TRUE(answer.has_value()) << Output() << Log() << WorkerRecords();
    if (!answer.has_value()) return 0xFFFFFFFF;
    return Get32(*answer, 22);
  }
  // Installs from these lines and starts an attended backup job of VOL1;
  // false (with the failure recorded) when jobctl did not register.
  bool StartAttendedBackup(const std::vector<std::string>& installation) {
    Install(installation);
    const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
    StartJobctl();
    AcceptRegistration();
    if (::testing::Test::HasFatalFailure()) return false;
    return queue_->Send(RunRequest(job, false));
  }
  void EndJobctl() {
    ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
    EXPECT_EQ(child_->Wait(20000), 0) << Output();
  }

  // The worker records ("recv TYPE LENGTH HEX" lines and events).
  std::string WorkerRecords() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(records_)) {
      all += entry.path().filename().string() + ":\n" + ReadFile(entry.path().string());
    }
    return all;
  }

  // Takes the lock of the media driver's drive "D0", which jobctl reserves,
  // as another process holding the drive would.
  void HoldDrive(platform::DeviceLockHandle* held) {
    const std::string locks = scratch_.File("locks");
    // The user's own, closed to others, as every lock directory must be.
    fs::create_directories(locks);
    fs::permissions(locks, fs::perms::owner_all);
    ASSERT_EQ(::setenv("ORV_LOCKDIR", locks.c_str(), 1), 0);
    uint32_t error = 0;
    ASSERT_TRUE(held->Open("OrvDeviceD0", &error)) << error;
    ASSERT_EQ(held->TryAcquire(), platform::DeviceLockWait::kAcquired);
  }

  // Sets the installation's backup time-out (DBSYSTEM), as the
  // administration program would.
  void SetBackupTimeout(uint32_t seconds) {
    if (CT_NodeSize() == 0) {
      ASSERT_EQ(CT_Init(3, 132, 4), 0);
    }
    Status status;
    SystemControlDatabase* db = DB_NewSystemControlDatabase(
        test::SystemDirectory(installation_), kScdCurrentVersion, 0, kScdExtension, &status);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    DbTable* table = OVCLIB_NewSystemTable(db, kScdSingletonKey);
    DB_ResetTableRecord(table);
    EXPECT_TRUE(DB_FindRecord(table, DB_FindKey, nullptr).ok());
    DbSystemRecord system = DB_GetSystem(table);
    system.backup_timeout = seconds;
    DB_PutSystem(table, system);
    EXPECT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
  }

  // An unattended job waits for the drive another process holds until it
  // is cancelled by a monitor's abort or by the stop signal.
  void WaitForTheDriveUntilCancelled(bool by_abort);

  std::string bin_;
  std::string records_;
};

const std::vector<std::string> kBackupInstallation = {
    "system max-processes 1 user backup password secret",
    "library LIB rotation hanoi first-set 100",
    "rotation LIB days 0x7F hour 20 minute 0 operation BF",
    "target-service 1 tsa TSA ts SRV default-login 1",
    "volume 1 service 1 resource VOL1",
    "vtl create --drives 1",
    "vtl insert --drive 0 --kind labelled --label {SIDBL}LIB:A:1",
};

TEST_F(JobctlJobTest, BackupJobIsAnsweredWithTheWorkersResult) {
  Install(kBackupInstallation);
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << "exit " << child_->Wait(5000) << Output() << Log() << WorkerRecords();
  EXPECT_EQ(Get32(*answer, 22), 0u) << Log() << WorkerRecords() << ReadFile(installation_ + "/vtl/trace.log");
  const std::string records = WorkerRecords();
  EXPECT_NE(records.find("recv 30 1416 "), std::string::npos) << records;
  // The worker was told to stop at the job's end and left.
  EXPECT_NE(records.find("recv 2 22 "), std::string::npos) << records;
  EXPECT_NE(records.find("exit stop"), std::string::npos) << records;
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
}

TEST_F(JobctlJobTest, StopDuringAJobStopsTheWorkersAndAnswersTheJobCancelled) {
  Install(kBackupInstallation);
  Script({"hang"});
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
  // Once the worker has its work (and hangs on it), the stop comes.
  bool working = false;
  for (int i = 0; i < 400 && !working; ++i) {
    working = WorkerRecords().find("hang") != std::string::npos;
    if (!working) platform::SystemClock().SleepMillis(50);
  }
  ASSERT_TRUE(working) << Log() << WorkerRecords();
  child_->Signal(SIGTERM);
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
  EXPECT_EQ(child_->Wait(30000), 0) << Output();
  const std::string records = WorkerRecords();
  EXPECT_NE(records.find("recv 2 22 "), std::string::npos) << records;
  EXPECT_TRUE(queue_->WaitEnded());
}

TEST_F(JobctlJobTest, TestModeWritesTheWorkerLineInsteadOfStartingIt) {
  Install(kBackupInstallation);
  const std::string job = CommandFile("test.cmd", {"/OP=MA", "[TSA]SRV/VOL1", "/#SO"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x210041u) << Log();  // APBU-65: the work was left queued
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
  EXPECT_TRUE(WorkerRecords().empty()) << WorkerRecords();
  // One "wrd" line: server part (empty for a local directory), program,
  // the worker listener's address text, a worker id of this job with
  // sequence 1 or more, the installation directory as jobctl received it.
  const std::string batch = ReadFile(installation_ + "/ORVTEST.BAT");
  std::istringstream lines(batch);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ++count;
    EXPECT_EQ(line.rfind("wrd ", 0), 0u) << line;
    EXPECT_NE(line.find(" mover TCP:"), std::string::npos) << line;
    EXPECT_NE(line.find(" 000042:102495:140508:00"), std::string::npos) << line;
    EXPECT_EQ(line.find(":000 "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - installation_.size()), installation_) << line;
  }
  EXPECT_EQ(count, 1) << batch;
  EXPECT_NE(Log().find("APBU-60"), std::string::npos);
}

TEST_F(JobctlJobTest, MigrationJobRunsADrivelessWorkerAndIsAnswered) {
  Install(kBackupInstallation);
  const std::string job = CommandFile("migrate.cmd", {"/OP=MA", "[TSA]SRV/VOL1"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << "exit " << child_->Wait(5000) << Output() << Log() << WorkerRecords();
  EXPECT_EQ(Get32(*answer, 22), 0u) << Log() << WorkerRecords();
  EXPECT_NE(WorkerRecords().find("recv 30 1416 "), std::string::npos) << WorkerRecords();
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
}

TEST_F(JobctlJobTest, WorkerFailuresAreAnsweredAndTheJobEndsWithTheReport) {
  struct Case {
    const char* script;
    uint32_t code;  // the answer's result code
  };
  const Case cases[] = {
      {"crash", 0x21003E},       // APBU-62: a worker lost mid-item
      {"wrong-type", 0x21003D},  // APBU-61: a message of the wrong type
      {"silent", 0x210041},      // APBU-65: its item back after APBU-75 (never registered)
      {"vanish", 0x21003E},      // APBU-62: a worker that ended before it registered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(installation_);
    Install(kBackupInstallation);
    Script({c.script});
    const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
    StartJobctl();
    ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
    ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> answer = queue_->Next({12}, 60000);
    ASSERT_TRUE(answer.has_value()) << Output() << Log();
    EXPECT_EQ(Get32(*answer, 22), c.code) << Log();
    ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
    EXPECT_EQ(child_->Wait(20000), 0) << Output();
  }
}

// Peers on the worker port that misbehave, as the worker itself: one stray
// byte during the registration window, sixteen silent connections ahead of
// the registration, a partial frame after registering, and while the
// registered worker works (no registration awaited) one byte, a second
// registration of its id and a 65,535-byte garbage frame, each on a
// connection of its own. Each costs only its connection, within the frame
// time-out: the worker still registers and the job ends with the right
// result.
TEST_F(JobctlJobTest, WorkerPortPeersCostOnlyTheirConnection) {
  struct Case {
    const char* name;
    const char* script;
    const char* frame_timeout_ms;
    uint32_t code;      // the answer's result code
    int within_ms;      // the answer comes within this time (real)
    const char* recorded = "recv 30 ";  // the worker's records hold this
  };
  const Case cases[] = {
      // Not a round waits for the byte's frame (30 s).
      {"stray byte", "stray-byte", "30000", 0, 15000},
      // The silent ones are dropped after the frame time-out; the worker
      // waits for a place meanwhile, is never refused.
      {"silent connections", "silent-connections 16", "1500", 0, 20000},
      // The connection closed at the frame time-out is a lost worker.
      {"partial frame", "@1 partial", "1500", 0x21003E, 20000},  // APBU-62
      // The worker answers once all three are closed (or 60 s have passed).
      {"strays while working", "@1 strays-while-working", "1500", 0, 90000, "strays closed 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    fs::remove_all(records_);
    fs::create_directories(records_);
    Install(kBackupInstallation);
    Script({c.script});
    extra_env_.push_back(std::string("ORV_FRAME_TIMEOUT_MS=") + c.frame_timeout_ms);
    const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
    StartJobctl();
    extra_env_.pop_back();
    ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> answer = queue_->Next({12}, c.within_ms);
    ASSERT_TRUE(answer.has_value()) << Log() << WorkerRecords();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.within_ms));
    EXPECT_EQ(Get32(*answer, 22), c.code) << Log() << WorkerRecords();
    EXPECT_NE(WorkerRecord(1).find("recv 30 "), std::string::npos) << WorkerRecords();
    EXPECT_NE(WorkerRecord(1).find(c.recorded), std::string::npos) << WorkerRecords();
    // Refusals are reported once a connection, never for want of room.
    const std::string log = Log();
    EXPECT_EQ(log.find("CL-2"), std::string::npos) << log;
    EndJobctl();
  }
}

// The hexadecimal of a text as the worker records write message bytes.
std::string HexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The program's answers to what its workers do: each job is answered and
// its report ends with APBU-66.
TEST_F(JobctlJobTest, WorkerOutcomesAreAnsweredAndReportedThroughTheProgram) {
  struct Case {
    const char* name;
    const char* max_processes;
    std::vector<std::string> script;
    uint32_t code;           // the answer's result code
    const char* reported;    // a status the log must hold, or ""
    int workers_given_work;  // workers that received a type 30
  };
  const Case cases[] = {
      // APBU-31, finished with notes: a success.
      {"notes", "1", {"answer 0x21001F"}, 0, "", 1},
      // APBU-33, ended with errors: the volume is done, the job failed.
      {"errors", "1", {"answer 0x210021"}, 0x210021, "APBU-33", 1},
      // APBU-32: the item goes back for a new worker, which finishes it.
      {"another medium", "1", {"@1 answer 0x210020", "@2 answer 0"}, 0, "", 2},
      // APBU-34 three times: APBU-63, the item dropped, APBU-65.
      {"repeated retry", "1", {"answer 0x210022"}, 0x210041, "APBU-63", 3},
      // A registration with a wrong id costs that connection only.
      {"wrong id", "1", {"@1 wrong-id"}, 0, "APBU-64", 1},
      // No worker may run: the work is left queued.
      {"no processes", "0", {}, 0x210041, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    fs::remove_all(records_);
    fs::create_directories(records_);
    std::vector<std::string> lines = kBackupInstallation;
    lines[0] = std::string("system max-processes ") + c.max_processes + " user backup password secret";
    Install(lines);
    Script(c.script);
    EXPECT_EQ(RunOneJob({"/OP=BF", "[TSA]SRV/VOL1"}), c.code) << Log() << WorkerRecords();
    EndJobctl();
    if (*c.reported != 0) {
      EXPECT_NE(Log().find(c.reported), std::string::npos) << Log();
    }
    EXPECT_EQ(LastReportEnd(), "APBU-66") << Log();
    int given = 0;
    for (int n = 1; n <= 5; ++n) given += WorkerRecord(n).find("recv 30 ") != std::string::npos;
    EXPECT_EQ(given, c.workers_given_work) << WorkerRecords();
  }
}

// A worker killed mid-item: APBU-62 is in the answer, the drive goes back
// (the next job of the process uses it) and is unloaded when the job says
// so (/E).
TEST_F(JobctlJobTest, WorkerKilledMidItemGivesItsDriveBackAndUnloadsItOnEject) {
  Install(kBackupInstallation);
  Script({"@1 crash", "@3 crash"});
  const std::string plain = CommandFile("plain.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  const std::string eject = CommandFile("eject.cmd", {"/OP=BF", "[TSA]SRV/VOL1", "/E"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  auto run = [&](const std::string& job) -> uint32_t {
    EXPECT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> answer = queue_->Next({12}, 60000);
    EXPECT_TRUE(answer.has_value()) << Output() << Log();
    return answer.has_value() ? Get32(*answer, 22) : 0xFFFFFFFF;
  };
  // The virtual library's trace records each unload of its drive.
  auto unloads = [&] {
    const std::string trace = ReadFile(installation_ + "/vtl/trace.log");
    int count = 0;
    for (size_t at = trace.find("drive D0 unload"); at != std::string::npos;
         at = trace.find("drive D0 unload", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(run(plain), 0x21003Eu) << Log();  // APBU-62
  EXPECT_EQ(unloads(), 0);
  EXPECT_EQ(run(plain), 0u) << Log() << WorkerRecords();
  EXPECT_NE(WorkerRecord(2).find("reserve DEFAULT_0_4 ok"), std::string::npos) << WorkerRecords();
  EXPECT_EQ(run(eject), 0x21003Eu) << Log();
  EXPECT_EQ(unloads(), 1) << ReadFile(installation_ + "/vtl/trace.log");
  EXPECT_EQ(LastReportEnd(), "APBU-66") << Log();
  EndJobctl();
}

// Two volumes of one target service, a maximum of two workers (driveless
// migration): without the restriction each volume has its own worker at
// once; with it the second item is not handed out while the first runs,
// so the one worker takes both in turn. Each job is answered 0.
TEST_F(JobctlJobTest, RestrictedConcurrencyKeepsTheVolumesOfOneServiceApart) {
  for (const char* restrict : {"0", "1"}) {
    SCOPED_TRACE(restrict);
    fs::remove_all(installation_);
    fs::remove_all(records_);
    fs::create_directories(records_);
    Install({"system max-processes 2 user backup password secret",
             "library LIB rotation hanoi first-set 100",
             "rotation LIB days 0x7F hour 20 minute 0 operation BF",
             std::string("target-service 1 tsa TSA ts SRV default-login 1 restrict ") + restrict,
             "volume 1 service 1 resource VOL1", "volume 2 service 1 resource VOL2"});
    Script({"delay 400"});
    EXPECT_EQ(RunOneJob({"/OP=MA", "[TSA]SRV/VOL1", "[TSA]SRV/VOL2"}), 0u) << Log() << WorkerRecords();
    EndJobctl();
    const std::string first = WorkerRecord(1);
    const std::string second = WorkerRecord(2);
    const std::string vol1 = HexOf("VOL1");
    const std::string vol2 = HexOf("VOL2");
    if (restrict[0] == '0') {
      EXPECT_NE(first.find(vol1), std::string::npos) << WorkerRecords();
      EXPECT_EQ(first.find(vol2), std::string::npos) << WorkerRecords();
      EXPECT_NE(second.find(vol2), std::string::npos) << WorkerRecords();
    } else {
      EXPECT_LT(first.find(vol1), first.find(vol2)) << WorkerRecords();
      EXPECT_EQ(second.find("recv 30 "), std::string::npos) << WorkerRecords();
    }
  }
}

// DV checks the System Control Database first and then plans and runs the
// volumes as any maintenance job.
TEST_F(JobctlJobTest, DatabaseVerifyChecksFirstAndStillPlansTheVolumes) {
  Install(kBackupInstallation);
  EXPECT_EQ(RunOneJob({"/OP=DV", "[TSA]SRV/VOL1"}), 0u) << Log() << WorkerRecords();
  EndJobctl();
  const std::string log = Log();
  const size_t check = log.find("DB-57");
  ASSERT_NE(check, std::string::npos) << log;
  // The maintenance worker gets the volume's work (type 33) after the check.
  EXPECT_NE(WorkerRecord(1).find("recv 33 213 "), std::string::npos) << WorkerRecords();
  EXPECT_NE(WorkerRecord(1).find(HexOf("[TSA]SRV/VOL1")), std::string::npos) << WorkerRecords();
  EXPECT_LT(check, log.find("APBU-66")) << log;
  EXPECT_EQ(LastReportEnd(), "APBU-66") << log;
}

// A rotation job (/OP=CC) of a Tower of Hanoi library on several nights,
// each a jobctl process whose wall clock is moved to that night (TZ=UTC).
// The sets advance A, B, A, C; each report is attached to APBU-76 in the
// Status Database and in ORV_LOG (which a new set clears); the night whose
// worker reports errors fails the job (APBU-33 answered) and, its only
// volume written nowhere, backed nothing up: the rotation did not complete
// (APBU-77, the next night resumes the set rather than recycle another),
// its report names the set it moved to as scheduled and the volume's backup
// as ended with errors, and "Last auto failed?" is set.
TEST_F(JobctlJobTest, RotationJobOverSeveralNightsAdvancesTheSetsAndReports) {
  Install({"system max-processes 1 user backup password secret",
           "library LIB rotation hanoi first-set 100",
           "rotation LIB days 0x7F hour 20 minute 0 operation BF planned-sets 3",
           "target-service 1 tsa TSA ts SRV default-login 1", "volume 1 service 1 resource VOL1",
           "vtl create --drives 1"});
  struct Night {
    const char* set;
    const char* answer;  // the worker's result
    uint32_t outcome;    // the rotation report's status
    const char* result;  // the volume's line in the report
    const char* day;
    uint32_t answered;   // the job's result code
    const char* rotation;  // the report's rotation line
  };
  const Night nights[] = {
      {"A", "answer 0", 0x21004C, "Completed", "01/05/26", 0, "Scheduled media set"},
      {"B", "answer 0", 0x21004C, "Completed", "01/06/26", 0, "Scheduled media set"},
      {"A", "answer 0", 0x21004C, "Completed", "01/07/26", 0, "Scheduled media set"},
      // The failed night moved to set C (RM-4): the set it scheduled.
      {"C", "answer 0x210021", 0x21004D, "Ended with errors", "01/08/26", 0x210021,
       "Scheduled media set"},  // APBU-33
  };
  const std::string job = CommandFile("rotation.cmd", {"/OP=CC"});
  const int64_t now = platform::SystemClock().NowSeconds();
  const int64_t first_night = 1767646800;  // 2026-01-05 21:00:00 UTC
  for (size_t n = 0; n < std::size(nights); ++n) {
    const Night& night = nights[n];
    SCOPED_TRACE(night.day);
    // The operator puts the night's medium into the drive.
    const VtlPlace drive{-1, -1, 0};
    uint32_t number = 0;
    (void)VTL_TakeOut(installation_ + "/vtl", drive, &number);
    VtlMediumOptions medium;
    medium.condition = platform::kVtlFormatted;
    medium.header = std::string("{SIDBL}LIB:") + night.set + ":1";
    ASSERT_TRUE(VTL_Insert(installation_ + "/vtl", drive, medium, &number).ok());
    Script({night.answer});
    extra_env_ = {"ORV_CLOCK_SPEEDUP=50", "ORV_STANDIN_SCRIPT=" + scratch_.File("worker.script"),
                  "TZ=UTC", std::string("LD_PRELOAD=") + ORV_SHIFT_TIME_PRELOAD,
                  // Under the sanitizers the preloaded library comes first.
                  "ASAN_OPTIONS=verify_asan_link_order=0",
                  "ORV_TEST_TIME_SHIFT=" + std::to_string(first_night + static_cast<int64_t>(n) * 86400 - now)};
    StartJobctl();
    ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
    ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> answer = queue_->Next({12}, 60000);
    ASSERT_TRUE(answer.has_value()) << Output() << Log();
    EXPECT_EQ(Get32(*answer, 22), night.answered) << Log();
    EndJobctl();

    // The report as built from the report's lines and the message texts;
    // the start's seconds depend on when the process ran.
    const std::string head = std::string("ROTATION JOB REPORT\n") +
                             "Rotation:         " + night.rotation + "\n" +
                             "Job started:      " + night.day + " 21:00:";
    const std::string rest = std::string("Media set used:   LIB:") + night.set + "\n\n" +
                             "[TSA]SRV/VOL1\n" +
                             "        Full Backup               :  " + night.result + "\n" +
                             "NEXT ROTATION JOB\n";
    auto matches = [&](const std::string& report) {
      const size_t line = report.find('\n', head.size());
      return report.rfind(head, 0) == 0 && line != std::string::npos &&
             report.compare(line + 1, rest.size(), rest) == 0;
    };
    // The Status Database keeps the report as the outcome's attached file.
    std::vector<std::string> stored;
    EXPECT_TRUE(ForEachStoredStatus(installation_, [&](const uint8_t* record) {
      if (LoadLe32(record + kDbStatusCodeAt) != night.outcome) return;
      const std::string name = TextAt(Bytes(record + kDbStatusAttachedFileAt,
                                            record + kDbStatusAttachedFileAt + kDbStatusNameSize),
                                      0, kDbStatusNameSize);
      stored.push_back(ReadFile(installation_ + "/ATTACH/" + name));
    }));
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(matches(stored.back())) << stored.back();
    const std::string log = Log();
    const std::string code = night.outcome == 0x21004C ? "APBU-76"
                             : night.outcome == 0x21004D ? "APBU-77"
                                                         : "APBU-155";
    const size_t at = log.rfind(code);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t attachment = log.find("ATTACHMENT:\n", at);
    ASSERT_NE(attachment, std::string::npos) << log;
    EXPECT_TRUE(matches(log.substr(attachment + 12))) << log;
    EXPECT_EQ(LastReportEnd(), "APBU-66") << log;
    // A failed night is kept in the library.
    const uint8_t failed = night.outcome != 0x21004C ? 1 : 0;
    EXPECT_TRUE(WithControlDatabase(installation_, [failed](SystemControlDatabase* db) {
      DbTablePtr library(DB_NewMediaLibTable(db, kScdTypeCodeKey));
      ASSERT_TRUE(DB_FindRecord(library.get(), DB_FirstKey, DB_NextKey).ok());
      EXPECT_EQ(DB_GetMediaLib(library.get()).last_auto_failed, failed);
    }));
  }
}

// An installation whose drive holds no medium: an attended job must ask.
std::vector<std::string> EmptyDriveInstallation() {
  std::vector<std::string> lines(kBackupInstallation.begin(), kBackupInstallation.end() - 1);
  return lines;
}

TEST_F(JobctlJobTest, MediaPromptReachesTheMonitorAndAnAbortCancelsTheJob) {
  ASSERT_TRUE(StartAttendedBackup(EmptyDriveInstallation()));
  std::optional<Bytes> address = queue_->Next({13});
  ASSERT_TRUE(address.has_value()) << Output();
  std::unique_ptr<FrameConnection> monitor = ConnectMonitor(*address);
  ASSERT_NE(monitor, nullptr);
  // The media manager's question for a medium reaches the monitor whole
  // (a media list 203...205 or a status question 215...217); the service
  // is told an operator is asked.
  std::optional<Bytes> end = monitor->Next({205, 217}, 30000);
  std::string types;
  for (const Bytes& m : monitor->seen()) types += std::to_string(TypeOf(m)) + " ";
  ASSERT_TRUE(end.has_value()) << types << Log();
  EXPECT_NE(types.find(TypeOf(*end) == 205 ? "203 " : "215 "), std::string::npos) << types;
  std::optional<Bytes> pending = queue_->Next({16});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)[22], 1);
  ASSERT_TRUE(monitor->Send(HeaderMessage(211)));
  pending = queue_->Next({16});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)[22], 0);
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
}

// While another process holds the only drive the media manager answers
// MUM-86 and the preparation asks again; an abort from the monitor ends
// those retries with AP-15.
TEST_F(JobctlJobTest, AbortWhileWaitingForAFreeDriveCancelsTheJob) {
  Install(kBackupInstallation);
  platform::DeviceLockHandle held;
  ASSERT_NO_FATAL_FAILURE(HoldDrive(&held));
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  StartJobctl();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(job, false)));
  std::optional<Bytes> address = queue_->Next({13});
  ASSERT_TRUE(address.has_value()) << Output();
  std::unique_ptr<FrameConnection> monitor = ConnectMonitor(*address);
  ASSERT_NE(monitor, nullptr);
  // A second of real time is fifty of the job's retries; it keeps waiting.
  EXPECT_FALSE(queue_->Next({12}, 1000).has_value()) << Log();
  ASSERT_TRUE(monitor->Send(HeaderMessage(211)));
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
  // No operator was asked for anything, no worker started.
  for (const Bytes& m : monitor->seen()) {
    EXPECT_TRUE(TypeOf(m) != 203 && TypeOf(m) != 215) << TypeOf(m);
  }
  EXPECT_TRUE(WorkerRecords().empty()) << WorkerRecords();
  EXPECT_EQ(LastReportEnd(), "APBU-66") << Log();
  // The abort was the last job's: the next job of the same jobctl, with the
  // drive free now, runs to its end.
  held.Release();
  ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
  answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0u) << Log() << WorkerRecords();
  EndJobctl();
}

// Every drive of the installation at priority 0: no drive can serve the
// job's operation, and the job, attended or not, is refused at once with
// MUM-89 naming it, instead of waiting for a drive that never comes.
TEST_F(JobctlJobTest, AJobNoDriveCanServeIsRefusedAtOnceNamingItsOperation) {
  std::vector<std::string> installation = kBackupInstallation;
  installation.push_back("device DRIVE0 location D0 adapter 0 id 4 lun 0 priority 0");
  Install(installation);
  const std::vector<std::string> lines = {"/OP=BF", "[TSA]SRV/VOL1"};
  ASSERT_EQ(RunOneJob(lines), 0x2D0059u) << Log();  // MUM-89
  const std::string refusal = "No drive can serve the operation <Full Backup>.";
  EXPECT_NE(Log().find(refusal), std::string::npos) << Log();
  // Attended, the refusal is put to the operator at once (the question
  // pending) instead of a wait.
  ASSERT_TRUE(queue_->Send(RunRequest(CommandFile("job.cmd", lines), false)));
  std::optional<Bytes> pending = queue_->Next({16}, 60000);
  ASSERT_TRUE(pending.has_value()) << Log();
  EXPECT_EQ((*pending)[22], 1);
  EXPECT_NE(Log().find(refusal, Log().find(refusal) + 1), std::string::npos) << Log();
  EXPECT_TRUE(WorkerRecords().empty()) << WorkerRecords();
  child_->Signal(SIGTERM);
  ASSERT_TRUE(queue_->Next({12}, 60000).has_value()) << Output() << Log();
  EXPECT_EQ(child_->Wait(30000), 0) << Output();
}

// A drive that another process holds: an unattended job says what it waits
// for and waits, past the installation's backup time-out too (its clock runs
// at the real pace, only its sleeps are shortened), until it is
// cancelled, by a monitor's abort or by the stop signal. It then ends at
// once with AP-15, without a worker, and has withdrawn its request for the
// drive: the drive is free as soon as the other process lets it go.
void JobctlJobTest::WaitForTheDriveUntilCancelled(bool by_abort) {
  {
    Install(kBackupInstallation);
    constexpr int kTimeOutSeconds = 1;
    SetBackupTimeout(kTimeOutSeconds);
    platform::DeviceLockHandle held;
    ASSERT_NO_FATAL_FAILURE(HoldDrive(&held));
    // The attempts the job makes while it waits, held in turn.
    const std::string attempt = "other-jobs-attempt";
    PausePoints attempts(scratch_.File("attempts"), {attempt});
    extra_env_.push_back(attempts.Setting());
    // With a job log, which keeps what the display said.
    const std::string job = CommandFile("backup.cmd", {"/OP=BF", "/TS", "[TSA]SRV/VOL1"});
    StartJobctl();
    ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
    ASSERT_TRUE(queue_->Send(RunRequest(job, true)));
    std::optional<Bytes> address = queue_->Next({13});
    ASSERT_TRUE(address.has_value()) << Output();
    std::unique_ptr<FrameConnection> monitor = ConnectMonitor(*address);
    ASSERT_NE(monitor, nullptr);
    // The monitor sees what the job waits for ("Preparing the drives" under
    // the status that says so).
    const std::string waiting = "operation <Full Backup>";
    for (bool seen = false; !seen;) {
      std::optional<Bytes> record = monitor->Next({206}, 60000);
      ASSERT_TRUE(record.has_value()) << Output() << Log();
      seen = Get32(*record, 22) == 0x2D0003 && Get32(*record, 26) == 0x2D005A &&
             std::search(record->begin(), record->end(), waiting.begin(), waiting.end()) !=
                 record->end();
    }
    // Two tries that begin after the time-out has passed since the first:
    // the job waits past it (it counts its wait from before). The last is
    // held while the job is cancelled.
    std::optional<std::chrono::steady_clock::time_point> past_time_out;
    for (int tries_past = 0; tries_past < 2;) {
      ASSERT_TRUE(attempts.Reached(attempt)) << tries_past << " tries\n" << Output() << Log();
      const auto now = std::chrono::steady_clock::now();
      if (!past_time_out) past_time_out = now + std::chrono::seconds(kTimeOutSeconds);
      if (now >= *past_time_out) ++tries_past;
      if (tries_past < 2) attempts.Go(attempt);
    }
    EXPECT_FALSE(queue_->Next({12}, 0).has_value()) << Log();
    if (by_abort) {
      ASSERT_TRUE(monitor->Send(HeaderMessage(211)));
    } else {
      child_->Signal(SIGTERM);
    }
    // The attempts after the held one pass the point.
    std::filesystem::remove(scratch_.File("attempts") + "/" + attempt + ".reached");
    attempts.Go(attempt);
    std::optional<Bytes> answer = queue_->Next({12}, 60000);
    ASSERT_TRUE(answer.has_value()) << Output() << Log();
    EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
    EXPECT_EQ(Log().find("MUM-90"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Waiting for a drive that other jobs hold: operation <Full Backup>"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(WorkerRecords().empty()) << WorkerRecords();
    // Its request for the drive is withdrawn: once let go, the drive is
    // anybody's.
    held.Release();
    platform::DeviceLockHandle again;
    uint32_t error = 0;
    ASSERT_TRUE(again.Open("OrvDeviceD0", &error)) << error;
    EXPECT_EQ(again.TryAcquire(), platform::DeviceLockWait::kAcquired);
    again.Release();
    if (by_abort) {
      EndJobctl();
    } else {
      EXPECT_EQ(child_->Wait(30000), 0) << Output();
    }
  }
}

TEST_F(JobctlJobTest, AnUnattendedJobWaitsForADriveUntilAMonitorAbortsIt) {
  WaitForTheDriveUntilCancelled(true);
}

TEST_F(JobctlJobTest, AnUnattendedJobWaitsForADriveUntilTheStopSignal) {
  WaitForTheDriveUntilCancelled(false);
}

TEST_F(JobctlJobTest, AQuestionWithoutMonitorWaitsAndAStopTakesTheDefault) {
  ASSERT_TRUE(StartAttendedBackup(EmptyDriveInstallation()));
  std::optional<Bytes> pending = queue_->Next({16}, 60000);
  ASSERT_TRUE(pending.has_value()) << Log();
  EXPECT_EQ((*pending)[22], 1);
  // Nobody answers: the job waits for its operator.
  EXPECT_FALSE(queue_->Next({12}, 1000).has_value());
  child_->Signal(SIGTERM);
  std::optional<Bytes> answer = queue_->Next({12}, 60000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
  // The service was told the question ended.
  bool ended = false;
  for (const Bytes& m : queue_->seen()) ended = ended || (TypeOf(m) == 16 && m[22] == 0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(child_->Wait(30000), 0) << Output();
}

// A changer whose media the job does not know yet: an attended job asks
// whether the changer is to learn them (a status question whose default
// answer is to learn).
const std::vector<std::string> kChangerInstallation = {
    "system max-processes 1 user backup password secret",
    "library LIB rotation hanoi first-set 100",
    "rotation LIB days 0x7F hour 20 minute 0 operation BF",
    "target-service 1 tsa TSA ts SRV default-login 1",
    "volume 1 service 1 resource VOL1",
    "vtl create --row 16 --slots 4 --drives 1",
    "vtl insert --slot 0 --kind blank --media-kind 1",
    "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 3",
};

// An abort while the learning question waits ends the job with AP-15, even
// though the question's default answer (learn) would have the job go on
// and ask again.
TEST_F(JobctlJobTest, AbortDuringAQuestionEndsTheJobWhateverItsDefault) {
  ASSERT_TRUE(StartAttendedBackup(kChangerInstallation));
  std::optional<Bytes> address = queue_->Next({13});
  ASSERT_TRUE(address.has_value()) << Output();
  std::unique_ptr<FrameConnection> monitor = ConnectMonitor(*address);
  ASSERT_NE(monitor, nullptr);
  std::optional<Bytes> end = monitor->Next({205, 217}, 30000);
  ASSERT_TRUE(end.has_value()) << Log();
  ASSERT_EQ(TypeOf(*end), 217u) << Log();
  // The question asked is the learning one (MUM-48, 0x2D0030, in its item).
  bool learning = false;
  const Bytes code = {0x30, 0x00, 0x2D, 0x00};
  for (const Bytes& m : monitor->seen()) {
    learning = learning || (TypeOf(m) == 216 &&
                            std::search(m.begin(), m.end(), code.begin(), code.end()) != m.end());
  }
  ASSERT_TRUE(learning) << Log();
  ASSERT_TRUE(monitor->Send(HeaderMessage(211)));
  std::optional<Bytes> answer = queue_->Next({12}, 30000);
  ASSERT_TRUE(answer.has_value()) << Output() << Log();
  EXPECT_EQ(Get32(*answer, 22), 0x17000Fu) << Log();  // AP-15
  EXPECT_EQ(LastReportEnd(), "APBU-66") << Log();
  EndJobctl();
}

// The job-queue service gone while an operator question waits (its end of
// the job channel closed, as when its process is killed): the job ends and
// so does jobctl.
TEST_F(JobctlJobTest, LostJobChannelEndsTheJobAndTheProcess) {
  ASSERT_TRUE(StartAttendedBackup(EmptyDriveInstallation()));
  std::optional<Bytes> pending = queue_->Next({16}, 60000);
  ASSERT_TRUE(pending.has_value()) << Log();
  EXPECT_EQ((*pending)[22], 1);
  queue_.reset();
  // The job's answer cannot be sent any more: jobctl ends with that failure.
  EXPECT_EQ(child_->Wait(20000), 1) << "jobctl outlived its job channel\n" << Output() << Log();
  EXPECT_NE(Log().find("AP-15"), std::string::npos) << Log();
}

// A crowd of monitors connecting at once is greeted at once: the first
// hundred get the uptime (212), the others are closed, all within seconds
// (the monitors' passes run at their real pace here).
TEST_F(JobctlJobTest, MonitorsConnectingAtOnceAreAllServedWithinSeconds) {
  extra_env_.clear();
  ASSERT_TRUE(StartAttendedBackup(EmptyDriveInstallation()));
  std::optional<Bytes> address = queue_->Next({13});
  ASSERT_TRUE(address.has_value()) << Output();
  constexpr size_t kCrowd = 150;
  constexpr size_t kLimit = 100;  // monitors a process serves
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::unique_ptr<FrameConnection>> monitors;
  while (monitors.size() < kCrowd && std::chrono::steady_clock::now() < deadline) {
    monitors.push_back(ConnectMonitor(*address));
    ASSERT_NE(monitors.back(), nullptr);
  }
  ASSERT_EQ(monitors.size(), kCrowd) << "connecting took too long";
  std::vector<size_t> greeted;
  size_t unserved = 0;  // neither greeted nor closed in time
  for (size_t i = 0; i < kCrowd; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int wait = static_cast<int>(std::max<int64_t>(left.count(), 1));
    if (monitors[i]->Next({212}, wait).has_value()) {
      greeted.push_back(i);
    } else if (!monitors[i]->WaitEnded(1)) {
      ++unserved;
    }
  }
  EXPECT_EQ(unserved, 0u);
  ASSERT_EQ(greeted.size(), kLimit);
  EXPECT_EQ(greeted.back(), kLimit - 1);  // the first hundred, in order of arrival
  monitors.clear();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(30000), 0) << Output();
}

TEST_F(JobctlJobTest, OperatorToolRunsJobsAndEndsWithTheLastResult) {
  Install(kBackupInstallation);
  const std::string good = CommandFile("good.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  const std::string bad = CommandFile("bad.cmd", {"/OP=BF"});
  ChildOptions options;
  options.stdout_file = scratch_.File("orvqueue.out");
  options.stderr_file = scratch_.File("orvqueue.err");
  options.env = Environment();
  auto run = [&](const std::vector<std::string>& jobs) {
    std::vector<std::string> argv = {ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl",
                                     bin_ + "/jobctl", installation_};
    argv.insert(argv.end(), jobs.begin(), jobs.end());
    ChildProcess tool(argv, options);
    return tool.Wait(60000);
  };
  EXPECT_EQ(run({scratch_.File("good.cmd"), scratch_.File("bad.cmd")}), 1);
  const std::string out = ReadFile(scratch_.File("orvqueue.out"));
  // A host path is handed on as the drive path of the drive holding it.
  EXPECT_NE(out.find("Job " + platform::HostDirectoryToSystem(scratch_.File("good.cmd")) +
                     " ended: success"),
            std::string::npos)
      << good << "\n" << out;
  EXPECT_NE(out.find("Job " + platform::HostDirectoryToSystem(scratch_.File("bad.cmd")) +
                     " ended: APBU-9"),
            std::string::npos)
      << bad << "\n" << out;
  EXPECT_NE(out.find("[worker started]"), std::string::npos) << out;
  EXPECT_EQ(run({scratch_.File("good.cmd")}), 0) << ReadFile(scratch_.File("orvqueue.out"));
}

}  // namespace
}  // namespace orv::test
