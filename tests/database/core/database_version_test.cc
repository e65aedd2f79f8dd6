// Version texts and the process's engine file-number allocation.
#include <gtest/gtest.h>

#include <string>

#include "database/core/database.h"
#include "tests/database/core/db_test_database.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Checks the text, code and order of versions, then how databases are given engine file numbers. A
// definition list yields a span, the run of numbers from its lowest to its highest, counting the
// members of an index; construction marks that run in state shared by the whole process. So the
// tests delete the databases they build, or later ones would not find number 67 free. Numbers
// taken from a fixed base stay marked, but lie below that range.
TEST(DatabaseVersion, EncodesAndDecodes) {
  struct Case {
    const char* text;
    uint16_t code;
  };
  // A code is major x 2048 + minor x 64 + the letter counted from a = 0, plus 32 for a trailing S:
  // 2.0cS gives 4096 + 2 + 32 = 4130.
  const Case cases[] = {
      {"4.0a", 8192}, {"2.0cS", 4130}, {"3.0s", 6162}, {"0.0a", 0}, {"1.8a", 2048 + 8 * 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DB_EncodeVersion(c.text), c.code) << c.text;
    char text[kDbVersionSize];
    EXPECT_STREQ(DB_VersionText(c.code, text), c.text) << c.code;
  }
}

TEST(DatabaseVersion, ComparesOnFourCharactersWithTwoZeroZAsTwoZeroC) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"2.0z", "2.0c", 0},  {"2.0z", "2.0z", 0},  {"2.0z", "2.0d", -1}, {"2.0z", "2.0b", 1},
      {"2.0cS", "2.0c", 0}, {"3.0a", "4.0a", -1}, {"4.0a", "3.0s", 1},  {"3.0a", "3.0s", -1},
  };
  for (const Case& c : cases) {
    int r = DB_CompareVersions(c.a, c.b);
    // The result is reduced to -1, 0 or 1 first, so a positive value of any size matches a sign of
    // 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Definition lists of given spans from relative number 1: an index whose
// members fill the numbers after it.
constexpr DatabaseFileDef kSpan4[] = {
    {kDbDataFile, 1, 0, "AAAA", 16, 1048, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "BBBB", 4, 1048, 0x013, 0, 0, 2, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
constexpr DatabaseFileDef kSpan3[] = {
    {kDbDataFile, 1, 0, "AAAA", 16, 1048, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "BBBB", 4, 1048, 0x013, 0, 0, 1, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
// The first index covers 1 and its 31 members, 2 to 32; the second covers 33 to 63.
constexpr DatabaseFileDef kSpan63[] = {
    {kDbIndexFile, 1, 0, "AAAA", 4, 1048, 0x013, 0, 0, 31, nullptr},
    {kDbIndexFile, 33, 0, "BBBB", 4, 1048, 0x013, 0, 0, 30, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
constexpr DatabaseFileDef kSpan62[] = {
    {kDbIndexFile, 1, 0, "AAAA", 4, 1048, 0x013, 0, 0, 31, nullptr},
    {kDbIndexFile, 33, 0, "BBBB", 4, 1048, 0x013, 0, 0, 29, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The System Control Database's current set: 1 to 4, the index at 5 with 13
// members, and 19.
constexpr DatabaseFileDef kControlSet[] = {
    {kDbIndexFile, 5, 0, "ASNX", 2, 1048, 0x013, 0, 0, 13, nullptr},
    {kDbDataFile, 1, 0, "ASDB", 2, 1048, 0x017, 0, 0, 0, nullptr},
    {kDbDataFile, 2, 0, "ASMD", 248, 1048, 0x013, 0, 0, 0, nullptr},
    {kDbDataFile, 3, 0, "ASMS", 192, 1048, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 19, 0, "ASJN", 4, 1048, 0x013, 0, 0, 0, nullptr},
    {kDbDataFile, 4, 0, "ASJB", 84, 1048, 0x017, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

class FileNumbers : public ::testing::Test {
 protected:
  test::TestDatabase* Make(const DatabaseFileDef* defs, uint16_t base = kDbAllocateBase) {
    return test::NewTestDatabase(dir_.path(), "1.0a", &status_, defs, base);
  }
  // A dynamic base sits just below its run: base 66 with lowest relative number 1 gives 67.
  static int First(const Database* db) { return db->base_file_number + db->lowest_number; }

  test::ScratchDir dir_;
  Status status_;
};

TEST_F(FileNumbers, DynamicRunsAreTakenFrom67AndReused) {
  test::TestDatabase* a = Make(kSpan4);
  test::TestDatabase* b = Make(kSpan4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(First(a), 67);
  EXPECT_EQ(a->span, 4);
  EXPECT_EQ(DB_FileNumber(a->files[1]), 68);  // base + relative number
  EXPECT_EQ(First(b), 71);
  // The index's members have no definitions of their own, yet their numbers, 69 and 70 in the
  // first run, are marked too.
  for (int n = 67; n <= 74; ++n) EXPECT_TRUE(DB_FileNumberInUse(n)) << n;
  EXPECT_FALSE(DB_FileNumberInUse(75));

  DB_DeleteDatabase(a);
  EXPECT_FALSE(DB_FileNumberInUse(67));
  test::TestDatabase* c = Make(kSpan3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(First(c), 67);
  EXPECT_EQ(c->span, 3);
  // The new run fills 67 to 69 of the four freed numbers, so 70 stays free.
  EXPECT_FALSE(DB_FileNumberInUse(70));
  DB_DeleteDatabase(b);
  DB_DeleteDatabase(c);
}

TEST_F(FileNumbers, WithoutAFreeRunTheDatabaseIsNotConstructed) {
  test::TestDatabase* a = Make(kSpan4);  // 67..70, leaving 71..132 (62 numbers)
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Make(kSpan63), nullptr);
  EXPECT_EQ(status_.code(), kDbNoFileNumbers);
  // A failed construction must leave no part of the run marked.
  for (int n = 71; n <= 132; ++n) EXPECT_FALSE(DB_FileNumberInUse(n)) << n;

  test::TestDatabase* b = Make(kSpan62);  // exactly fits up to 132
  ASSERT_NE(b, nullptr) << status_.code();
  EXPECT_EQ(First(b), 71);
  EXPECT_TRUE(DB_FileNumberInUse(132));
  DB_DeleteDatabase(b);
  DB_DeleteDatabase(a);
  for (int n = 67; n <= 132; ++n) EXPECT_FALSE(DB_FileNumberInUse(n)) << n;
}

TEST_F(FileNumbers, FixedBaseMarksItsSpanAndKeepsNumbersBelow67) {
  test::TestDatabase* db = Make(kControlSet, 0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->lowest_number, 1);
  // The first definition starts at 5, so the lowest number has to come from the whole list: 19 - 1
  // + 1 = 19, with the index filling 5 to 18.
  EXPECT_EQ(db->span, 19);
  EXPECT_FALSE(DB_FileNumberInUse(0));
  for (int n = 1; n <= 19; ++n) EXPECT_TRUE(DB_FileNumberInUse(n)) << n;
  EXPECT_FALSE(DB_FileNumberInUse(20));
  DB_DeleteDatabase(db);
  EXPECT_TRUE(DB_FileNumberInUse(1));  // fixed numbers stay marked
}

TEST_F(FileNumbers, NoDefinitionsForTheVersionIsNotConstructed) {
  // The list holds just its end mark, so there is no file to construct.
  constexpr DatabaseFileDef kNone[] = {{0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
  EXPECT_EQ(Make(kNone), nullptr);
  EXPECT_EQ(status_.code(), kDbNoDefinitions);
}

}  // namespace
}  // namespace orv
