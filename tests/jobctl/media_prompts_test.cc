// The mount loop's operator prompts driven through the job monitor server:
// a monitor program on loopback answers the media prompt with the operator's
// keys and the reporter's questions with answer codes, against the virtual
// tape library's changer and the System Control Database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "database/control/device_record.h"
#include "database/messages/message_table.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate_list.h"
#include "jobctl/media_changer_ops.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_prompts.h"
#include "jobctl/media_selector.h"
#include "jobctl/monitor_prompts.h"
#include "service/app_codes.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/reporter.h"
#include "service/transport_manager.h"
#include "tests/changer/changer_fixture.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/helpers/fast_clock.h"
#include "tests/jobctl/media_fixture.h"
#include "tests/jobctl/test_monitor.h"
#include "tests/service/channel_test_support.h"

namespace orv {
namespace {

using Step = test::TestMonitor::Step;

constexpr StatusCode Mum(uint32_t n) { return MakeStatusCode(kModuleMum, n); }

// Keys and answers of the script.
Step Key(char key, uint16_t place = 0) { return {'M', place, static_cast<uint16_t>(key), false}; }
Step Enter(uint16_t place) { return {'M', place, 0, false}; }
Step Answer(uint16_t code) { return {'Q', code, 0, false}; }
Step AbortAt(char kind) { return {kind, 0, 0, true}; }
constexpr uint16_t kLookAgain = 5;  // "Look at the drives again": neither settles nor stops

class MediaPrompts : public test::ChangerTestOn<test::MediaDbTest> {
 protected:
  void SetUp() override {
    ChangerTestOn::SetUp();
    setenv("ORV_PROTOCOLS", "TCP/IP", 1);
    messages_ = RSC_NewTable(test::SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(messages_);
    ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver_).ok());
    MUM_SetChangerDriver(&driver_);
    CreateLibrary(test::TwoDriveLibrary());
    AddArchive("LIB", 0);
    DbTable* devices = DB_NewDeviceTable(db_, kDeviceKey);
    for (const char* location : {"DA", "DB"}) {
      DbDeviceRecord r{};
      r.id = location[1] == 'A' ? 4 : 5;
      std::snprintf(r.logical_name, sizeof r.logical_name, "DRIVE_%s", location);
      std::memcpy(r.location, location, 2);
      r.is_sequential = 1;
      r.has_loader = 1;
      r.drive_mapping = kDeviceNoDriveLetter;
      r.archive_priority = r.backup_priority = r.restore_priority = 1;
      r.cleaning_slot = kDeviceNoCleaningSlot;
      DB_ResetTableRecord(devices);
      DB_PutDevice(devices, r);
      ASSERT_TRUE(DB_WriteTableRecord(devices).ok());
    }
    DB_DeleteTable(devices);

    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 1).ok());
    server_ = MON_NewServer(listener_, nullptr);
    ASSERT_TRUE(MON_StartServer(server_).ok());
    display_ = SPUI_NewDisplay();
    display_->no_operator = 0;  // attended
    reporter_.display_flag = 1;
    reporter_.prompt_flag = 1;
    MON_InstallReporterHooks(&reporter_);
    STATUS_SetReporter(&reporter_);
    session_ = MD_NewSession();
    selector_ = MUM_NewMediaSelector(session_, display_, nullptr, true);
    MON_AttachPromptCallbacks(selector_);
  }
  void TearDown() override {
    monitor_.Stop();
    MUM_DeleteMediaManager(selector_);
    SPUI_DeleteDisplay(display_);
    MON_DeleteServer(server_);
    NETIPC_Delete(listener_);
    STATUS_SetReporter(nullptr);
    CloseSession();
    MUM_SetChangerDriver(nullptr);
    ALD_UnbindDriver(&driver_);
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(messages_);
    unsetenv("ORV_PROTOCOLS");
    ChangerTestOn::TearDown();
  }

  void Connect(std::vector<Step> script) {
    monitor_.Start(NETIPC_AddressListText(listener_), std::move(script));
    ASSERT_TRUE(monitor_.connected());
    ASSERT_TRUE(test::WaitFor([&] { return MON_MonitorCount(server_) == 1; }));
  }
  void Known(const char* name, uint16_t id) {
    DbMediaRecord m = Medium(id, name);
    m.free_space = 32e6;
    m.total_space = 64e6;
    ASSERT_TRUE(AddMedium(m).ok());
  }
  void Labelled(int32_t element, const std::string& name) {
    Insert(element, platform::kVtlFormatted, "{SIDNA}" + name, "");
    StoreLabel(element, 1, "{SIDNA}" + name, platform::kVtlLabelStored);
  }
  std::vector<char> Kinds() {
    std::vector<char> kinds;
    for (const auto& s : monitor_.seen()) kinds.push_back(s.kind);
    return kinds;
  }
  // The place of the entry whose text ends with `name` in the last prompt.
  bool EntryShown(const std::string& name) {
    auto seen = monitor_.seen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->kind != 'M') continue;
      for (const std::string& e : it->entries) {
        if (e.size() >= name.size() && e.compare(e.size() - name.size(), name.size(), name) == 0) {
          return true;
        }
      }
      return false;
    }
    return false;
  }

  test::ScopedFastClock clock_;
  MessageTable* messages_ = nullptr;
  AldDriverTable driver_;
  TransportManager* listener_ = nullptr;
  JobMonitorServer* server_ = nullptr;
  JobStatusDisplay* display_ = nullptr;
  StatusReporter reporter_{};
  MediaManager* selector_ = nullptr;
  test::TestMonitor monitor_;
};

// Only media that are not present: the prompt comes after the question
// whether any medium can be had; S looks at the drives again and asks again,
// Esc stops the job.
TEST_F(MediaPrompts, SRefreshesAndAsksAgainAndEscGivesAp6) {
  Known("MONDAY", 1);
  Connect({Answer(kLookAgain), Key('S'), Answer(kLookAgain), Key(27)});
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_EQ(status.code(), kApOperatorStopped);
  EXPECT_EQ(Kinds(), (std::vector<char>{'Q', 'M', 'Q', 'M'}));
  EXPECT_EQ(monitor_.seen()[0].argument, Mum(83));
  EXPECT_TRUE(EntryShown("MONDAY"));
  EXPECT_EQ(monitor_.unexpected(), 0);
  EXPECT_EQ(selector_->chosen, nullptr);
  EXPECT_EQ(server_->prompt_pending, 0u);
}

TEST_F(MediaPrompts, AnAbortDuringThePromptGivesAp15) {
  Known("MONDAY", 1);
  Connect({Answer(kLookAgain), AbortAt('M')});
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_EQ(status.code(), kApJobCancelled);
  EXPECT_EQ(server_->prompt_pending, 0u);
}

}  // namespace
}  // namespace orv
