// orvcheck on installations made by orvinst, each with one file damaged by
// hand: the tool names the damaged file and exits 1; a copy of the file put
// back gives a clean check.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& file, std::streamoff at, const std::vector<uint8_t>& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(out.is_open()) << file;
  out.seekp(at);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

class OrvcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream description(scratch_.File("desc.txt"));
    description << "library LIB rotation hanoi first-set 100\n"
                   "target-service 1 tsa TSA ts SRV default-login 1\n"
                   "volume 1 service 1 resource DATA: history history/DATA\n"
                   "history 1\n";
    description.close();
    ChildOptions options;
    options.stderr_file = scratch_.File("orvinst.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path()};
    ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("desc.txt")}, options);
    ASSERT_EQ(tool.Wait(30000), 0) << ReadAll(scratch_.File("orvinst.err"));
  }

  // orvcheck's exit code; its standard output and error in `output_`.
  int Check(const std::string& installation) {
    ChildOptions options;
    options.stdout_file = scratch_.File("check.out");
    options.stderr_file = scratch_.File("check.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path()};
    ChildProcess tool({ORV_ORVCHECK_PROGRAM, installation}, options);
    const int code = tool.Wait(60000);
    output_ = ReadAll(scratch_.File("check.out")) + ReadAll(scratch_.File("check.err"));
    return code;
  }

  ScratchDir scratch_;
  std::string installation_ = scratch_.File("inst");
  std::string output_;
};

// A record block marked with the marker an earlier engine wrote while a
// block was rewritten is damage like any unknown marker: the file is named,
// its records keep their keys (the marker put back, the check is clean) and
// a second check reports the same.
TEST_F(OrvcheckTest, OldInFlightMarkerIsADamagedFileAndItsRecordKeepsItsKey) {
  const std::string jobs = installation_ + "/ASJB.OVC";
  WriteBytes(jobs, 512, {0xFC, 0xFC});
  std::string first;
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Check(installation_), 1) << output_;
    EXPECT_NE(output_.find("ASJB.OVC is damaged"), std::string::npos) << output_;
    EXPECT_NE(output_.find("\nDB-56 "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("DB-58"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Problem class 2\n"), std::string::npos) << output_;
    if (run == 0) first = output_.substr(output_.find("-- outcome"));
  }
  EXPECT_EQ(output_.substr(output_.find("-- outcome")), first);
  WriteBytes(jobs, 512, {0xFA, 0xFA});
  EXPECT_EQ(Check(installation_), 0) << output_;
  EXPECT_NE(output_.find("\nDB-57 "), std::string::npos) << output_;
}

}  // namespace
}  // namespace orv::test
