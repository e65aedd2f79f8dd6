// The media manager's operations on a picked candidate against the virtual
// tape library: mounting through the changer, confirmation, questions and
// the comparisons of the selection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "changer/device/media_device_helpers.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_changer_ops.h"
#include "service/reporter.h"
#include "tests/jobctl/media_fixture.h"

namespace orv {
namespace {

// Runs the media manager's operations against the virtual library with an operator whose answers
// are scripted, so that a question gets its reply from the test instead of waiting for a person.
class ChangerOps : public test::MediaChangerTest {
 protected:
  void SetUp() override {
    MediaChangerTest::SetUp();
    test::ScriptReporter(&reporter_);
    STATUS_SetReporter(&reporter_);
  }
  void TearDown() override {
    // The reporter is a member of the fixture, so the global pointer to it is cleared before the
    // fixture goes away.
    STATUS_SetReporter(nullptr);
    MediaChangerTest::TearDown();
  }
  // The label goes both onto the medium and into the changer's stored labels for side 1, so what
  // the slot promises and what the drive later reads agree. The bar code stays empty.
  void Labelled(int32_t element, const std::string& name) {
    Insert(element, platform::kVtlFormatted, "{SIDNA}" + name, "");
    StoreLabel(element, 1, "{SIDNA}" + name, platform::kVtlLabelStored);
  }
  // The expectation does not stop the test; if the lookup fails the caller gets a null pointer.
  MediaDevice* Drive(uint32_t index) {
    MediaDevice* d = nullptr;
    EXPECT_TRUE(CL_Get(ald_->drives, index, &d).ok());
    return d;
  }
  // A candidate in a slot that the changer would load into `drive`.
  MediaCandidate ToLoad(uint32_t slot, MediaDevice* drive) {
    // Slots count from 0 while elements do not: slot 0 is element 10 in these tests, slot 1 is
    // element 11.
    MediaCandidate c = AtSlot(slot, 1);
    // load_drive names the drive the medium would go into; drive is filled in once it is mounted
    // there.
    c.load_drive = drive;
    MD_DeviceName(drive, c.load_drive_name, sizeof c.load_drive_name);
    return c;
  }
  StatusReporter reporter_{};
};

TEST_F(ChangerOps, LoadingIntoADriveThatHoldsAKnownMediumSendsThatBackFirst) {
  Build(0);
  Labelled(10, "MONDAY");
  Labelled(11, "TUESDAY");
  MediaDevice* da = Drive(0);
  // The drive has to be reserved first, as an unreserved one has no volume object and a mount in
  // it ends with kMumNoVolume.
  ASSERT_TRUE(MD_ReserveDevice(da).ok());
  MediaCandidate monday = ToLoad(0, da);
  ASSERT_TRUE(MUM_MountCandidate(&monday).ok());
  EXPECT_EQ(monday.drive, da);
  EXPECT_EQ(MediumAt(10), 0u);  // in the drive now
  // Monday stays listed where it is now: in the drive.
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, monday).ok());

  // The drive is still occupied, so this mount has to find the medium in the manager's list, carry
  // it back to a slot and then load Tuesday.
  MediaCandidate tuesday = ToLoad(1, da);
  ASSERT_TRUE(MUM_MountCandidate(&tuesday).ok());
  EXPECT_EQ(tuesday.drive, da);
  // The local monday is a copy from before the swap. The listed entry is the one that must have
  // been updated, so it is fetched anew.
  MediaCandidate back{};
  ASSERT_TRUE(CL_Get(manager_.candidates, 0, &back).ok());
  EXPECT_EQ(back.drive, nullptr);
  EXPECT_EQ(back.load_drive, da);
  EXPECT_EQ(back.has_element, 1u);
  // The test accepts whichever element the list now gives, as long as a medium really lies there.
  EXPECT_NE(MediumAt(back.element.element), 0u);
}

TEST_F(ChangerOps, AWrongMediumGivesMum32) {
  Build(0);
  Labelled(10, "MONDAY");
  MediaDevice* da = Drive(0);
  ASSERT_TRUE(MD_ReserveDevice(da).ok());
  MediaCandidate c = ToLoad(0, da);
  // The name is changed after the slot was read: the changer brings MONDAY where FRIDAY is
  // expected, and the mount has to notice from the label.
  std::strcpy(c.identity.name, "FRIDAY");
  EXPECT_EQ(MUM_MountCandidate(&c).code(), MakeStatusCode(kModuleMum, 32));
}

TEST_F(ChangerOps, ADriveWithoutAVolumeGivesMum8AsAStatus) {
  Build(0);
  MediaCandidate c{};
  c.drive = Drive(1);  // not reserved: no volume object
  std::strcpy(c.drive_name, "DB");
  MdVolume* volume = nullptr;
  Status status = MUM_VolumeOfCandidate(&c, &volume);
  EXPECT_EQ(status.code(), kMumNoVolume);
  EXPECT_EQ(volume, nullptr);
  // A mount passes on the same code that the volume lookup gives, instead of failing further on
  // with a null volume.
  EXPECT_EQ(MUM_MountCandidate(&c).code(), kMumNoVolume);
}

TEST_F(ChangerOps, ConfirmationAnswers) {
  Build(0);
  Labelled(10, "MONDAY");
  MediaDevice* da = Drive(0);
  ASSERT_TRUE(MD_ReserveDevice(da).ok());
  MediaCandidate c = ToLoad(0, da);
  ASSERT_TRUE(MUM_MountCandidate(&c).ok());
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, c).ok());
  // The chosen index points at the listed copy of c. The refusal at the end of the test has to
  // reach that copy too.
  manager_.chosen_index = 0;
  uint32_t state = 0;

  // Answer 4 accepts the medium. Comparing the whole list of prompts also proves that exactly one
  // question was asked.
  test::scripted_answers = {4};
  EXPECT_TRUE(MUM_ConfirmMedium(&manager_, &c, &state).ok());
  EXPECT_EQ(state, kStateUse);
  EXPECT_EQ(test::asked_prompts, std::vector<uint32_t>{MakeStatusCode(kModuleMum, 77)});

  test::scripted_answers = {8};
  EXPECT_TRUE(MUM_ConfirmMedium(&manager_, &c, &state).ok());
  EXPECT_EQ(state, kStateDrivesChanged);

  // Answer 3 gives up: besides the state, the caller gets a failure that carries kMumNoMedium in
  // its chain.
  test::scripted_answers = {3};
  Status status = MUM_ConfirmMedium(&manager_, &c, &state);
  EXPECT_EQ(state, kStateNoMedium);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium));

  // Answer 10 refuses the medium and has to come last, because it takes the medium out of the
  // drive that the earlier answers rely on. The candidate keeps the drive as its load_drive, so it
  // could be loaded again.
  test::scripted_answers = {10};
  EXPECT_TRUE(MUM_ConfirmMedium(&manager_, &c, &state).ok());
  EXPECT_EQ(state, kStateTryAgain);
  EXPECT_NE(c.flags & kCandRefused, 0u);
  EXPECT_EQ(c.drive, nullptr);
  EXPECT_EQ(c.load_drive, da);
  EXPECT_NE(MediumAt(c.element.element), 0u);  // back in a slot
  MediaCandidate listed{};
  ASSERT_TRUE(CL_Get(manager_.candidates, 0, &listed).ok());
  EXPECT_NE(listed.flags & kCandRefused, 0u);
}

TEST_F(ChangerOps, ExportAndImportKeys) {
  Build(0);
  Labelled(10, "MONDAY");
  MediaCandidate c = AtSlot(0, 1);
  MUM_ChangerAction(&manager_, &c, 'E');
  EXPECT_EQ(MediumAt(10), 0u);
  EXPECT_NE(MediumAt(0), 0u);  // the import/export element
  // Import starts from the same candidate and must empty the import/export element. Which slot
  // receives the medium is left open.
  MUM_ChangerAction(&manager_, &c, 'i');
  EXPECT_EQ(MediumAt(0), 0u);
}

// The defaults describe a real medium in a backup. A placeholder stands for any medium that fits
// its tag, and the matching cases give it an empty name.
MediaCandidate Candidate(const char* tag, const char* name, uint16_t op = 0x1106,
                         bool placeholder = false) {
  MediaCandidate c{};
  std::memcpy(c.identity.tag, tag, 7);
  std::strncpy(c.identity.name, name, sizeof c.identity.name - 1);
  c.operation = op;
  c.placeholder = placeholder ? 1 : 0;
  return c;
}

MediaIdentity Found(const char* tag, const char* name) {
  MediaIdentity i{};
  std::memcpy(i.tag, tag, 7);
  std::strncpy(i.name, name, sizeof i.name - 1);
  return i;
}

TEST(IdentityMatches, TagsNamesRestorePairsAndPlaceholders) {
  // Names compare without regard to case. Operation 0x1201 lets certain tags stand for one
  // another, such as {SIDNA} and {SIDDP}, which fail to match under 0x1106. Two {SIDBL} labels
  // match whatever their names. A placeholder ignores the name but still holds to its tag, unless
  // that tag is the ANY one.
  struct Case {
    MediaCandidate candidate;
    MediaIdentity found;
    bool matches;
  } cases[] = {
      {Candidate("{SIDNA}", "MONDAY"), Found("{SIDNA}", "monday"), true},
      {Candidate("{SIDNA}", "MONDAY"), Found("{SIDNA}", "TUESDAY"), false},
      {Candidate("{SIDNA}", "MONDAY"), Found("{SIDDP}", "MONDAY"), false},
      {Candidate("{SIDNA}", "MONDAY", 0x1201), Found("{SIDDP}", "monday"), true},
      {Candidate("{SIDDP}", "X", 0x1201), Found("{SIDXP}", "X"), true},
      {Candidate("{_TPA_}", "X", 0x1201), Found("{_DUP_}", "X"), true},
      {Candidate("{SIDBL}", "A"), Found("{SIDBL}", "B"), true},
      {Candidate("  ANY  ", "", 0x1106, true), Found("{SIDNA}", "WHATEVER"), true},
      {Candidate("{SIDNA}", "", 0x1106, true), Found("{SIDNA}", "NEW:1"), true},
      {Candidate("{SIDNA}", "", 0x1106, true), Found("{SIDXP}", "NEW:1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MUM_IdentityMatches(c.candidate, c.found), c.matches)
        << c.candidate.identity.tag << c.candidate.identity.name << " / " << c.found.tag
        << c.found.name;
  }
  // The same pair matched in the first row apart from letter case; setting present alone turns the
  // answer to no.
  MediaCandidate present = Candidate("{SIDNA}", "MONDAY");
  present.present = 1;
  EXPECT_FALSE(MUM_IdentityMatches(present, Found("{SIDNA}", "MONDAY")));
}

TEST(CandidateQuestion, StatusesAndAnswerSets) {
  auto mum = [](uint32_t n) { return MakeStatusCode(kModuleMum, n); };
  // Each row gives the flags, whether the candidate is in a drive, the status codes expected in
  // chain order, and the set of answers offered. A candidate without flags or location still
  // yields one status, 74, because it is nowhere to be found.
  struct Case {
    uint32_t flags;
    bool located;
    std::vector<StatusCode> codes;
    StatusCode answers;
  } cases[] = {
      {0, true, {}, mum(101)},
      {kCandLittleSpace, true, {mum(22)}, mum(22)},
      {kCandStateSet | kCandRetiredOther, true, {mum(20), mum(63)}, mum(97)},
      {0, false, {mum(74)}, mum(87)},
      {kCandRefused | kCandFull, true, {mum(30), mum(26)}, mum(83)},
      {kCandCleaning, true, {mum(79)}, mum(101)},
      {kCandDriveBusy | kCandSuspect, true, {mum(29), mum(85)}, mum(83)},
  };
  for (const Case& c : cases) {
    MediaCandidate candidate = Candidate("{SIDNA}", "MONDAY");
    candidate.flags = c.flags;
    // The address is not a real device. It merely makes the candidate count as located, so the
    // question must be built without following it.
    if (c.located) candidate.drive = reinterpret_cast<MediaDevice*>(1);
    StatusCode answers = 0;
    Status chain = MUM_CandidateQuestion(candidate, &answers);
    std::vector<StatusCode> codes;
    for (StatusObject* s = chain.get(); s != nullptr; s = s->next) codes.push_back(s->code);
    // The order of the chain counts: refused and full must give 30 before 26.
    EXPECT_EQ(codes, c.codes) << std::hex << c.flags;
    EXPECT_EQ(answers, c.answers) << std::hex << c.flags;
  }
}

TEST_F(ChangerOps, SameLocationBySlotNumberAndMailSlot) {
  Build(0);
  Labelled(12, "MONDAY");
  MediaCandidate a = AtSlot(2, 1);
  MediaCandidate b = a;
  EXPECT_TRUE(MUM_SameLocation(a, b));
  // Slot 2 is element 12, so 13 is the neighbouring slot; everything else in the two candidates is
  // equal.
  b.element.element = 13;
  EXPECT_FALSE(MUM_SameLocation(a, b));
  // Element 0 is the mail slot, and two candidates there count as being in one place.
  a.element.element = 0;
  b.element.element = 0;
  EXPECT_TRUE(MUM_SameLocation(a, b));
  MediaCandidate nowhere = Candidate(a.identity.tag, a.identity.name);
  // The names are made equal byte for byte, so the last check fails for the missing location and
  // not for a differing identity.
  std::memcpy(nowhere.identity.name, a.identity.name, sizeof a.identity.name);
  MediaCandidate nowhere2 = nowhere;
  EXPECT_TRUE(MUM_SameLocation(nowhere, nowhere2));
  EXPECT_FALSE(MUM_SameLocation(nowhere, a));
}

}  // namespace
}  // namespace orv
