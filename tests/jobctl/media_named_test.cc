// The media selector of a job that names its medium: the candidates of a
// named set, and the blank medium that starts a set still to be made.
#include <gtest/gtest.h>

#include <string>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

class NamedMedium : public RotationTest {
 protected:
  void SetUp() override {
    RotationTest::SetUp();
    Open(Library(1), Rotation(0x7F, 0, 0));
    ASSERT_TRUE(APBU_BeginRotation(schedule_, LocalTime("2026-03-02 10:00"), kOpBackupFull, false,
                                   true, "NEWSET")
                    .ok());
    selector_ = MUM_NewMediaSelector(nullptr, nullptr, schedule_, false);
    selector_->current_set = APBU_RotationCurrentMediaSet(schedule_);
  }
  void TearDown() override {
    MUM_DeleteMediaManager(selector_);
    RotationTest::TearDown();
  }
  // The job's medium, as the job preparation gives it to the selector (the
  // fixture's when none is given).
  void Names(const char* prefix, const char* label, MediaManager* manager = nullptr) {
    DbTable* medium = DB_NewMediaTable(db_, kMediaIdKey);
    DbMediaRecord record{};
    DB_SetFieldText(record.prefix, prefix);
    DB_SetFieldText(record.label, label);
    DB_PutMedia(medium, record);
    if (manager == nullptr) manager = selector_;
    DB_DeleteTable(manager->job_medium);
    manager->job_medium = medium;
  }
  MediaCandidate Only() {
    EXPECT_EQ(selector_->candidates->count, 1u);
    MediaCandidate c{};
    EXPECT_TRUE(CL_Get(selector_->candidates, 0, &c).ok());
    return c;
  }
  MediaManager* selector_ = nullptr;
};

TEST_F(NamedMedium, ABlankMediumOfANewSetIsLabelledWithTheSetsNameAndOne) {
  ASSERT_EQ(selector_->current_set, 0);  // the set does not exist yet
  Names("{SIDBL}", "");
  ASSERT_TRUE(selector_->ops->build_candidates(selector_).ok());
  const MediaCandidate c = Only();
  EXPECT_STREQ(c.identity.tag, "{SIDBL}");
  EXPECT_STREQ(c.identity.name, "NEWSET:1");
  EXPECT_EQ(c.placeholder, 1u);
  EXPECT_EQ(c.flags, 0u);
}

TEST_F(NamedMedium, AnyOtherMediumOfANewSetIsUnknown) {
  Names("{SIDNA}", "MONDAY");
  Status status = selector_->ops->build_candidates(selector_);
  EXPECT_EQ(status.code(), MakeStatusCode(kModuleApbu, 17));
}

// A rotation job that names a medium it cannot use says which one: the
// medium's whole identity, its class text and its name.
TEST_F(NamedMedium, RefusedMediaOfARotationJobAreNamedWithTheirIdentity) {
  struct Case {
    const char* prefix;
    const char* label;
    StatusCode code;
  };
  const Case cases[] = {
      {"{SIDNA}", "MONDAY", MakeStatusCode(kModuleApbu, 17)},  // not in the database
      {"{_TPA_}", "FOREIGN1", MakeStatusCode(kModuleMum, 75)},  // a class no job can name
  };
  MediaManager* rotation = MUM_NewMediaSelector(nullptr, nullptr, schedule_, true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.prefix);
    Names(k.prefix, k.label, rotation);
    Status status = rotation->ops->build_candidates(rotation);
    ASSERT_EQ(status.code(), k.code);
    ASSERT_EQ(status.get()->argument_count, 1u);
    const std::string text = status.get()->arguments[0].text;
    EXPECT_EQ(text.front(), '{') << text;
    EXPECT_GT(text.size(), std::string(k.label).size() + 2) << text;
    EXPECT_EQ(text.substr(text.size() - std::string(k.label).size()), k.label) << text;
  }
  MUM_DeleteMediaManager(rotation);
}

}  // namespace
}  // namespace orv::test
