// A rotation night of the README's own installation on a file system that
// answers reads as FUSE and network file systems may: in short counts far
// from a file's end, or with EAGAIN on a descriptor opened O_NONBLOCK. The
// programs run under a preloaded library that answers so for every regular
// file of the drive (the installation, its databases, targets.conf and the
// tree backed up). The night is a night like any other: it ends in success,
// nothing is taken for changed, and every file and both catalogues are on
// the medium whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

struct ReadCase {
  const char* name;
  const char* setting;  // the preloaded library's
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.setting; }

class JobctlShortReadsTest : public RotationNights,
                             public ::testing::WithParamInterface<ReadCase> {
 protected:
  // The names of the sessions' entries, "DATA:" and the path below it.
  static std::set<std::string> TreeNames(const std::string& root) {
    std::set<std::string> names = {"DATA:"};
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      names.insert("DATA:" + fs::relative(e.path(), root).string());
    }
    return names;
  }
  // The files of `directory` whose names begin with `prefix` and end .OVC.
  static std::set<std::string> Catalogue(const std::string& directory, const std::string& prefix) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(directory)) {
      const std::string leaf = e.path().filename().string();
      if (e.is_regular_file() && leaf.rfind(prefix, 0) == 0 && leaf.ends_with(".OVC")) {
        names.insert(leaf);
      }
    }
    return names;
  }
};

const ReadCase kCases[] = {
    // A count no block or piece of the system is a multiple of.
    {"ShortCounts", "ORV_TEST_READ_CAP=997"},
    {"ShortCountsOfAFewBytes", "ORV_TEST_READ_CAP=13"},
    {"EagainOnNonBlockingDescriptors", "ORV_TEST_READ_EAGAIN=1"},
};

TEST_P(JobctlShortReadsTest, NightEndsInSuccessWithEveryFileAndCatalogueWhole) {
  ASSERT_NO_FATAL_FAILURE(InstallReadme());
  const std::string tree = installation_ + "/sample";
  more_preload_ = ORV_SHORT_READS_PRELOAD;
  const std::string below = "ORV_TEST_READS_BELOW=" + fs::canonical(drive_).string();
  ASSERT_EQ(StartNight(1, 0, "C:\\rotation.cmd", {below, GetParam().setting})->Wait(300000), 0)
      << Output(1);
  const std::string said = Output(1) + Log();
  for (const char* never : {"BS-32", "BS-28", "BS-23", "APBU-78", "APBU-79", "APBU-152", "APBU-153",
                            "Resource temporarily unavailable"}) {
    EXPECT_EQ(said.find(never), std::string::npos) << never << "\n" << said;
  }

  std::vector<MediumSession> sessions;
  for (const std::vector<MediumSession>& medium : Media()) {
    sessions.insert(sessions.end(), medium.begin(), medium.end());
  }
  ASSERT_EQ(Names(sessions), "CP1 DH1 DC1 ");
  // The backup: every directory and file of the tree, none marked failed,
  // and each file's bytes in its stream.
  const MediumSession& cp = sessions[0];
  std::set<std::string> names;
  for (const MediumEntry& e : cp.entries) {
    EXPECT_EQ(e.mark, 0u) << e.name;
    names.insert(e.name);
    const fs::path file = fs::path(tree) / e.name.substr(5);
    if (e.name.size() <= 5 || !fs::is_regular_file(file)) continue;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(DataSetBytes(cp, e, &bytes)) << e.name;
    const std::string stream(bytes.begin(), bytes.end());
    const std::string data = ReadFile(file.string());
    // The stream's extents start at multiples of 64 KiB of the file: no
    // piece of 4 KiB from such a multiple is cut by an extent's head.
    for (size_t at = 0; at < data.size(); at += 4096) {
      EXPECT_NE(stream.find(data.substr(at, 4096)), std::string::npos) << e.name << " at " << at;
    }
  }
  EXPECT_EQ(names, TreeNames(tree));
  // The catalogues: the directories above them, then each file, whole.
  const struct {
    const MediumSession& session;
    std::string directory;
    const char* prefix;
  } catalogues[] = {{sessions[1], installation_ + "/history/DATA", "AV"},
                    {sessions[2], installation_, "AS"}};
  for (const auto& catalogue : catalogues) {
    std::set<std::string> files;
    for (const MediumEntry& e : catalogue.session.entries) {
      EXPECT_EQ(e.mark, 0u) << catalogue.session.name << " " << e.name;
      if (e.name.ends_with(".OVC")) files.insert(fs::path(e.name).filename().string());
    }
    EXPECT_EQ(files, Catalogue(catalogue.directory, catalogue.prefix)) << catalogue.session.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, JobctlShortReadsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orv::test
