// The messages the controller sends its workers and its monitors (types 30,
// 33, 214, 2 and 213), pinned byte for byte against layouts written out here
// from the message offsets; and what it reads back from a worker, over a
// real loopback connection, with a short fuzz run of that reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "changer/device/media_device_helpers.h"
#include "foundation/operation_codes.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/worker_scheduler.h"
#include "platform/tsa_interface.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"
#include "tests/helpers/test_messages.h"
#include "tests/jobctl/worker_fixture.h"

namespace orv::test {
namespace {

// A message written out field by field at the offsets of its layout.
class Golden {
 public:
  explicit Golden(size_t size) : bytes_(size, 0) {}
  Golden& U8(size_t at, uint8_t v) { bytes_.at(at) = v; return *this; }
  Golden& U16(size_t at, uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
  Golden& U32(size_t at, uint32_t v) { return U16(at, v & 0xFFFF).U16(at + 2, v >> 16); }
  Golden& Text(size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) U8(at + i, static_cast<uint8_t>(text[i]));
    return *this;
  }
  // Version 1, the worker id (number 42, moment 0x5A8E6C21, the sequence)
  // and the type.
  Golden& Header(uint8_t sequence, uint32_t type) {
    return U16(0, 1).U32(2, 42).U32(6, 0x5A8E6C21).U8(10, sequence).U32(14, type);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) { return {data, data + size}; }

class WorkMessagesTest : public WorkerControllerTest {
 protected:
  void SetUp() override {
    WorkerControllerTest::SetUp();
    messages_.Text(1, 0x2D002B, "SIDNA");
    options_.flag_e = 1;
    options_.flag_d = 1;
  }
  void TearDown() override {
    for (WorkerRecord* w : workers_) APBU_DeleteWorker(w);
    WorkerControllerTest::TearDown();
  }
  WorkerRecord* Worker(uint32_t queue_class, const char* drive, uint8_t new_medium,
                       uint16_t operation, const char* volume = "SRV1/VOL1:") {
    WorkerRecord* w = NewWorker(queue_class, 3, drive, "WTAPE", new_medium, volume, operation);
    workers_.push_back(w);
    return w;
  }
  std::vector<uint8_t> Build(WorkerRecord* worker) {
    uint8_t message[1416];
    std::memset(message, 0xEE, sizeof message);
    uint32_t length = 0;
    APBU_BuildWorkMessages(&controller_, worker, message, &length);
    return Bytes(message, length);
  }
  // The job options as set up, at +1372 of a type 30.
  static void Options(Golden& g) { g.U32(1372 + 4, 3).U8(1372 + 13, 1).U8(1372 + 22, 1).U8(1372 + 24, 1); }
  // The volume SRV1/VOL1: (notation 1) at `at`.
  static void Volume(Golden& g, size_t at) { g.U32(at, 1).Text(at + 5, "SRV1/VOL1:"); }
  // The job header copy at +1280 with the operation, media name and drive.
  static void HeaderCopy(Golden& g, uint16_t operation, const char* medium, const char* drive) {
    g.U16(1280, operation).U8(1282, 1).U8(1286, 2).Text(1287, "{SIDNA}").Text(1295, medium).Text(1340, drive);
  }

  TestMessages messages_;
  std::vector<WorkerRecord*> workers_;
};

TEST_F(WorkMessagesTest, VolumeWorkCarriesItemHeaderCopyAndWorkersMedium) {
  WorkerRecord* w = Worker(kQueueBackup, "DRIVE-A", 0, kOpBackupFull);
  std::strcpy(w->item->result_text, "AB");
  // The drive's own name is not the medium's bar code: +1242 carries the bar
  // code the changer read of the medium in the worker's drive.
  std::strcpy(w->device_name, "D0");
  MediaInfo info{};
  MediaDevice drive{};
  drive.media_info = &info;
  MD_SetMediaBarCode(&drive, "A00042");
  w->drive = &drive;
  Golden g(1416);
  g.Header(3, 30);
  Volume(g, 22);
  g.U8(1234, 1).U8(1235, 0).U16(1236, 0x0203).U32(1238, 0x5F5E1000);
  g.Text(1242, "A00042");
  g.Text(1275, "AB");
  HeaderCopy(g, 0x1106, "WTAPE", "DRIVE-A");
  Options(g);
  EXPECT_EQ(Build(w), g.bytes());

  // A medium without a bar code: the field stays empty.
  MD_SetMediaBarCode(&drive, "");
  for (size_t at = 1242; at < 1242 + 6; ++at) g.U8(at, 0);
  EXPECT_EQ(Build(w), g.bytes());
  w->drive = nullptr;
}

TEST_F(WorkMessagesTest, NewMediumFirstItemKeepsJobMediumThenWorkersMedium) {
  SetRequestPath("C:\\JOBS\\LIST.CMD");
  WorkerRecord* w = Worker(kQueueBackup, "DRIVE-A", 1, kOpBackupList);
  Golden first(1416);
  first.Header(3, 30);
  Volume(first, 22);
  first.Text(210, "C:\\JOBS\\LIST.CMD");  // a list operation reads its list from it
  first.U8(1234, 1).U8(1235, 1).U16(1236, 0x0203).U32(1238, 0x5F5E1000);
  HeaderCopy(first, 0x1109, "JOBTAPE", "DRIVE-A");
  Options(first);
  EXPECT_EQ(Build(w), first.bytes());
  EXPECT_EQ(w->new_medium, 0);

  // The next item of the worker: its own medium, no file list.
  APBU_DeleteWorkItem(w->item);
  NetLocation location{};
  LOC_Parse(&location, "SRV1/VOL1:");
  WorkItem* item = APBU_NewWorkItem(&location, 0, 0);
  item->operation = kOpBackupFull;
  APBU_AssignItem(w, item);
  Golden second(1416);
  second.Header(3, 30);
  Volume(second, 22);
  second.U8(1234, 1).U8(1235, 0).U16(1236, 0x0203).U32(1238, 0x5F5E1000);
  HeaderCopy(second, 0x1106, "WTAPE", "DRIVE-A");
  Options(second);
  EXPECT_EQ(Build(w), second.bytes());
}

TEST_F(WorkMessagesTest, DrivelessWorkerOfRotationJobAndLongDriveName) {
  controller_.operation = kOpRotationJob;
  WorkerRecord* w = Worker(kQueueMigration, nullptr, 0, kOpMigrateAll);
  Golden g(1416);
  g.Header(3, 30);
  Volume(g, 22);
  g.U16(1236, 0x0203).U32(1238, 0x5F5E1000);  // +1234 stays 0 in a rotation job
  HeaderCopy(g, 0x1104, "WTAPE", "(NULL)");
  Options(g);
  EXPECT_EQ(Build(w), g.bytes());

  // A drive name longer than the header's device field is cut to 31 and a NUL.
  WorkerRecord* named = Worker(kQueueBackup, "D0123456789012345678901234567890123456789", 0,
                               kOpBackupFull);
  std::vector<uint8_t> bytes = Build(named);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1340])),
            "D012345678901234567890123456789");
  EXPECT_EQ(bytes[1371], 0);
}

TEST_F(WorkMessagesTest, MaintenanceWorkByJobOperation) {
  struct Case {
    uint16_t job_operation;
    uint8_t flag_d;
    uint16_t sent_operation;
    uint8_t flag;
  };
  const Case cases[] = {
      {kOpMaintenance, 1, 0x110D, 1},  // options byte 24
      {kOpMaintenance, 0, 0x110D, 0},
      {kOpVerify, 1, 0x110E, 0},       // DV: always 0
      {kOpRotationJob, 0, 0x110D, 1},  // a rotation job: always 1
  };
  for (const Case& c : cases) {
    controller_.operation = c.job_operation;
    options_.flag_d = c.flag_d;
    WorkerRecord* w = Worker(kQueueMaintenance, nullptr, 0, kOpMaintenance);
    Golden g(213);
    g.Header(3, 33).U16(22, c.sent_operation);
    Volume(g, 24);
    g.U8(212, c.flag);
    EXPECT_EQ(Build(w), g.bytes()) << "job operation " << c.job_operation;
  }
}

TEST_F(WorkMessagesTest, WorkerStartedRecordIsKeptForMonitors) {
  JobMonitorServer* server = KeepingServer();
  WorkerRecord* w = Worker(kQueueBackup, "DRIVE-A", 0, kOpBackupFull);
  Build(w);
  Golden g(292);
  g.Header(3, 214).U32(22, 0x210043);  // "Full Backup"
  g.Text(26, "{SIDNA}WTAPE").Text(71, "DRIVE-A").Text(111, "SRV1/VOL1:");
  ASSERT_EQ(server->worker_list.count(3), 1u);
  EXPECT_EQ(server->worker_list[3], g.bytes());
}

// A worker's end of a real loopback connection, on raw sockets.
class WorkerConnectionTest : public WorkerControllerTest {
 protected:
  void SetUp() override {
    WorkerControllerTest::SetUp();
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 1).ok());
    worker_ = NewWorker(kQueueBackup, 3, "DRIVE-A", "WTAPE", 0, "SRV1/VOL1:", kOpBackupFull);
    ASSERT_TRUE(CL_Append(controller_.workers, &worker_).ok());
    Connect();
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    WorkerControllerTest::TearDown();  // deletes the worker and its connection
    NETIPC_Delete(listener_);
  }
  void Connect() {
    const std::string text = NETIPC_AddressListText(listener_);
    const uint16_t port = static_cast<uint16_t>(std::stoul(text.substr(4 + 32, 4), nullptr, 16));
    peer_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    std::vector<int> listening;
    NETIPC_AddSockets(listener_, &listening);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!NETIPC_HasPendingConnection(listener_) && std::chrono::steady_clock::now() < until) {
      NETIPC_WaitAny(listening, 1000);
    }
    worker_->connection = NETIPC_New();
    ASSERT_TRUE(NETIPC_Accept(listener_, worker_->connection).ok());
    timeval limit{60, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void PeerSend(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> frame = {static_cast<uint8_t>(message.size()),
                                  static_cast<uint8_t>(message.size() >> 8)};
    frame.insert(frame.end(), message.begin(), message.end());
    ASSERT_EQ(send(peer_, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  std::vector<uint8_t> PeerReceive() {
    uint8_t word[2];
    if (recv(peer_, word, 2, MSG_WAITALL) != 2) return {};
    std::vector<uint8_t> body(word[0] | (word[1] << 8));
    if (recv(peer_, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) {
      return {};
    }
    return body;
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  void MakeIdle() {
    APBU_DeleteWorkItem(worker_->item);
    worker_->item = nullptr;
    worker_->idle = 1;
  }
  // The read that finds the connection closed.
  Status ReceiveGone() {
    bool got = false, gone = false;
    Status status = ReceiveOnce(&got, &gone);
    EXPECT_TRUE(gone);
    return status;
  }
  // Waits until a poll finds a message (its length word read) or the
  // connection closed; false after a minute.
  bool PolledReady() {
    std::vector<int> sockets;
    NETIPC_AddSockets(worker_->connection, &sockets);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      int ready = 0;
      if (NETIPC_Poll(worker_->connection, &ready) || ready) return true;
      NETIPC_WaitAny(sockets, 1000);
    }
    return false;
  }
  // One read, once a message or the close has arrived.
  Status ReceiveOnce(bool* got_result, bool* gone) {
    EXPECT_TRUE(PolledReady());
    return APBU_ReceiveFromWorker(&controller_, worker_, got_result, gone);
  }

  TransportManager* listener_ = nullptr;
  WorkerRecord* worker_ = nullptr;
  int peer_ = -1;
};

TEST_F(WorkerConnectionTest, StopMessageIsTheHeaderWithTheWorkersId) {
  ASSERT_TRUE(APBU_StopWorker(worker_).ok());
  EXPECT_EQ(worker_->stop_sent, 1u);
  Golden g(22);
  g.Header(3, 2);
  EXPECT_EQ(PeerReceive(), g.bytes());
}

TEST_F(WorkerConnectionTest, ResultTextAndMediumAreTakenAndTheTextGoesBack) {
  Golden result(85);
  result.Header(3, 31).U32(22, 0).Text(26, "XYZW").Text(31, "{SIDNA}").Text(39, "NEWTAPE").U8(84, 1);
  PeerSend(result.bytes());
  bool got = false, gone = false;
  ASSERT_TRUE(ReceiveOnce(&got, &gone).ok());
  EXPECT_TRUE(got);
  EXPECT_EQ(worker_->last_result, 0u);
  EXPECT_STREQ(worker_->medium.name, "NEWTAPE");
  EXPECT_STREQ(worker_->item->result_text, "XYZW");
  // The next operation of the volume carries the text back at +1275.
  uint8_t message[1416];
  uint32_t length = 0;
  APBU_BuildWorkMessages(&controller_, worker_, message, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&message[1275])), "XYZW");
}

// The data sets a request left out (the header's reserved word at 18): a
// later request of the item's operation walks the volume again and its
// count replaces the earlier one's; once the operation is done its count
// stays in the job's and the item's next operation starts from none; a
// result without an item adds its own.
TEST_F(WorkerConnectionTest, TheLatestRequestOfAnItemGivesItsCountOfDataSetsLeftOut) {
  struct Step {
    bool idle;         // the worker holds no item
    uint32_t code;     // the result
    uint32_t missing;  // its count
    uint32_t job;      // the job's count after it
  };
  const Step steps[] = {
      {false, 0x210020, 3, 3},  // left work for another medium
      {false, 0x210020, 3, 3},  // the same three, offered again
      {false, 0x21001F, 1, 1},  // two of them taken at last
      {true, 0, 2, 3},
  };
  for (const Step& step : steps) {
    if (step.idle) {
      // The operation done, the item goes on to the next one.
      WorkItem* item = worker_->item;
      planner_.next_operation[kOpBackupFull] = kOpBackupList;
      ASSERT_TRUE(APBU_HandleWorkerResult(&controller_, worker_).ok());
      EXPECT_EQ(item->operation, kOpBackupList);
      EXPECT_EQ(item->data_sets_missing, 0u);
      EXPECT_EQ(controller_.data_sets_missing, 1u);
      MakeIdle();
    }
    Golden result(85);
    result.Header(3, 31).U32(18, step.missing).U32(22, step.code);
    PeerSend(result.bytes());
    bool got = false, gone = false;
    ASSERT_TRUE(ReceiveOnce(&got, &gone).ok());
    EXPECT_TRUE(got);
    EXPECT_EQ(controller_.data_sets_missing, step.job) << step.code << " " << step.missing;
  }
}

// The catalogue copies a request left off its medium (the two failure codes
// behind the 85 bytes, volume catalogue then set catalogue): a later request
// of the item's operation replaces the earlier one's, and the job's warning
// names the medium the request wrote, the one it labelled when the worker
// held a blank.
TEST_F(WorkerConnectionTest, TheLatestRequestOfAnItemGivesItsCatalogueFailures) {
  struct Step {
    uint32_t failures[2];   // the request's codes
    const char* labelled;   // the blank it labelled, or null
    uint32_t operations[2]; // the job's operations left off after it
    const char* medium;     // named for those left off
  };
  const Step steps[] = {
      {{0x11223344, 0x55667788}, nullptr, {1, 1}, "WTAPE"},
      {{0, 0x55667799}, nullptr, {0, 1}, "WTAPE"},  // the volume catalogue written at last
      {{0x11223355, 0}, "NEWTAPE", {1, 0}, "NEWTAPE"},
  };
  for (const Step& step : steps) {
    Golden result(93);
    result.Header(3, 31).U32(22, 0x210020).U32(85, step.failures[0]).U32(89, step.failures[1]);
    if (step.labelled != nullptr) {
      worker_->medium = MediaIdentity{};  // a blank in the drive
      result.Text(31, "{SIDNA}").Text(39, step.labelled).U8(84, 1);
    }
    PeerSend(result.bytes());
    bool got = false, gone = false;
    ASSERT_TRUE(ReceiveOnce(&got, &gone).ok());
    ASSERT_TRUE(got);
    for (size_t kind = 0; kind < 2; ++kind) {
      const JobController::CatalogueLeftOff& left = controller_.catalogues_left_off[kind];
      EXPECT_EQ(worker_->item->catalogue_failures[kind], step.failures[kind]) << kind;
      EXPECT_EQ(left.operations, step.operations[kind]) << kind;
      if (step.operations[kind] == 0) continue;
      EXPECT_EQ(left.failure, step.failures[kind]) << kind;
      EXPECT_STREQ(left.medium, step.medium) << kind;
    }
  }
  // The job's warning: the volume catalogue not written on the labelled
  // medium, then the worker's code.
  Status job = APBU_WithCataloguesLeftOff(&controller_, Status());
  ASSERT_NE(job.get(), nullptr);
  EXPECT_EQ(job->code, kApbuJobVolumeCatalogueNotWritten);
  ASSERT_EQ(job->argument_count, 2u);
  EXPECT_STREQ(job->arguments[1].text, "NEWTAPE");
  ASSERT_NE(job->next, nullptr);
  EXPECT_EQ(job->next->code, 0x11223355u);
  EXPECT_EQ(job->next->next, nullptr);
}

// A catalogue copy that a target service's result kept off (the base of
// its scan was gone): the job's warning that points to the reason comes
// first, and the reason after it is the target service's, in its code
// space with the copy and the result's text, so that it is said with a
// title and words rather than as a bare number.
TEST_F(WorkerConnectionTest, ATargetServiceResultThatKeptACatalogueOffComesWithItsWords) {
  Golden result(93);
  result.Header(3, 31).U32(22, 0x210020).U32(85, 0).U32(89, platform::kSmsNothingToScan);
  PeerSend(result.bytes());
  bool got = false, gone = false;
  ASSERT_TRUE(ReceiveOnce(&got, &gone).ok());
  ASSERT_TRUE(got);
  Status job = APBU_WithCataloguesLeftOff(&controller_, Status());
  ASSERT_NE(job.get(), nullptr);
  EXPECT_EQ(job->code, kApbuJobSetCatalogueNotWritten);
  const StatusObject* reason = job->next;
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->code, platform::kSmsNothingToScan);
  EXPECT_EQ(reason->code_space, kCodeSpaceSms);
  ASSERT_EQ(reason->argument_count, 2u);
  EXPECT_STREQ(reason->arguments[0].text, "set catalogue copy");
  EXPECT_STREQ(reason->arguments[1].text, "The scan's base data set does not exist.");
  EXPECT_EQ(reason->next, nullptr);
}

TEST_F(WorkerConnectionTest, ShortOrUnknownMessagesAreWrongTypes) {
  struct Case {
    uint32_t type;
    size_t size;
    uint16_t list_length;
  };
  const Case cases[] = {
      {31, 84, 0},  // one byte short of a volume result
      {34, 25, 0},  // one byte short of a maintenance result
      {13, 72, 49}, // L beyond the 48-byte field
      {13, 40, 22}, // L beyond the bytes received
      {99, 85, 0},  // a type no worker sends
  };
  for (const Case& c : cases) {
    Golden g(c.size);
    g.Header(3, c.type);
    if (c.type == 13) g.U16(22, c.list_length);
    PeerSend(g.bytes());
    bool got = false, gone = false;
    Status status = ReceiveOnce(&got, &gone);
    EXPECT_EQ(status.code(), kApbuWrongMessageType) << c.type << "/" << c.size;
    EXPECT_FALSE(got);
    EXPECT_FALSE(gone);
  }
  EXPECT_EQ(worker_->last_result, kNoWorkerResult);
}

TEST_F(WorkerConnectionTest, MonitorAddressesAreKeptAndForwarded) {
  JobMonitorServer* server = KeepingServer();
  Golden g(72);
  g.Header(3, 13).U16(22, 22).Text(24, "TCP:STANDIN").U8(44, 0x12).U8(45, 0x34);
  PeerSend(g.bytes());
  bool got = false, gone = false;
  ASSERT_TRUE(ReceiveOnce(&got, &gone).ok());
  EXPECT_FALSE(got);
  EXPECT_EQ(worker_->monitor_address_length, 22);
  EXPECT_EQ(std::memcmp(worker_->monitor_addresses, "TCP:STANDIN", 11), 0);
  ASSERT_EQ(server->address_list.size(), 1u);
  EXPECT_EQ(server->address_list[0], g.bytes());
}

TEST_F(WorkerConnectionTest, LostWorkerIsGoneWithApbu62AndMonitorsGet213) {
  JobMonitorServer* server = KeepingServer();
  ClosePeer();
  Status status = ReceiveGone();
  EXPECT_TRUE(ChainHas(status, kApbuWorkerLost));
  EXPECT_EQ(worker_->last_result, kApbuResultErrors);
  // The loss is kept for the job's final status.
  EXPECT_TRUE(STATUS_HasCode(controller_.lost_workers, kApbuWorkerLost));
  Golden g(22);
  g.Header(3, 213);
  EXPECT_EQ(server->worker_list[3], g.bytes());
}

// A connection reset in the middle of a message (its length word read by a
// poll, the rest never sent) is a lost worker as much as a closed one.
TEST_F(WorkerConnectionTest, ResetWorkerIsLostLikeAClosedOne) {
  const uint8_t word[2] = {85, 0};
  ASSERT_EQ(send(peer_, word, sizeof word, MSG_NOSIGNAL), 2);
  ASSERT_TRUE(PolledReady());
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(peer_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ClosePeer();
  Status status = ReceiveGone();
  EXPECT_TRUE(ChainHas(status, kApbuWorkerLost)) << std::hex << status.code();
  EXPECT_EQ(worker_->last_result, kApbuResultErrors);
  EXPECT_TRUE(STATUS_HasCode(controller_.lost_workers, kApbuWorkerLost));
}

TEST_F(WorkerConnectionTest, WorkerToldToStopLeavesWithoutFailure) {
  ASSERT_TRUE(APBU_StopWorker(worker_).ok());
  ClosePeer();
  EXPECT_TRUE(ReceiveGone().ok());
  EXPECT_EQ(controller_.lost_workers, nullptr);
}

TEST_F(WorkerConnectionTest, LostIdleWorkerIsReportedButFailsNothing) {
  MakeIdle();
  ClosePeer();
  EXPECT_TRUE(ChainHas(ReceiveGone(), kApbuWorkerLost));
  EXPECT_EQ(controller_.lost_workers, nullptr);
}

TEST_F(WorkerConnectionTest, ResultFromIdleWorkerIsReportedAndTheWorkerLetGo) {
  MakeIdle();
  Golden result(85);
  result.Header(3, 31).U32(22, 0);
  PeerSend(result.bytes());
  ASSERT_TRUE(PolledReady());
  bool received = false;
  ASSERT_TRUE(APBU_ReceiveFromWorkers(&controller_, &received).ok());
  EXPECT_TRUE(WasReported(kApbuUnknownResult));
  EXPECT_TRUE(planner_.done.empty());
  Golden stop(22);
  stop.Header(3, 2);
  EXPECT_EQ(PeerReceive(), stop.bytes());
}

// Random mutations of valid worker messages: the reader takes them or
// refuses them with a status, and never reads beyond what arrived.
TEST_F(WorkerConnectionTest, FuzzedWorkerMessages) {
  std::mt19937 random(1234);
  Golden result(85), maintenance(26), address(72);
  result.Header(3, 31).Text(26, "OK").Text(31, "{SIDNA}").Text(39, "T").U8(84, 1);
  maintenance.Header(3, 34);
  address.Header(3, 13).U16(22, 22).Text(24, "TCP:");
  const std::vector<uint8_t>* seeds[] = {&result.bytes(), &maintenance.bytes(), &address.bytes()};
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> m = *seeds[round % 3];
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int f = 0; f < flips; ++f) m[random() % m.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    if (random() % 4 == 0) m.resize(random() % m.size() + 1);
    PeerSend(m);
    bool got = false, gone = false;
    Status status = ReceiveOnce(&got, &gone);
    ASSERT_FALSE(gone) << "round " << round;
    if (status) {
      EXPECT_TRUE(ChainHas(status, kApbuWrongMessageType) || ChainHas(status, kNetipcVersion))
          << "round " << round;
    }
    EXPECT_LE(worker_->monitor_address_length, 48);
    EXPECT_LT(std::strlen(worker_->item->result_text), kWorkResultTextSize);
  }
}

}  // namespace
}  // namespace orv::test
