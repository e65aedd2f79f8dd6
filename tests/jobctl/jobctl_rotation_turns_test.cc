// A rotation's media sets at their turns over 18 weeks of simulated nights,
// with the settings an installation gets when its description names only
// the scheme (the days kept among them, as the README's installation has
// it): one rotation job (/OP=CC) a night, run from end to end by orvqueue
// with the real jobctl, mover and maint over the virtual library, each
// night's processes reading a wall clock moved to that night.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

constexpr int kNights = 126;
// Blank media enough for every set the 18 weeks use (GFS: six daily sets,
// four weekly and one a month), with some to spare.
constexpr uint32_t kSlots = 20;

class JobctlRotationTurnsTest : public RotationNights,
                                public ::testing::WithParamInterface<std::string> {};

// Each night ends in success. A set written on an earlier night has expired
// when it comes round (Tower of Hanoi writes set A every second night, GFS
// a daily set every week): the night purges the set's sessions, maintains
// the volume's history, and writes the set's one medium again from its
// start, so the medium holds that night's sessions alone and never fills;
// a set's first night labels a blank and needs no maintenance.
TEST_P(JobctlRotationTurnsTest, EverySetIsRecycledAtItsTurnWithTheDefaultSettings) {
  ASSERT_NO_FATAL_FAILURE(Install(GetParam(), false, std::nullopt, kSlots));
  std::map<uint16_t, int> turns;  // nights that wrote each set
  for (int night = 1; night <= kNights; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    ASSERT_EQ(RunNight(night), 0) << Output(night) << Log();
    const std::string output = Output(night);
    ASSERT_NE(output.find("ended: success"), std::string::npos) << output;
    ASSERT_EQ(output.find("ended: success"), output.rfind("ended: ")) << output;

    // The set this night's backup session went to, and its media.
    const std::string session = "CP" + std::to_string(night);
    const BackupRecords records = Records();
    uint16_t medium_id = 0;
    for (const DbSessionRecord& s : records.sessions) {
      if (std::string(s.label) == session) medium_id = s.media_id;
    }
    ASSERT_NE(medium_id, 0) << output;
    uint16_t set = 0;
    for (const DbMediaRecord& m : records.media) {
      if (m.identifier == medium_id) set = m.media_set_id;
    }
    ASSERT_NE(set, 0);
    int media_of_set = 0;
    for (const DbMediaRecord& m : records.media) media_of_set += m.media_set_id == set ? 1 : 0;
    EXPECT_EQ(media_of_set, 1) << "set " << set;

    const bool came_round = turns[set]++ > 0;
    EXPECT_EQ(output.find("Database Maintenance") != std::string::npos, came_round)
        << "set " << set << "\n" << output;
    bool found = false;
    for (const std::vector<MediumSession>& medium : Media()) {
      const std::string names = Names(medium);
      if (names.find(session + " ") == std::string::npos) continue;
      found = true;
      const std::string n = std::to_string(night);
      ASSERT_EQ(names, "CP" + n + " DH" + n + " DC" + n + " ") << "set " << set;
      EXPECT_EQ(medium.front().number, 1u);
    }
    ASSERT_TRUE(found) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, JobctlRotationTurnsTest, ::testing::Values("hanoi", "gfs"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param == "hanoi" ? std::string("TowerOfHanoi")
                                                        : std::string("Gfs");
                         });

}  // namespace
}  // namespace orv::test
