// jobctl as a process: its command line, registration, answers, ends and
// exit codes, over TCP against the job-queue and monitor stand-ins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "database/status/status_db.h"
#include "runtime/byte_order.h"
#include "tests/jobctl/jobctl_fixture.h"

namespace orv::test {
namespace {

constexpr uint32_t kApbuJobEnded = 0x210042;

// The whole 1051-byte answer a job must get, written from the layout: the
// version word, the operation identifier, type 12, the result code at 22,
// the command file's path at 26 with zeros after it, byte 1050 = 1.
Bytes ExpectedAnswer(uint32_t code, const std::string& path) {
  Bytes m(1051, 0);
  m[0] = 0x01;
  const Bytes id = StandInOperationId();
  std::copy(id.begin(), id.end(), m.begin() + 2);
  m[14] = 0x0C;
  Put32(m, 22, code);
  std::copy(path.begin(), path.end(), m.begin() + 26);
  m[1050] = 0x01;
  return m;
}

// The links of the stored statuses of one code: 0 is the last status of
// its chain.
std::vector<uint8_t> StoredLinksOf(const std::string& host_directory, uint32_t code) {
  std::vector<uint8_t> links;
  EXPECT_TRUE(ForEachStoredStatus(host_directory, [&](const uint8_t* record) {
    if (LoadLe32(record + kDbStatusCodeAt) == code) links.push_back(record[kDbStatusLinkAt]);
  }));
  return links;
}

using JobctlFrameTest = JobctlTest;

TEST_F(JobctlFrameTest, WrongArgumentCountBuildsNothingAndReturnsTwo) {
  std::filesystem::create_directories(installation_);
  const std::vector<std::vector<std::string>> cases = {
      {ORV_JOBCTL_PROGRAM},
      {ORV_JOBCTL_PROGRAM, listener_.AddressListText(), kStandInOperationIdText},
      {ORV_JOBCTL_PROGRAM, listener_.AddressListText(), kStandInOperationIdText, installation_,
       "trace", "sixth"},
  };
  for (const auto& argv : cases) {
    StartWith(argv);
    EXPECT_EQ(child_->Wait(20000), 2) << argv.size();
    EXPECT_NE(ReadFile(scratch_.File("jobctl.err")).find("usage: jobctl"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(installation_));
  EXPECT_EQ(listener_.Accept(200), nullptr);
}

TEST_F(JobctlFrameTest, RegistersAndEndsOnAnotherMessageType) {
  ASSERT_TRUE(MakeInstallation(installation_));
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
  EXPECT_TRUE(queue_->WaitEnded());
  // No run request: no monitor server and no message but the registration.
  ASSERT_EQ(queue_->seen().size(), 1u);
  EXPECT_EQ(Log().find("job has ended"), std::string::npos);
}

TEST_F(JobctlFrameTest, AnswersEachRequestToServiceAndMonitorThenEnds) {
  ASSERT_TRUE(MakeInstallation(installation_));
  const std::string first = CommandFile("missing-directory/none.cmd", {});
  const std::string second = platform::FromHostPath(scratch_.File("x.cmd"));
  ASSERT_LT(second.size(), first.size());
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());

  ASSERT_TRUE(queue_->Send(RunRequest(first, true)));
  std::optional<Bytes> address = queue_->Next({13});
  ASSERT_TRUE(address.has_value()) << Output();
  EXPECT_EQ(address->size(), 72u);
  EXPECT_EQ(Bytes(address->begin() + 2, address->begin() + 14), StandInOperationId());
  std::unique_ptr<FrameConnection> monitor = ConnectMonitor(*address);
  ASSERT_NE(monitor, nullptr);

  std::optional<Bytes> answer = queue_->Next({12});
  ASSERT_TRUE(answer.has_value()) << Output();
  const uint32_t code = Get32(*answer, 22);
  EXPECT_NE(code, 0u);
  EXPECT_EQ(*answer, ExpectedAnswer(code, first));
  // The second request is attended: the job's report is put to the
  // monitor as a question, the service is told a prompt is pending (16
  // with 1, then 0), and the monitor sees the same answer as the service.
  ASSERT_TRUE(queue_->Send(RunRequest(second, false)));
  std::optional<Bytes> question = monitor->Next({215});
  ASSERT_TRUE(question.has_value()) << Output();
  std::optional<Bytes> pending = queue_->Next({16});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->size(), 23u);
  EXPECT_EQ((*pending)[22], 1);
  ASSERT_TRUE(monitor->Send(OperatorAnswer(Get32(*question, 22), 1, 0)));
  pending = queue_->Next({16});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)[22], 0);
  answer = queue_->Next({12});
  ASSERT_TRUE(answer.has_value()) << Output();
  EXPECT_EQ(*answer, ExpectedAnswer(Get32(*answer, 22), second));
  std::optional<Bytes> published = monitor->Next({12});
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, *answer);

  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
  // Type 13 came once for the two requests.
  int addresses = 0;
  for (const Bytes& m : queue_->seen()) addresses += TypeOf(m) == 13 ? 1 : 0;
  EXPECT_EQ(addresses, 1);
  EXPECT_TRUE(monitor->WaitEnded());

  // Each job's report ends with APBU-66.
  const std::string log = Log();
  size_t at = 0;
  int ended = 0;
  while ((at = log.find("job has ended.", at)) != std::string::npos) {
    ++ended;
    ++at;
  }
  EXPECT_EQ(ended, 2) << log;
  // Stored as the last status of each job's chain.
  EXPECT_EQ(StoredLinksOf(installation_, kApbuJobEnded), (std::vector<uint8_t>{0, 0}));
}

TEST_F(JobctlFrameTest, LosingTheServiceWhileWaitingIsAFailedRun) {
  ASSERT_TRUE(MakeInstallation(installation_));
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  queue_.reset();
  EXPECT_EQ(child_->Wait(20000), 1) << Output();
  EXPECT_NE(Log().find("NETIPC-8"), std::string::npos) << Log();
}

TEST_F(JobctlFrameTest, StopWhileWaitingEndsNormallyThroughTheCleanUp) {
  ASSERT_TRUE(MakeInstallation(installation_));
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  for (int signal : {SIGTERM}) child_->Signal(signal);
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
  EXPECT_TRUE(queue_->WaitEnded());
}

TEST_F(JobctlFrameTest, InterruptWhileWaitingEndsNormally) {
  ASSERT_TRUE(MakeInstallation(installation_));
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  child_->Signal(SIGINT);
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
}

TEST_F(JobctlFrameTest, FailuresBeforeRegisteringMakeNoConnectionAndExitOne) {
  // An installation without its message resource file cannot initialise;
  // a malformed operation id is refused before the connection is made.
  struct Case {
    bool resource_files;
    const char* operation_id;
  };
  for (const Case& c : {Case{false, kStandInOperationIdText}, Case{true, "000042:1x2495:140508:000"}}) {
    std::filesystem::remove_all(installation_);
    InstallationOptions options;
    options.resource_files = c.resource_files;
    ASSERT_TRUE(MakeInstallation(installation_, options));
    StartWith({ORV_JOBCTL_PROGRAM, listener_.AddressListText(), c.operation_id, installation_});
    EXPECT_EQ(child_->Wait(20000), 1) << Output();
    EXPECT_EQ(listener_.Accept(100), nullptr);
  }
}

TEST_F(JobctlFrameTest, FifthArgumentTracesTheJobChannel) {
  ASSERT_TRUE(MakeInstallation(installation_));
  Start({"trace"});
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  EXPECT_EQ(child_->Wait(20000), 0) << Output();
  bool traced = false;
  for (const auto& entry : std::filesystem::directory_iterator(installation_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("TMP", 0) != 0) continue;
    const std::string text = ReadFile(entry.path().string());
    if (text.find("T_CONNECT: FH: ") != std::string::npos) traced = true;
  }
  EXPECT_TRUE(traced);
  // The log says where, with the status's text.
  EXPECT_NE(Log().find("The transport trace of <jobctl> is written to <"), std::string::npos)
      << Log();
}

// Marks a directory immutable for its life: no name can be added to it,
// even by the superuser, while its files stay writable.
class ImmutableDirectory {
 public:
  explicit ImmutableDirectory(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableDirectory() {
    if (set_) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_ = -1;
  bool set_ = false;
};

TEST_F(JobctlFrameTest, NoTraceFileWhenTheDirectoryTakesNoFile) {
  ASSERT_TRUE(MakeInstallation(installation_));
  auto temp_files = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(installation_)) {
      count += entry.path().filename().string().rfind("TMP", 0) == 0;
    }
    return count;
  };
  // A first run reports a job's end, which makes the Status Database and
  // ORV_LOG: afterwards reports only write into existing files.
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  ASSERT_TRUE(queue_->Send(RunRequest(CommandFile("none.cmd", {"/OP=BF"}), true)));
  ASSERT_TRUE(queue_->Next({12}).has_value()) << Output();
  ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
  ASSERT_EQ(child_->Wait(20000), 0) << Output();
  const int before = temp_files();
  {
    ImmutableDirectory locked(installation_);
    if (!locked.set()) GTEST_SKIP() << "the file system cannot mark a directory immutable";
    Start({"trace"});
    ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
    ASSERT_TRUE(queue_->Send(HeaderMessage(2)));
    EXPECT_EQ(child_->Wait(20000), 0) << Output();
  }
  EXPECT_EQ(temp_files(), before);
}

TEST_F(JobctlFrameTest, OutOfMemoryPrintsItsLineAndExitsTwelveAfterTheCleanUp) {
  ASSERT_TRUE(MakeInstallation(installation_));
  extra_env_.push_back(std::string("LD_PRELOAD=") + ORV_REFUSE_HEAP_PRELOAD);
  // Under the sanitizers the preloaded library comes before their runtime.
  extra_env_.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  Start();
  ASSERT_NO_FATAL_FAILURE(AcceptRegistration());
  child_->Signal(SIGUSR1);
  // The run request makes the controller allocate: the first request is
  // refused.
  ASSERT_TRUE(queue_->Send(RunRequest(CommandFile("job.cmd", {"/OP=BF"}), true)));
  EXPECT_EQ(child_->Wait(20000), 12) << Output();
  EXPECT_EQ(ReadFile(scratch_.File("jobctl.err")), "0x7c-12 : Out of Memory Exception.\n");
  // The clean-up closed the job channel.
  EXPECT_TRUE(queue_->WaitEnded());
}

}  // namespace
}  // namespace orv::test
