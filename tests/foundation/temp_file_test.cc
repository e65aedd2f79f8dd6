// Temporary files "TMP%5.5d" made in real scratch directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORV_DRIVES");  // C: is / so the scratch directory maps back
    ASSERT_EQ(PATH_Set(dir_.get(), platform::FromHostPath(scratch_.path()).c_str()), 0);
  }

  void Touch(const std::string& name) { std::ofstream(scratch_.File(name)) << "x"; }

  test::ScratchDir scratch_;
  PathPtr dir_{PATH_New(kPathDefaultCapacity)};
};

TEST_F(TempFileTest, FirstNameInAnEmptyDirectory) {
  ASSERT_EQ(PATH_MakeTempFile(dir_.get()), 0);
  EXPECT_STREQ(PATH_LastComponent(dir_.get()), "TMP00000");
  EXPECT_TRUE(fs::is_regular_file(scratch_.File("TMP00000")));
  EXPECT_EQ(fs::file_size(scratch_.File("TMP00000")), 0u);
  EXPECT_EQ(std::string(PATH_Text(dir_.get())),
            platform::FromHostPath(scratch_.File("TMP00000")));
}

TEST_F(TempFileTest, SkipsNamesThatExist) {
  Touch("TMP00000");
  Touch("TMP00001");
  ASSERT_EQ(PATH_MakeTempFile(dir_.get()), 0);
  EXPECT_STREQ(PATH_LastComponent(dir_.get()), "TMP00002");
  EXPECT_EQ(fs::file_size(scratch_.File("TMP00000")), 1u);  // untouched
  EXPECT_EQ(fs::file_size(scratch_.File("TMP00002")), 0u);
}

TEST_F(TempFileTest, ExtensionForm) {
  Touch("TMP00000.DMP");
  ASSERT_EQ(PATH_MakeTempFileExt(dir_.get(), "DMP"), 0);
  EXPECT_STREQ(PATH_LastComponent(dir_.get()), "TMP00001.DMP");
  EXPECT_TRUE(fs::exists(scratch_.File("TMP00001.DMP")));
}

// A name that another process creates between the look and the creation:
// a dangling symbolic link is not seen by the look (it follows the link) but
// makes the exclusive creation fail as an existing name.
TEST_F(TempFileTest, LostRaceGoesOnWithTheNextNumber) {
  ASSERT_EQ(symlink(scratch_.File("nowhere").c_str(), scratch_.File("TMP00000").c_str()), 0);
  ASSERT_EQ(PATH_MakeTempFile(dir_.get()), 0);
  EXPECT_STREQ(PATH_LastComponent(dir_.get()), "TMP00001");
  EXPECT_TRUE(fs::is_regular_file(scratch_.File("TMP00001")));
  EXPECT_FALSE(fs::exists(scratch_.File("nowhere")));  // the link was not followed
}

TEST_F(TempFileTest, RefusesWhatIsNoDirectory) {
  PathPtr missing(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(missing.get(), platform::FromHostPath(scratch_.File("missing")).c_str()), 0);
  std::string before = PATH_Text(missing.get());
  EXPECT_EQ(PATH_MakeTempFile(missing.get()), -1);
  EXPECT_EQ(before, PATH_Text(missing.get()));

  Touch("plain");
  PathPtr file(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(file.get(), platform::FromHostPath(scratch_.File("plain")).c_str()), 0);
  EXPECT_EQ(PATH_MakeTempFile(file.get()), -1);

  PathPtr empty(PATH_New(kPathDefaultCapacity));
  EXPECT_EQ(PATH_MakeTempFile(empty.get()), -1);
}

// A failure other than an existing name ends the search at once; a name
// longer than the file system allows fails that way even for the superuser.
TEST_F(TempFileTest, OtherCreationFailureEndsTheSearch) {
  std::string extension(300, 'E');
  EXPECT_EQ(PATH_MakeTempFileExt(dir_.get(), extension.c_str()), -1);
  EXPECT_EQ(std::string(PATH_LastComponent(dir_.get())), "TMP00000." + extension);
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST_F(TempFileTest, NoRoomForTheName) {
  PathPtr tight(PATH_New(static_cast<uint16_t>(std::strlen(PATH_Text(dir_.get())) + 3)));
  ASSERT_EQ(PATH_Set(tight.get(), PATH_Text(dir_.get())), 0);
  EXPECT_EQ(PATH_MakeTempFile(tight.get()), -1);
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

}  // namespace
}  // namespace orv
