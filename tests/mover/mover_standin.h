// A controller stand-in for tests that run the mover program as the job
// controller does: started with the address list of the controller's worker
// listener, an operation id and the installation directory, on an
// installation in a scratch directory with a virtual tape library. The
// controller and monitor stand-ins speak the channel with their own sockets
// and framing (a u16 little-endian length, then the message), written from
// the message layouts alone. Tests that include this define
// ORV_MOVER_PROGRAM, the path of the built program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

#include <memory>

namespace orv::test {

inline constexpr int kWaitMs = 20000;
inline constexpr const char* kHost = "MOVERHOST";
inline constexpr const char* kOperationIdText = "000042:102495:140508:003";
inline constexpr uint32_t kUnknownCode = 0x210038;  // APBU-56

// ---- The stand-ins' own channel (tests/helpers/controller_standin.h) -----------
// Sends a framed message; a short send fails the test.
inline void SendFramed(int fd, const std::vector<uint8_t>& message) {
  ASSERT_TRUE(SendMessage(fd, message));
}

inline std::string ReadAll(const std::string& file) {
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
  std::string left_over;  // the Backup List extension handed back (byte 1275)
  std::vector<std::pair<size_t, uint8_t>> options;  // JobOptions bytes: offset, value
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

  // Runs `use` inside an update of the installation's System Control
  // Database, starting the engine for the time when nobody has.
  void UpdateControlDatabase(const std::function<void(SystemControlDatabase*)>& use) {
    const bool engine_here = CT_NodeSize() == 0;
    if (engine_here) {
      ASSERT_EQ(CT_Init(3, 132, 4), 0);
    }
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(installation_).c_str());
    Status status;
    SystemControlDatabase* db =
        DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_OpenDatabase(db).ok());
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    use(db);
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    EXPECT_TRUE(DB_CloseDatabase(db).ok());
    DB_DeleteDatabase(db);
    if (engine_here) {
      CT_CloseAll();
      CT_ReleaseTables();
    }
  }

  // A target service, a volume on it, the drive and a media set.
  void AddRecords() { UpdateControlDatabase([](SystemControlDatabase* db) { AddRecordsTo(db); }); }

  static void AddRecordsTo(SystemControlDatabase* db) {
    EXPECT_TRUE(test::AddTargetServiceVolume(db, "SRV", "DATA:"));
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
    options.env.insert(options.env.end(), extra_env_.begin(), extra_env_.end());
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
    std::memcpy(m.data() + 1275, r.left_over.data(), std::min<size_t>(r.left_over.size(), 4));
    m[1284] = r.drive_trace;
    std::memcpy(m.data() + 1287, r.tag.data(), r.tag.size());
    std::memcpy(m.data() + 1295, r.name.data(), r.name.size());
    std::memcpy(m.data() + 1340, r.device.data(), r.device.size());
    for (const auto& [at, value] : r.options) m[1372 + at] = value;
    return m;
  }

  std::string Log() const { return ReadAll(installation_ + "/ORV_LOG"); }

  test::ScratchDir scratch_;
  std::string installation_;
  std::string vtl_;
  Listener listener_{kHost};
  int parent_ = -1;
  std::vector<uint8_t> registration_;
  std::vector<std::string> extra_env_;  // more of the mover's environment
};
}  // namespace orv::test
