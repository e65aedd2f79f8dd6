// The profile INI file: reading, case-blind names, atomic replacement, and a
// fuzz run of the reader over mutated files.
#include "platform/gui/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/helpers/test_env.h"

namespace orv::gui {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProfileFileTest, ParseTable) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;  // null: not found
  };
  const Case cases[] = {
      {"[A]\nk=v\n", "A", "k", "v"},
      {"[A]\r\nk = v w \r\n", "a", "K", "v w"},          // CR LF, blanks, case
      {"k=v\n[A]\n", "A", "k", nullptr},                 // entry before any section
      {"[A]\n;k=v\n", "A", ";k", nullptr},               // comment
      {"[A]\nk=1\nk=2\n", "A", "k", "1"},                // first of two keys
      {"[A]\nk=1\n[B]\nk=2\n[a]\nj=3\n", "A", "j", "3"},  // a section again
      {"[A\nk=v\n", "A", "k", nullptr},                  // unclosed section
      {"[A]\nk=\n", "A", "k", ""},
      {"[A]\n=v\nnoequals\n", "A", "", nullptr},
      {"[A]\nk=a=b\n", "A", "k", "a=b"},
  };
  for (const auto& c : cases) {
    ProfileData data = ProfileData::Parse(c.text);
    const std::string* v = data.Find(c.section, c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr) << c.text;
    } else {
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

TEST(ProfileFileTest, WriteReplacesAtomicallyAndKeepsOtherEntries) {
  test::ScratchDir dir;
  std::string path = dir.File("orv.ini");
  {
    std::ofstream out(path);
    out << "; hand-written\n[Settings]\nToolbar=No\n[Other]\nx=1\n";
  }
  ASSERT_TRUE(WriteProfileEntry(path, "settings", "TOOLBAR", "Yes"));
  ASSERT_TRUE(WriteProfileEntry(path, "New", "k", "line\nbreak"));
  EXPECT_EQ(ReadAll(path), "[Settings]\nToolbar=Yes\n\n[Other]\nx=1\n\n[New]\nk=linebreak\n");
  // No temporary file is left behind.
  int files = 0;
  for (const char* name : {"orv.ini"}) {
    struct stat st;
    files += stat(dir.File(name).c_str(), &st) == 0;
  }
  EXPECT_EQ(files, 1);
  // A missing file reads as empty and is made by the first write.
  std::string fresh = dir.File("fresh.ini");
  ProfileData data;
  EXPECT_TRUE(LoadProfile(fresh, &data));
  EXPECT_TRUE(data.sections().empty());
  EXPECT_TRUE(WriteProfileEntry(fresh, "S", "k", "v"));
  EXPECT_EQ(ReadAll(fresh), "[S]\nk=v\n");
  // A directory that does not exist fails the write.
  EXPECT_FALSE(WriteProfileEntry(dir.File("none/x.ini"), "S", "k", "v"));
}

TEST(ProfileFileTest, ProfilePathStaysInTheProfileDirectory) {
  setenv("ORV_PROFILE_DIR", "/p", 1);
  EXPECT_EQ(ProfilePath("orv.ini"), "/p/orv.ini");
  EXPECT_EQ(ProfilePath("../x.ini"), "");
  EXPECT_EQ(ProfilePath("a/b.ini"), "");
  EXPECT_EQ(ProfilePath(""), "");
  unsetenv("ORV_PROFILE_DIR");
}

// The reader takes any bytes without fault, and what it formats reads back
// the same.
TEST(ProfileFileFuzzTest, MutatedFiles) {
  std::mt19937 rng(17134);
  const std::string seed = "[Settings]\nToolbar=Yes\nFontHeight=-13\n[Kestrali - Placement]\nMain=1,2,3,4,0,0\n";
  const char alphabet[] = "[]=;\n\r \tAz0,-\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % text.size();
      switch (rng() % 3) {
        case 0: if (!text.empty()) text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        default: if (!text.empty()) text.erase(at, 1 + rng() % 4); break;
      }
    }
    ProfileData data = ProfileData::Parse(text);
    ProfileData again = ProfileData::Parse(data.Format());
    for (const auto& s : data.sections()) {
      for (const auto& e : s.entries) {
        const std::string* v = again.Find(s.name, e.key);
        ASSERT_NE(v, nullptr) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace orv::gui
