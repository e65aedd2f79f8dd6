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
  // The job's medium, as the job preparation gives it to the selector.
  void Names(const char* prefix, const char* label) {
    DbTable* medium = DB_NewMediaTable(db_, kMediaIdKey);
    DbMediaRecord record{};
    DB_SetFieldText(record.prefix, prefix);
    DB_SetFieldText(record.label, label);
    DB_PutMedia(medium, record);
    selector_->job_medium = medium;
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

}  // namespace
}  // namespace orv::test
