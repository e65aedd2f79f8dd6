// The operator tool orvvtl, run as a program against a scratch library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/md_codes.h"
#include "media/scsi_layer.h"
#include "platform/vtl.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Runs orvvtl through the shell against a virtual tape library in a scratch directory and checks
// its exit code and its text. The fixture puts the library's directory into each command line and
// hands back both results together. State passes from one run to the next only through the
// library's files, so a test has to create the library before it can fill it or mark its drives.
// Some tests also read the topology, the state and a medium's image directly, which checks what
// was stored and not just what was printed. Exit 0 means done, 1 a request that could not be
// carried out, 2 bad usage.
struct ToolRun {
  // Stays -1 when the pipe could not be opened or the tool did not exit by itself, so it matches
  // none of the codes 0, 1 and 2 the tests expect.
  int exit_code;
  std::string output;
};

// GoogleTest builds a new fixture for each test, so no test sees another's library. The fixture
// only names the directory; a test that needs a library there runs create first.
class OrvvtlTest : public ::testing::Test {
 protected:
  // Its standard output and, unless `errors` is false, its standard error.
  ToolRun Tool(const std::string& arguments, bool errors = true) {
    // The line goes through a shell, which splits the arguments at blanks: an empty string adds no
    // argument at all, and a value with a blank in it would need quotes of its own. The --dir
    // option stands before the command word.
    std::string command = test::TestProgram("../tools/orvvtl") + " --dir " + library_ + " " +
                          arguments + (errors ? " 2>&1" : " 2>/dev/null");
    ToolRun run{-1, ""};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    // The output is read to its end before this call, which waits for the tool and gives its wait
    // status. The exit code has to be taken out of that status with the macros, and a tool ended
    // by a signal has none.
    int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Declared before the library path because members are initialised in order and the path is
  // built from it.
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
  // Masked, so that other flags of the changer may be set without failing the check.
  EXPECT_EQ(topology.changers[0].flags & platform::kVtlTwoSided, platform::kVtlTwoSided);

  ToolRun inserted = Tool("insert --ie --kind labelled --label {SIDNA}TUESDAY --barcode CLEAN007");
  ASSERT_EQ(inserted.exit_code, 0) << inserted.output;
  EXPECT_EQ(inserted.output, "medium 1\n");
  ASSERT_EQ(Tool("insert --slot 2 --kind cleaning").exit_code, 0);
  ASSERT_EQ(Tool("insert --slot 3 --kind unformatted").exit_code, 0);
  EXPECT_EQ(Tool("insert --slot 3").exit_code, 1);  // full
  EXPECT_EQ(Tool("insert").exit_code, 2);           // no place
  // Marks drive 1 as needing cleaning; the state read below must carry that flag, and show must
  // put it into words.
  ASSERT_EQ(Tool("clean --drive 1").exit_code, 0);
  // The two literals join to "--text jammed --times 12". The code is given in hexadecimal and must
  // come back from the state as the same number.
  ASSERT_EQ(Tool("fault --command move --element 1 --code 0x120007 --text "
                 "jammed --times 12")
                .exit_code,
            0);

  platform::VtlState state;
  ASSERT_EQ(platform::VtlReadState(library_, &state), 0u);
  EXPECT_EQ(state.elements[0].medium, 1u);  // the import/export element
  EXPECT_EQ(state.elements[0].bar_code, "CLEAN007");
  // Index 0 is the import/export element and the slots follow it, so slot 2 is at 1 + 2 = 3. The
  // drives are looked up in their own list. Medium 2 is the second one inserted.
  EXPECT_EQ(state.elements[1 + 2].medium, 2u);
  EXPECT_EQ(state.drives[1].drive_flags & platform::kVtlNeedsCleaning, platform::kVtlNeedsCleaning);
  ASSERT_EQ(state.faults.size(), 1u);
  EXPECT_EQ(state.faults[0].code, 0x120007u);
  EXPECT_EQ(state.faults[0].times, 12u);

  // Medium 1 is the one put into the import/export element; its image must hold the label text
  // given on the command line and be marked as formatted.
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
  // Read last, since the trace can show the take-out and the power cycle only once both have run.
  ToolRun trace = Tool("trace");
  EXPECT_NE(trace.output.find("operator take out medium 1"), std::string::npos);
  EXPECT_NE(trace.output.find("operator power cycle"), std::string::npos);
}

// A library that is not there is said so, with how to name its directory,
// by every command but create; nothing is made in its place.
TEST_F(OrvvtlTest, NamesALibraryDirectoryThatIsNotThere) {
  for (const char* command : {"show", "insert --slot 0", "takeout --slot 0", "clean --drive 0",
                              "powercycle", "fault --command move", "trace"}) {
    const ToolRun run = Tool(command);
    EXPECT_EQ(run.exit_code, 1) << command;
    // Compared whole, so an extra line or a second message fails the test too.
    EXPECT_EQ(run.output, "orvvtl: there is no virtual tape library in " + library_ +
                              ": the directory is not there; name the library's directory with "
                              "--dir DIR or ORV_VTL_DIR (without either, ./vtl)\n")
        << command;
    EXPECT_FALSE(std::filesystem::exists(library_)) << command;
  }
  // The same path works once a library is made there, so the refusals above came from its absence
  // and not from the path.
  EXPECT_EQ(Tool("create --row 16 --slots 2 --drives 1").exit_code, 0);
  EXPECT_EQ(Tool("show").exit_code, 0);
}

// A create where a library is, whole or only its media left, is refused
// naming it: the library keeps its media and their bar codes, and a job
// after it still finds them.
TEST_F(OrvvtlTest, CreateOverALibraryIsRefusedAndTheLibraryKeepsItsMedia) {
  const std::string refused = "orvvtl: a virtual tape library exists already in " + library_ +
                              "; it was left as it is, with its media: to make a new library, "
                              "name a directory that holds none with --dir DIR\n";
  ASSERT_EQ(Tool("create --row 16 --slots 4 --drives 1").exit_code, 0);
  ASSERT_EQ(Tool("insert --slot 0 --barcode A001").exit_code, 0);
  // The full listing is the reference: after each refused create it must read exactly the same,
  // medium and bar code included.
  const std::string before = Tool("show").output;
  ASSERT_NE(before.find("A001"), std::string::npos) << before;
  // The first create repeats the original arguments and the second asks for a different shape;
  // both must be refused alike.
  for (const char* again : {"create --row 16 --slots 4 --drives 1", "create --drives 2"}) {
    const ToolRun run = Tool(again);
    EXPECT_EQ(run.exit_code, 1) << again;
    EXPECT_EQ(run.output, refused) << again;
    EXPECT_EQ(Tool("show").output, before) << again;
  }
  // Only the media left (the topology and state gone): still a library's.
  std::filesystem::remove(library_ + "/topology.bin");
  // With both files gone, the medium inserted above is what still marks the directory as a
  // library's, and the refusal must be word for word the same.
  std::filesystem::remove(library_ + "/state.bin");
  const ToolRun media_only = Tool("create --row 16 --slots 4 --drives 1");
  EXPECT_EQ(media_only.exit_code, 1);
  EXPECT_EQ(media_only.output, refused);
  // An empty directory is no library: a create makes one there.
  const std::string empty = scratch_.File("empty");
  std::filesystem::create_directories(empty);
  // Sets the mode to exactly read, write and search for the owner, whatever the umask left when
  // the directory was made.
  std::filesystem::permissions(empty, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // The path is read anew at each run, so the next command goes to the empty directory.
  library_ = empty;
  EXPECT_EQ(Tool("create --row 16 --slots 4 --drives 1").exit_code, 0);
}

TEST_F(OrvvtlTest, RefusesUnknownCommandsAndRows) {
  EXPECT_EQ(Tool("juggle").exit_code, 2);
  // Row 64 is well formed but not in the changer table, hence 1 and not the 2 of bad usage.
  EXPECT_EQ(Tool("create --row 64").exit_code, 1);
}

// A refusal is told in words from the message file: its code and its text
// with what was wrong.
TEST_F(OrvvtlTest, FailuresPrintTheirTexts) {
  const ToolRun row = Tool("create --row 64");
  EXPECT_EQ(row.exit_code, 1);
  // A search from the end limited to position 0 finds only a match at the very start. The expected
  // text stops before the last row's number, so the table may grow without breaking this.
  EXPECT_EQ(row.output.rfind("orvvtl: MD-163 The media driver was called with an argument it "
                             "cannot use: row 64 (the supported-changer table has rows 0 to ",
                             0),
            0u)
      << row.output;
  ASSERT_EQ(Tool("create --row 16 --slots 2 --drives 1").exit_code, 0);
  // The capacity at, one above and one below the early-warning zone.
  EXPECT_EQ(Tool("insert --slot 0 --capacity 4096 --ew 4096").exit_code, 0);
  EXPECT_EQ(Tool("insert --slot 1 --capacity 4097 --ew 4096").exit_code, 0);
  // Empties slot 1 again, so that the next insert can fail only for its capacity and not because
  // the slot is full.
  ASSERT_EQ(Tool("takeout --slot 1").exit_code, 0);
  // A capacity may equal the early-warning zone but not be smaller: 4096 and 4097 passed with a
  // zone of 4096, and 4095 is refused.
  const ToolRun capacity = Tool("insert --slot 1 --capacity 4095 --ew 4096");
  EXPECT_EQ(capacity.exit_code, 1);
  EXPECT_NE(capacity.output.find("orvvtl: MD-163 The media driver was called with an argument it "
                                 "cannot use: capacity 4095 with an early-warning zone of 4096 "
                                 "bytes"),
            std::string::npos)
      << capacity.output;
  // The words must not come with this bare number beside them.
  EXPECT_EQ(capacity.output.find("0x1400A3"), std::string::npos) << capacity.output;
}

// Nonsense is refused with what is wrong and a non-zero exit: bad usage
// with 2, a place or drive the library lacks with 1; nothing is changed.
TEST_F(OrvvtlTest, RefusesNonsenseSayingWhatIsWrong) {
  // Six slots and two drives give the ranges named in the messages below: import/export element 0,
  // drives 1 to 2, slots 3 to 8. Slot 5 is therefore element 8.
  ASSERT_EQ(Tool("create --row 16 --slots 6 --drives 2").exit_code, 0);
  ASSERT_EQ(Tool("insert --slot 5").exit_code, 0);
  struct Case {
    const char* arguments;
    int exit_code;
    const char* says;
  };
  // Many of the inserts aim at slot 0, which is empty, so one accepted by mistake would leave a
  // medium for the checks after the loop to find. Numbers are tried just past their limits: slot 6
  // of 0 to 5, drive 2 of 0 to 1, media kind 65536 of 0 to 65535.
  const Case cases[] = {
      {"insert --slot 0 --kind weird", 2, "--kind is blank, unformatted, labelled or cleaning, not \"weird\""},
      {"insert --slot x", 2, "--slot takes a number from 0 to 2147483647, not \"x\""},
      {"insert --slot -1", 2, "--slot takes a number"},
      {"insert --slot 1x", 2, "--slot takes a number"},
      {"insert --slot", 2, "--slot needs a value"},
      {"insert --slot 0 --slot 1", 2, "--slot is given twice"},
      {"insert --slot 0 --ie", 2, "name one place"},
      {"insert --slot 0 --colour blue", 2, "insert takes no option --colour"},
      {"insert --slot 0 --kind labelled", 2, "a labelled medium needs --label TEXT"},
      {"insert --slot 0 --media-kind 65536", 2, "--media-kind takes a number from 0 to 65535"},
      {"takeout --slot 0", 1, "slot 0: MD-163 The media driver was called with an argument it cannot "
                              "use: the place holds no medium."},
      {"insert --slot 6", 1, "changer 0 has no slot 6 (its slots are 0 to 5)"},
      {"insert --slot 99", 1, "changer 0 has no slot 99 (its slots are 0 to 5)"},
      {"insert --element 99", 1, "element 99 (changer 0 has import/export element 0, drives 1 to 2, "
                                 "slots 3 to 8)"},
      {"insert --drive 2", 1, "drive 2 (the library has drives 0 to 1)"},
      {"clean --drive 2", 1, "drive 2 (the library has drives 0 to 1)"},
      {"clean", 2, "clean needs --drive N"},
      {"fault --command bogus", 2, "--command is one of move, full, getlabel, barcode, poll, eject, "
                                   "rewind, write and corrupt, not \"bogus\""},
      {"fault --command move --at 0", 2, "--at counts from 1"},
      {"fault", 2, "a fault needs --command C"},
      {"show everything", 2, "show takes no word \"everything\""},
      {"juggle", 2, "unknown command \"juggle\""},
      {"", 2, "name a command"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << ": " << run.output;
    EXPECT_EQ(run.output.rfind("orvvtl: ", 0), 0u) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
  }
  // The last slot (n - 1) takes a medium; nothing above was changed.
  EXPECT_EQ(Tool("takeout --slot 5").output, "medium 1\n");
  // Read after the only medium was taken out, so medium 0, an empty place, is expected everywhere.
  // A flag on a drive or a stored fault would betray a refused clean or fault command that took
  // effect after all.
  platform::VtlState state;
  ASSERT_EQ(platform::VtlReadState(library_, &state), 0u);
  for (const auto& e : state.elements) EXPECT_EQ(e.medium, 0u);
  for (const auto& d : state.drives) EXPECT_EQ(d.drive_flags, 0u);
  EXPECT_TRUE(state.faults.empty());
}

// --help prints the usage with every option on standard output, exit 0;
// bad usage prints to standard error with exit 2.
TEST_F(OrvvtlTest, HelpListsEveryOption) {
  // Standard error is discarded here, so the words can be found only if the usage went to standard
  // output. No library has been made, and help must work without one.
  const ToolRun help = Tool("--help", false);
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word : {"create", "insert", "takeout", "clean", "powercycle", "fault", "show",
                           "trace", "--dir", "--row", "--product", "--adapter", "--target",
                           "--slots", "--drives", "--no-ie", "--two-sided", "--no-barcode",
                           "--eject", "--next-adapter", "--first", "--block-size", "--kind",
                           "--label", "--barcode", "--capacity", "--ew", "--unknown-remaining",
                           "--media-kind", "--medium", "--ie", "--slot", "--element", "--changer",
                           "--drive", "--off", "--command", "--at", "--times", "--code", "--text",
                           "--block", "--polls", "--help"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
  // The same discarding turned round: the exit code still tells of bad usage, while nothing may
  // reach standard output.
  const ToolRun quiet = Tool("juggle", false);
  EXPECT_EQ(quiet.exit_code, 2);
  EXPECT_EQ(quiet.output, "");
}

}  // namespace
}  // namespace orv
