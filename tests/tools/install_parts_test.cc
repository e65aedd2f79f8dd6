// The installation tool's parts beside the database: the generated service
// password, targets.conf and the sample tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/password.h"
#include "platform/tsa_config.h"
#include "tests/helpers/sha256.h"
#include "tests/helpers/test_env.h"
#include "tools/inst/install_parts.h"
#include "tools/inst/installation_directory.h"

namespace orv::tools {
namespace {

TEST(InstallParts, GeneratedPasswordsAreLongAndDiffer) {
  const std::string a = GeneratePassword();
  const std::string b = GeneratePassword();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
  // The cast matters because std::isalnum is undefined for a negative value other than EOF, which
  // a plain char can be where char is signed.
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a;
}

TEST(InstallParts, TargetsConfIsPrivateAndCarriesTheScrambledLogin) {
  test::ScratchDir scratch;
  std::string error;
  TargetsTsa tsa{"HOST.TSA", "HOST", {{"DATA:", "/srv/data"}, {"C:", "/"}}};
  InstallationDirectory directory;
  ASSERT_TRUE(directory.Open(scratch.path(), &error)) << error;
  ASSERT_TRUE(WriteTargetsConf(&directory, {tsa}, "backup", "pa55word", &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat((scratch.path() + "/targets.conf").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the nine permission bits:
  // read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  platform::TsaConfig config;
  ASSERT_TRUE(platform::LoadTargetsConf(scratch.path(), &config, &error)) << error;
  // The counts of TSAs, logins and resources are asserted, not merely expected, since the lines
  // after each index into the vector and must not run on an empty one.
  ASSERT_EQ(config.tsas.size(), 1u);
  const platform::TsaDefinition& d = config.tsas[0];
  EXPECT_EQ(d.name, "HOST.TSA");
  EXPECT_EQ(d.target, "HOST");
  ASSERT_EQ(d.logins.size(), 1u);
  EXPECT_EQ(d.logins[0].user, "backup");
  char clear[kPasswordStoredSize] = {};
  // PWD_Unscramble gets bare pointers without a length, so the stored size is asserted before the
  // call; the output buffer has the same size.
  ASSERT_EQ(d.logins[0].scrambled.size(), kPasswordStoredSize);
  PWD_Unscramble(d.logins[0].scrambled.data(), clear);
  EXPECT_STREQ(clear, "pa55word");
  ASSERT_EQ(d.resources.size(), 2u);
  EXPECT_EQ(d.resources[0].name, "DATA:");
  EXPECT_EQ(d.resources[0].directory, "/srv/data");
  // The clear password is nowhere in the file.
  std::ifstream in(scratch.path() + "/targets.conf");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("pa55word"), std::string::npos);
}

TEST(InstallParts, SampleTreeIsTheSameOnEveryRun) {
  test::ScratchDir scratch;
  // The result is the product of the first two numbers, 2 * 5 = 10; the third, 3000, is the
  // largest size a file may have, as the loop below checks.
  ASSERT_EQ(MakeSampleTree(scratch.File("a"), 2, 5, 3000), 10);
  ASSERT_EQ(MakeSampleTree(scratch.File("b"), 2, 5, 3000), 10);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.File("a"))) {
    if (!entry.is_regular_file()) continue;
    // The path below "a" finds the counterpart in "b", so a file must match in place and name as
    // well as in content.
    const std::string relative =
        std::filesystem::relative(entry.path(), scratch.File("a")).string();
    EXPECT_EQ(test::Sha256OfFile(entry.path().string()),
              test::Sha256OfFile(scratch.File("b") + "/" + relative))
        << relative;
    EXPECT_LE(entry.file_size(), 3000u);
  }
}

}  // namespace
}  // namespace orv::tools
