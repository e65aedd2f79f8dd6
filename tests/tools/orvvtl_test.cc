// The operator tool orvvtl, run as a program against a scratch library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "media/md_codes.h"
#include "media/scsi_layer.h"
#include "platform/vtl.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

struct ToolRun {
  int exit_code;
  std::string output;
};

class OrvvtlTest : public ::testing::Test {
 protected:
  ToolRun Tool(const std::string& arguments) {
    std::string command =
        test::TestProgram("../tools/orvvtl") + " --dir " + library_ + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  test::ScratchDir scratch_;
  std::string library_ = scratch_.File("vtl");
};

TEST_F(OrvvtlTest, SetsUpALibraryAndPlaysTheOperator) {
  ASSERT_EQ(Tool("create --row 58 --product STL-20 --slots 4 --drives 2 --two-sided").exit_code, 0);
  platform::VtlTopology topology;
  ASSERT_EQ(platform::VtlReadTopology(library_, &topology), 0u);
  ASSERT_EQ(topology.changers.size(), 1u);
  EXPECT_EQ(topology.devices[0].vendor, "SPECTRA");
  EXPECT_EQ(topology.devices[0].product, "STL-20");
  EXPECT_EQ(topology.changers[0].flags & platform::kVtlTwoSided, platform::kVtlTwoSided);

  ToolRun inserted = Tool("insert --ie --kind labelled --label {SIDNA}TUESDAY --barcode CLEAN007");
  ASSERT_EQ(inserted.exit_code, 0) << inserted.output;
  EXPECT_EQ(inserted.output, "medium 1\n");
  ASSERT_EQ(Tool("insert --slot 2 --kind cleaning").exit_code, 0);
  ASSERT_EQ(Tool("insert --slot 3 --kind unformatted").exit_code, 0);
  EXPECT_EQ(Tool("insert --slot 3").exit_code, 1);  // full
  EXPECT_EQ(Tool("insert").exit_code, 2);           // no place
  ASSERT_EQ(Tool("clean --drive 1").exit_code, 0);
  ASSERT_EQ(Tool("fault --command move --element 1 --code 0x120007 --text "
                 "jammed --times 12")
                .exit_code,
            0);

  platform::VtlState state;
  ASSERT_EQ(platform::VtlReadState(library_, &state), 0u);
  EXPECT_EQ(state.elements[0].medium, 1u);  // the import/export element
  EXPECT_EQ(state.elements[0].bar_code, "CLEAN007");
  EXPECT_EQ(state.elements[1 + 2].medium, 2u);
  EXPECT_EQ(state.drives[1].drive_flags & platform::kVtlNeedsCleaning, platform::kVtlNeedsCleaning);
  ASSERT_EQ(state.faults.size(), 1u);
  EXPECT_EQ(state.faults[0].code, 0x120007u);
  EXPECT_EQ(state.faults[0].times, 12u);

  platform::VtlImageFile file;
  ASSERT_EQ(file.Open(library_, 1, false), 0u);
  platform::VtlImage image;
  ASSERT_EQ(file.ReadHead(&image), 0u);
  EXPECT_EQ(image.header.header_text, "{SIDNA}TUESDAY");
  EXPECT_EQ(image.header.condition, platform::kVtlFormatted);

  ToolRun shown = Tool("show");
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.output.find("import/export element 0: medium 1 bar code \"CLEAN007\""),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("needs cleaning"), std::string::npos);

  ToolRun taken = Tool("takeout --ie");
  EXPECT_EQ(taken.output, "medium 1\n");
  ASSERT_EQ(Tool("powercycle").exit_code, 0);
  ToolRun trace = Tool("trace");
  EXPECT_NE(trace.output.find("operator take out medium 1"), std::string::npos);
  EXPECT_NE(trace.output.find("operator power cycle"), std::string::npos);
}

TEST_F(OrvvtlTest, RefusesUnknownCommandsAndRows) {
  EXPECT_EQ(Tool("juggle").exit_code, 2);
  EXPECT_EQ(Tool("create --row 64").exit_code, 1);
}

// A refusal is told in words from the message file: its code and its text
// with what was wrong.
TEST_F(OrvvtlTest, FailuresPrintTheirTexts) {
  const ToolRun row = Tool("create --row 64");
  EXPECT_EQ(row.exit_code, 1);
  EXPECT_EQ(row.output.rfind("orvvtl: MD-163 The media driver was called with an argument it "
                             "cannot use: row 64 (the supported-changer table has rows 0 to ",
                             0),
            0u)
      << row.output;
  ASSERT_EQ(Tool("create --row 16 --slots 2 --drives 1").exit_code, 0);
  // The capacity at, one above and one below the early-warning zone.
  EXPECT_EQ(Tool("insert --slot 0 --capacity 4096 --ew 4096").exit_code, 0);
  EXPECT_EQ(Tool("insert --slot 1 --capacity 4097 --ew 4096").exit_code, 0);
  ASSERT_EQ(Tool("takeout --slot 1").exit_code, 0);
  const ToolRun capacity = Tool("insert --slot 1 --capacity 4095 --ew 4096");
  EXPECT_EQ(capacity.exit_code, 1);
  EXPECT_NE(capacity.output.find("orvvtl: MD-163 The media driver was called with an argument it "
                                 "cannot use: capacity 4095 with an early-warning zone of 4096 "
                                 "bytes"),
            std::string::npos)
      << capacity.output;
  EXPECT_EQ(capacity.output.find("0x1400A3"), std::string::npos) << capacity.output;
}

}  // namespace
}  // namespace orv
