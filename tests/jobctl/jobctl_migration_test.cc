// Archives and migrations run from end to end by the operator tool
// (orvqueue) with the real jobctl and mover over the virtual library: what a
// migration removed is said, every removed file is whole on the medium, and
// a stub left by a mover killed before it marked it migrated is known as a
// stub by the later jobs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>

#include "tests/jobctl/migration_fixture.h"

namespace orv::test {
namespace {

class JobctlMigrationTest : public MigrationJobs {};

TEST_F(JobctlMigrationTest, MigrationByDeletionSaysWhatItRemoved) {
  MigrateAll(false, "deleted 3 data sets and replaced 0 with stubs", "migrated");
}

TEST_F(JobctlMigrationTest, MigrationByStubsSaysWhatItRemoved) {
  MigrateAll(true, "deleted 0 data sets and replaced 3 with stubs", "migrated, stub");
}

// A rotation's archive with "Perform migration" removes the files it
// archived only while the volume's free space is below the library's
// threshold; above it, it removes nothing and says why.
TEST_F(JobctlMigrationTest, ARotationArchiveMigratesBelowTheFreeSpaceThresholdOnly) {
  for (const uint8_t level : {100, 0}) {
    SCOPED_TRACE(level);
    if (level == 0) UseDrive("c0");  // a new installation
    Settings settings;
    settings.free_space_level = level;
    settings.perform_migration = true;
    settings.rotation_operation = "AA";
    ASSERT_NO_FATAL_FAILURE(Install(settings));
    ASSERT_EQ(Run("CC"), 0) << Output() << Log();
    if (level == 100) {
      EXPECT_EQ(ClosingLine("CC"), "Job C:\\CC.cmd wrote 3 files, 6,000 bytes in 1 session.")
          << Output();
      EXPECT_NE(Output().find("BS-49"), std::string::npos) << Output();
      EXPECT_EQ(Tree().size(), 3u);
    } else {
      EXPECT_EQ(ClosingLine("CC"),
                "Job C:\\CC.cmd wrote 3 files, 6,000 bytes in 1 session; its migration deleted 3 "
                "data sets and replaced 0 with stubs.")
          << Output();
      EXPECT_EQ(Output().find("BS-49"), std::string::npos) << Output();
      EXPECT_EQ(Tree().size(), 0u);
      for (const auto& [name, bytes] : originals_) EXPECT_TRUE(HeldOnMedium(name, bytes)) << name;
    }
  }
}

// A list migration whose list names a file without the volume's leading
// separator is refused at once, naming the line, before any worker tries
// it; the archived files stay where they are.
TEST_F(JobctlMigrationTest, AListLineWithoutItsRootIsNamedAndNothingIsRemoved) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  std::ofstream(drive_ + "/ML.cmd") << "/OP=ML\r\n/SNnfs\r\n/F+/a/f1\r\n/F+a/f2\r\n["
                                    << kComputer << ".TSA]" << kComputer << "/DATA:\r\n";
  EXPECT_EQ(Run("ML"), 1) << Output();
  const std::string output = Output();
  EXPECT_NE(output.find("Job C:\\ML.cmd ended: CMD-29 The selection </F+a/f2> does not begin at "
                        "the volume's root"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("CMD-19 Line <4> of the command file is not valid: </F+a/f2>."),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("[worker started]"), std::string::npos) << output;
  EXPECT_EQ(output.find("DB-43"), std::string::npos) << output;
  EXPECT_EQ(output.find("APBU-65"), std::string::npos) << output;
  EXPECT_EQ(Tree().size(), 3u);
}

// A backup writes no migration and its closing line says nothing of one.
TEST_F(JobctlMigrationTest, ABackupSaysNothingOfAMigration) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  ASSERT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_EQ(ClosingLine("BI"), "Job C:\\BI.cmd wrote 3 files, 6,000 bytes in 1 session.")
      << Output();
  EXPECT_EQ(Output().find("BS-48"), std::string::npos) << Output();
  EXPECT_EQ(Show().find("marked migrated"), std::string::npos);
}

// A mover killed after it wrote a stub and before it marked the file
// migrated leaves the stub without its marks. The next incremental and the
// next archive know it by what the target service shows of it: neither
// saves it as the file's data (its 2,000 bytes stay its newest version on
// the medium), and the marks are set.
TEST_F(JobctlMigrationTest, AStubLeftByAKilledMoverIsNeverSavedAsTheFilesData) {
  ASSERT_NO_FATAL_FAILURE(Install(true));
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  EXPECT_NE(Run("MA", {"ORV_TEST_FAILPOINT=mover-pass-changed"}), 0) << Output();
  EXPECT_NE(Output().find("APBU-62"), std::string::npos) << Output();

  // One file became a stub; the others are as they were.
  std::string stub;
  for (const auto& [name, bytes] : Tree()) {
    if (bytes.empty()) {
      EXPECT_TRUE(stub.empty()) << name;
      stub = name;
    } else {
      EXPECT_TRUE(bytes == originals_[name]) << name << ": " << bytes.size() << " bytes";
    }
  }
  ASSERT_FALSE(stub.empty());
  struct stat st = {};
  ASSERT_EQ(::stat((tree_ + "/" + stub).c_str(), &st), 0);
  struct tm local = {};
  ::localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec, 12344);
  EXPECT_EQ(Show().find("marked migrated"), std::string::npos);  // no mark yet

  ASSERT_EQ(Run("BI"), 0) << Output() << Log();
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();
  // No session holds the stub as the file; the archive's copy is whole.
  const auto media = OnMedia();
  size_t copies = 0;
  for (const auto& [session, files] : media) {
    if (files.count(stub) == 0) continue;
    EXPECT_TRUE(files.at(stub) == originals_[stub])
        << session << " holds " << files.at(stub).size() << " bytes of " << stub;
    ++copies;
  }
  EXPECT_EQ(copies, 1u);
  const std::string shown = Show();
  EXPECT_NE(shown.find("data sets marked migrated or stub: 1\n  " + stub + "  migrated, stub\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace orv::test
