// Job command files: the switches, targets and selections as a table of
// cases, the long line, writing a job back and reading it again, and a
// short fuzz run of the reader.
#include <gtest/gtest.h>

#include <cerrno>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "database/messages/message_table.h"
#include "foundation/message_text.h"
#include "foundation/operation_codes.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "runtime/path_ops.h"
#include "service/command_file.h"
#include "tests/database/control/scd_media_fixture.h"

namespace orv {
namespace {

// Writes small command files into a scratch directory, lets the reader parse them and compares the
// outcome with the expected result flag, chain of status codes and parsed job. The tests share a
// fixture that makes a message table current and registers one volume in the control database,
// because the reader looks up its keywords in the first and recognises a known target through the
// second. A file read through the fixture stays with it until teardown, while its status is taken
// out and belongs to the test. Later tests save a job and read it back, and feed the reader
// randomly altered text.
struct Lines {
  std::vector<std::string> lines;
};

class CommandFileTest : public test::MediaDbTest {
 protected:
  // The base setup goes first, and the message table must be current before a test parses
  // anything: without it even /SNnfs is refused.
  void SetUp() override {
    MediaDbTest::SetUp();
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
    messages_ = RSC_NewTable(directory, "4.0a");
    RSC_SetCurrent(messages_);
    // A volume known to the installation, whose paths are DOS names.
    AddTs(42, "ACME.TREE", "SRV1", "admin", "pw1", 0);
    // The 42 ties this volume to the entry added just above, so that [ACME.TREE]SRV1/VOL1 is a
    // known target while SRV9 is not.
    DbVolumeRecord volume = Volume(1, "VOL1", 42);
    volume.tracking_name_space = 0;
    ASSERT_TRUE(AddVolume(volume).ok());
  }
  // Takes things down in the reverse order of setup: the parsed files, then the message table,
  // then what the base class holds.
  void TearDown() override {
    for (JobCommandFile* f : files_) CMD_DeleteJobCommandFile(f);
    RSC_DeleteTable(messages_);
    MediaDbTest::TearDown();
  }

  // Returns the path in the system's form, not the host's, because that is what the reader's file
  // name takes. Binary mode keeps tabs and line ends as given, and the last line gets its line
  // feed too. The stream closes on return, before the caller reads the file. Calls with the
  // default name overwrite the same file, which is fine as long as each one is parsed before the
  // next is written.
  std::string Write(const std::vector<std::string>& lines, const std::string& name = "job.cmd") {
    const std::string host = scratch_.File(name);
    std::ofstream out(host, std::ios::binary);
    for (const std::string& line : lines) out << line << "\n";
    return platform::FromHostPath(host);
  }

  // The file is put on the list before parsing, so teardown frees it even when a later assertion
  // ends the test. Nothing is asserted here: a refusal is left in the file's result and status for
  // the caller to look at.
  JobCommandFile* Read(const std::string& system_path) {
    JobCommandFile* file = CMD_NewJobCommandFile(0, nullptr);
    std::snprintf(file->file_name, sizeof(file->file_name), "%s", system_path.c_str());
    files_.push_back(file);
    CMD_EnsureParsed(file);
    return file;
  }

  JobCommandFile* Parse(const std::vector<std::string>& lines) { return Read(Write(lines)); }

  // Flattens the chain from its head to its last link, so the reason comes first and the line
  // report last. An empty status gives an empty vector, which equals the empty list of an accepted
  // case.
  static std::vector<StatusCode> Codes(const Status& status) {
    std::vector<StatusCode> codes;
    for (StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
    return codes;
  }

  // Tests that make another table current, or none, put this one back afterwards.
  MessageTable* messages_ = nullptr;
  std::vector<JobCommandFile*> files_;
};

// One command file and its expected outcome. The codes stand in chain order, and the line number
// is looked at only when codes are expected.
struct Case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<StatusCode> codes;  // empty: accepted
  uint32_t bad_line;              // the line CMD-19 names
};

TEST_F(CommandFileTest, SwitchesTargetsAndSelections) {
  const std::string known = "[ACME.TREE]SRV1/VOL1";
  const std::string unknown = "[ACME.TREE]SRV9/VOL1";
  // The two lengths on either side of the device name's limit: 22 characters are taken, 23 are
  // refused.
  const std::string u22(22, 'U');
  const std::string u23(23, 'U');
  // Selection cases open with /SNdos or /SNnfs because a selection needs a known volume or a name
  // space before it; without one, kCmdNoTargetYet would hide the refusal that is meant. Limits are
  // tested from both sides, such as 255 and 256 for /#P and for a path component. A trailing tab
  // is dropped but a trailing blank is not, hence the different outcomes for /Q.
  const Case cases[] = {
      {"a known volume allows selections", {"/op=bf", known, "/F+\\DATA"}, {}, 0},
      {"an unknown volume does not", {"/op=bf", unknown, "/F+\\DATA"}, {kCmdNoTargetYet, kCmdBadLine}, 3},
      {"a selection before any target", {"/F+\\DATA"}, {kCmdNoTargetYet, kCmdBadLine}, 1},
      {"a name space allows selections", {"/SNdos", "/FW+\\DATA\\*.DOC"}, {}, 0},
      {"a name space after a selection", {"/SNdos", "/F+\\A", "/SNmac"}, {kCmdNameSpaceLate, kCmdBadLine}, 3},
      {"an unknown name space", {"/SNxyz"}, {kCmdUnknownNameSpace, kCmdBadLine}, 1},
      {"an exclusion with a date range", {"/SNdos", "/F-\\A{010199,020199}"}, {kCmdExclusionRange, kCmdBadLine}, 2},
      {"an inclusion of the S form with Y", {"/SNdos", "/FS+Y\\A"}, {kCmdNoDateRanges, kCmdBadLine}, 2},
      {"a selection without a path", {"/SNdos", "/F+"}, {kCmdNeedsValue, kCmdBadLine}, 2},
      {"a selection with a double separator", {"/SNdos", "/F+\\A\\\\B"}, {kCmdBadPath, kCmdBadLine}, 2},
      {"a selection component over 255", {"/SNdos", "/F+\\" + std::string(256, 'c')}, {kCmdBadPath, kCmdBadLine}, 2},
      {"a selection component of 255", {"/SNdos", "/F+\\" + std::string(255, 'c')}, {}, 0},
      {"a selection without its root", {"/SNdos", "/F+DATA\\A"}, {kCmdSelectionNotRooted, kCmdBadLine}, 2},
      {"an NFS selection without its root", {"/SNnfs", "/F+/a/f1", "/F+a/f2"},
       {kCmdSelectionNotRooted, kCmdBadLine}, 3},
      {"an NFS selection from its root", {"/SNnfs", "/F+/a/f1"}, {}, 0},
      {"a selection without a sign", {"/SNdos", "/F\\A"}, {kCmdBadPath, kCmdBadLine}, 2},
      {"a written-only word", {"/OP=RN"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"an operation twice", {"/OP=BF", "/OP=BI"}, {kCmdOnlyOnce, kCmdBadLine}, 2},
      {"/Q and a blank", {"/Q "}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/Q and a tab", {"/Q\t"}, {}, 0},
      {"/Q twice", {"/Q", "/Q"}, {kCmdOnlyOnce, kCmdBadLine}, 2},
      {"/MM for an archive job", {"/OP=AA", "/MM=YY"}, {kCmdBadSwitch, kCmdBadLine}, 2},
      {"/MM for a backup job", {"/OP=BF", "/mm=yn"}, {}, 0},
      {"/MN with a wrong letter", {"/OP=BF", "/MN=AY"}, {kCmdBadSwitch, kCmdBadLine}, 2},
      {"/#P without digits", {"/#P"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/#P above 255", {"/#P256"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/#P with trailing text", {"/#P12x"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/#P255", {"/#P255"}, {}, 0},
      {"/#SX", {"/#SX"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/U with 22 characters", {"/U" + u22}, {}, 0},
      {"/U with 23 characters", {"/U" + u23}, {kCmdDeviceLength, kCmdBadLine}, 1},
      {"/U empty", {"/U"}, {kCmdNeedsValue, kCmdBadLine}, 1},
      {"/B twice", {"/B=Y", "/B=N"}, {kCmdOptionOnce, kCmdBadLine}, 2},
      {"/V with more text", {"/VX"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"/PDU=off", {"/pdu=off"}, {}, 0},
      {"/L empty", {"/L"}, {kCmdNeedsValue, kCmdBadLine}, 1},
      {"/L of an unknown class", {"/L{bogus}X"}, {kCmdBadIdentity, kCmdBadLine}, 1},
      {"/L twice", {"/LWEEK1", "/LWEEK2"}, {kCmdOnlyOnce, kCmdBadLine}, 2},
      {"a slash alone", {"/"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"an unknown switch", {"/X"}, {kCmdBadSwitch, kCmdBadLine}, 1},
      {"a location with a name space", {"SRV/VOL:,4"}, {kCmdBadTarget, kCmdBadLine}, 1},
      {"a dotted brace is no date range", {"/SNdos", "/F-\\A{1.2}"}, {}, 0},
      {"empty lines are skipped", {"", "\t", "/OP=BF"}, {}, 0},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks below are the same lines for the whole
    // table.
    SCOPED_TRACE(c.what);
    JobCommandFile* file = Parse(c.lines);
    Status status = CMD_TakeStatus(file);
    EXPECT_EQ(file->result, c.codes.empty() ? 1u : 0u);
    EXPECT_EQ(Codes(status), c.codes);
    // The expectations above do not end the test, so a refusal that came without a status must be
    // kept from being dereferenced here.
    if (!c.codes.empty() && status) {
      StatusObject* last = STATUS_Last(status.get());
      // Stops before the first argument is read if the line report carries none.
      ASSERT_GE(last->argument_count, 1u);
      EXPECT_EQ(last->arguments[0].value, c.bad_line);
    }
  }
}

// The refusal of an unknown name space leads and names the text given; when
// no keyword could be read at all (no message file), the reason follows.
TEST_F(CommandFileTest, AnUnknownNameSpaceIsTheCommandFilesOwnRefusal) {
  // What follows /SN is taken as it stands, so the equals sign becomes part of the name and no
  // keyword matches.
  Status status = CMD_TakeStatus(Parse({"/SN=nfs"}));
  ASSERT_EQ(Codes(status), (std::vector<StatusCode>{kCmdUnknownNameSpace, kCmdBadLine}));
  ASSERT_EQ(status->argument_count, 1u);
  EXPECT_STREQ(status->arguments[0].text, "=nfs");
  // With no current table the word nfs, accepted elsewhere, cannot be looked up, so kRscNotFound
  // joins the chain between the refusal and the line report.
  RSC_SetCurrent(nullptr);
  status = CMD_TakeStatus(Parse({"/SNnfs"}));
  RSC_SetCurrent(messages_);
  EXPECT_EQ(Codes(status),
            (std::vector<StatusCode>{kCmdUnknownNameSpace, kRscNotFound, kCmdBadLine}));
}

TEST_F(CommandFileTest, AKnownVolumeGivesOperationTargetAndInclusion) {
  JobCommandFile* file = Parse({"/op=bf", "[ACME.TREE]SRV1/VOL1", "/F+\\DATA"});
  ASSERT_EQ(file->result, 1u);
  // The code that the word BF stands for.
  EXPECT_EQ(file->header->operation, 0x1106);
  EXPECT_EQ(file->targets->count, 1u);
  ASSERT_TRUE(CMD_HasInclusions(file));
  DynArray* inclusions = nullptr;
  // Taking hands the array over: the test destroys it, and the file reports no inclusions
  // afterwards.
  ASSERT_TRUE(CMD_TakeInclusions(file, &inclusions));
  SelectionEntry entry;
  ASSERT_TRUE(CL_Get(inclusions, 0, &entry).ok());
  EXPECT_STREQ(entry.path, "\\DATA");
  CL_Destroy(inclusions);
  EXPECT_FALSE(CMD_HasInclusions(file));
}

TEST_F(CommandFileTest, AMediaIdentityIsReadInUpperCase) {
  JobCommandFile* file = Parse({"/L{named}week1"});
  ASSERT_EQ(file->result, 1u) << std::hex << CMD_TakeStatus(file).code();
  // The class word in braces is turned into its tag, here named into {SIDNA}; the name after it is
  // put in upper case.
  EXPECT_STREQ(file->header->identity.tag, "{SIDNA}");
  EXPECT_STREQ(file->header->identity.name, "WEEK1");
}

// Four lines give two targets. The third differs from the first only in case and the fourth
// repeats it exactly, so both are dropped and the first spelling stays.
TEST_F(CommandFileTest, TwoTargetsAreKeptAndARepeatedOneOnce) {
  JobCommandFile* file =
      Parse({"\\\\SRV1\\DATA", "\\\\SRV2\\DATA", "\\\\srv1\\data", "\\\\SRV1\\DATA"});
  ASSERT_EQ(file->result, 1u);
  EXPECT_EQ(file->targets->count, 2u);
  // The location returned is the caller's to delete.
  NetLocation* first = CMD_FirstTarget(file);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->text, "\\\\SRV1\\DATA");
  LOC_Delete(first);
}

TEST_F(CommandFileTest, ALineOverTheLimitIsRefusedWhole) {
  // Cut into pieces, the tail of this path would have become a switch.
  const std::string path = "\\\\SRV1\\DATA\\" + std::string(1100, 'A') + "/#P9";
  JobCommandFile* file = Parse({"/OP=BF", path, "/Q"});
  Status status = CMD_TakeStatus(file);
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{kCmdBadSwitch, kCmdBadLine}));
  EXPECT_EQ(STATUS_Last(status.get())->arguments[0].value, 2u);
  EXPECT_EQ(file->header->max_processes, 0);
  EXPECT_EQ(file->header->unattended, 0);
  EXPECT_EQ(file->targets->count, 0u);

  // 1023 characters are still one line.
  const std::string fits = "/U" + std::string(1021, 'x');
  Status at_limit = CMD_TakeStatus(Parse({fits}));
  EXPECT_EQ(at_limit.code(), kCmdDeviceLength);
}

TEST_F(CommandFileTest, MissingFileAndBadName) {
  // The system's reason follows CMD-8: a missing file is not a process out
  // of open files.
  JobCommandFile* file = Read(platform::FromHostPath(scratch_.File("none.cmd")));
  Status status = CMD_TakeStatus(file);
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{kCmdOpenFailed, STATUS_NewErrno(ENOENT).code()}));
}

// An operation whose name the message file holds is valid; a message file
// that cannot be read (here: not there; out of open files in use) refuses the
// line with that failure, never with CMD-1, which says the switch is wrong.
TEST_F(CommandFileTest, AMessageFileThatCannotBeReadIsNoBadSwitch) {
  PathName* nowhere = PATH_New(kPathDefaultCapacity);
  // Nothing creates this directory, so the table exists as an object but has no message file to
  // read.
  PATH_ParseFullName(nowhere, platform::HostDirectoryToSystem(scratch_.File("no-messages")).c_str());
  MessageTable* unreadable = RSC_NewTable(nowhere, "4.0a");
  RSC_SetCurrent(unreadable);
  Status refused = CMD_TakeStatus(Parse({"/OP=BF"}));
  // The good table becomes current again before the other is deleted, so the current table is not
  // left pointing at freed memory.
  RSC_SetCurrent(messages_);
  RSC_DeleteTable(unreadable);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.code(), kCmdBadSwitch);
  // kRscNotFound is the answer when no table is set at all; a table that fails to read must report
  // its own failure instead.
  EXPECT_NE(refused.code(), kRscNotFound);
  EXPECT_EQ(STATUS_Last(refused.get())->code, kCmdBadLine);
  // With the message file there, the same line is taken; a word that names
  // no operation is the switch's fault.
  EXPECT_FALSE(CMD_TakeStatus(Parse({"/OP=BF"})));
  EXPECT_EQ(CMD_TakeStatus(Parse({"/OP=XX"})).code(), kCmdBadSwitch);
}

// Saving writes a normal form, not the original lines, so the text is checked first and then read
// again to see that the meaning survived.
TEST_F(CommandFileTest, ASavedJobReadsBackTheSame) {
  const std::vector<std::string> lines = {
      "/OP=BF",   "/Q",     "/#SO",   "/#SC",  "/#J",     "/#N",          "/#P7",
      "/TS",      "/MN=AT", "/B=N",   "/E",    "/K",      "/R",           "/VC",
      "/PDU=OFF", "/W",     "/UTAPE0", "/L{blank}", "/SNdos", "[ACME.TREE]SRV1/VOL1", "\\\\SRV2\\DATA",
      "/FW+\\DATA\\*.DOC", "/F+\\USERS", "/F-\\TMP"};
  JobCommandFile* first = Parse(lines);
  ASSERT_EQ(first->result, 1u) << std::hex << CMD_TakeStatus(first).code();
  const std::string saved_host = scratch_.File("saved.cmd");
  const std::string saved = platform::FromHostPath(saved_host);
  ASSERT_TRUE(CMD_Save(first, saved.c_str()).ok());

  std::ifstream in(saved_host);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Differences from the input are intended: /F+ and /F- come out as /FS+N and /FS-N, {blank} as
  // {Blank}, dos as DOS, and an empty line separates the switches from the targets.
  EXPECT_EQ(text,
            "/OP=BF\n/Q\n/#SO\n/#SC\n/#J\n/#N\n/#P7\n/TS\n/MN=AT\n/B=N\n/E\n/K\n/R\n/VC\n"
            "/PDU=OFF\n/W\n/UTAPE0\n/L{Blank}\n/SNDOS\n\n[ACME.TREE]SRV1/VOL1\n\\\\SRV2\\DATA\n"
            "/FW+\\DATA\\*.DOC\n/FS+N\\USERS\n/FS-N\\TMP\n");

  JobCommandFile* again = Read(saved);
  ASSERT_EQ(again->result, 1u) << std::hex << CMD_TakeStatus(again).code();
  // Whole structures are compared, so a field added to the header or the options is covered
  // without a change here.
  EXPECT_EQ(std::memcmp(again->header, first->header, sizeof(JobHeader)), 0);
  EXPECT_EQ(std::memcmp(again->options, first->options, sizeof(JobOptions)), 0);
  EXPECT_EQ(again->targets->count, 2u);
  // /FW+ and /FS+N both count as inclusions.
  EXPECT_EQ(again->inclusions->count, 2u);
  EXPECT_EQ(again->exclusions->count, 1u);
  // With /#SO and /#SC both in the file flag_so is 0, while /#J gives flag_j the value 1.
  EXPECT_EQ(again->flag_so, 0u);
  EXPECT_EQ(again->flag_j, 1u);
}

TEST_F(CommandFileTest, OperationWordsBothWays) {
  JobCommandFile* file = Parse({"/OP=hpm"});
  ASSERT_EQ(file->result, 1u);
  EXPECT_EQ(file->header->operation, 0x1603);
  const std::string saved_host = scratch_.File("op.cmd");
  ASSERT_TRUE(CMD_Save(file, platform::FromHostPath(saved_host).c_str()).ok());
  std::ifstream in(saved_host);
  std::string first_line;
  std::getline(in, first_line);
  EXPECT_EQ(first_line, "/OP=HPM");
  // A job of a written-only word is written with it, a code without a word
  // with an empty word.
  EXPECT_STREQ(OPCODE_Word(0x1203), "RN");
  EXPECT_STREQ(OPCODE_Word(0x110A), "");
  uint16_t code = 0;
  // RN has a code that can be written as a word, but the lookup from word to code refuses it,
  // which matches the /OP=RN case in the table.
  EXPECT_FALSE(OPCODE_FromWord("rn", &code));
  EXPECT_TRUE(OPCODE_FromWord("rrf", &code));
  EXPECT_EQ(code, 0x120B);
}

// Random changes of a valid command file: the reader refuses or accepts,
// and never reads or writes outside its buffers (run under the sanitizers).
TEST_F(CommandFileTest, FuzzedFilesAreReadSafely) {
  const std::string seed =
      "/OP=BF\n/Q\n/#P7\n/MM=YN\n/B=Y\n/VC\n/UTAPE0\n/L{SIDNA}WEEK1\n/SNdos\n"
      "[ACME.TREE]SRV1/VOL1\n\\\\SRV2\\DATA\n/FW+\\DATA\\*.DOC\n/FS-N\\TMP{1,2}\n";
  const char alphabet[] = "/\\#+-={}.:[]\t\r\n ABCDEFGLMNOPQRSUVWXY0123456789";
  // The fixed seed makes a failing round repeatable. The engine's numbers are set by the C++
  // standard, and taking remainders avoids the library's distributions, whose results may differ
  // between implementations.
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string text = seed;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < changes; ++k) {
      // The position may equal the text's length: inserting there appends, while erasing and
      // overwriting need the checks below.
      const size_t at = random() % (text.size() + 1);
      switch (random() % 4) {
        // One less than the array's size leaves out its terminating null.
        case 0: text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        // Takes the full range of byte values, including null and line feed, which can split a
        // line in two.
        case 2: if (at < text.size()) text[at] = static_cast<char>(random() % 256); break;
        // Up to 1499 letters at once, enough to push a line past the limit of 1023.
        case 3: text.insert(at, std::string(random() % 1500, 'Z')); break;
      }
    }
    const std::string host = scratch_.File("fuzz.cmd");
    // The temporary stream is closed at the end of this statement, before the reader opens the
    // file.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
    // Kept off the fixture's list and deleted at the end of the round, so 300 parsed files do not
    // pile up.
    JobCommandFile* file = CMD_NewJobCommandFile(0, nullptr);
    std::snprintf(file->file_name, sizeof(file->file_name), "%s",
                  platform::FromHostPath(host).c_str());
    const uint32_t result = CMD_EnsureParsed(file);
    EXPECT_LE(result, 1u);
    Status status = CMD_TakeStatus(file);
    // The rule for whatever text comes in: a result of 0 brings a status, and a result of 1 brings
    // none.
    EXPECT_EQ(result == 0, static_cast<bool>(status));
    CMD_DeleteJobCommandFile(file);
  }
}

}  // namespace
}  // namespace orv
