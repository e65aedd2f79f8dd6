// The installation link against a stand-in of the installation's job-queue
// service: the queue held while a document is open, the messages on the
// wire, and the wait for the acknowledgement of a save.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/installation_link.h"
#include "service/netipc_codes.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/installation_service.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;
using Answer = test::InstallationServiceStandIn::Answer;

// A header-only message as laid down for the link's messages: u16 version 1,
// 12 zero bytes of operation identifier, u32 type at 14, 4 zero bytes.
Bytes HeaderOnly(uint8_t type_low, uint8_t type_high) {
  // The parts add up to 22 bytes: 2 + 12 + 4 + 4. The zero fill supplies the high byte of the
  // version and the upper half of the type, so the two parameters can express types up to 65535.
  Bytes m(22, 0);
  m[0] = 0x01;
  m[14] = type_low;
  m[15] = type_high;
  return m;
}

// Counts the processor time of the calling thread and not the time on the wall, so a thread
// blocked in a wait hardly moves it. Work done by other threads is left out. Two readings are
// comparable only when taken on the same thread.
uint64_t ThreadCpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Each test starts with an installation "inst" whose queue state reads 3. An open document that
// holds the queue brings it to 1, so the hold is the bit of value 2 being clear: 3 without that
// bit is 1.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    number_ = world_.MakeInstallation("inst");
    // The installation number 0 means it could not be made. The fatal assertion in SetUp keeps the
    // test body from running with it.
    ASSERT_NE(number_, 0u);
  }
  // A failed status is recorded without ending the test, and the document is returned as it came.
  std::unique_ptr<CConfigDocument> Open() {
    Status status;
    auto document = world_.OpenDocument(number_, &status);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return document;
  }

  test::AdminWorld world_;
  uint32_t number_ = 0;
};

TEST(LinkMessageTest, HeaderBytes) {
  uint8_t message[kLinkMessageSize];
  // The buffer is filled with a non-zero byte first, so the comparison also shows that the writer
  // lays down the zero bytes itself and does not rely on a cleared buffer.
  std::memset(message, 0xEE, sizeof(message));
  LINK_WriteHeader(message, 20);
  EXPECT_EQ(Bytes(message, message + sizeof(message)), HeaderOnly(20, 0));
  // This writes over the first header without a refill, so byte 14 must change from 20 to 0xE7 and
  // byte 15 from 0 to 3: 999 is 0x03E7, low byte first.
  LINK_WriteHeader(message, 999);
  EXPECT_EQ(Bytes(message, message + sizeof(message)), HeaderOnly(0xE7, 0x03));
}

TEST_F(LinkTest, SaveNotifiesTheServerAndCloseSendsTheCloseRequest) {
  test::InstallationServiceStandIn service(test::kAdminServer);
  {
    auto document = Open();
    ASSERT_TRUE(document->GetLink()->IsConnected());
    // The save itself sends the first message. The queue is still held after it, and only Close
    // brings the state back to 3.
    Status saved = document->SaveConfiguration();
    EXPECT_TRUE(saved.ok()) << std::hex << saved.code();
    EXPECT_EQ(world_.QueueState("inst"), 1);
    ASSERT_TRUE(document->GetLink()->Close().ok());
    EXPECT_EQ(world_.QueueState("inst"), 3);
  }
  // The close message is the last one expected, so the list is read once type 999 has turned up.
  // Reading it earlier could miss a message still under way.
  ASSERT_TRUE(service.WaitFor(999, 5000));
  const std::vector<Bytes> messages = service.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], HeaderOnly(20, 0));     // ConfigurationChangedMessage
  EXPECT_EQ(messages[1], HeaderOnly(0xE7, 0x03));  // CloseMessage, 999
}

TEST_F(LinkTest, ReplyOfAnotherTypeIsSkipped) {
  test::InstallationServiceStandIn service(test::kAdminServer, {}, Answer::kOtherFirst);
  auto document = Open();
  ASSERT_TRUE(document->GetLink()->IsConnected());
  Status status = document->GetLink()->NotifySaved();
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  (void)document->GetLink()->Close();
}

TEST_F(LinkTest, RandomMessagesBeforeTheReplyAreSkipped) {
  // Short, long and malformed messages of other types: only the type of a
  // whole header is read, within the 45-byte buffer.
  test::InstallationServiceStandIn service(test::kAdminServer, {}, Answer::kNoiseFirst, 300);
  auto document = Open();
  ASSERT_TRUE(document->GetLink()->IsConnected());
  // Several rounds on one connection show that what is left over from one exchange does not spoil
  // the next.
  for (int round = 0; round < 3; ++round) {
    Status status = document->GetLink()->NotifySaved();
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
  }
  (void)document->GetLink()->Close();
}

TEST_F(LinkTest, WaitForALateReplyBlocksWithoutSpinning) {
  test::InstallationServiceStandIn service(test::kAdminServer, {}, Answer::kLate, 600);
  auto document = Open();
  ASSERT_TRUE(document->GetLink()->IsConnected());
  const uint64_t before = ThreadCpuMillis();
  Status status = document->GetLink()->NotifySaved();
  const uint64_t used = ThreadCpuMillis() - before;
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_LT(used, 150u);  // a polling loop would burn the whole 600 ms
  (void)document->GetLink()->Close();
}

TEST_F(LinkTest, SilentServerGivesNoReplyAfterThirtySeconds) {
  test::InstallationServiceStandIn service(test::kAdminServer, {}, Answer::kNever);
  auto document = Open();
  ASSERT_TRUE(document->GetLink()->IsConnected());
  test::FakeClock clock;
  Status status;
  {
    // The fake clock covers just the notification. The document is opened before it is put in
    // place, and the check for the message's arrival runs after it is taken away.
    test::ScopedClock scoped(&clock);
    status = document->GetLink()->NotifySaved();
  }
  EXPECT_EQ(status.code(), kNetipcNoReply);
  // The message did go out. It is the reply that is missing, which tells this result apart from a
  // failed send.
  EXPECT_TRUE(service.WaitFor(20, 5000));
  // One blocking wait for the whole time left; no sleeps, no spinning.
  ASSERT_FALSE(clock.waits.empty());
  EXPECT_LE(clock.waits.size(), 2u);
  EXPECT_EQ(clock.waits[0], kLinkReplyWaitMs);
  EXPECT_TRUE(clock.sleeps.empty());
  (void)document->GetLink()->Close();
}

TEST_F(LinkTest, QueueHeldWithTheServerProgramStopped) {
  // No stand-in: the server program does not answer.
  auto document = Open();
  // Connection and hold are separate: the state changes to 1 and back to 3 with no service to talk
  // to.
  EXPECT_FALSE(document->GetLink()->IsConnected());
  EXPECT_TRUE(document->GetLink()->IsQueueHeld());
  EXPECT_EQ(world_.QueueState("inst"), 1);
  EXPECT_TRUE(document->GetLink()->NotifySaved().ok());  // nothing to tell
  ASSERT_TRUE(document->GetLink()->Close().ok());
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(LinkTest, DocumentEndingWithoutCloseGivesTheQueueBack) {
  {
    auto document = Open();
    EXPECT_EQ(world_.QueueState("inst"), 1);
  }
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(LinkTest, BitAlreadyClearStaysClearAtClose) {
  // 0x11 already lacks the bit of value 2. A release that set the bit regardless would leave 0x13,
  // so the link must remember whether it was the one that cleared it.
  world_.SetQueueState("inst", 0x11);
  auto document = Open();
  EXPECT_EQ(world_.QueueState("inst"), 0x11);
  ASSERT_TRUE(document->GetLink()->Close().ok());
  EXPECT_EQ(world_.QueueState("inst"), 0x11);
}

TEST_F(LinkTest, RunningJobRefusesWithTheServerAnswering) {
  test::InstallationServiceStandIn service(test::kAdminServer);
  world_.AddJob("inst", true);
  Status status;
  auto document = world_.OpenDocument(number_, &status);
  EXPECT_EQ(status.code(), kApJobRunning);
  // A refused opening must not leave the queue held: the state is 3 as before, not 1.
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(LinkTest, NoJobQueueDatabaseOpensWithoutAHold) {
  test::AdminInstallationOptions options;
  // With no job queue there is nothing to hold, yet opening and closing must both succeed.
  options.job_queue = false;
  const uint32_t number = world_.MakeInstallation("bare", options);
  ASSERT_NE(number, 0u);
  Status status;
  auto document = world_.OpenDocument(number, &status);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_FALSE(document->GetLink()->IsQueueHeld());
  EXPECT_TRUE(document->GetLink()->Close().ok());
}

}  // namespace
}  // namespace orv
