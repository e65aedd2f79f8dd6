// Turning location paths into local ones, against a scratch registry.
// The share cache lives for the process; each test starts with it empty.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/location_ops.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Points the registry at a scratch directory and names this computer SRV. A share is then a file
// under SRV's Shares key, and a test that defines none sees an empty key.
class LocalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.emplace("ORV_REGISTRY", scratch_.path().c_str());
    computer_.emplace("ORV_COMPUTERNAME", "SRV");
    shares_ = scratch_.File("SRV/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares");
    fs::create_directories(shares_);
    LOC_ClearShareCache();
  }
  void TearDown() override {
    // Shares read from this test's registry must not answer for a later user of the process, so
    // the cache is emptied before the environment is put back.
    LOC_ClearShareCache();
    computer_.reset();
    registry_.reset();
  }

  // A share definition as the server keeps it: NUL-separated strings.
  void DefineShare(const std::string& name, const std::string& path_entry) {
    // Each NUL is added as a char, since one inside a literal would end the string there. The last
    // one is an empty string that closes the list. The caller passes the whole entry, "Path="
    // included, and so can also define a share without a path.
    std::string data = std::string("CSCFlags=0") + '\0' + "MaxUses=4294967295" + '\0' +
                       path_entry + '\0' + "Remark=" + '\0' + "Type=0" + '\0' + '\0';
    std::ofstream(shares_ + "/" + name, std::ios::binary) << data;
  }

  // A path of the given capacity with a location prefix and a path text.
  static PathPtr MakePath(const char* location_text, const char* path_text,
                          uint16_t capacity = kPathDefaultCapacity) {
    PathPtr path(PATH_New(capacity));
    EXPECT_EQ(PATH_Set(path.get(), path_text), 0);
    NetLocation location;
    LOC_Clear(&location);
    EXPECT_NE(LOC_Parse(&location, location_text), kLocNone) << location_text;
    EXPECT_EQ(LOC_StoreInPath(path.get(), &location), 0);
    return path;
  }

  // Gives the full text after normalising, copied into a string before the path is freed.
  static std::string Normalized(const char* location_text, const char* path_text) {
    PathPtr path = MakePath(location_text, path_text);
    LOC_NormalizePath(path.get());
    return PATH_FullText(path.get());
  }

  test::ScratchDir scratch_;
  std::optional<test::ScopedEnv> registry_;
  std::optional<test::ScopedEnv> computer_;
  std::string shares_;
};

// The server part equals this computer's name, so it is dropped and the drive stays.
TEST_F(LocalizeTest, DriveOfThisServerBecomesTheLocalDrive) {
  EXPECT_EQ(Normalized("SRV/C:", "\\DIR\\F"), "C:\\DIR\\F");
  EXPECT_EQ(Normalized("srv/D:", "\\X"), "D:\\X") << "computer names compare in one case";
}

// A drive letter turns into the share C$, while a volume name such as SYS is used as the share
// name unchanged.
TEST_F(LocalizeTest, DriveOfAnotherServerBecomesItsAdministrativeShare) {
  EXPECT_EQ(Normalized("OTHER/C:", "\\DIR"), "\\\\OTHER\\C$\\DIR");
  EXPECT_EQ(Normalized("OTHER/SYS", "\\DIR"), "\\\\OTHER\\SYS\\DIR");
}

TEST_F(LocalizeTest, ShareOfThisServerBecomesItsLocalPath) {
  DefineShare("DATA", "Path=D:\\EXPORT");
  PathPtr path = MakePath("\\\\SRV\\DATA", "\\x");
  LOC_NormalizePath(path.get());
  EXPECT_STREQ(PATH_FullText(path.get()), "D:\\EXPORT\\x");
  // The share's path is split: D: becomes the location, and \EXPORT goes in front of the path's
  // own text.
  EXPECT_STREQ(PATH_Text(path.get()), "\\EXPORT\\x");
  NetLocation location;
  LOC_FromPath(path.get(), &location);
  EXPECT_EQ(location.notation, kLocDrive);
}

// The root already ends in a backslash and the text begins with one; only one of them may remain.
TEST_F(LocalizeTest, ShareAtADriveRoot) {
  DefineShare("ROOTSHARE", "Path=E:\\");
  EXPECT_EQ(Normalized("\\\\SRV\\ROOTSHARE", "\\a\\b"), "E:\\a\\b");
}

// No share is defined here, so the drive comes from the name D$ itself.
TEST_F(LocalizeTest, AdministrativeShareNamesTheDrive) {
  EXPECT_EQ(Normalized("\\\\srv\\D$", "\\x"), "D:\\x");
}

// Only a letter and '$' is a drive's share: another hidden share (a
// program's own directory) is a share like any other, never a volume.
TEST_F(LocalizeTest, OtherHiddenSharesAreShares) {
  EXPECT_EQ(Normalized("\\\\SRV\\PROGRAM$", "\\KSTRNDX.RSF"), "\\\\SRV\\PROGRAM$\\KSTRNDX.RSF");
  DefineShare("ADMIN$", "Path=D:\\ADMIN");
  EXPECT_EQ(Normalized("\\\\SRV\\ADMIN$", "\\x"), "D:\\ADMIN\\x");
  // A digit is not a drive letter, and no share of this name is defined, so the path stays.
  EXPECT_EQ(Normalized("\\\\SRV\\1$", "\\x"), "\\\\SRV\\1$\\x");
}

// Covers an undefined share, a definition without a Path entry, a share defined here but asked of
// another server, and a path that is already local.
TEST_F(LocalizeTest, UnknownSharesAndOtherServersAreLeftAlone) {
  DefineShare("NOPATH", "Permissions=0");
  EXPECT_EQ(Normalized("\\\\SRV\\NOPE", "\\x"), "\\\\SRV\\NOPE\\x");
  EXPECT_EQ(Normalized("\\\\SRV\\NOPATH", "\\x"), "\\\\SRV\\NOPATH\\x");
  DefineShare("THERE", "Path=D:\\T");
  EXPECT_EQ(Normalized("\\\\OTHER\\THERE", "\\x"), "\\\\OTHER\\THERE\\x");
  EXPECT_EQ(Normalized("C:", "\\x"), "C:\\x");
}

TEST_F(LocalizeTest, NoRegistryForThisComputerLeavesTheShare) {
  // Removes the whole key tree made in SetUp, so the lookup fails before it reaches any share.
  fs::remove_all(scratch_.File("SRV"));
  EXPECT_EQ(Normalized("\\\\SRV\\GONE", "\\x"), "\\\\SRV\\GONE\\x");
}

TEST_F(LocalizeTest, ResultThatDoesNotFitLeavesThePathAsItWas) {
  DefineShare("BIG", "Path=D:\\EXPORTEXPORT");
  // The original fills the capacity exactly: 9 characters of location and 11 of text make 20. The
  // local text \EXPORTEXPORT\abcdefghij alone needs 24.
  PathPtr path = MakePath("\\\\SRV\\BIG", "\\abcdefghij", 20);
  LOC_LocalizePath(path.get());
  EXPECT_STREQ(PATH_FullText(path.get()), "\\\\SRV\\BIG\\abcdefghij");
}

// The share is not defined, so the path stays remote, yet its server name is still upper-cased.
TEST_F(LocalizeTest, LocalizeUpperCasesTheServer) {
  PathPtr path = MakePath("\\\\srv\\VOL:", "\\x");
  LOC_LocalizePath(path.get());
  EXPECT_STREQ(PATH_FullText(path.get()), "\\\\SRV\\VOL:\\x");
}

TEST_F(LocalizeTest, ShareDefinitionsAreCachedButMissingOnesAreAskedAgain) {
  const char* key = kLocSharesKey;
  DefineShare("CACHED", "Path=D:\\C");
  std::optional<std::string> first = LOC_ReadShares("SRV", key, "CACHED");
  ASSERT_TRUE(first.has_value());
  // Searching with the NUL proves that the entry ends there and that the separators survive the
  // read.
  EXPECT_NE(first->find(std::string("Path=D:\\C") + '\0'), std::string::npos);
  fs::remove(shares_ + "/CACHED");
  // The file is gone, so this answer can only come from the cache.
  EXPECT_EQ(LOC_ReadShares("SRV", key, "CACHED"), first);

  // A miss must not be remembered, or the share defined next would stay unknown.
  EXPECT_FALSE(LOC_ReadShares("SRV", key, "LATER").has_value());
  DefineShare("LATER", "Path=D:\\L");
  EXPECT_TRUE(LOC_ReadShares("SRV", key, "LATER").has_value());
  EXPECT_FALSE(LOC_ReadShares("SRV", key, "later").has_value()) << "names are case-sensitive";
}

}  // namespace
}  // namespace orv
