// The names the target service gives its files beside a data set, and the
// files a worker killed in the instant of a removal leaves under them: no
// other user can make such a name first, and a walk gives such a file back
// or names it, never renaming another user's file for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/tsa_interface.h"
#include "platform/tsa_own_files.h"
#include "platform/tsa_state.h"
#include "platform/tsa_stream.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::platform {
namespace {

using test::ReadText;
using test::TsaFixture;
using test::WriteText;

class TsaAsideNames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(f.Connect(), 0u); }

  // A directory of the tree that every user may write in, sticky.
  std::string SharedDirectory(const std::string& name) {
    const std::string shared = f.data + "/" + name;
    EXPECT_EQ(mkdir(shared.c_str(), 0755), 0);
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
    return shared;
  }

  // `names` made, empty, by nobody in `directory`; 0 or the first errno.
  static int PlantAsNobody(const std::string& directory, const std::vector<std::string>& names) {
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(dir, 0);
    test::OtherUserChild planter([dir, &names] {
      for (const std::string& name : names) {
        const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        close(fd);
      }
      return 0;
    });
    const int result = planter.Result();
    planter.Finish();
    close(dir);
    return result;
  }

  // The stub the service writes for the scanned data set `name`.
  uint32_t WriteStub(const std::string& name) {
    StreamMeta meta;
    meta.modified = 1577934245;
    const std::vector<uint8_t> buffer = TsaFixture::Name(name);
    std::vector<uint8_t> stream;
    StreamAppendHead(&stream, buffer.data(), meta);
    StreamAppendEnd(&stream);
    return f.Restore(name, stream);
  }

  struct Met {
    uint32_t result;
    std::string name;
    bool aside_flag;
    std::string why;
  };
  // Every entry of a walk from `base`, the notices among them.
  std::vector<Met> Walk(const std::string& base) {
    std::vector<Met> met;
    const std::vector<uint8_t> name = TsaFixture::Name(base);
    uint8_t control[kScanControlSize] = {};
    uint32_t sequence = 0;
    uint8_t* info = nullptr;
    uint8_t* names = nullptr;
    uint32_t rc = f.requester->ops->scan_begin(f.requester, name.data(), control, nullptr, &sequence, &info, &names);
    while (rc == 0 || rc == kTsaScanAsidePutBack || rc == kTsaScanAsideLeft) {
      char why[kTsaErrorTextSize] = {};
      f.requester->ops->error_text(f.requester, rc, why);
      met.push_back({rc, TsaFixture::FirstName(names), info[kScanInfoFlagAt + 3] != 0, rc == 0 ? "" : why});
      rc = f.requester->ops->scan_next(f.requester, &sequence, &info, &names);
    }
    EXPECT_EQ(rc, kSmsNoMoreDataSets);
    return met;
  }

  TsaFixture f;
};

// Another user who made, in a sticky directory shared with the volume's
// owner, the next 600 names this process would once have drawn for its
// temporaries (".orv-restore-<pid>-<n>") blocks no stub of the owner's 30
// files there: the names drawn now are random. A temporary's name carries
// the data set's.
TEST_F(TsaAsideNames, NamesMadeFirstByAnotherUserBlockNoStub) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "acting as another user needs root";
  const std::string shared = SharedDirectory("shared");
  std::vector<std::string> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back("f" + std::to_string(100 + i));
    WriteText(shared + "/" + files.back(), "data of " + files.back());
  }
  std::vector<std::string> planted;
  for (int n = 1; n <= 600; ++n) {
    planted.push_back(std::string(kTsaTemporaryPrefix) + std::to_string(getpid()) + "-" + std::to_string(n));
  }
  ASSERT_EQ(PlantAsNobody(shared, planted), 0);

  // The walk names them (aside files of the earlier form, another user's)
  // and goes on.
  Walk("DATA:shared");
  for (const std::string& file : files) {
    EXPECT_EQ(WriteStub("DATA:shared/" + file), 0u) << file;
    EXPECT_EQ(std::filesystem::file_size(shared + "/" + file), 0u) << file;
  }
  for (const std::string& name : planted) EXPECT_TRUE(std::filesystem::exists(shared + "/" + name)) << name;

  const std::string a = TsaNewTemporaryName("report.txt");
  const std::string b = TsaNewTemporaryName("report.txt");
  EXPECT_NE(a, b);
  std::string own;
  ASSERT_TRUE(TsaParseAsideName(a, &own)) << a;
  EXPECT_EQ(own, "report.txt");
  // A name that would pass NAME_MAX carries none.
  const std::string longest(250, 'n');
  ASSERT_TRUE(TsaParseAsideName(TsaNewTemporaryName(longest), &own));
  EXPECT_EQ(own, "");
}

// The file a worker killed in the instant of a removal left under its aside
// name is, at the next walk of its directory: given back when its own name
// is free, nothing else is recorded under it, no other file is set aside for
// that name beside it, and it is the volume owner's, or its directory
// owner's (a user's own directory on root's volume): the walk names it and
// returns it under its own name, whatever else changed in its directory
// since. Otherwise it is named with the reason and what to do, and returned
// under the aside name, marked so that no migration takes it there: its own
// name is taken (by a file that took it later), or another aside file of the
// name is beside it (which went aside last no clock tells), or it is not
// carried (too long, or a name of the earlier form
// ".orv-restore-<digits>-<digits>"), or it is another user's (in a sticky
// shared directory, which that user may rename it in; in root's directory,
// where root or the directory's owner must).
TEST_F(TsaAsideNames, AWalkGivesAnAsideFileBackOrNamesIt) {
  const bool other_user = test::CanActAsOtherUser();
  const std::string random = "0123456789abcdef";
  const std::string prefix = std::string(kTsaTemporaryPrefix) + random;
  const std::string dir = f.data + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteText(dir + "/" + prefix + "-back", "back");
  ASSERT_EQ(mkdir((f.data + "/b").c_str(), 0755), 0);
  WriteText(f.data + "/b/" + prefix + "-back", "back");
  // Two set aside for one name, the second stamped later: a clock's step
  // tells nothing of which went aside last.
  ASSERT_EQ(mkdir((f.data + "/two").c_str(), 0755), 0);
  const std::string earlier_random = std::string(kTsaTemporaryPrefix) + "fedcba9876543210";
  WriteText(f.data + "/two/" + earlier_random + "-x", "set aside first");
  struct timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.data + "/two/" + earlier_random + "-x").c_str(), past, 0), 0);
  WriteText(f.data + "/two/" + prefix + "-x", "set aside last");
  // Two names of one file, stamped alike.
  ASSERT_EQ(mkdir((f.data + "/alike").c_str(), 0755), 0);
  WriteText(f.data + "/alike/" + prefix + "-y", "set aside twice at once");
  ASSERT_EQ(link((f.data + "/alike/" + prefix + "-y").c_str(), (f.data + "/alike/" + earlier_random + "-y").c_str()),
            0);
  WriteText(dir + "/" + prefix + "-taken", "aside data");
  WriteText(dir + "/taken", "the newer file");
  WriteText(dir + "/" + prefix, "of no known name");
  const std::string earlier = std::string(kTsaTemporaryPrefix) + "4242-7";
  WriteText(dir + "/" + earlier, "set aside by an earlier version");
  const std::string shared = other_user ? SharedDirectory("shared") : "";
  const std::string mine = f.data + "/mine";
  if (other_user) {
    ASSERT_EQ(PlantAsNobody(shared, {prefix + "-planted"}), 0);
    // The user's own directory on root's volume, and the user's file in a
    // directory of root's that the user may not write.
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    WriteText(mine + "/" + prefix + "-own", "the user's own");
    WriteText(dir + "/" + prefix + "-theirs", "the user's in root's directory");
    for (const std::string& path : {mine, mine + "/" + prefix + "-own", dir + "/" + prefix + "-theirs"}) {
      ASSERT_EQ(chown(path.c_str(), test::kOtherUser, test::kOtherGroup), 0) << path;
    }
  }

  struct Case {
    std::string aside;    // its name, beneath the resource
    uint32_t notice;
    std::string why;      // part of the notice's reason
    std::string returned; // the name the walk returns it under
    bool flagged;
  };
  const std::string neither = "another file set aside for the same name is beside it, and which went aside last is "
                              "not known, so neither gets the name; compare the two and keep the one wanted under "
                              "the name (mv)";
  std::vector<Case> cases = {
      {"b/" + prefix + "-back", kTsaScanAsidePutBack, "given its own name back", "b/back", false},
      {"d/" + prefix + "-back", kTsaScanAsidePutBack, "given its own name back", "d/back", false},
      {"two/" + prefix + "-x", kTsaScanAsideLeft, neither, "two/" + prefix + "-x", true},
      {"two/" + earlier_random + "-x", kTsaScanAsideLeft, neither, "two/" + earlier_random + "-x", true},
      {"alike/" + prefix + "-y", kTsaScanAsideLeft, neither, "alike/" + prefix + "-y", true},
      {"alike/" + earlier_random + "-y", kTsaScanAsideLeft, neither, "alike/" + earlier_random + "-y", true},
      {"d/" + prefix + "-taken", kTsaScanAsideLeft,
       "another file took its own name as this one was set aside or after, and has it, so that one is the later at "
       "the name; compare the two and keep the one wanted under the name (mv)",
       "d/" + prefix + "-taken", true},
      {"d/" + prefix, kTsaScanAsideLeft, "too long to be carried", "d/" + prefix, true},
      {"d/" + earlier, kTsaScanAsideLeft, "an earlier version of the target service gave it this name",
       "d/" + earlier, true},
  };
  if (other_user) {
    cases.push_back({"shared/" + prefix + "-planted", kTsaScanAsideLeft,
                     "not renamed for another user; its owner, nobody (uid 65534), may rename it there",
                     "shared/" + prefix + "-planted", true});
    cases.push_back({"mine/" + prefix + "-own", kTsaScanAsidePutBack, "given its own name back", "mine/own", false});
    cases.push_back({"d/" + prefix + "-theirs", kTsaScanAsideLeft,
                     "may not rename it in this directory, so root or the directory's owner, root (uid 0), must "
                     "settle it",
                     "d/" + prefix + "-theirs", true});
  }
  // d/ changed after its aside files went there (a file added, say), which
  // says nothing of their names.
  WriteText(dir + "/notes.txt", "another file of the directory");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), later, 0), 0);
  const std::vector<Met> met = Walk("DATA:");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aside);
    auto notice = std::find_if(met.begin(), met.end(), [&](const Met& m) { return m.name == "DATA:" + c.aside; });
    ASSERT_NE(notice, met.end());
    EXPECT_EQ(notice->result, c.notice);
    EXPECT_NE(notice->why.find(c.why), std::string::npos) << notice->why;
    auto entry = std::find_if(met.begin(), met.end(),
                              [&](const Met& m) { return m.result == 0 && m.name == "DATA:" + c.returned; });
    ASSERT_NE(entry, met.end());
    EXPECT_EQ(entry->aside_flag, c.flagged);
    EXPECT_GT(entry - met.begin(), notice - met.begin());
  }
  EXPECT_EQ(ReadText(f.data + "/b/back"), "back");
  EXPECT_FALSE(std::filesystem::exists(f.data + "/b/" + prefix + "-back"));
  EXPECT_EQ(ReadText(dir + "/back"), "back");
  EXPECT_FALSE(std::filesystem::exists(f.data + "/two/x"));
  EXPECT_FALSE(std::filesystem::exists(f.data + "/alike/y"));
  EXPECT_EQ(ReadText(dir + "/taken"), "the newer file");
  EXPECT_EQ(ReadText(dir + "/" + prefix + "-taken"), "aside data");
  EXPECT_EQ(ReadText(dir + "/" + earlier), "set aside by an earlier version");
  if (other_user) {
    EXPECT_TRUE(std::filesystem::exists(shared + "/" + prefix + "-planted"));
    EXPECT_FALSE(std::filesystem::exists(shared + "/planted"));
    EXPECT_EQ(ReadText(mine + "/own"), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(dir + "/theirs"));
  }
  // Nothing else is named, and a second walk finds nothing to give back.
  EXPECT_EQ(std::count_if(met.begin(), met.end(), [](const Met& m) { return m.result != 0; }),
            static_cast<long>(cases.size()));
  const std::vector<Met> again = Walk("DATA:");
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const Met& m) { return m.result == kTsaScanAsidePutBack; }),
            0);
}

// Whether another file had an aside file's own name is told by what the
// target service records under that name (tsa/<TSA>/<resource>.state: the
// file a backup marked there, or the file a migration removed from it).
// Where that cannot be read (a directory or a FIFO in the place of the
// file, or their directory open to others) it cannot be told, and the aside
// file keeps its aside name, however free its own name is; so it does where
// another file is recorded under its name. Where nothing is recorded yet,
// or nothing under its name, or the aside file itself, it is given its name
// back.
TEST_F(TsaAsideNames, AnAsideFileKeepsItsAsideNameWhereTheMarksCannotBeRead) {
  const std::string place = f.install + "/tsa/HOST.TSA";
  const std::string marks = place + "/DATA.state";
  const std::string aside = std::string(kTsaTemporaryPrefix) + "0123456789abcdef-back";
  struct Case {
    const char* marks;
    // In their directory, made first, given the aside file's directory and
    // inode; 0 once it stands there.
    std::function<int(const std::string&, ino_t)> make;
    bool given_back;
    const char* why;
  };
  const auto recorded = [&](const std::string& path, ino_t inode) {
    TsaMarks other;
    other[path].identity.inode = inode;
    other[path].when = 1;
    return TsaSaveMarks(place, "DATA.state", other, nullptr) ? 0 : 1;
  };
  const char* unread = "its own name is free, but what was recorded under it cannot be read here";
  const Case cases[] = {
      {"none yet", nullptr, true, ""},
      {"marks of another name", [&](const std::string&, ino_t) { return recorded("elsewhere", 1); }, true, ""},
      {"the aside file itself under its name",
       [&](const std::string& directory, ino_t inode) { return recorded(directory + "/back", inode); }, true, ""},
      {"another file under its name",
       [&](const std::string& directory, ino_t inode) { return recorded(directory + "/back", inode + 1); }, false,
       "its own name is free, but the last record under it (a backup's or a migration's) is of another file, and "
       "which of the two is newer is not known; mv it there if it is wanted under its own name"},
      {"a directory in the place of the file", [&](const std::string&, ino_t) { return mkdir(marks.c_str(), 0700); },
       false, unread},
      {"a FIFO in the place of the file", [&](const std::string&, ino_t) { return mkfifo(marks.c_str(), 0600); },
       false, unread},
      {"their directory open to others", [&](const std::string&, ino_t) { return chmod(place.c_str(), 0777); },
       false, unread},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    // A requester reads a resource's marks once.
    f.Release();
    std::filesystem::remove_all(f.install + "/tsa");
    const std::string directory = "c" + std::to_string(++n);
    ASSERT_EQ(mkdir((f.data + "/" + directory).c_str(), 0755), 0);
    WriteText(f.data + "/" + directory + "/" + aside, "set aside");
    struct stat st = {};
    ASSERT_EQ(stat((f.data + "/" + directory + "/" + aside).c_str(), &st), 0);
    if (c.make != nullptr) {
      ASSERT_TRUE(TsaMarksPlace(place, nullptr));
      ASSERT_EQ(c.make(directory, st.st_ino), 0) << strerror(errno);
    }
    ASSERT_EQ(f.Connect(), 0u);

    const std::vector<Met> met = Walk("DATA:" + directory);
    auto notice = std::find_if(met.begin(), met.end(), [](const Met& m) { return m.result != 0; });
    ASSERT_NE(notice, met.end());
    EXPECT_EQ(notice->result, c.given_back ? kTsaScanAsidePutBack : kTsaScanAsideLeft);
    EXPECT_NE(notice->why.find(c.why), std::string::npos) << notice->why;
    EXPECT_EQ(std::filesystem::exists(f.data + "/" + directory + "/back"), c.given_back);
    EXPECT_EQ(std::filesystem::exists(f.data + "/" + directory + "/" + aside), !c.given_back);
  }
}

}  // namespace
}  // namespace orv::platform
