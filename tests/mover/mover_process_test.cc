// The mover program as the job controller runs it, driven by the controller
// and monitor stand-ins: registration, the request loop, stopping, the
// drive, unknown codes and a blank medium.
#include "tests/mover/mover_standin.h"
// The mover program as the job controller runs it: started with the address
// list of the controller's worker listener, an operation id and the
// installation directory, on an installation in a scratch directory with a
// virtual tape library, driven by the controller stand-in of
// tests/helpers/controller_standin.h.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/media_set_record.h"
#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/record_codec.h"
#include "engine/ct_engine.h"
#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/net_location.h"
#include "runtime/path_ops.h"
#include "runtime/path.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/controller_standin.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"
#include "tests/mover/one_drive_library.h"

namespace orv {
namespace {

using namespace orv::test;
constexpr int kWaitMs = 20000;
constexpr const char* kHost = "MOVERHOST";
constexpr const char* kOperationIdText = "000042:102495:140508:003";
constexpr uint32_t kUnknownCode = 0x210038;  // APBU-56

using test::Header;
using test::Listener;
using test::Message;
using test::NextOf;
using test::ReadMessage;

void SendMessage(int fd, const std::vector<uint8_t>& message) {
  ASSERT_TRUE(test::SendMessage(fd, message));
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- The installation -----------------------------------------------------------
struct Request {
  uint16_t operation = 0x1234;  // no class: every request fails with APBU-56
  std::string device;
  std::string tag;
  std::string name;
  uint8_t blank = 0;
  uint8_t drive_trace = 0;
};

class MoverProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    installation_ = scratch_.File("inst");
    ASSERT_TRUE(test::MakeInstallation(installation_));
    vtl_ = installation_ + "/vtl";
    test::CreateOneDriveLibrary(vtl_);
    AddRecords();
  }
  void TearDown() override {
    if (parent_ >= 0) ::close(parent_);
  }

  // A target service, a volume on it, the drive and a media set.
  void AddRecords() {
    const bool engine_here = CT_NodeSize() == 0;
    if (engine_here) ASSERT_EQ(CT_Init(3, 132, 4), 0);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(installation_).c_str());
    Status status;
    SystemControlDatabase* db =
        DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_OpenDatabase(db).ok());
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    DbTable* services = DB_NewTsTable(db, kTsKey);
    DbTsRecord ts{};
    ts.identifier = 1;
    DB_SetFieldText(ts.tsa_name, "TSA");
    DB_SetFieldText(ts.ts_name, "SRV");
    ts.use_default_login = 1;
    DB_ResetTableRecord(services);
    DB_PutTs(services, ts);
    EXPECT_TRUE(DB_WriteTableRecord(services).ok());
    DB_DeleteTable(services);
    DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
    DbVolumeRecord v{};
    v.identifier = 1;
    v.sequence = 1;
    v.target_service_id = 1;
    v.resource_is_volume = 1;
    DB_SetFieldText(v.resource_name, "DATA:");
    DB_ResetTableRecord(volumes);
    DB_PutVolume(volumes, v);
    EXPECT_TRUE(DB_WriteTableRecord(volumes).ok());
    DB_DeleteTable(volumes);
    DbTable* devices = DB_NewDeviceTable(db, kDeviceKey);
    DbDeviceRecord drive{};
    DB_SetFieldText(drive.logical_name, "DRIVE0");
    drive.id = 4;
    drive.is_sequential = 1;
    drive.drive_mapping = kDeviceNoDriveLetter;
    drive.cleaning_slot = kDeviceNoCleaningSlot;
    DB_ResetTableRecord(devices);
    DB_PutDevice(devices, drive);
    EXPECT_TRUE(DB_WriteTableRecord(devices).ok());
    DB_DeleteTable(devices);
    DbTable* sets = DB_NewMediaSetTable(db, kMediaSetIdKey);
    DbMediaSetRecord set{};
    set.identifier = 5;
    DB_SetFieldText(set.label, "WEEKLY");
    set.media_ever_in_set = 2;
    DB_ResetTableRecord(sets);
    DB_PutMediaSet(sets, set);
    EXPECT_TRUE(DB_WriteTableRecord(sets).ok());
    DB_DeleteTable(sets);
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    EXPECT_TRUE(DB_CloseDatabase(db).ok());
    DB_DeleteDatabase(db);
    if (engine_here) {
      CT_CloseAll();
      CT_ReleaseTables();
    }
  }

  void Insert(uint16_t condition, const std::string& header = "") {
    test::InsertInDrive(vtl_, condition, header);
  }

  test::ChildOptions Options() const {
    test::ChildOptions options;
    options.stdout_file = installation_ + "/mover.out";
    options.stderr_file = installation_ + "/mover.err";
    options.default_signals = true;
    options.env = {"ORV_PROTOCOLS=TCP/IP", std::string("ORV_COMPUTERNAME=") + kHost,
                   "ORV_TMPDIR=" + scratch_.path(), "ORV_VTL_DIR=" + vtl_,
                   "ORV_LOCKDIR=" + installation_ + "/locks",
                   "ORV_SAP_DIR=" + scratch_.File("sap")};
    return options;
  }

  // Starts the mover with the arguments after its name and takes its
  // registration.
  std::unique_ptr<test::ChildProcess> Start(const std::string& id = kOperationIdText,
                                            bool trace = false) {
    std::vector<std::string> argv = {ORV_MOVER_PROGRAM, listener_.AddressList(), id,
                                     installation_};
    if (trace) argv.push_back("trace");
    auto child = std::make_unique<test::ChildProcess>(argv, Options());
    parent_ = listener_.Accept();
    EXPECT_GE(parent_, 0) << Log();
    Message registration;
    EXPECT_TRUE(ReadMessage(parent_, &registration)) << Log();
    EXPECT_EQ(registration.type, 1u);
    registration_ = registration.bytes;
    return child;
  }

  std::vector<uint8_t> Work(const Request& r) const {
    std::vector<uint8_t> m = Header(30, 1416);
    NetLocation location;
    LOC_Clear(&location);
    EXPECT_EQ(LOC_Build(&location, "TSA", "SRV", "DATA:", kLocContext), 0);
    LOC_Encode(&location, std::span<uint8_t, kNetLocationSize>(m.data() + 22, kNetLocationSize));
    m[1235] = r.blank;
    StoreLe16(m.data() + 1236, 5);
    StoreLe32(m.data() + 1238, 1000000);
    StoreLe16(m.data() + 1280, r.operation);
    m[1284] = r.drive_trace;
    std::memcpy(m.data() + 1287, r.tag.data(), r.tag.size());
    std::memcpy(m.data() + 1295, r.name.data(), r.name.size());
    std::memcpy(m.data() + 1340, r.device.data(), r.device.size());
    return m;
  }

  std::string Log() const { return ReadAll(installation_ + "/ORV_LOG"); }

  test::ScratchDir scratch_;
  std::string installation_;
  std::string vtl_;
  Listener listener_{kHost};
  int parent_ = -1;
  std::vector<uint8_t> registration_;
};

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

  SendMessage(parent_, Work(Request{}));
  Message address;
  ASSERT_TRUE(NextOf(parent_, 13, &address, {})) << Log();
  ASSERT_EQ(LoadLe16(address.bytes.data() + 22), 22u);
  const uint16_t monitor_port =
      static_cast<uint16_t>(address.bytes[24 + 20] << 8 | address.bytes[24 + 21]);
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  ASSERT_EQ(reply.bytes.size(), 85u);
  const uint32_t code = LoadLe32(reply.bytes.data() + 22);
  EXPECT_GE(code, 0x21001Fu);
  EXPECT_LE(code, 0x210022u);
  for (size_t i = 26; i < 85; ++i) EXPECT_EQ(reply.bytes[i], 0) << i;
  EXPECT_NE(Log().find("The operation code <4660> is not supported"), std::string::npos) << Log();

  int monitor = test::ConnectLoopback(monitor_port);
  ASSERT_GE(monitor, 0);
  Message greeting;
  ASSERT_TRUE(NextOf(monitor, 212, &greeting, {206}));

  SendMessage(parent_, Header(2));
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
  SendMessage(parent_, Work(Request{}));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  for (size_t i = 2; i < 14; ++i) EXPECT_EQ(reply.bytes[i], 0) << i;
  SendMessage(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  // The request's statuses went to the log without an operation id.
  const std::string log = Log();
  EXPECT_NE(log.find("The operation code <4660> is not supported"), std::string::npos) << log;
  EXPECT_NE(log.find("OPERATION ID:   000000:000000:000000:000"), std::string::npos) << log;
  EXPECT_EQ(log.find("000042:"), std::string::npos) << log;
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
  // The mover waits for the drive: it has asked for it at least twice.
  void WaitWhileBusy() {
    Request r;
    r.device = "DRIVE0";
    r.tag = "{SIDNA}";
    r.name = "MONDAY";
    SendMessage(parent_, Work(r));
    Message address;
    ASSERT_TRUE(NextOf(parent_, 13, &address, {})) << Log();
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
      SendMessage(parent_, Header(2));
    }
    Message reply;
    EXPECT_FALSE(NextOf(parent_, 31, &reply)) << "type " << reply.type;
    EXPECT_GE(child->Wait(kWaitMs), 0);
    ::close(parent_);
    parent_ = -1;
  }
  const std::string log = Log();
  size_t at = 0;
  int cancelled = 0;
  while ((at = log.find("The job has been cancelled.", at)) != std::string::npos) {
    ++cancelled;
    ++at;
  }
  EXPECT_EQ(cancelled, 2) << log;
}

TEST_F(BusyDrive, AnotherMessageDuringTheRequestFailsIt) {
  auto child = Start();
  WaitWhileBusy();
  SendMessage(parent_, Header(99));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  EXPECT_NE(LoadLe32(reply.bytes.data() + 22), 0u);
  EXPECT_NE(Log().find("A message of type <99> was received"),
            std::string::npos)
      << Log();
  SendMessage(parent_, Header(2));
  EXPECT_EQ(child->Wait(kWaitMs), 0);
}

TEST_F(MoverProcess, BlankMediumAnswersWithItsNewIdentityAndTheDriveTrace) {
  Insert(platform::kVtlBlank);
  auto child = Start();
  Request r;
  r.device = "DRIVE0";
  r.blank = 1;
  r.drive_trace = 1;
  SendMessage(parent_, Work(r));
  Message reply;
  ASSERT_TRUE(NextOf(parent_, 31, &reply)) << Log();
  ASSERT_EQ(reply.bytes.size(), 85u);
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
  SendMessage(parent_, Header(2));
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
