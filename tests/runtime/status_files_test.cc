// Debug files and attached files of statuses, on a real disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "runtime/status.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty scratch directory and points ORV_TMPDIR at it, so that the debug files
// of statuses land where they can be counted and checked by name.
class StatusFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORV_DRIVES");
  }

  size_t FileCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(scratch_.path()), {}));
  }

  // Must stay declared before tmpdir_, whose initializer reads its path; members are built in
  // order of declaration.
  test::ScratchDir scratch_;
  test::ScopedEnv tmpdir_{"ORV_TMPDIR", scratch_.path().c_str()};
};

TEST_F(StatusFilesTest, DebugFileIsMadeAndRemovedWithTheStatus) {
  Status first = STATUS_NewWithFile(MakeStatusCode(kModulePath, 1), nullptr, "%s", "x");
  ASSERT_NE(first->debug_file, nullptr);
  EXPECT_STREQ(PATH_LastComponent(first->debug_file), "TMP00000");
  EXPECT_EQ(fs::file_size(scratch_.File("TMP00000")), 0u);

  Status second = STATUS_NewWithFile(MakeStatusCode(kModulePath, 2), nullptr, nullptr);
  ASSERT_NE(second->debug_file, nullptr);
  // The first status is still alive and its file still holds TMP00000, so the second gets the next
  // number.
  EXPECT_STREQ(PATH_LastComponent(second->debug_file), "TMP00001");

  // Freeing a chain removes the debug file of every status in it.
  STATUS_Chain(&first, std::move(second));
  first.reset();
  EXPECT_EQ(FileCount(), 0u);
}

TEST_F(StatusFilesTest, NoDebugFileWhereNoneCanBeMade) {
  // Names a directory that was not created. The status must still come into being, just without a
  // debug file.
  setenv("ORV_TMPDIR", scratch_.File("missing").c_str(), 1);
  Status status = STATUS_NewWithFile(MakeStatusCode(kModulePath, 1), nullptr, nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->debug_file, nullptr);
}

TEST_F(StatusFilesTest, AttachedFileIsTheStatusesToRemove) {
  std::ofstream(scratch_.File("REPORT.TXT")) << "text";
  PathPtr path(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(path.get(), platform::FromHostPath(scratch_.File("REPORT.TXT")).c_str()), 0);
  {
    // The inner block ends the status's life before the last check, while the caller's path is
    // still alive outside it.
    Status status = STATUS_New(MakeStatusCode(kModulePath, 3), nullptr, nullptr);
    STATUS_AttachFile(status.get(), path.get());
    ASSERT_NE(status->attached_file, nullptr);
    EXPECT_NE(status->attached_file, path.get());  // its own copy
    EXPECT_STREQ(PATH_FullText(status->attached_file), PATH_FullText(path.get()));
    // Changing the caller's path after attaching shows that the removal goes by the status's copy,
    // which still names REPORT.TXT.
    PATH_SetRoot(path.get());  // the caller's path stays the caller's
    EXPECT_TRUE(fs::exists(scratch_.File("REPORT.TXT")));
  }
  EXPECT_FALSE(fs::exists(scratch_.File("REPORT.TXT")));
}

}  // namespace
}  // namespace orv
