// A rotation night whose worker or controller dies, and the nights after
// it, run from end to end by the operator tool (orvqueue) with the real
// jobctl, mover and maint over the virtual library, each night's processes
// reading a wall clock moved to that night. The night that dies is the one
// that comes round to a set written before (its sessions expired, so the
// volume gets its database maintenance before the backup): it fails, and
// the next night resumes its set and writes the backup there, then the
// rotation goes on to its next sets.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <optional>
#include <tuple>
#include <vector>

#include "database/control/volume_record.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

constexpr int kCalendarNights = 6;

struct Scheme {
  const char* rotation;
  int first_use;  // the night that first wrote the set that comes round
  int recycle;    // the night it comes round again: the night that dies
  // The sets of the first nights when every night completes: Tower of
  // Hanoi's A B A C A B; GFS from a Tuesday its yearly set (the first
  // backup), then Wednesday's, Thursday's, the first weekly (a Friday),
  // Saturday's and Sunday's.
  uint16_t calendar[kCalendarNights];
};

struct Death {
  const char* name;
  const char* failpoint;  // ORV_TEST_FAILPOINT of the night that dies
  bool lost_worker;       // a worker died (the controller lived to end the job)
};

constexpr Scheme kSchemes[] = {{"hanoi", 1, 3, {101, 102, 101, 103, 101, 102}},
                               {"gfs", 2, 9, {123, 104, 105, 108, 107, 101}}};

std::string SchemeName(const Scheme& scheme) {
  return std::string(scheme.rotation) == "hanoi" ? "TowerOfHanoi" : "Gfs";
}

// What the jobs of night `night` wrote of volume `volume_id` (1 DATA:, 2
// DATB:): the files of its sessions together and the media set of its last.
struct NightWork {
  uint32_t files = 0;
  uint16_t set = 0;
};
bool OfNight(const DbSessionRecord& s, int16_t volume_id, int night) {
  const int64_t start = kFirstNight + int64_t{night - 1} * 86400;
  return s.volume_id == volume_id && s.start_time >= start && s.start_time < start + 86400;
}
NightWork WorkOf(const BackupRecords& records, int16_t volume_id, int night) {
  NightWork work;
  for (const DbSessionRecord& s : records.sessions) {
    if (!OfNight(s, volume_id, night)) continue;
    work.files += s.files;
    for (const DbMediaRecord& m : records.media) {
      if (m.identifier == s.media_id) work.set = m.media_set_id;
    }
  }
  return work;
}

// The lines of `volume` in the last rotation report of `log`.
std::string ReportedLines(const std::string& log, const std::string& volume) {
  const size_t report = log.rfind("ROTATION JOB REPORT\n");
  if (report == std::string::npos) return "";
  const size_t at = log.find(volume + "\n", report);
  if (at == std::string::npos) return "";
  const size_t begin = at + volume.size() + 1;
  size_t end = begin;
  while (end < log.size() && log.compare(end, 8, "        ") == 0) end = log.find('\n', end) + 1;
  return log.substr(begin, end - begin);
}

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

// The identifier of the session labelled `label`, 0 when none is recorded.
uint16_t SessionId(const BackupRecords& records, const std::string& label) {
  for (const DbSessionRecord& s : records.sessions) {
    if (std::string(s.label) == label) return s.identifier;
  }
  return 0;
}

// The media set of the medium that holds the session `label`, 0 when none
// is recorded.
uint16_t SetOf(const BackupRecords& records, const std::string& label) {
  for (const DbSessionRecord& s : records.sessions) {
    if (std::string(s.label) != label) continue;
    for (const DbMediaRecord& m : records.media) {
      if (m.identifier == s.media_id) return m.media_set_id;
    }
  }
  return 0;
}

class JobctlRotationResumeTest
    : public RotationNights,
      public ::testing::WithParamInterface<std::tuple<Scheme, Death>> {
 protected:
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
      return SchemeName(scheme) + std::get<1>(info.param).name;
    });


// A second volume, DATB:, that fails every night from night 2 on (its tree
// moved away, its history directory opened to every user, which the jobs
// refuse, or a FIFO in the place of its history's lock file, which they
// do not open), until it is put right for the seventh night.
struct Fault {
  const char* name;
  void (*apply)(const std::string& installation);
  void (*undo)(const std::string& installation);
};

constexpr Fault kFaults[] = {
    {"TreeGone",
     [](const std::string& installation) {
       std::filesystem::rename(installation + "/sampleb", installation + "/sampleb.away");
     },
     [](const std::string& installation) {
       std::filesystem::rename(installation + "/sampleb.away", installation + "/sampleb");
     }},
    {"HistoryRefused",
     [](const std::string& installation) {
       ASSERT_EQ(::chmod((installation + "/history/DATB").c_str(), 0777), 0);
     },
     [](const std::string& installation) {
       ASSERT_EQ(::chmod((installation + "/history/DATB").c_str(), 0770), 0);
     }},
    {"LockFileAFifo",
     [](const std::string& installation) {
       const std::string lock = installation + "/history/DATB/TMPHDOVC.lck";
       std::filesystem::rename(lock, lock + ".aside");
       ASSERT_EQ(::mkfifo(lock.c_str(), 0660), 0);
     },
     [](const std::string& installation) {
       const std::string lock = installation + "/history/DATB/TMPHDOVC.lck";
       std::filesystem::remove(lock);
       std::filesystem::rename(lock + ".aside", lock);
     }},
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class JobctlRotationFailingVolumeTest
    : public RotationNights,
      public ::testing::WithParamInterface<std::tuple<Scheme, Fault>> {};

// Every night DATA: is backed up, on the set the rotation's calendar gives
// that night, and no night purges the night before's session. DATB: is
// taken again each night and fails with its own status (its maintenance,
// on a night that recycles a set, named without a medium): the job fails
// naming DATB: alone, and the night's rotation report says what each
// volume got; the rotation completed (APBU-155), so the next night goes on
// with the calendar. Once DATB: is put right, both are backed up.
TEST_P(JobctlRotationFailingVolumeTest, TheOtherVolumeIsBackedUpEveryNightOnTheCalendarsSet) {
  const auto& [scheme, fault] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(scheme.rotation, true));
  const std::string failed = "failed volume: ";
  for (int night = 1; night <= kCalendarNights + 1; ++night) {
    SCOPED_TRACE(night);
    if (night == 2) {
      ASSERT_NO_FATAL_FAILURE(fault.apply(installation_));
    }
    if (night == kCalendarNights + 1) {
      ASSERT_NO_FATAL_FAILURE(fault.undo(installation_));
    }
    const int code = RunNight(night);
    const std::string output = Output(night);
    const BackupRecords records = Records();
    const NightWork data = WorkOf(records, 1, night);
    EXPECT_NE(data.files, 0u) << output;
    if (night > 1) {
      EXPECT_NE(WorkOf(records, 1, night - 1).files, 0u) << output;
    }
    if (night == 1 || night == kCalendarNights + 1) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_NE(WorkOf(records, 2, night).files, 0u) << output;
      continue;
    }
    EXPECT_EQ(data.set, scheme.calendar[night - 1]) << output;
    EXPECT_NE(code, 0) << output;
    EXPECT_NE(output.find(failed + Volume("DATB:")), std::string::npos) << output;
    EXPECT_EQ(output.find(failed + Volume("DATA:")), std::string::npos) << output;
    // A maintenance (which uses no medium) that failed names no medium.
    EXPECT_EQ(output.find("<(NULL)>"), std::string::npos) << output;
    const std::string log = Log();
    EXPECT_NE(ReportedLines(log, Volume("DATA:")).find("Full Backup               :  Completed\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        ReportedLines(log, Volume("DATB:")).find("Full Backup               :  Ended with errors\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("APBU-155"), std::string::npos) << log;
    EXPECT_EQ(log.find("APBU-77"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JobctlRotationFailingVolumeTest,
    ::testing::Combine(::testing::ValuesIn(kSchemes), ::testing::ValuesIn(kFaults)),
    [](const testing::TestParamInfo<std::tuple<Scheme, Fault>>& info) {
      return SchemeName(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

class JobctlRotationResumedNightTest : public RotationNights,
                                       public ::testing::WithParamInterface<Scheme> {};

// Night 2's controller dies once it took DATA:'s result, DATB: not yet
// begun. Night 3 resumes night 2's set and backs up both volumes on it:
// the volume that succeeded is not skipped on the new night. Night 4 goes
// on to another set and backs up both.
TEST_P(JobctlRotationResumedNightTest, EveryVolumeIsBackedUpOnTheResumedSet) {
  const Scheme& scheme = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(scheme.rotation, true));
  ASSERT_EQ(RunNight(1), 0) << Output(1);
  EXPECT_NE(StartNight(2, 0, "C:\\rotation.cmd", {"ORV_TEST_FAILPOINT=jobctl-result-taken:1"})
                ->Wait(120000),
            0)
      << Output(2);
  EXPECT_NE(WorkOf(Records(), 1, 2).files, 0u) << Output(2);
  EXPECT_EQ(WorkOf(Records(), 2, 2).files, 0u) << Output(2);
  for (int night = 3; night <= 4; ++night) {
    SCOPED_TRACE(night);
    ASSERT_EQ(RunNight(night), 0) << Output(night) << Log();
    const BackupRecords records = Records();
    for (int16_t volume : {1, 2}) {
      const NightWork work = WorkOf(records, volume, night);
      EXPECT_NE(work.files, 0u) << volume << "\n" << Output(night);
      if (night == 3) {
        EXPECT_EQ(work.set, scheme.calendar[1]) << volume;
      } else {
        EXPECT_NE(work.set, scheme.calendar[1]) << volume;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, JobctlRotationResumedNightTest, ::testing::ValuesIn(kSchemes),
                         [](const testing::TestParamInfo<Scheme>& info) {
                           return SchemeName(info.param);
                         });

// What a night of an outage gives: the set DATA:'s session of the night
// lies on (0: DATA: wrote nothing) and the rotation line of the night's
// report.
struct OutageNight {
  uint16_t data_set;
  const char* rotation;
};

// Two volumes under Tower of Hanoi (A B A C A B ...), sets kept one day as
// orvinst keeps them by default. From night 3 (which comes round to A, and
// so recycles night 1's backups) the trees named are taken away, until the
// night `back`, and night 3's programs die at `failpoint`.
struct Outage {
  const char* name;
  std::vector<std::string> trees;
  int back;               // the night the trees are put back; 0 never
  const char* failpoint;  // ORV_TEST_FAILPOINT of night 3, or null
  std::vector<OutageNight> nights;  // from night 3 on
};

void PrintTo(const Outage& outage, std::ostream* out) { *out << outage.name; }

constexpr const char* kScheduled = "Scheduled media set";
constexpr const char* kResumed = "Resumed media set";

const Outage kOutages[] = {
    // Every volume gone (the server down): each night writes nothing and
    // fails, and the next resumes set A instead of recycling B or C, whose
    // backups (night 2's on B) stay. Once the volumes are back, the night
    // backs them up on A and the rotation goes on to C.
    {"EveryVolumeGone",
     {"sample", "sampleb"},
     9,
     nullptr,
     {{0, kScheduled}, {0, kResumed}, {0, kResumed}, {0, kResumed}, {0, kResumed}, {0, kResumed},
      {101, kResumed}, {103, kScheduled}}},
    // DATB: gone and DATA:'s maintenance worker killed: DATA: is backed up,
    // but a worker was lost, so the night did not complete for all that
    // DATB:'s failure is its own: the next night resumes A, and the one
    // after goes on to C.
    {"AWorkerLostBesideAVolumesOwnFailure",
     {"sampleb"},
     0,
     "maint-in-check",
     {{101, kScheduled}, {101, kResumed}, {103, kScheduled}}},
};

// The rotation line of the last rotation report in `log`.
std::string LastRotationLine(const std::string& log) {
  const size_t report = log.rfind("ROTATION JOB REPORT\n");
  if (report == std::string::npos) return "";
  const std::string heading = "Rotation:         ";
  const size_t at = log.find(heading, report);
  if (at == std::string::npos) return "";
  const size_t begin = at + heading.size();
  return log.substr(begin, log.find('\n', begin) - begin);
}

class JobctlRotationOutageTest : public RotationNights,
                                 public ::testing::WithParamInterface<Outage> {};

// A night that backs up no volume does not move the rotation on: the next
// night resumes its set and no other set is recycled, so the history keeps
// night 2's backup however long the outage lasts. A night on which some
// volume was backed up completes when every failure is a volume's own, but
// not when a worker was lost.
TEST_P(JobctlRotationOutageTest, ANightThatBacksNothingUpRecyclesNoSet) {
  const Outage& outage = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install("hanoi", true, std::nullopt));
  const auto move_trees = [&](bool away) {
    for (const std::string& tree : outage.trees) {
      const std::string place = installation_ + "/" + tree;
      std::filesystem::rename(away ? place : place + ".away", away ? place + ".away" : place);
    }
  };
  const int last = 2 + static_cast<int>(outage.nights.size());
  for (int night = 1; night <= last; ++night) {
    SCOPED_TRACE(night);
    if (night == 3) move_trees(true);
    if (night == outage.back) move_trees(false);
    std::vector<std::string> more;
    if (night == 3 && outage.failpoint != nullptr) {
      more.push_back(std::string("ORV_TEST_FAILPOINT=") + outage.failpoint);
    }
    const int code = StartNight(night, 0, "C:\\rotation.cmd", more)->Wait(120000);
    const std::string output = Output(night);
    const BackupRecords records = Records();
    if (night < 3) {
      ASSERT_EQ(code, 0) << output;
    }
    // From night 2 on, DATA:'s backup of night 2, on B, is in its history
    // whatever the nights after it gave.
    uint16_t second = 0;
    for (const DbSessionRecord& s : records.sessions) {
      if (OfNight(s, 1, 2)) second = s.identifier;
    }
    if (night >= 2) {
      ASSERT_NE(second, 0) << output;
      ASSERT_FALSE(records.checkpoints.empty()) << output;
      for (const std::vector<uint16_t>& chain : records.checkpoints) {
        EXPECT_NE(std::find(chain.begin(), chain.end(), second), chain.end()) << output;
      }
    }
    if (night < 3) continue;
    const OutageNight& seen = outage.nights[night - 3];
    const NightWork data = WorkOf(records, 1, night);
    if (seen.data_set == 0) {
      EXPECT_EQ(data.files, 0u) << output;
    } else {
      EXPECT_NE(data.files, 0u) << output;
      EXPECT_EQ(data.set, seen.data_set) << output;
    }
    EXPECT_EQ(LastRotationLine(Log()), seen.rotation) << output << Log();
    const bool restored = outage.back != 0 && night >= outage.back;
    EXPECT_EQ(code == 0, restored) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, JobctlRotationOutageTest, ::testing::ValuesIn(kOutages),
                         [](const testing::TestParamInfo<Outage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orv::test
