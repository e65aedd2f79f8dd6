// Archives over simulated nights on the README's own installation, run from
// end to end by orvqueue with the real jobctl and mover: a backup after an
// archive to the same media set writes none of the files the set holds
// unchanged, and says so for each, in a rotation night as in a job of its
// own; the rotation report says it beside the backup that completed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "platform/clock.h"
#include "tests/helpers/installation.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

// The files of the README's sample tree (6 directories of 20).
constexpr size_t kSampleFiles = 120;

class JobctlArchiveNightsTest : public RotationNights {
 protected:
  // The README's installation, whose nights come after the machine's clock:
  // its files are older than every job (a file changed after a job began
  // cannot be told unchanged since it). `archiving`: every rotation day
  // archives before it backs up. `migrate`: the root's rule lets files
  // migrate (the README's keeps them).
  void InstallArchiving(bool archiving, bool migrate = false) {
    ASSERT_NO_FATAL_FAILURE(InstallReadme(
        3, migrate ? "history 1 root-checkpoint 0 root-save 0 root-migrate 0" : ""));
    first_night_ = (platform::SystemClock().NowSeconds() / 86400 + 2) * 86400 + 22 * 3600;
    for (const char* op : {"AA", "BF", "MA"}) {
      std::ofstream(drive_ + "/" + op + ".cmd") << "/OP=" << op << "\r\n" << Volume() << "\r\n";
    }
    if (!archiving) return;
    bool written = false;
    ASSERT_TRUE(WithControlDatabase(installation_, [&](SystemControlDatabase* db) {
      if (DB_BeginUpdate(db)) return;
      written = ChangeRotationRecord(db, [](DbRotationRecord& rotation) {
        for (RotationOperations& day : rotation.operations) day.perform_archiving = 1;
      });
      (void)DB_EndUpdate(db);
    }));
    ASSERT_TRUE(written);
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }
};

// A full backup after an archive of the volume to the same media set: the
// set holds every file unchanged, so the backup writes none of them and
// notes each (APBU-14), whether a rotation night archives and then backs
// up, or an archive job and a full backup job of their own run one after
// the other. The rotation night's report says beside its full backup,
// which completed, why it wrote nothing.
TEST_F(JobctlArchiveNightsTest, ABackupAfterAnArchiveToItsSetNotesEachFileItSkips) {
  struct Case {
    const char* name;
    std::vector<std::string> jobs;  // run on night 1, ten minutes apart
  };
  const Case cases[] = {
      {"rotation night", {"C:\\rotation.cmd"}},
      {"jobs of their own", {"C:\\AA.cmd", "C:\\BF.cmd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool rotation = c.jobs.size() == 1;
    std::filesystem::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(InstallArchiving(rotation));
    std::string output;
    for (size_t job = 0; job < c.jobs.size(); ++job) {
      ASSERT_EQ(RunNight(1, static_cast<int>(job) * 10, c.jobs[job]), 0) << Output(runs_);
      output += Output(runs_);
    }
    EXPECT_NE(output.find("Archive All"), std::string::npos) << output;
    EXPECT_EQ(Count(output, "APBU-14 "), kSampleFiles) << output;
    if (!rotation) {
      EXPECT_NE(output.find("Job C:\\BF.cmd wrote 0 files, 0 bytes in 1 session."),
                std::string::npos)
          << output;
      continue;
    }
    const std::string log = Log();
    EXPECT_NE(log.find("        Full Backup               :  Completed\n" + std::string(37, ' ') +
                       "Not written, as this media set holds them unchanged (APBU-14 names "
                       "each), data sets: " +
                       std::to_string(kSampleFiles) + "\n"),
              std::string::npos)
        << log;
  }
}

// The library's archive copies (3 in the README's installation, whose
// root rule here lets files migrate) are the
// media sets a file's archives must be on before a migration removes it;
// each archive writes one copy, on its night's set. A Tower of Hanoi
// rotation that archives every night writes sets A, B, A and C: the
// migrations after the first three nights remove nothing and say so, the
// one after the fourth removes every file, each whole on the media.
TEST_F(JobctlArchiveNightsTest, AMigrationRemovesAFileOnceItsArchivesAreOnAsManySetsAsCopies) {
  ASSERT_NO_FATAL_FAILURE(InstallArchiving(true, true));
  for (int night = 1; night <= 4; ++night) {
    SCOPED_TRACE(night);
    ASSERT_EQ(RunNight(night), 0) << Output(runs_);
    ASSERT_EQ(RunNight(night, 30, "C:\\MA.cmd"), 0) << Output(runs_);
    const size_t removed = night < 4 ? 0 : kSampleFiles;
    EXPECT_NE(Output(runs_).find("Job C:\\MA.cmd wrote 0 files, 0 bytes in 0 sessions; its "
                                 "migration deleted " +
                                 std::to_string(removed) + " data sets and replaced 0 with stubs."),
              std::string::npos)
        << Output(runs_);
  }
  size_t left = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(installation_ + "/sample")) {
    if (entry.is_regular_file()) ++left;
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace orv::test
