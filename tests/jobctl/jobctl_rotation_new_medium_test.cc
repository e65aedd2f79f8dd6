// A rotation night that starts a new media set and whose mover dies on the
// blank medium it has just labelled, and the nights after it, run from end
// to end by the operator tool (orvqueue) with the real jobctl, mover and
// maint over the virtual library of the README's own installation, each
// night's processes reading a wall clock moved to that night. The medium
// stays in its drive, and the changer's stored label of it is still the
// blank text the changer learned when it loaded the medium: the medium's
// own label is what the next nights go by.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/pause_points.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class JobctlRotationNewMediumTest : public RotationNights {
 protected:
  std::string Trace() const { return ReadFile(installation_ + "/vtl/trace.log"); }

  // The labels of the media that hold the sessions night `night` recorded.
  std::set<std::string> MediaOfNight(int night) {
    const int64_t start = kFirstNight + int64_t{night - 1} * 86400;
    const BackupRecords records = Records();
    std::set<std::string> labels;
    for (const DbSessionRecord& s : records.sessions) {
      if (s.start_time < start || s.start_time >= start + 86400) continue;
      for (const DbMediaRecord& m : records.media) {
        if (m.identifier == s.media_id) labels.emplace(m.label, strnlen(m.label, sizeof m.label));
      }
    }
    return labels;
  }
  // The labels of every medium recorded.
  std::set<std::string> Labels() {
    std::set<std::string> labels;
    for (const DbMediaRecord& m : Records().media) {
      labels.emplace(m.label, strnlen(m.label, sizeof m.label));
    }
    return labels;
  }
};

// A night of the README's installation starts a new set (Tower of Hanoi:
// set A on the first night, B on the second): its mover loads a blank,
// labels it and dies, by the failpoint after its second block of the
// backup, or by SIGKILL as soon as the label is written (held there). The
// library has the README's two blank media, or the installation's three.
// The nights after it end in success and no line asks for a medium: the
// first resumes the set and writes on its medium where it lies in the
// drive (no other medium is labelled for the set), the next ones go on
// with the rotation (A B A C A B) as far as the library's media go.
TEST_F(JobctlRotationNewMediumTest, AMediumLabelledByADeadMoverIsReadAndWritten) {
  const struct {
    const char* name;
    int blanks;
    int died;               // the night that dies
    const char* failpoint;  // ORV_TEST_FAILPOINT of that night; none: SIGKILL at the pause
    const char* label;      // the label it wrote
    std::vector<std::string> media;  // that the nights after it write, in turn
  } cases[] = {
      {"set A, two blanks, mover-block-written:2", 2, 1, "mover-block-written:2", "LIB:A:1",
       {"LIB:A:1", "LIB:B:1", "LIB:A:1"}},
      {"set A, two blanks, SIGKILL once labelled", 2, 1, nullptr, "LIB:A:1",
       {"LIB:A:1", "LIB:B:1", "LIB:A:1"}},
      // (Set C, the night after, would need a third medium.)
      {"set B, two blanks, mover-block-written:2", 2, 2, "mover-block-written:2", "LIB:B:1",
       {"LIB:B:1", "LIB:A:1"}},
      {"set B, three blanks, mover-block-written:2", 3, 2, "mover-block-written:2", "LIB:B:1",
       {"LIB:B:1", "LIB:A:1", "LIB:C:1"}},
      {"set B, three blanks, SIGKILL once labelled", 3, 2, nullptr, "LIB:B:1",
       {"LIB:B:1", "LIB:A:1", "LIB:C:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(InstallReadme(c.blanks));
    for (int night = 1; night < c.died; ++night) {
      ASSERT_EQ(RunNight(night), 0) << Output(runs_) << Log();
    }
    {
      SCOPED_TRACE("the night that dies");
      if (c.failpoint != nullptr) {
        EXPECT_NE(StartNight(c.died, 0, "C:\\rotation.cmd",
                             {std::string("ORV_TEST_FAILPOINT=") + c.failpoint})
                      ->Wait(120000),
                  0)
            << Output(runs_);
      } else {
        PausePoints pauses(scratch_.File(std::string("pauses") + std::to_string(&c - cases)),
                           {"labelled-medium"});
        std::unique_ptr<ChildProcess> job =
            StartNight(c.died, 0, "C:\\rotation.cmd", {pauses.Setting()});
        ASSERT_TRUE(pauses.Reached("labelled-medium")) << Output(runs_);
        const pid_t jobctl = ChildOf(job->pid());
        ASSERT_GT(jobctl, 0);
        const pid_t mover = ChildOf(jobctl);
        ASSERT_GT(mover, 0);
        ASSERT_EQ(::kill(mover, SIGKILL), 0);
        EXPECT_NE(job->Wait(120000), 0) << Output(runs_);
      }
      EXPECT_NE(Output(runs_).find("ended: APBU-62"), std::string::npos) << Output(runs_);
      const std::string written = std::string(" label \"{SIDNA}") + c.label + "\"";
      EXPECT_EQ(Count(Trace(), written), 1u) << Trace();
    }
    std::set<std::string> labels = {c.label};
    for (int night = c.died + 1; night <= c.died + static_cast<int>(c.media.size()); ++night) {
      SCOPED_TRACE(night);
      EXPECT_EQ(RunNight(night), 0) << Output(runs_) << Log();
      const std::string output = Output(runs_);
      EXPECT_NE(output.find("ended: success"), std::string::npos) << output;
      EXPECT_EQ(output.find("ended: success"), output.rfind("ended: ")) << output;
      EXPECT_EQ(output.find("MUM-"), std::string::npos) << output;
      const std::string& medium = c.media[static_cast<size_t>(night - c.died - 1)];
      EXPECT_EQ(MediaOfNight(night), std::set<std::string>{medium}) << output;
      labels.insert(medium);
    }
    // Each set has the one medium: the labelled one was never taken for a
    // blank.
    if (c.died > 1) labels.insert("LIB:A:1");
    EXPECT_EQ(Labels(), labels) << Trace();
  }
}

}  // namespace
}  // namespace orv::test
