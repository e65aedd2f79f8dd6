// Rotation jobs (/OP=CC) over simulated nights, run from end to end by the
// operator tool (orvqueue) with the real jobctl, mover and maint over the
// virtual library; each night's processes read a wall clock moved to that
// night (the preloaded shift, TZ=UTC). They go on past the night on which a
// media set comes round again after its days kept: its expired sessions
// are purged, the volume gets its database maintenance, and the set's
// medium is written again from where the expired sessions began. Each
// night's rotation report names the next night's job.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/control/volume_record.h"
#include "platform/clock.h"
#include "tests/jobctl/backup_records.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = "KESTRALI";
constexpr int64_t kFirstNight = 1767736800;  // Tuesday 2026-01-06 22:00:00 UTC
constexpr uint32_t kSlots = 12;

class JobctlRotationNightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    // jobctl starts the maintenance worker from its own directory too.
    fs::copy_file(ORV_MAINT_PROGRAM, drive_ + "/bin/" + fs::path(ORV_MAINT_PROGRAM).filename().string());
    std::ofstream(drive_ + "/rotation.cmd") << "/OP=CC\r\n";
  }

  // A library of the scheme `rotation` ("hanoi" or "gfs", whose weekly day
  // is Friday) that keeps its backups `days_kept` days, one drive and blank
  // media.
  void Install(const std::string& rotation, bool second_volume = false, int days_kept = 1) {
    std::vector<std::string> lines = {
        "system max-processes 1 user backup",
        "library LIB rotation " + rotation + " first-set 100",
        std::string("rotation LIB days ") + (rotation == "gfs" ? "0x20" : "0x7F") +
            " hour 22 minute 0 operation BF days-kept " + std::to_string(days_kept),
        "target-service 1 tsa \"{COMPUTER}.TSA\" ts {COMPUTER} default-login 1",
        "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
        "vtl create --row 16 --slots " + std::to_string(kSlots) + " --drives 1",
        "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot " +
            std::to_string(kSlots - 1),
        "sample-tree sample directories 1 files 3 max-size 1000",
        "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
        "resource DATA: sample",
        "resource C: ..",
        "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
    };
    if (second_volume) {
      lines.insert(lines.begin() + 5,
                   "volume 2 service 1 resource DATB: name-space 2 history history/DATB");
      lines.insert(lines.begin() + 11, "resource DATB: sample");
      lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      lines.push_back("vtl insert --slot " + std::to_string(slot) + " --kind blank --media-kind 1");
    }
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment(0));
  }

  std::vector<std::string> Environment(int64_t shift) const {
    return {"ORV_DRIVES=C=" + drive_, std::string("ORV_COMPUTERNAME=") + kComputer,
            "ORV_TMPDIR=" + scratch_.path(), "ORV_CLOCK_SPEEDUP=50", "TZ=UTC",
            std::string("LD_PRELOAD=") + ORV_SHIFT_TIME_PRELOAD,
            // Under the sanitizers the preloaded library comes first.
            "ASAN_OPTIONS=verify_asan_link_order=0",
            "ORV_TEST_TIME_SHIFT=" + std::to_string(shift)};
  }

  // The rotation job of night `night` (1 the first) through orvqueue,
  // unattended, `minutes` after the night's hour; its exit code.
  // Output(run) is what it printed, `run` counting the jobs from 1.
  int RunNight(int night, int minutes = 0, const std::string& command = "C:\\rotation.cmd") {
    const int64_t now = platform::SystemClock().NowSeconds();
    ChildOptions options;
    options.stdout_file = scratch_.File("night" + std::to_string(++runs_) + ".out");
    options.stderr_file = options.stdout_file;
    options.env = Environment(kFirstNight + static_cast<int64_t>(night - 1) * 86400 +
                              int64_t{minutes} * 60 - now);
    ChildProcess tool({ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl", drive_ + "/bin/jobctl",
                       "C:\\KESTRALI", command},
                      options);
    return tool.Wait(120000);
  }
  std::string Output(int night) const {
    return ReadFile(scratch_.File("night" + std::to_string(night) + ".out"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }

  // The data sessions of every medium of the library, by medium.
  std::vector<std::vector<MediumSession>> Media() const {
    std::vector<std::vector<MediumSession>> media;
    for (uint32_t medium = 1; medium <= kSlots; ++medium) {
      std::vector<MediumSession> sessions;
      if (ReadMedium(installation_ + "/vtl", medium, &sessions)) media.push_back(sessions);
    }
    return media;
  }

  BackupRecords Records() {
    BackupRecords records;
    ReadRecords(installation_, std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:",
                &records, installation_ + "/history/DATA");
    return records;
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
  int runs_ = 0;
};

std::string Names(const std::vector<MediumSession>& sessions) {
  std::string names;
  for (const MediumSession& s : sessions) names += s.name + " ";
  return names;
}

// Each scheme up to the night after its first recycled set: Tower of Hanoi
// writes set A on nights 1 and 3, GFS its Wednesday set on nights 2 and 9
// (and its Thursday set on nights 3 and 10).
// The recycle night purges the earlier night's session, runs DM on the
// volume (the maintenance worker), then the backup, which writes the set's
// medium again from its start; every night succeeds. After it the volume
// needs no maintenance, no history version names a purged session, and
// the medium holds that night's sessions alone.
TEST_F(JobctlRotationNightsTest, RecycledSetIsMaintainedAndWrittenAgain) {
  struct Scheme {
    const char* rotation;
    int first_use;  // the night that first wrote the recycled set
    int recycle;    // the night it comes round again
  };
  for (const Scheme& scheme : {Scheme{"hanoi", 1, 3}, Scheme{"gfs", 2, 9}}) {
    SCOPED_TRACE(scheme.rotation);
    fs::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(Install(scheme.rotation));
    for (int night = 1; night <= scheme.recycle + 1; ++night) {
      SCOPED_TRACE(night);
      ASSERT_EQ(RunNight(night), 0) << Output(night) << Log();
      const bool maintained = Output(night).find("Database Maintenance") != std::string::npos;
      // The report names the next night's rotation job: the rotation's
      // days and hour give it, as no automatic job is defined.
      const std::time_t next = static_cast<std::time_t>(kFirstNight + int64_t{night} * 86400);
      char starts[32] = {};
      std::strftime(starts, sizeof starts, "%m/%d/%y %H:%M:%S", std::gmtime(&next));
      const std::string log = Log();
      EXPECT_NE(log.find(std::string("NEXT ROTATION JOB\nRotation:         ")),
                std::string::npos) << log;
      EXPECT_NE(log.find(std::string("Job starts:       ") + starts + "\nMedia set:        LIB:"),
                std::string::npos) << log;
      if (night < scheme.recycle) {
        EXPECT_FALSE(maintained) << Output(night);
        continue;
      }
      if (night != scheme.recycle) continue;
      EXPECT_TRUE(maintained) << Output(night);
      EXPECT_NE(Output(night).find("APBU-129"), std::string::npos) << Output(night);

      BackupRecords records = Records();
      EXPECT_EQ(records.volume.state & kVolumeMaintenanceBits, 0) << Output(night);
      std::set<uint16_t> kept;
      for (const DbSessionRecord& s : records.sessions) kept.insert(s.identifier);
      // The session of the first use was purged, and its versions with it.
      const uint16_t purged = static_cast<uint16_t>(scheme.first_use);
      EXPECT_EQ(kept.count(purged), 0u);
      ASSERT_FALSE(records.checkpoints.empty());
      for (const std::vector<uint16_t>& chain : records.checkpoints) {
        ASSERT_FALSE(chain.empty());
        for (uint16_t session : chain) EXPECT_EQ(kept.count(session), 1u) << session;
      }
      // The set's medium holds this night's request alone, from its start.
      const std::string now = std::to_string(night);
      bool found = false;
      for (const std::vector<MediumSession>& medium : Media()) {
        const std::string names = Names(medium);
        EXPECT_EQ(names.find("CP" + std::to_string(purged) + " "), std::string::npos) << names;
        if (names.find("CP" + now + " ") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(names, "CP" + now + " DH" + now + " DC" + now + " ");
        EXPECT_EQ(medium.front().number, 1u);
      }
      EXPECT_TRUE(found);
    }
  }
}

// A medium holds at most 32 data sessions, and each job writes three (the
// backup and the two catalogue copies). Rotation jobs of one night, with
// days kept longer than the night, write set A's medium again and again:
// the tenth leaves 30 sessions and succeeds; the eleventh writes the 31st
// and 32nd, its set catalogue's copy finds no room for a 33rd (MD-156), and
// the job ends with warnings that count the catalogue's files left out; the
// medium is recorded full, so the twelfth job writes the set's next medium
// without trying the full one first.
TEST_F(JobctlRotationNightsTest, MediumWithoutRoomForASessionIsFullAndNotOfferedAgain) {
  ASSERT_NO_FATAL_FAILURE(Install("hanoi"));
  auto sessions_of = [&](const std::string& first) -> size_t {
    for (const std::vector<MediumSession>& medium : Media()) {
      if (!medium.empty() && medium.front().name == first) return medium.size();
    }
    return 0;
  };
  for (int job = 1; job <= 10; ++job) {
    SCOPED_TRACE(job);
    ASSERT_EQ(RunNight(1, job), 0) << Output(job);
  }
  EXPECT_EQ(sessions_of("CP1"), 30u);

  EXPECT_EQ(RunNight(1, 11), 1) << Output(11);
  EXPECT_NE(Output(11).find("ended: APBU-128"), std::string::npos) << Output(11);
  EXPECT_NE(Output(11).find("MD-156"), std::string::npos) << Output(11);
  EXPECT_EQ(sessions_of("CP1"), static_cast<size_t>(platform::kVtlMaxSessions));
  BackupRecords records = Records();
  ASSERT_FALSE(records.media.empty());
  EXPECT_EQ(records.media.front().free_space, 0.0);
  EXPECT_NE(records.media.front().total_space, 0.0);

  EXPECT_EQ(RunNight(1, 12), 0) << Output(12);
  EXPECT_EQ(Output(12).find("MD-156"), std::string::npos) << Output(12);
  EXPECT_EQ(Output(12).find("APBU-34"), std::string::npos) << Output(12);
  EXPECT_EQ(sessions_of("CP1"), static_cast<size_t>(platform::kVtlMaxSessions));
  EXPECT_EQ(sessions_of("CP12"), 3u);
}

// A set's media are written in turn, as the media selection ranks them: a
// medium of the set with room before a blank. Over nights of each scheme,
// its days kept longer than the nights (nothing expires): Tower of Hanoi
// writes set A on nights 1 and 3, GFS its Wednesday set on nights 2 and 9,
// each six times on its first night and seven on its next; every other
// night writes another set once. The set's eleventh job fills its first
// medium (32 sessions), the twelfth labels its second, and the thirteenth
// writes that second medium again: its worker's preparation, which follows
// the job's own, meets the full first medium before the second (before, it
// put the second behind a blank and labelled a third medium).
TEST_F(JobctlRotationNightsTest, ASetsNextMediumIsWrittenBeforeABlankIsLabelled) {
  struct Scheme {
    const char* rotation;
    int days_kept;
    int first, again;  // the nights that write the set
  };
  for (const Scheme& scheme : {Scheme{"hanoi", 7, 1, 3}, Scheme{"gfs", 60, 2, 9}}) {
    SCOPED_TRACE(scheme.rotation);
    fs::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(Install(scheme.rotation, false, scheme.days_kept));
    std::vector<int> set_runs;  // the runs that wrote the set, in order
    for (int night = 1; night <= scheme.again; ++night) {
      const bool set_night = night == scheme.first || night == scheme.again;
      const int jobs = night == scheme.first ? 6 : night == scheme.again ? 7 : 1;
      for (int minute = 0; minute < jobs; ++minute) {
        SCOPED_TRACE("night " + std::to_string(night) + " job " + std::to_string(minute + 1));
        const int code = RunNight(night, minute);
        if (set_night) set_runs.push_back(runs_);
        // The job that fills the first medium leaves its set catalogue's
        // copy out; every other succeeds.
        if (set_runs.size() != 11 || !set_night) {
          ASSERT_EQ(code, 0) << Output(runs_) << Log();
        }
      }
    }
    ASSERT_EQ(set_runs.size(), 13u);
    EXPECT_NE(Output(set_runs[11]).find("APBU-124"), std::string::npos) << Output(set_runs[11]);
    EXPECT_EQ(Output(set_runs[12]).find("APBU-124"), std::string::npos) << Output(set_runs[12]);
    // The set has two media, every other set one: the first full, the
    // second with the last two jobs' sessions.
    std::map<uint16_t, std::vector<std::string>> sets;
    for (const DbMediaRecord& medium : Records().media) {
      sets[medium.media_set_id].emplace_back(medium.label);
    }
    std::vector<std::string> labels;
    for (const auto& [set, media] : sets) {
      if (media.size() > 1) labels.insert(labels.end(), media.begin(), media.end());
    }
    ASSERT_EQ(labels.size(), 2u) << testing::PrintToString(labels);
    EXPECT_TRUE(labels[0].ends_with(":1")) << labels[0];
    EXPECT_TRUE(labels[1].ends_with(":2")) << labels[1];
    std::multiset<size_t> sizes;
    for (const std::vector<MediumSession>& medium : Media()) sizes.insert(medium.size());
    EXPECT_EQ(sizes.count(platform::kVtlMaxSessions), 1u) << testing::PrintToString(sizes);
    EXPECT_EQ(sizes.count(6), 1u) << testing::PrintToString(sizes);
  }
}

// A database verification (DV) of two volumes: the control database's
// check first, then one maintenance worker checks each volume's history in
// turn and answers; the job succeeds and the volume's records stay as they
// were.
TEST_F(JobctlRotationNightsTest, DatabaseVerificationChecksTheVolumesHistories) {
  ASSERT_NO_FATAL_FAILURE(Install("hanoi", true));
  ASSERT_EQ(RunNight(1), 0) << Output(1);
  const DbVolumeRecord before = Records().volume;
  std::ofstream(drive_ + "/verify.cmd") << "/OP=DV\r\n[" << kComputer << ".TSA]" << kComputer
                                        << "/DATA:\r\n[" << kComputer << ".TSA]" << kComputer
                                        << "/DATB:\r\n";
  ASSERT_EQ(RunNight(1, 10, "C:\\verify.cmd"), 0) << Output(2);
  const std::string output = Output(2);
  EXPECT_NE(output.find("Database Verification"), std::string::npos) << output;
  for (const char* volume : {"DATA:", "DATB:"}) {
    const std::string checked = std::string("File History Database\n                ([") +
                                kComputer + ".TSA]" + kComputer + "/" + volume + ")> found no";
    EXPECT_NE(output.find(checked), std::string::npos) << volume << "\n" << output;
  }
  size_t done = 0;
  for (size_t at = output.find("APBU-129"); at != std::string::npos;
       at = output.find("APBU-129", at + 1)) {
    ++done;
  }
  EXPECT_EQ(done, 2u) << output;
  EXPECT_EQ(output.find("ended: success"), output.rfind("ended: ")) << output;
  const DbVolumeRecord after = Records().volume;
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.last_op, before.last_op);
}

}  // namespace
}  // namespace orv::test
