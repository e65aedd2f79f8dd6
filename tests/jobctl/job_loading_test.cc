// Loading a job from its run request: the refusals of validation and the
// resources a loaded job holds.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "database/control/device_record.h"
#include "database/core/db_status.h"
#include "jobctl/job_loading.h"
#include "jobctl/media_manager.h"
#include "service/command_file.h"
#include "service/job_status_display.h"
#include "tests/jobctl/job_fixture.h"

namespace orv {
namespace {

using test::Codes;

class JobLoadingTest : public test::JobTest {
 protected:
  // Writes the lines to a new command file, points the request at it and loads. The job stays
  // loaded in c_ until the test or TearDown releases it.
  Status Load(const std::vector<std::string>& lines, bool unattended = false) {
    Request(CommandFile(lines), unattended);
    return APBU_LoadJob(&c_);
  }
  // Opens and closes its own update, so it is called outside Begin and End, whereas AddVolume and
  // the fixture's other writers need one already open.
  void AddDevice(const char* name) {
    DbDeviceRecord device{};
    DB_SetFieldText(device.logical_name, name);
    device.backup_priority = 1;
    Begin();
    Write(DB_NewDeviceTable(Db(), kDeviceKey), [&](DbTable* t) { DB_PutDevice(t, device); });
    End();
  }
};

// Each row is a whole command file and the status codes its load must give. All rows share one
// controller, so every row also checks that the refusal before it left nothing that disturbs the
// next load.
TEST_F(JobLoadingTest, RefusedJobs) {
  const std::string target = "[TSA]SRV/VOL1";
  const std::string other = "[TSA]SRV/VOL2";
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // empty: the request names a missing file
    std::vector<StatusCode> codes;
  };
  const Case cases[] = {
      {"an unreadable command file", {}, {kCmdOpenFailed}},
      {"a rotation job with a target", {"/OP=CC", target}, {kApbuRotationWithTargets}},
      {"an exclusion list outside a list operation",
       {"/OP=BF", target, "/SNdos", "/F-\\TMP"}, {kApbuExclusionNotAllowed}},
      {"an inclusion list outside a list operation",
       {"/OP=BF", target, "/SNdos", "/F+\\DATA"}, {kApbuInclusionNotAllowed}},
      {"both lists outside a list operation",
       {"/OP=BI", target, "/SNdos", "/F+\\DATA", "/F-\\TMP"},
       {kApbuExclusionNotAllowed, kApbuInclusionNotAllowed}},
      {"a list operation without inclusions", {"/OP=AL", target}, {kApbuListWithoutInclusions}},
      {"a backup without a target", {"/OP=BF"}, {kApbuNoTarget}},
      {"a list operation with two targets",
       {"/OP=AL", target, other, "/SNdos", "/F+\\DATA"}, {kApbuListNeedsOneTarget}},
      {"a list operation without a target", {"/OP=BL", "/SNdos", "/F+\\DATA"}, {kApbuNoTarget}},
      {"the invalid job", {"/OP=H", target}, {kApInvalidJob}},
      {"a device without record", {"/OP=BF", target, "/UNODRIVE"}, {kApbuUnknownDevice}},
      {"a named set without a label", {"/OP=BF", target, "/MN=AT"}, {kApbuNoMediaLabel}},
      // No operation of this system restores: such a job is refused, never
      // run with nothing to do. The first and last restore words, and RF.
      {"a restore job (RC)", {"/OP=RC", target}, {kApbuRestoreNotDone}},
      {"a restore job (RF)", {"/OP=RF", target}, {kApbuRestoreNotDone}},
      {"a restore job (RL)", {"/OP=RL", target}, {kApbuRestoreNotDone}},
      // Without /OP= the job names no operation: refused, naming its file.
      {"a command file without an operation", {target}, {kApbuNoOperation}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lines.empty()) {
      // This file is never written, so opening it fails.
      Request(scratch_.File("missing.cmd"));
    } else {
      Request(CommandFile(c.lines));
    }
    Status status = APBU_LoadJob(&c_);
    std::vector<StatusCode> codes = Codes(status);
    // A row with one code fixes only the outermost status. A row with two codes, such as both
    // lists on a /OP=BI job, must match the whole chain in order.
    if (c.codes.size() == 1 && !codes.empty()) codes.resize(1);  // its causes may follow
    EXPECT_EQ(codes, c.codes);
    // The message must name the command file. Its name comes from CommandFile, for example
    // job14.cmd, so only the fixed parts are looked for.
    if (codes == c.codes && c.codes == std::vector<StatusCode>{kApbuNoOperation}) {
      ASSERT_EQ(status->argument_count, 1u);
      EXPECT_NE(std::string(status->arguments[0].text).find("job"), std::string::npos);
      EXPECT_NE(std::string(status->arguments[0].text).find(".cmd"), std::string::npos);
    }
    // The argument is the device name without its switch: /UNODRIVE is reported as NODRIVE. The
    // chain must end there, although the cause was a failed database search.
    if (c.codes == std::vector<StatusCode>{kApbuUnknownDevice}) {
      ASSERT_EQ(status->argument_count, 1u);
      EXPECT_STREQ(status->arguments[0].text, "NODRIVE");
      EXPECT_EQ(status->next, nullptr);  // DB-1 is not chained
    }
    // A refused load is released too, because it may have stopped after taking some of its
    // resources.
    APBU_ReleaseJob(&c_);
  }
}

// Both ends belong to the range: 0x1201 and 0x120C are restore codes, while their neighbours
// 0x1200 and 0x120D are not. 0x1106 is a backup code from outside the block.
TEST(RestoreOperations, TheRangeOfTheRestoreCodes) {
  EXPECT_FALSE(APBU_IsRestoreOperation(0x1200));
  EXPECT_TRUE(APBU_IsRestoreOperation(0x1201));
  EXPECT_TRUE(APBU_IsRestoreOperation(0x1202));
  EXPECT_TRUE(APBU_IsRestoreOperation(0x120B));
  EXPECT_TRUE(APBU_IsRestoreOperation(0x120C));
  EXPECT_FALSE(APBU_IsRestoreOperation(0x120D));
  EXPECT_FALSE(APBU_IsRestoreOperation(0x1106));
}

TEST_F(JobLoadingTest, AnAttendedBackupJobHoldsItsResources) {
  // The device record must exist before the load, or /UDRIVE1 would be refused as an unknown
  // device.
  AddDevice("DRIVE1");
  Begin();
  AddVolume(1, "VOL1");
  End();
  Status loaded = Load({"/OP=BF", "[TSA]SRV/VOL1", "/UDRIVE1", "/L{named}MONDAY:1", "/#SO", "/W"});
  ASSERT_TRUE(loaded.ok()) << ::testing::PrintToString(Codes(loaded));
  ASSERT_NE(c_.job_header, nullptr);
  EXPECT_EQ(c_.job_header->operation, 0x1106);
  // The operation is held twice, in the job header and in the controller. The release clears the
  // controller's copy.
  EXPECT_EQ(c_.operation, 0x1106);
  EXPECT_EQ(c_.job_header->unattended, 0);
  EXPECT_EQ(c_.job_header->max_processes, 1);     // DBSYSTEM's default
  EXPECT_EQ(c_.job_options->rotation_job, 0);
  // No /K is given, yet the flag is 1 for this backup job. The rotation job in the next test, also
  // without /K, has 0.
  EXPECT_EQ(c_.job_options->flag_k, 1);
  EXPECT_EQ(c_.test_mode, 1u);
  // An attended job may show messages and ask questions, so both flags are on. The fixture had
  // turned the display off.
  EXPECT_EQ(c_.reporter->display_flag, 1);
  EXPECT_EQ(c_.reporter->prompt_flag, 1);
  ASSERT_NE(c_.targets, nullptr);
  EXPECT_EQ(c_.targets->count, 1u);
  EXPECT_NE(c_.target_path, nullptr);
  ASSERT_NE(c_.rotation, nullptr);
  ASSERT_NE(c_.media_manager, nullptr);
  MediaManager* manager = c_.media_manager;
  EXPECT_EQ(manager->trace_device_commands, 1u);  // /W
  EXPECT_EQ(manager->overwrite, 0u);              // the /MM form
  ASSERT_NE(manager->device, nullptr);
  EXPECT_STREQ(DB_GetDevice(manager->device).logical_name, "DRIVE1");
  ASSERT_NE(manager->job_medium, nullptr);
  const DbMediaRecord label = DB_GetMedia(manager->job_medium);
  EXPECT_STREQ(label.prefix, "{SIDNA}");
  // The length is bounded by the field size, since a label that fills its field need not end in a
  // zero byte. The text keeps ":1", while "{named}" is not part of it.
  EXPECT_EQ(std::string(label.label, strnlen(label.label, sizeof label.label)), "MONDAY:1");

  // The release leaves nothing of the job behind.
  APBU_ReleaseJob(&c_);
  // The job header and options are not checked here: TearDown deletes them separately after its
  // own call of APBU_ReleaseJob. That call finds these fields already cleared, so releasing twice
  // has to work.
  EXPECT_EQ(c_.targets, nullptr);
  EXPECT_EQ(c_.target_path, nullptr);
  EXPECT_EQ(c_.rotation, nullptr);
  EXPECT_EQ(c_.media_manager, nullptr);
  EXPECT_EQ(c_.operation, 0);
  EXPECT_EQ(c_.test_mode, 0u);
}

TEST_F(JobLoadingTest, AnUnattendedRotationJobAsksNothing) {
  JobStatusDisplay* display = SPUI_NewDisplay();
  c_.status_display = display;
  // Set to 0 beforehand, so the 1 expected below can only come from the load.
  display->no_operator = 0;
  Status status = Load({"/OP=CC"}, true);
  // The display is detached, read and deleted before the first ASSERT. A failed assertion would
  // otherwise return early, leak the display and leave c_ pointing at it during TearDown.
  c_.status_display = nullptr;
  const uint32_t no_operator = display->no_operator;
  SPUI_DeleteDisplay(display);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(c_.job_header->unattended, 1);
  EXPECT_EQ(c_.reporter->display_flag, 0);
  EXPECT_EQ(c_.reporter->prompt_flag, 0);
  EXPECT_EQ(no_operator, 1u);
  EXPECT_EQ(c_.job_options->rotation_job, 1);
  EXPECT_EQ(c_.job_options->flag_k, 0);  // no /K: a rotation job keeps nothing
  // A rotation job names no targets, so no list is made. Naming one is refused with
  // kApbuRotationWithTargets.
  EXPECT_EQ(c_.targets, nullptr);
  EXPECT_EQ(c_.test_mode, 0u);
}

// A migration job plans its volume for a class-3 worker, which takes no drive.
TEST_F(JobLoadingTest, AMigrationJobPlansForTheMigrationQueue) {
  // The planner is asked for a first volume below, so the target service needs a record for VOL1.
  Begin();
  AddVolume(1, "VOL1");
  End();
  ASSERT_TRUE(Load({"/OP=MA", "[TSA]SRV/VOL1"}).ok());
  // The planner works from the operation and target list that the load left in c_, so it can only
  // be made after a successful load and before the release.
  VolumePlanner* planner = APBU_NewVolumePlannerA(c_.operation, c_.targets);
  PlannedVolume planned{};
  ASSERT_TRUE(planner->ops->first(planner, &planned).ok());
  EXPECT_EQ(planned.operation, 0x1104);
  // The queue is derived from the planned operation, not from the job's, since that is the value a
  // volume carries to its worker.
  EXPECT_EQ(APBU_QueueOfOperation(planned.operation), kQueueMigration);
  APBU_DeletePlanner(planner);
}

// A request whose path fills the whole field is cut, never read past.
TEST_F(JobLoadingTest, APathFillingTheRequestFieldIsBounded) {
  // Overwrites the whole buffer, header included, so no zero byte ends the path anywhere. Only the
  // failure is checked, not its code.
  request_.fill('A');
  Status status = APBU_LoadJob(&c_);
  EXPECT_FALSE(status.ok());
}

// Run requests come from another process: mutated requests are loaded or
// refused, never read past their field.
TEST_F(JobLoadingTest, MutatedRunRequests) {
  Begin();
  AddVolume(1, "VOL1");
  End();
  Request(CommandFile({"/OP=BF", "[TSA]SRV/VOL1"}));
  // The unchanged request is kept as the starting point of each round.
  const std::array<uint8_t, kRunRequestBufferSize> good = request_;
  // A fixed seed makes every run try the same 300 requests, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    // Starting again from the good request keeps the changes from piling up. Each round differs
    // from it in at most eight bytes.
    request_ = good;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i) {
      const size_t header = sizeof(JobMessageHeader);
      // Picks a position from the end of the message header to the end of the buffer, so the
      // header is never changed. Changes may fall on bytes that do not matter, which is why some
      // rounds still load.
      const size_t at = header + random() % (request_.size() - header);
      request_[at] = static_cast<uint8_t>(random());
    }
    Status status = APBU_LoadJob(&c_);
    // Either result is accepted. The only command file this test writes holds /OP=BF, so a request
    // that loads must give 0x1106.
    if (status.ok()) {
      EXPECT_EQ(c_.job_header->operation, 0x1106);
    }
    // Released after success and refusal alike, so 300 rounds do not gather resources.
    APBU_ReleaseJob(&c_);
  }
}

}  // namespace
}  // namespace orv
