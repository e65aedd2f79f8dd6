// The message source, the tool that builds the message resource file from
// it, and the built file read by another process.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "database/messages/message_table.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Runs the resource builder and a small reader program as child processes and checks their exit
// codes, their output and the records that were built. RunProgram starts a child, waits for it and
// returns its exit code with both captured streams in an Outcome; BuildFrom puts a source text on
// disk first and then goes through RunProgram. Two tests query the installation's own file through
// the reader. The fixture's tests build small files in a scratch directory, and one of them opens
// the result in this process to compare records byte for byte. An exit code of -1 means that the
// child never started.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as the child wrote them. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program with its output and error output caught in files.
Outcome RunProgram(const test::ScratchDir& scratch, const std::string& program,
                   const std::vector<std::string>& args) {
  // Runs that share a scratch directory also share these two file names, so the Outcome carries
  // copies of the texts and not the paths.
  test::ChildOptions options;
  options.stdout_file = scratch.File("stdout");
  options.stderr_file = scratch.File("stderr");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess child(argv, options);
  // No test here expects -1, so a failed start shows up as a wrong exit code, with the reason in
  // `err` for the assertions that print it.
  if (!child.started()) return {-1, "", "cannot start " + program};
  // The files are read only after the child has ended, when its output is complete.
  const int code = child.Wait();
  return {code, ReadAll(options.stdout_file), ReadAll(options.stderr_file)};
}

// The source always goes to messages.txt in the scratch directory, replacing the one of an earlier
// call. The test of malformed lines builds its expected error prefix from that same name, so the
// two must change together.
Outcome BuildFrom(const test::ScratchDir& scratch, const std::string& source,
              const std::string& out_dir) {
  const std::string source_path = scratch.File("messages.txt");
  // The stream is a temporary that is closed at the end of this statement, so the whole source is
  // on disk before the tool starts.
  std::ofstream(source_path, std::ios::binary) << source;
  return RunProgram(scratch, ORV_RSC_BUILD, {source_path, out_dir});
}

// ---------------------------------------------------------------------------
// The built file of the installation, read by another process.

TEST(BuiltResourceFile, AnotherProcessOpensItAtItsVersionAndReadsTexts) {
  test::ScratchDir scratch;
  Outcome run = RunProgram(scratch, test::TestProgram("rsc_read_child"),
                       {ORV_RESOURCE_DIR, "48:0x80018", "8:5", "32:0x150000", "16:0x170009",
                        "1:0x2D0041", "48:0x1D0013", "64:0x80013", "33:0", "11:84", "5:0x2D0051",
                        "10:0x210003", "1:0xFFFFFF"});
  // The reader exits with 0 even when a lookup fails, so the absent record asked for last shows
  // only as a line with "!" in place of "=".
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The reader echoes each argument as it was spelled, so a key here must match its argument
  // exactly, down to 0x and the case of the digits.
  EXPECT_EQ(run.out,
            "version 4.0a\n"
            "48:0x80018 = The <%s> located in <%s> does not exist.\n"
            "8:5 = 05 00 00 00 04 00 00 00 06 01 00 00 47 1B 00 00 4F 0C 00 00\n"
            "32:0x150000 = Resource File Error\n"
            "16:0x170009 = 05 00 00 00 00 00 17 00 09 00 17 00 09 00 17 00\n"
            "1:0x2D0041 = Ready\n"
            "48:0x1D0013 = Line <%lu> of the command file is not valid: <%s>.\n"
            "64:0x80013 = Make sure the directory exists, that it can be written and that the "
            "volume has enough free space.\n"
            "33:0 = Storage Management Services Error\n"
            "11:84 = 02 00 00 00 01 00 00 00 54 00 00 00\n"
            "5:0x2D0051 = 08 02 2D 00 00 00 00 00 00 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 16 03 2D "
            "00\n"
            "10:0x210003 = 42 53 2D 33 20 42 53 2D 33 33 00\n"
            "1:0xFFFFFF ! 0x150001\n");
}

// Statuses the administration program meets (the account queries' network
// errors, a service without a port, its refusals) each have a text and a
// recommendation in the installation's file.
TEST(BuiltResourceFile, TheAdministrationProgramsStatusesHaveTextsAndAdvice) {
  test::ScratchDir scratch;
  const std::vector<std::string> codes = {"0x7C0035", "0x7C052E", "0x7C0560", "0x7C08AC", "0x7C08AD",
                                          "0x7C0995", "0x61001C", "0x17002D", "0x17002E", "0x170030",
                                          "0x170031"};
  std::vector<std::string> arguments = {ORV_RESOURCE_DIR};
  // Type 48 holds a status's text and type 64 its recommendation, so the 11 codes make 22 lookups
  // in a single run of the reader.
  for (const std::string& code : codes) {
    arguments.push_back("48:" + code);
    arguments.push_back("64:" + code);
  }
  Outcome run = RunProgram(scratch, test::TestProgram("rsc_read_child"), arguments);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const std::string& code : codes) {
    for (const char* type : {"48:", "64:"}) {
      // A failed lookup prints " ! " after the key, so searching for the key with " = " finds only
      // records that exist.
      const std::string key = std::string(type) + code + " = ";
      const size_t at = run.out.find(key);
      // This has to stop the test: with `at` at npos the index below would be meaningless.
      ASSERT_NE(at, std::string::npos) << key << "\n" << run.out;
      // A newline right after " = " would mean that the record is there but its text is empty.
      EXPECT_NE(run.out[at + key.size()], '\n') << key << "\n" << run.out;
    }
  }
}

// ---------------------------------------------------------------------------
// The tool.

class RscBuildTest : public ::testing::Test {
 protected:
  // The framework makes a new fixture object for each test, so this directory object is not shared
  // between tests.
  test::ScratchDir scratch_;
};

TEST_F(RscBuildTest, WritesEveryDirectiveInItsRecordForm) {
  const std::string out_dir = scratch_.File("out");
  Outcome run = BuildFrom(scratch_,
                      "# comment\n"
                      "\n"
                      "class 9 kind=1 console=0x106 log=0x1B47 notify=0 \"NOTE\"\n"
                      "title 0x2A0000 \"Test Title\"\n"
                      "status 0x2A0001 class=9 \"Tab\\there \\\"%s\\\"\" rec=\"Do \\x41.\"\n"
                      "status 0x2A0002 class=9 title=0x7 space=2 \"Foreign\"\n"
                      "alt 0x2A0001 \"Alternate\"\n"
                      "netmsg 0x2A0001 \"Short\" \"Long\"\n"
                      "text 7 \"\"\n"
                      "answer 3 default=0x1234\n"
                      "answer 4 default=5 bytes=0102030405060708090A0B0C0D0E\n"
                      "answer 5 default=7 text=0x2D0205 next=0x2D0300\n"
                      "keyword 84 value=2 text=0x54 case=1\n"
                      "raw 10 0x99 41 42 00\n",
                      out_dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The tables are process-wide state: what an earlier user left is released before CT_Init sets
  // them up, and the message table is deleted before they are released again at the end.
  CT_ReleaseTables();
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(out_dir).c_str());
  MessageTable* table = RSC_NewTable(directory, "4.0a");
  EXPECT_TRUE(RSC_CheckTableFile(table).ok());
  // Fetches one record as a byte vector. It uses EXPECT because ASSERT cannot be used in a lambda
  // that returns a value; after a failed lookup the block stays null and the vector empty, so the
  // caller's comparison fails too.
  auto data = [&](uint16_t type, uint32_t id) {
    void* block = nullptr;
    uint32_t length = 0;
    Status status = RSC_Get(table, &block, type, id, &length);
    EXPECT_TRUE(status.ok()) << type << ":" << std::hex << id;
    std::vector<uint8_t> bytes;
    if (block != nullptr) {
      bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + length);
    }
    // The caller owns the block that RSC_Get hands out, so it is freed once its bytes are copied.
    MEM_Free(block);
    return bytes;
  };
  using B = std::vector<uint8_t>;
  // The terminating zero belongs to the stored text, so the empty text of 1:7 is one zero byte and
  // differs from an empty result.
  auto text = [](const std::string& s) { return B(s.c_str(), s.c_str() + s.size() + 1); };
  // Five little-endian 32-bit values: the class number, kind, console, log and notify. So
  // log=0x1B47 is stored as 47 1B 00 00.
  EXPECT_EQ(data(8, 9), (B{9, 0, 0, 0, 1, 0, 0, 0, 0x06, 0x01, 0, 0, 0x47, 0x1B, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(data(32, 9), text("NOTE"));
  EXPECT_EQ(data(32, 0x2A0000), text("Test Title"));
  // Without title= the title id is the status id with its low 16 bits cleared: 0x2A0001 gives
  // 0x2A0000. The status id itself follows twice.
  EXPECT_EQ(data(16, 0x2A0001),
            (B{9, 0, 0, 0, 0, 0, 0x2A, 0, 1, 0, 0x2A, 0, 1, 0, 0x2A, 0}));
  EXPECT_EQ(data(48, 0x2A0001), text("Tab\there \"%s\""));
  EXPECT_EQ(data(64, 0x2A0001), text("Do A."));
  // space=2 is added to the record types: the status record moves from 16 to 18 and its text from
  // 48 to 50. Here title=0x7 replaces the derived title id.
  EXPECT_EQ(data(18, 0x2A0002), (B{9, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0x2A, 0, 2, 0, 0x2A, 0}));
  EXPECT_EQ(data(50, 0x2A0002), text("Foreign"));
  EXPECT_EQ(data(112, 0x2A0001), text("Alternate"));
  EXPECT_EQ(data(80, 0x2A0001), text("Short"));
  EXPECT_EQ(data(96, 0x2A0001), text("Long"));
  EXPECT_EQ(data(1, 7), text(""));
  EXPECT_EQ(data(5, 3), (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));
  // The default overwrites bytes 10 and 11 of the given bytes: 0B 0C becomes 05 00, while the 13
  // and 14 after them stay.
  EXPECT_EQ(data(5, 4), (B{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5, 0, 13, 14}));
  // An answer of a list: its text id at 0, its code at 10, the next at 24.
  EXPECT_EQ(data(5, 5), (B{0x05, 0x02, 0x2D, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0,
                           0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x2D, 0}));
  EXPECT_EQ(data(11, 84), (B{2, 0, 0, 0, 1, 0, 0, 0, 0x54, 0, 0, 0}));
  EXPECT_EQ(data(10, 0x99), (B{0x41, 0x42, 0}));
  void* none = nullptr;
  EXPECT_EQ(RSC_Get(table, &none, 64, 0x2A0002).code(), kRscNotFound) << "no rec= given";
  RSC_DeleteTable(table);
  CT_ReleaseTables();
}

TEST_F(RscBuildTest, RefusesMalformedLinesNamingFileAndLine) {
  // `line` counts from the top of the whole source, including the two good lines put before each
  // case; `message` is only a fragment of the expected error.
  struct Case {
    const char* source;
    int line;
    const char* message;
  };
  const std::string ok = "# leading comment\nclass 5 kind=4 console=0 log=0 notify=0 \"ERROR\"\n";
  const Case cases[] = {
      {"bogus 1 \"x\"\n", 3, "unknown directive"},
      {"text 0x \"x\"\n", 3, "not a valid number"},
      {"text 12a \"x\"\n", 3, "not a valid number"},
      {"text 4294967296 \"x\"\n", 3, "not a valid number"},
      {"text \"x\"\n", 3, "needs 1 number"},
      {"text 1 \"unterminated\n", 3, "no closing quote"},
      {"text 1 \"bad \\q escape\"\n", 3, "unknown escape"},
      {"text 1 \"half \\x4\"\n", 3, "two hexadecimal digits"},
      {"text 1 \"nul \\x00 inside\"\n", 3, "zero byte"},
      {"text 1 \"x\" \"y\"\n", 3, "too many strings"},
      {"text 1\n", 3, "needs 1 quoted string"},
      {"text 1 \"x\" trailing\n", 3, "unexpected"},
      {"text 1 \"x\"# comment\n", 3, "separated by blanks"},
      {"text 1 x\"y\"\n", 3, "separated from"},
      {"status 0x10001 \"no class\"\n", 3, "needs the field class"},
      {"status 0x10001 class=5 class=5 \"twice\"\n", 3, "given twice"},
      {"status 0x10001 class=5 rec=5 \"x\"\n", 3, "needs a quoted string"},
      {"status 0x10001 class=\"5\" \"x\"\n", 3, "needs a number"},
      {"status 0x10001 class=7 \"x\"\n", 3, "class 7 is not defined"},
      {"status 0x10001 class=5 colour=2 \"x\"\n", 3, "unknown field"},
      {"title 0x10000 space=5 \"x\"\n", 3, "not a valid value for space"},
      {"class 9 kind=9 console=0 log=0 notify=0 \"X\"\n", 3, "not a valid value for kind"},
      {"class 9 kind=1 console=0 log=0 \"X\"\n", 3, "needs the field notify"},
      {"answer 1 default=0 bytes=0011\n", 3, "12 to 36 bytes"},
      {"answer 1 default=0 bytes=001\n", 3, "pairs of hexadecimal digits"},
      {"answer 1 default=0x10000\n", 3, "not a valid value for default"},
      {"keyword 1 value=1\n", 3, "needs the field text"},
      {"raw 7 1 4G\n", 3, "not a hexadecimal byte"},
      {"raw 7 1 414\n", 3, "not a hexadecimal byte"},
      {"raw 0x10000 1 00\n", 3, "not a valid number"},
      {"raw 0xFFFF 1 00\n", 3, "version record"},
      {"text 1 \"a\"\n\ntext 1 \"b\"\n", 5, "already defined at line 3"},
      {"class 5 kind=4 console=0 log=0 notify=0 \"AGAIN\"\n", 3, "already defined at line 2"},
      {"status 0x10001 class=5 \"x\"\ntext 2 \"y\"\nstatus 0x10001 class=5 \"z\"\n", 5,
       "already defined at line 3"},
      {"=5\n", 3, "has no name"},
      {"text 1 x=\n", 3, "has no value"},
  };
  const std::string source_path = scratch_.File("messages.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string out_dir = scratch_.File("bad");
    Outcome run = BuildFrom(scratch_, ok + c.source, out_dir);
    EXPECT_EQ(run.exit_code, 1);
    const std::string where = source_path + ":" + std::to_string(c.line) + ": ";
    // rfind with position 0 matches only at the very start, so the error output must begin with
    // the file and line.
    EXPECT_EQ(run.err.rfind(where, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The cases share one output directory, so a file written by one wrongly accepted case could
    // make later cases fail here too.
    EXPECT_FALSE(std::ifstream(out_dir + "/KSTRNDX.RSF").good()) << "nothing is written";
  }
}

TEST_F(RscBuildTest, ReplacesAnEarlierBuild) {
  const std::string out_dir = scratch_.File("out");
  ASSERT_EQ(BuildFrom(scratch_, "text 1 \"first\"\ntext 2 \"gone\"\n", out_dir).exit_code, 0);
  Outcome second = BuildFrom(scratch_, "text 1 \"second\"\n", out_dir);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Record 2 was only in the first source, so its failed lookup shows that the second build
  // replaced the file and did not merge into it.
  Outcome read = RunProgram(scratch_, test::TestProgram("rsc_read_child"), {out_dir, "1:1", "1:2"});
  ASSERT_EQ(read.exit_code, 0) << read.out;
  EXPECT_EQ(read.out, "version 4.0a\n1:1 = second\n1:2 ! 0x150001\n");
}

TEST_F(RscBuildTest, WrongCommandLineIsRefused) {
  // The exit codes tell the failures apart: 64 for missing arguments, 2 for a source file that
  // does not exist, and 1 for a malformed source in the test above.
  EXPECT_EQ(RunProgram(scratch_, ORV_RSC_BUILD, {}).exit_code, 64);
  EXPECT_EQ(RunProgram(scratch_, ORV_RSC_BUILD, {scratch_.File("absent.txt"), scratch_.File("o")})
                .exit_code,
            2);
}

}  // namespace
}  // namespace orv
