// The mount loop's operator prompts driven through the job monitor server:
// a monitor program on loopback answers the media prompt with the operator's
// keys and the reporter's questions with answer codes, against the virtual
// tape library's changer and the System Control Database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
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
Step Key(char key, const char* on = "") {
  return {'M', 0, static_cast<uint16_t>(key), false, on};
}
Step Enter(const char* on) { return {'M', 0, 0, false, on}; }
Step Answer(uint16_t code) { return {'Q', code, 0, false, ""}; }
Step AbortAt(char kind) { return {kind, 0, 0, true, ""}; }
constexpr char kEsc = 27;

bool IsSlot(const std::string& location) {
  return !location.empty() && location.find_first_not_of("0123456789") == std::string::npos;
}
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
    CreateLibrary(test::TwoDriveLibrary(20, library_flags_));
    AddArchive("LIB", 0);
    // No device records: the first preparation writes DEFAULT_0_4 and DEFAULT_0_5.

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
  // Where the n-th media prompt showed the medium `name` ("" when not listed).
  std::string ShownAt(size_t prompt, const std::string& name) {
    size_t n = 0;
    for (const auto& seen : monitor_.seen()) {
      if (seen.kind != 'M' || n++ != prompt) continue;
      for (const std::string& e : seen.entries) {
        const size_t bar = e.find(name + "|");
        if (bar != std::string::npos) return e.substr(bar + name.size() + 1);
      }
    }
    return "";
  }
  std::vector<StatusCode> QuestionSets() {
    std::vector<StatusCode> sets;
    for (const auto& s : monitor_.seen()) {
      if (s.kind == 'Q') sets.push_back(s.argument);
    }
    return sets;
  }
  // A known medium with less than 1 MB free (a remark) in `element`.
  void NearlyFull(int32_t element, const char* name, uint16_t id) {
    DbMediaRecord m = Medium(id, name);
    m.free_space = 1000;
    m.total_space = 64e6;
    ASSERT_TRUE(AddMedium(m).ok());
    Labelled(element, name);
  }

  uint32_t library_flags_ = 0;  // changer flags of the library SetUp makes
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
  Connect({Answer(kLookAgain), Key('S'), Answer(kLookAgain), Key(kEsc)});
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_EQ(status.code(), kApOperatorStopped);
  EXPECT_EQ(Kinds(), (std::vector<char>{'Q', 'M', 'Q', 'M'}));
  EXPECT_EQ(monitor_.seen()[0].argument, Mum(83));
  EXPECT_EQ(ShownAt(1, "MONDAY"), "");  // listed, located nowhere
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

// L loads the medium from its slot; the next prompt shows it in the drive,
// and Enter on it asks about its remark, whose answer 4 uses it.
TEST_F(MediaPrompts, LLoadsAndEnterUsesTheMediumAfterItsQuestion) {
  NearlyFull(20, "MONDAY", 1);
  Connect({Answer(kLookAgain), Key('L', "MONDAY"), Answer(kLookAgain), Enter("MONDAY"),
           Answer(4)});
  Status status = MUM_PrepareFor(selector_, 4358);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(monitor_.unexpected(), 0);
  EXPECT_EQ(Kinds(), (std::vector<char>{'Q', 'M', 'Q', 'M', 'Q'}));
  EXPECT_EQ(QuestionSets(), (std::vector<StatusCode>{Mum(83), Mum(83), Mum(22)}));
  EXPECT_EQ(ShownAt(0, "MONDAY"), "5");  // slot 5 (MUM-70 names the place)
  EXPECT_EQ(ShownAt(1, "MONDAY").rfind("DEFAULT_0_", 0), 0u) << ShownAt(1, "MONDAY");
  EXPECT_EQ(MediumAt(20), 0u);
  ASSERT_NE(selector_->chosen, nullptr);
  EXPECT_STREQ(selector_->chosen->identity.name, "MONDAY");
  EXPECT_NE(selector_->chosen->drive, nullptr);
  EXPECT_EQ(selector_->accepted_flags, 0u);  // cleared by the preparation's success
}

// U sends the loaded medium back to a slot; E exports it to the mail slot
// and I takes it in again.
TEST_F(MediaPrompts, UnloadExportAndImportKeys) {
  NearlyFull(20, "MONDAY", 1);
  Labelled(21, "TUESDAY");  // a medium the job does not know: I acts on its changer
  Connect({Answer(kLookAgain), Key('L', "MONDAY"), Answer(kLookAgain), Key('U', "MONDAY"),
           Answer(kLookAgain), Key('E', "MONDAY"), Answer(kLookAgain), Key('I', "TUESDAY"),
           Answer(kLookAgain), Key(kEsc)});
  EXPECT_EQ(MUM_PrepareFor(selector_, 4358).code(), kApOperatorStopped);
  EXPECT_EQ(monitor_.unexpected(), 0);
  EXPECT_EQ(ShownAt(1, "MONDAY").rfind("DEFAULT_0_", 0), 0u) << ShownAt(1, "MONDAY");
  EXPECT_TRUE(IsSlot(ShownAt(2, "MONDAY"))) << ShownAt(2, "MONDAY");
  EXPECT_EQ(ShownAt(3, "MONDAY"), "");  // in the mail slot, out of the changer's list
  EXPECT_TRUE(IsSlot(ShownAt(4, "MONDAY"))) << ShownAt(4, "MONDAY");
  EXPECT_EQ(MediumAt(0), 0u);
}

// C makes the changer forget its labels; the loop then asks whether to read
// the media again, and the answer 17 lets the changer learn them.
TEST_F(MediaPrompts, CForgetsTheLabelsAndLearningReadsThemAgain) {
  NearlyFull(20, "MONDAY", 1);
  Connect({Answer(kLookAgain), Key('C', "MONDAY"), Answer(kAnswerLearn), Answer(kLookAgain),
           Key(kEsc)});
  EXPECT_EQ(MUM_PrepareFor(selector_, 4358).code(), kApOperatorStopped);
  EXPECT_EQ(monitor_.unexpected(), 0);
  EXPECT_EQ(QuestionSets(), (std::vector<StatusCode>{Mum(83), Mum(81), Mum(83)}));
  EXPECT_EQ(ShownAt(1, "MONDAY").empty(), false);  // known again after learning
  EXPECT_EQ(display_->state_code, 0u);              // restored after learning
}

// The changer's label names the wanted medium, but the tape holds another:
// MUM-32 is asked with answer set MUM-104, and "no medium" ends the loop.
TEST_F(MediaPrompts, AWrongMediumIsAskedAboutWithAnswerSetMum104) {
  Known("MONDAY", 1);
  Insert(20, platform::kVtlFormatted, "{SIDNA}FRIDAY", "");
  StoreLabel(20, 1, "{SIDNA}MONDAY", platform::kVtlLabelStored);
  Connect({Answer(3)});
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium)) << std::hex << status.code();
  EXPECT_EQ(QuestionSets(), (std::vector<StatusCode>{Mum(104)}));
  EXPECT_EQ(monitor_.unexpected(), 0);
}

// Unattended, the same loop takes the default answers and gives up.
TEST_F(MediaPrompts, UnattendedTheDefaultAnswersEndWithMum84) {
  display_->no_operator = 1;
  reporter_.display_flag = 0;  // the reporter takes the default answers
  Known("MONDAY", 1);
  Connect({});
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium)) << std::hex << status.code();
  EXPECT_EQ(server_->prompt_pending, 0u);
}

// A cancel while the changer learns: with an operator it stops that
// changer after the medium in hand; without one it ends the learning with
// the cancel.
TEST_F(MediaPrompts, ACancelDuringLearning) {
  Insert(20, platform::kVtlFormatted, "{SIDNA}MONDAY", "");  // labels not known
  Insert(21, platform::kVtlFormatted, "{SIDNA}TUESDAY", "");
  Connect({});
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  uint32_t state = 0;
  monitor_.SendAbort();
  ASSERT_TRUE(test::WaitFor([&] { return server_->input_seen.load() != 0; }));  // read
  EXPECT_TRUE(MUM_LearnChangers(selector_, &state).ok());
  EXPECT_EQ(state, kStateDrivesChanged);
  // The abort holds for the rest of the job; what follows stands for the
  // next job.
  EXPECT_EQ(SPUI_CheckCancel(display_).code(), kApJobCancelled);
  MON_ClearJobAbort(server_);
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  EXPECT_EQ(selector_->label_unknown, 1u);  // the second medium was not loaded

  display_->no_operator = 1;
  monitor_.SendAbort();
  ASSERT_TRUE(test::WaitFor([&] { return server_->input_seen.load() != 0; }));
  EXPECT_EQ(MUM_LearnChangers(selector_, &state).code(), kApJobCancelled);
  EXPECT_EQ(state, kStateDrivesChanged);
  MON_ClearJobAbort(server_);

  EXPECT_TRUE(MUM_LearnChangers(selector_, &state).ok());  // no cancel: all are learned
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  EXPECT_EQ(selector_->label_unknown, 0u);
}

std::vector<std::string> Names(MediaManager* manager) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    EXPECT_TRUE(CL_Get(manager->candidates, i, &c).ok());
    names.push_back(std::string(c.identity.tag) + c.identity.name + (MUM_InChanger(c) ? "@" : ""));
  }
  return names;
}

// For a restore, a copy ("{SIDDP}") of a known medium becomes its own
// candidate at the known medium's place; for a backup it is a stranger.
TEST_F(MediaPrompts, ACopyOfAKnownMediumServesARestore) {
  Known("MONDAY", 1);
  Insert(20, platform::kVtlFormatted, "{SIDDP}MONDAY", "");
  StoreLabel(20, 1, "{SIDDP}monday", platform::kVtlLabelStored);
  selector_->operation_override = 0x1201;
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_TRUE(selector_->ops->build_candidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  EXPECT_EQ(Names(selector_), (std::vector<std::string>{"{SIDDP}MONDAY@", "{SIDNA}MONDAY",
                                                        "{SIDBL}"}));
  CL_Clear(selector_->candidates);
  selector_->operation_override = 4358;
  ASSERT_TRUE(selector_->ops->build_candidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  const std::vector<std::string> names = Names(selector_);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "{SIDDP}monday@");  // not a candidate: ranked last
}

// A known medium side up in a ready drive is used where it is: it gets no
// load drive, while one in a slot does. After the refresh the list keeps no
// order until a qualified candidate is added again.
TEST_F(MediaPrompts, AMediumSideUpInAReadyDriveNeedsNoLoad) {
  Known("MONDAY", 1);
  Known("TUESDAY", 2);
  Insert(1, platform::kVtlFormatted, "{SIDNA}MONDAY", "");
  StoreLabel(1, 1, "{SIDNA}MONDAY", platform::kVtlLabelStored);
  Labelled(20, "TUESDAY");
  selector_->operation_override = 4358;
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_TRUE(selector_->ops->build_candidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  EXPECT_EQ(selector_->candidates->compare, nullptr);
  bool monday = false, tuesday = false;
  for (uint32_t i = 0; i < selector_->candidates->count; ++i) {
    MediaCandidate c{};
    ASSERT_TRUE(CL_Get(selector_->candidates, i, &c).ok());
    if (std::strcmp(c.identity.name, "MONDAY") == 0 && MUM_InChanger(c)) {
      monday = true;
      EXPECT_NE(c.drive, nullptr);
      EXPECT_NE(c.drive_priority, 0);
      EXPECT_EQ(c.load_drive, nullptr);
    } else if (std::strcmp(c.identity.name, "TUESDAY") == 0 && MUM_InChanger(c)) {
      tuesday = true;
      EXPECT_NE(c.load_drive, nullptr);
    }
  }
  EXPECT_TRUE(monday && tuesday);
  MediaCandidate qualified{};
  qualified.owner = selector_;
  ASSERT_TRUE(MUM_InsertCandidate(selector_, qualified).ok());
  EXPECT_EQ(selector_->candidates->compare, MUM_CompareFully);
}

// A two-sided changer: a blank side whose other side holds a medium of
// another set, or one the database does not know, is not taken silently.
class TwoSidedRefresh : public MediaPrompts {
 protected:
  TwoSidedRefresh() { library_flags_ = platform::kVtlTwoSided; }
  // The candidate found at `element` (its side up) after a refresh.
  MediaCandidate FoundAt(int32_t element) {
    for (uint32_t i = 0; i < selector_->candidates->count; ++i) {
      MediaCandidate c{};
      EXPECT_TRUE(CL_Get(selector_->candidates, i, &c).ok());
      if (c.has_element != 0 && c.element.element == element && c.element.side == 1) return c;
    }
    ADD_FAILURE() << "nothing found at " << element;
    return MediaCandidate{};
  }
};

TEST_F(TwoSidedRefresh, ABlankSideIsForeignByItsOtherSide) {
  for (auto [id, name, set] : {std::tuple<uint16_t, const char*, uint16_t>{1, "OURS", 7},
                               {2, "THEIRS", 8}}) {
    DbMediaRecord m = Medium(id, name);
    m.media_set_id = set;
    m.free_space = 32e6;
    ASSERT_TRUE(AddMedium(m).ok());
  }
  struct Case {
    const char* what;
    const char* other_side;  // its label, "" for none stored
    bool foreign;
  };
  const Case cases[] = {
      {"a medium of the current set", "{SIDNA}OURS", false},
      {"a medium of another set", "{SIDNA}THEIRS", true},
      {"a medium the database does not know", "{SIDNA}STRANGER", true},
      {"blank", kAldBlankLabel, false},
      {"unformatted", kAldUnformattedLabel, false},
      {"no label known", "", false},
  };
  selector_->current_set = 7;
  selector_->operation_override = 4358;
  int32_t element = 16;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Insert(element, platform::kVtlBlank, "", "");
    StoreLabel(element, 1, kAldBlankLabel, platform::kVtlLabelStored);
    if (*k.other_side != '\0') {
      StoreLabel(element, 0, k.other_side, platform::kVtlLabelStored);
    }
    ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
    if (selector_->candidates != nullptr) CL_Clear(selector_->candidates);
    ASSERT_TRUE(selector_->ops->build_candidates(selector_).ok());
    ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
    MediaCandidate found = FoundAt(element);
    EXPECT_EQ((found.flags & kCandOtherSide) != 0, k.foreign) << std::hex << found.flags;
    EXPECT_EQ(MUM_IsClean(found.flags), !k.foreign) << std::hex << found.flags;
    // A restore does not ask about the other side.
    found.operation = 0x1201;
    EXPECT_FALSE(MUM_OtherSideForeign(selector_, found));
    ++element;
  }
}

// The rotation report's lister: the media of one set and its next new medium.
TEST_F(MediaPrompts, TheListerShowsASetAndItsNextNewMedium) {
  for (auto [id, name, set] : {std::tuple<uint16_t, const char*, uint16_t>{1, "MONDAY", 7},
                               {2, "TUESDAY", 7}, {3, "OTHER", 8}}) {
    DbMediaRecord m = Medium(id, name);
    m.media_set_id = set;
    m.free_space = 32e6;
    ASSERT_TRUE(AddMedium(m).ok());
  }
  MediaManager* lister = MUM_NewMediaSetLister(nullptr);
  lister->current_set = 7;
  EXPECT_TRUE(lister->ops->build_candidates(lister).ok());
  EXPECT_EQ(Names(lister), (std::vector<std::string>{"{SIDNA}MONDAY", "{SIDNA}TUESDAY",
                                                     "{SIDBL}"}));
  MUM_DeleteMediaManager(lister);
}

}  // namespace
}  // namespace orv
