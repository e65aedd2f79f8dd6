// The mover program as the job controller runs it, driven by the controller
// and monitor stand-ins: registration, the request loop, stopping, the
// drive, unknown codes and a blank medium.
#include <filesystem>

#include "service/channel_messages.h"
#include "tests/helpers/report_support.h"
#include "tests/mover/mover_standin.h"

namespace orv {
namespace {

using namespace orv::test;

TEST_F(MoverProcess, OtherArgumentCountsEndAtOnceWithoutConnecting) {
  for (size_t count : {2u, 5u}) {  // 3 and 6 counting the program
    std::vector<std::string> argv = {ORV_MOVER_PROGRAM, listener_.AddressList(), kOperationIdText,
                                     installation_, "trace", "more"};
    argv.resize(count + 1);
    test::ChildProcess child(argv, Options());
    EXPECT_EQ(child.Wait(kWaitMs), 0);
    EXPECT_EQ(listener_.Accept(200), -1);
  }
}

TEST_F(MoverProcess, RegistersAnswersUnknownCodesAndStopsForItsMonitors) {
  auto child = Start();
  ASSERT_EQ(registration_.size(), 22u);
  // The operation id 42, 24 October 1995 14:05:08, worker 3.
  EXPECT_EQ(LoadLe32(registration_.data() + 2), 42u);
  EXPECT_EQ(registration_[10], 3);

  SendFramed(parent_, Work(Request{}));
  Message address;
  ASSERT_TRUE(NextOf(parent_, 13, &address, {})) << Log();
  ASSERT_EQ(LoadLe16(address.bytes.data() + 22), 22u);
  const uint16_t monitor_port =
      static_cast<uint16_t>(address.bytes[24 + 20] << 8 | address.bytes[24 + 21]);
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  // The 85 bytes, then the codes of the failures that kept the volume and
  // the set catalogue copies off the medium (none tried here: 0), then the
  // data sets its media set held (none: 0).
  ASSERT_EQ(reply.bytes.size(), 97u);
  const uint32_t code = LoadLe32(reply.bytes.data() + 22);
  EXPECT_GE(code, 0x21001Fu);
  EXPECT_LE(code, 0x210022u);
  for (size_t i = 26; i < 97; ++i) EXPECT_EQ(reply.bytes[i], 0) << i;
  EXPECT_NE(Log().find("The operation code <4660> is not supported"), std::string::npos) << Log();

  int monitor = ConnectLoopback(monitor_port);
  ASSERT_GE(monitor, 0);
  Message greeting;
  ASSERT_TRUE(NextOf(monitor, 212, &greeting, {206}));

  SendFramed(parent_, Header(2));
  Message last;
  ASSERT_TRUE(NextOf(monitor, 12, &last, {206, 207, 208, 209, 210})) << Log();
  ASSERT_EQ(last.bytes.size(), 1051u);
  std::vector<uint8_t> expected(1051, 0);
  expected[0] = 1;
  expected[14] = 12;
  EXPECT_EQ(last.bytes, expected);
  EXPECT_EQ(child->Wait(kWaitMs), 0) << Log();
  ::close(monitor);
}

TEST_F(MoverProcess, MalformedOperationIdLeavesItCleared) {
  auto child = Start("42");
  ASSERT_EQ(registration_.size(), 22u);
  for (size_t i = 2; i < 14; ++i) EXPECT_EQ(registration_[i], 0) << i;
  SendFramed(parent_, Work(Request{}));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  for (size_t i = 2; i < 14; ++i) EXPECT_EQ(reply.bytes[i], 0) << i;
  SendFramed(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  // The request's statuses went to the log without an operation id.
  const std::string log = Log();
  EXPECT_NE(log.find("The operation code <4660> is not supported"), std::string::npos) << log;
  EXPECT_NE(log.find("OPERATION ID:   000000:000000:000000:000"), std::string::npos) << log;
  EXPECT_EQ(log.find("000042:"), std::string::npos) << log;
}

// With a fifth argument the channel's socket events go to a new file of the
// installation directory from the registration on, and the log says so with
// the status's text.
TEST_F(MoverProcess, TheFifthArgumentTracesTheChannelAndTheLogSaysWhere) {
  auto child = Start(kOperationIdText, true);
  ASSERT_EQ(registration_.size(), 22u);
  SendFramed(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("The transport trace of <mover> is written to <"), std::string::npos) << log;
  bool traced = false;
  for (const auto& entry : std::filesystem::directory_iterator(installation_)) {
    if (entry.path().filename().string().rfind("TMP", 0) != 0) continue;
    traced = traced || ReadAll(entry.path().string()).find("T_CONNECT: FH: ") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

class BusyDrive : public MoverProcess {
 protected:
  void SetUp() override {
    MoverProcess::SetUp();
    Insert(platform::kVtlFormatted, "{SIDNA}MONDAY");
    ::setenv("ORV_VTL_DIR", vtl_.c_str(), 1);
    ::setenv("ORV_LOCKDIR", (installation_ + "/locks").c_str(), 1);
    session_ = MD_NewSession();
    ASSERT_TRUE(MD_AttachDeviceAt(session_, MD_ScanDefaults(), 4, 0, 0, &held_).ok());
    ASSERT_TRUE(MD_ReserveDevice(held_).ok());
  }
  void TearDown() override {
    MD_CloseSession(session_);
    ::unsetenv("ORV_VTL_DIR");
    ::unsetenv("ORV_LOCKDIR");
    MoverProcess::TearDown();
  }
  // The request for the medium in the held drive; the worker's monitor
  // address (type 13) into `address`.
  void RequestHeldDrive(Message* address) {
    Request r;
    r.device = "DRIVE0";
    r.tag = "{SIDNA}";
    r.name = "MONDAY";
    SendFramed(parent_, Work(r));
    ASSERT_TRUE(NextOf(parent_, 13, address, {})) << Log();
  }
  // The mover waits for the drive: it has asked for it at least twice.
  void WaitWhileBusy() {
    Message address;
    ASSERT_NO_FATAL_FAILURE(RequestHeldDrive(&address));
    ::usleep(2500 * 1000);
  }
  MdSession* session_ = nullptr;
  MediaDevice* held_ = nullptr;
};

TEST_F(BusyDrive, StopWorkerOrSignalEndsTheWaitWithoutReply) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "StopWorker");
    auto child = Start();
    WaitWhileBusy();
    if (signal) {
      child->Signal(SIGTERM);
    } else {
      SendFramed(parent_, Header(2));
    }
    Message reply;
    EXPECT_FALSE(NextOf(parent_, 31, &reply)) << "type " << reply.type;
    EXPECT_GE(child->Wait(kWaitMs), 0);
    ::close(parent_);
    parent_ = -1;
  }
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "The job has been cancelled."), 2u) << log;
}

// While the worker waits for the drive its status says so, naming the
// drive: a monitor connected to the worker reads it in the worker's status
// record, as the job's own waits are read in the job's.
TEST_F(BusyDrive, TheWaitIsOnTheWorkersStatusNamingTheDrive) {
  auto child = Start();
  Message address;
  ASSERT_NO_FATAL_FAILURE(RequestHeldDrive(&address));
  const uint16_t monitor_port =
      static_cast<uint16_t>(address.bytes[24 + 20] << 8 | address.bytes[24 + 21]);
  int monitor = ConnectLoopback(monitor_port);
  ASSERT_GE(monitor, 0);
  bool waiting = false;
  for (Message record; !waiting && NextOf(monitor, 206, &record, {212});) {
    JobStatusRecord status;
    MSG_Decode(record.bytes, &status);
    waiting = MSG_GetU32(status.status_id) == 0x2D005A &&
              MSG_GetText(status.object_text) == "DRIVE0";
  }
  EXPECT_TRUE(waiting) << Log();
  SendFramed(parent_, Header(2));
  EXPECT_GE(child->Wait(kWaitMs), 0);
  ::close(monitor);
}

TEST_F(BusyDrive, AnotherMessageDuringTheRequestFailsIt) {
  auto child = Start();
  WaitWhileBusy();
  SendFramed(parent_, Header(99));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  EXPECT_NE(LoadLe32(reply.bytes.data() + 22), 0u);
  EXPECT_NE(Log().find("A message of type <99> was received"),
            std::string::npos)
      << Log();
  SendFramed(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
}

TEST_F(MoverProcess, BlankMediumAnswersWithItsNewIdentityAndTheDriveTrace) {
  Insert(platform::kVtlBlank);
  auto child = Start();
  Request r;
  r.device = "DRIVE0";
  r.blank = 1;
  r.drive_trace = 1;
  SendFramed(parent_, Work(r));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  ASSERT_EQ(reply.bytes.size(), 97u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 31)), "{SIDXP}");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 39)), "WEEKLY:3");
  EXPECT_EQ(reply.bytes[84], 1);
  const std::string log = Log();
  EXPECT_NE(log.find("The job log is attached."), std::string::npos) << log;
  EXPECT_NE(log.find("ATTACHMENT"), std::string::npos) << log;
  // The labelling is reported as such, never as a drive asking for removal.
  EXPECT_NE(log.find("APBU-124"), std::string::npos) << log;
  EXPECT_NE(log.find("The blank medium in the device <DRIVE0> was labelled"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("to be removed"), std::string::npos) << log;
  SendFramed(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  // The drive was released: this process can reserve it.
  ::setenv("ORV_VTL_DIR", vtl_.c_str(), 1);
  ::setenv("ORV_LOCKDIR", (installation_ + "/locks").c_str(), 1);
  MdSession* session = MD_NewSession();
  MediaDevice* device = nullptr;
  ASSERT_TRUE(MD_AttachDeviceAt(session, MD_ScanDefaults(), 4, 0, 0, &device).ok());
  EXPECT_TRUE(MD_ReserveDevice(device).ok());
  MD_CloseSession(session);
  ::unsetenv("ORV_VTL_DIR");
  ::unsetenv("ORV_LOCKDIR");
}

}  // namespace
}  // namespace orv
