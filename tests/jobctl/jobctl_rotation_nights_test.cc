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
#include "tests/helpers/pause_points.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = kDriveComputer;

class JobctlRotationNightsTest : public RotationNights {};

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

// Whether a medium's sessions have expired is decided once a job, at its
// start, by the job controller: what it purges (and maintains) is what the
// medium gives up, however long the job takes before it positions the
// medium. Tower of Hanoi writes set A on nights 1, 3 and 5; backups are
// kept two days. Night 1's job runs half an hour after the hour, so at the
// start of night 3's set A's sessions are younger than two days: they stay,
// though the clock passes their expiry while the job waits to position the
// medium (held there, the clock moved on an hour). Night 5's job, an hour
// and a half after the hour, finds them expired: it purges them, the
// volume's maintenance takes their versions out of the history (the
// rotation's work, no problem found) and the medium is written again from
// its start.
// After every night each version of the history names a session the
// control database records, and each recorded session is on its medium.
TEST_F(JobctlRotationNightsTest, ExpiryIsDecidedOnceAtTheJobsStart) {
  ASSERT_NO_FATAL_FAILURE(Install("hanoi", false, 2));
  auto consistent = [&] {
    const BackupRecords records = Records();
    std::set<uint16_t> recorded;
    for (const DbSessionRecord& s : records.sessions) recorded.insert(s.identifier);
    ASSERT_FALSE(records.checkpoints.empty());
    for (const std::vector<uint16_t>& chain : records.checkpoints) {
      for (uint16_t session : chain) {
        if (session == 0) continue;  // a deletion marker
        EXPECT_EQ(recorded.count(session), 1u) << "version of session " << session;
      }
    }
    std::set<std::string> written;
    for (const std::vector<MediumSession>& medium : Media()) {
      for (const MediumSession& s : medium) written.insert(s.name);
    }
    for (const DbSessionRecord& s : records.sessions) {
      EXPECT_EQ(written.count(s.label), 1u) << "session " << s.label;
    }
  };
  auto medium_of = [&](const std::string& session) {
    for (const std::vector<MediumSession>& medium : Media()) {
      if (Names(medium).find(session + " ") != std::string::npos) return medium;
    }
    return std::vector<MediumSession>{};
  };

  ASSERT_EQ(RunNight(1, 30), 0) << Output(1);
  ASSERT_EQ(RunNight(2), 0) << Output(2);
  {
    SCOPED_TRACE("night 3");
    PausePoints pauses(scratch_.File("pauses"), {"position-medium"});
    std::unique_ptr<ChildProcess> job = StartNight(3, 0, "C:\\rotation.cmd", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("position-medium")) << Output(3);
    MoveClock(3600);
    pauses.Go("position-medium");
    ASSERT_EQ(job->Wait(120000), 0) << Output(3);
    EXPECT_EQ(Output(3).find("Database Maintenance"), std::string::npos) << Output(3);
    consistent();
    EXPECT_EQ(Names(medium_of("CP3")), "CP1 DH1 DC1 CP3 DH3 DC3 ");
  }
  ASSERT_EQ(RunNight(4), 0) << Output(4);
  {
    SCOPED_TRACE("night 5");
    ASSERT_EQ(RunNight(5, 90), 0) << Output(5);
    const std::string output = Output(5);
    EXPECT_NE(output.find("Database Maintenance"), std::string::npos) << output;
    // The versions of the purged sessions are taken out: the rotation's
    // work, no problem found.
    EXPECT_NE(output.find("DB-57"), std::string::npos) << output;
    EXPECT_EQ(output.find("DB-59"), std::string::npos) << output;
    EXPECT_NE(output.find("APBU-129"), std::string::npos) << output;
    EXPECT_EQ(Records().volume.state & kVolumeMaintenanceBits, 0) << output;
    consistent();
    const std::vector<MediumSession> medium = medium_of("CP5");
    EXPECT_EQ(Names(medium), "CP5 DH5 DC5 ");
    ASSERT_FALSE(medium.empty());
    EXPECT_EQ(medium.front().number, 1u);
  }
}

// A medium holds at most 32 data sessions, and each job writes three (the
// backup and the two catalogue copies). Rotation jobs of one night, with
// days kept longer than the night, write set A's medium again and again:
// the tenth leaves 30 sessions and succeeds; the eleventh writes the 31st
// and 32nd, its set catalogue's copy finds no room for a 33rd (MD-156), and
// the job ends with the warning that names that copy, its medium and why
// (the volume's files were all written: none is said to be left out); the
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
  const std::string eleventh = Output(11);
  EXPECT_NE(eleventh.find("ended: APBU-153 The <Rotation Job> job completed with warnings: the "
                          "copy of the set catalogue (the files of the System Control Database) "
                          "was not written to the medium <LIB:A:1>"),
            std::string::npos)
      << eleventh;
  EXPECT_NE(eleventh.find("\n    MD-156 "), std::string::npos) << eleventh;
  EXPECT_EQ(eleventh.find("APBU-128"), std::string::npos) << eleventh;
  EXPECT_EQ(eleventh.find("were left out"), std::string::npos) << eleventh;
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

// A night that left a data set out (a chain of directories deeper than a
// path holds) ends with the warning that says so (APBU-128), and the
// rotation completed: the log's outcome says that it did, with an
// exception (APBU-155, not the APBU-77 of a night the next one resumes),
// the report says that the backup completed with exceptions, and the next
// night goes on to the next set.
TEST_F(JobctlRotationNightsTest, ANightWithWarningsOnlyCompletedAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Install("hanoi"));
  std::string deep = installation_ + "/sample/deep";
  for (int level = 0; level < 300; ++level, deep += "/d") fs::create_directory(deep);
  EXPECT_EQ(RunNight(1), 1) << Output(1);
  EXPECT_NE(Output(1).find("ended: APBU-128"), std::string::npos) << Output(1);
  const std::string log = Log();
  EXPECT_NE(log.find("APBU-155"), std::string::npos) << log;
  EXPECT_EQ(log.find("APBU-77"), std::string::npos) << log;
  EXPECT_NE(log.find(Volume() + "\n        Full Backup               :  Completed with exceptions\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Resumed media set"), std::string::npos) << log;
  fs::remove_all(installation_ + "/sample/deep");
  ASSERT_EQ(RunNight(2), 0) << Output(2);
  std::set<uint16_t> sets;
  for (const DbMediaRecord& m : Records().media) sets.insert(m.media_set_id);
  EXPECT_EQ(sets.size(), 2u);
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

// A verification (DV) of the second volume, whose worker works without a
// medium, beside a night's backup of the first: the verification is held
// while it checks the history, the night is held once its session is closed
// on the medium, before the session has its record, and the verification
// then ends. Its closing line counts nothing of the night's session (before,
// it said "1 more session it wrote on a medium was not recorded"); the
// night, let go, counts its own sessions.
TEST_F(JobctlRotationNightsTest, AVerificationCountsNoSessionOfTheNightBesideIt) {
  ASSERT_NO_FATAL_FAILURE(Install("hanoi", true));
  std::ofstream(drive_ + "/DV.cmd") << "/OP=DV\r\n" << Volume("DATB:") << "\r\n";
  PausePoints checking(scratch_.File("pauses-dv"), {"check-sessions-maint"});
  std::unique_ptr<ChildProcess> verification =
      StartNight(1, 0, "C:\\DV.cmd", {checking.Setting()});
  ASSERT_TRUE(checking.Reached("check-sessions-maint")) << Output(1);
  const std::string point = "mover-before-recording";
  PausePoints recording(scratch_.File("pauses-night"), {point});
  std::unique_ptr<ChildProcess> night =
      StartNight(1, 0, "C:\\rotation.cmd", {recording.Setting()});
  ASSERT_TRUE(recording.Reached(point)) << Output(2);

  checking.Go("check-sessions-maint");
  ASSERT_EQ(verification->Wait(120000), 0) << Output(1);
  EXPECT_NE(Output(1).find("Database Verification"), std::string::npos) << Output(1);
  EXPECT_NE(Output(1).find("Job C:\\DV.cmd wrote 0 files, 0 bytes in 0 sessions.\n"),
            std::string::npos)
      << Output(1);

  // Let go, and again at the second volume's session.
  recording.Go(point);
  ASSERT_TRUE(recording.Reached(point)) << Output(2);
  recording.Go(point);
  ASSERT_EQ(night->Wait(120000), 0) << Output(2);
  EXPECT_NE(Output(2).find(" in 2 sessions.\n"), std::string::npos) << Output(2);
  EXPECT_EQ(Output(2).find("not recorded"), std::string::npos) << Output(2);
}

// The versions of the sessions a recycled set's night purged are taken out
// of the history as that rotation's work, not as damage: on the README's
// installation (Tower of Hanoi, backups kept a day) night 3 writes set A
// again and purges night 1's session. A check of the installation
// (orvcheck) that lands in the middle of that night, once the purge is
// done and before the volume's maintenance, takes the versions out and
// says so once, counting no problem (before, a version line each and
// DB-59); or the night's own maintenance does, and finds no problem
// either (DB-57). Either way the night then completes.
TEST_F(JobctlRotationNightsTest, APurgedSetsVersionsAreNoDamageToTheCheck) {
  for (const bool check_mid_night : {true, false}) {
    SCOPED_TRACE(check_mid_night ? "orvcheck mid-night" : "the night's maintenance");
    fs::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(InstallReadme());
    ASSERT_EQ(RunNight(1), 0) << Output(1);
    ASSERT_EQ(RunNight(2), 0) << Output(2);
    PausePoints pauses(scratch_.File(check_mid_night ? "pauses-check" : "pauses-night"),
                       {"maint-request"});
    std::unique_ptr<ChildProcess> night = StartNight(3, 0, "C:\\rotation.cmd", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("maint-request")) << Output(3);
    const std::string purged = "versions named sessions that the rotation of the volume's media "
                               "set purged";
    if (check_mid_night) {
      ChildOptions options;
      options.stdout_file = scratch_.File("orvcheck.out");
      options.stderr_file = options.stdout_file;
      options.env = Environment();
      ChildProcess check({ORV_ORVCHECK_PROGRAM, installation_}, options);
      EXPECT_EQ(check.Wait(120000), 0);
      const std::string checked = ReadFile(scratch_.File("orvcheck.out"));
      EXPECT_NE(checked.find(purged), std::string::npos) << checked;
      EXPECT_EQ(checked.find("A version of "), std::string::npos) << checked;
      EXPECT_EQ(checked.find("DB-59"), std::string::npos) << checked;
    }
    pauses.Go("maint-request");
    ASSERT_EQ(night->Wait(120000), 0) << Output(3);
    const std::string output = Output(3);
    EXPECT_NE(output.find("Database Maintenance"), std::string::npos) << output;
    EXPECT_NE(output.find("DB-57"), std::string::npos) << output;
    EXPECT_EQ(output.find("DB-59"), std::string::npos) << output;
    if (!check_mid_night) {
      EXPECT_NE(Log().find(purged), std::string::npos) << Log();
    }
  }
}

}  // namespace
}  // namespace orv::test
