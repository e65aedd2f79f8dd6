/*
 * Checks registry reads against a scratch directory tree that stands in for a registry: a
 * directory per server, HKLM beneath it, a directory per key component and a file per value. The
 * fixture builds the tree and points ORV_REGISTRY at it before each test. The tests then expect
 * exact bytes back, a distinct result for each level that is missing, and refusal of names that
 * would work as file paths but are not plain components.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.File("registry");
    registry_.emplace("ORV_REGISTRY", root_.c_str());
    fs::create_directories(root_ + "/SRV/HKLM/System/Shares");
    // The explicit length keeps the embedded and final NULs: 9 bytes, NUL, 7 bytes, NUL make 18.
    Write(root_ + "/SRV/HKLM/System/Shares/DATA", std::string("Path=D:\\X\0Remark=\0", 18));
    // Things beside the tree that a name must never reach.
    Write(scratch_.File("secret"), "outside");
    fs::create_directories(root_ + "/SRV/HKLM/System/Shares/SUBKEY");
  }

  static void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }

  test::ScratchDir scratch_;
  std::string root_;
  // Optional because root_ is known only in SetUp; declared last, it is destroyed before the
  // string and the directory.
  std::optional<test::ScopedEnv> registry_;
};

TEST_F(RegistryTest, ReadsValueDataAsStored) {
  std::string data;
  ASSERT_EQ(ReadRegistryValue("SRV", "System\\Shares", "DATA", &data), RegistryResult::kOk);
  EXPECT_EQ(data, std::string("Path=D:\\X\0Remark=\0", 18));
}

TEST_F(RegistryTest, MissingNamesAnswerTheirResult) {
  // The sentinel shows that no failed read touches the output.
  std::string data = "unchanged";
  EXPECT_EQ(ReadRegistryValue("OTHER", "System\\Shares", "DATA", &data),
            RegistryResult::kNoConnection);
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Nothing", "DATA", &data), RegistryResult::kNoKey);
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares", "NOPE", &data), RegistryResult::kNoValue);
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares", "SUBKEY", &data),
            RegistryResult::kNoValue)
      << "a key is no value";
  EXPECT_EQ(data, "unchanged");
}

TEST_F(RegistryTest, NamesCannotLeaveTheTree) {
  std::string data;
  // ../secret from HKLM/System/Shares and from the root would both exist.
  EXPECT_EQ(ReadRegistryValue("..", "", "secret", &data), RegistryResult::kNoConnection);
  EXPECT_EQ(ReadRegistryValue("SRV/HKLM", "System\\Shares", "DATA", &data),
            RegistryResult::kNoConnection);
  EXPECT_EQ(ReadRegistryValue("", "System\\Shares", "DATA", &data), RegistryResult::kNoConnection);
  // Three steps up from HKLM would arrive beside the registry root, where secret exists.
  EXPECT_EQ(ReadRegistryValue("SRV", "..\\..\\..", "secret", &data), RegistryResult::kNoKey);
  // A file system would collapse the doubled separator and find DATA, so empty components must be
  // refused.
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\\\Shares", "DATA", &data), RegistryResult::kNoKey);
  EXPECT_EQ(ReadRegistryValue("SRV", "System/Shares", "DATA", &data), RegistryResult::kNoKey);
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares\\", "DATA", &data), RegistryResult::kNoKey);
  // Five steps up from Shares would reach the same file.
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares", "../../../../../secret", &data),
            RegistryResult::kNoValue);
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares", "..", &data), RegistryResult::kNoValue);
  // Cut at the NUL, this six-byte name would match the existing DATA.
  EXPECT_EQ(ReadRegistryValue("SRV", "System\\Shares", std::string_view("DATA\0x", 6), &data),
            RegistryResult::kNoValue);
}

}  // namespace
}  // namespace orv::platform
