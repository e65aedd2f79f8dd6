// A rotation night whose worker or controller dies, and the nights after
// it, run from end to end by the operator tool (orvqueue) with the real
// jobctl, mover and maint over the virtual library, each night's processes
// reading a wall clock moved to that night. The night that dies is the one
// that comes round to a set written before (its sessions expired, so the
// volume gets its database maintenance before the backup): it fails, and
// the next night resumes its set and writes the backup there, then the
// rotation goes on to its next sets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "database/control/volume_record.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

struct Scheme {
  const char* rotation;
  int first_use;  // the night that first wrote the set that comes round
  int recycle;    // the night it comes round again: the night that dies
};

struct Death {
  const char* name;
  const char* failpoint;  // ORV_TEST_FAILPOINT of the night that dies
  bool lost_worker;       // a worker died (the controller lived to end the job)
};

constexpr Scheme kSchemes[] = {{"hanoi", 1, 3}, {"gfs", 2, 9}};

// The mover dies at each of its points of a backup: before the data sets
// are recorded, while they are (the third), and after its second block on
// the medium; maint dies before it registers and inside its check of the
// history; jobctl dies once it took the backup's result (after the
// maintenance's).
constexpr Death kDeaths[] = {
    {"MoverBeforeRecording", "mover-before-recording", true},
    {"MoverRecording", "mover-recording:3", true},
    {"MoverBlockWritten", "mover-block-written:2", true},
    {"MaintBeforeRegister", "maint-before-register", true},
    {"MaintInCheck", "maint-in-check", true},
    {"JobctlAfterTheResult", "jobctl-result-taken:2", false},
};

void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.rotation; }
void PrintTo(const Death& death, std::ostream* out) { *out << death.failpoint; }

class JobctlRotationResumeTest
    : public RotationNights,
      public ::testing::WithParamInterface<std::tuple<Scheme, Death>> {
 protected:
  // The identifier of the session labelled `label`, 0 when none is recorded.
  static uint16_t SessionId(const BackupRecords& records, const std::string& label) {
    for (const DbSessionRecord& s : records.sessions) {
      if (std::string(s.label) == label) return s.identifier;
    }
    return 0;
  }
  // The media set of the medium that holds the session `label`, 0 when
  // none is recorded.
  static uint16_t SetOf(const BackupRecords& records, const std::string& label) {
    for (const DbSessionRecord& s : records.sessions) {
      if (std::string(s.label) != label) continue;
      for (const DbMediaRecord& m : records.media) {
        if (m.identifier == s.media_id) return m.media_set_id;
      }
    }
    return 0;
  }
  // Night `night` ended in success alone, and its backup session is the
  // newest version of every data set of the volume's history.
  void BackedUp(int night) {
    const std::string output = Output(night);
    EXPECT_NE(output.find("ended: success"), std::string::npos) << output;
    EXPECT_EQ(output.find("ended: success"), output.rfind("ended: ")) << output;
    const BackupRecords records = Records();
    const uint16_t session = SessionId(records, "CP" + std::to_string(night));
    ASSERT_NE(session, 0) << output;
    ASSERT_FALSE(records.checkpoints.empty());
    for (const std::vector<uint16_t>& chain : records.checkpoints) {
      ASSERT_FALSE(chain.empty());
      EXPECT_EQ(chain.front(), session) << output;
    }
  }
};

// The night that dies fails (a lost worker is named, APBU-62). The next
// night resumes that night's set: it maintains the volume when the
// maintenance was lost, backs the volume up on the set and ends in
// success, its session the newest of every data set. The night after goes
// on to the rotation's next set, and the one after that backs up as well.
TEST_P(JobctlRotationResumeTest, TheNightAfterADeathBacksUpOnTheResumedSet) {
  const auto& [scheme, death] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(scheme.rotation));
  uint16_t set = 0;  // the set that comes round
  for (int night = 1; night < scheme.recycle; ++night) {
    SCOPED_TRACE(night);
    ASSERT_EQ(RunNight(night), 0) << Output(night) << Log();
    if (night == scheme.first_use) set = SetOf(Records(), "CP" + std::to_string(night));
  }
  ASSERT_NE(set, 0);
  const int died = scheme.recycle;
  {
    SCOPED_TRACE("the night that dies");
    const int code =
        StartNight(died, 0, "C:\\rotation.cmd",
                   {std::string("ORV_TEST_FAILPOINT=") + death.failpoint})
            ->Wait(120000);
    EXPECT_NE(code, 0) << Output(died);
    if (death.lost_worker) {
      EXPECT_NE(Output(died).find("ended: APBU-62"), std::string::npos) << Output(died);
    }
    // The session closed on the set's medium, written again from its start,
    // is said to have no record (its place on the medium was an older
    // session's before the night).
    if (std::string(death.failpoint) == "mover-before-recording") {
      EXPECT_NE(Output(died).find("; 1 more session it wrote on a medium was not recorded, so the "
                                  "history names none of its files."),
                std::string::npos)
          << Output(died);
    }
  }

  const int resumed = died + 1;
  {
    SCOPED_TRACE("the resumed night");
    ASSERT_EQ(RunNight(resumed), 0) << Output(resumed) << Log();
    ASSERT_NO_FATAL_FAILURE(BackedUp(resumed));
    EXPECT_EQ(SetOf(Records(), "CP" + std::to_string(resumed)), set);
    EXPECT_EQ(Records().volume.state & kVolumeMaintenanceBits, 0) << Output(resumed);
    // A lost maintenance is done again before the backup.
    const bool maintenance_lost = std::string(death.failpoint).starts_with("maint-");
    EXPECT_EQ(Output(resumed).find("Database Maintenance") != std::string::npos, maintenance_lost)
        << Output(resumed);
  }
  for (int night = resumed + 1; night <= resumed + 2; ++night) {
    SCOPED_TRACE(night);
    ASSERT_EQ(RunNight(night), 0) << Output(night) << Log();
    ASSERT_NO_FATAL_FAILURE(BackedUp(night));
    if (night == resumed + 1) {
      EXPECT_NE(SetOf(Records(), "CP" + std::to_string(night)), set);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, JobctlRotationResumeTest,
    ::testing::Combine(::testing::ValuesIn(kSchemes), ::testing::ValuesIn(kDeaths)),
    [](const testing::TestParamInfo<std::tuple<Scheme, Death>>& info) {
      const Scheme& scheme = std::get<0>(info.param);
      return std::string(std::string(scheme.rotation) == "hanoi" ? "TowerOfHanoi" : "Gfs") +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace orv::test
