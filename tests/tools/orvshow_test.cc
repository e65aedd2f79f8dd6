// orvshow on a tree that cannot be read whole: links are neither counted
// nor followed (a loop ends nothing), a directory it may not read is named,
// the rest is counted, and the exit code says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class OrvshowTest : public ::testing::Test {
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
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config")};  // the user's own configuration
    ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("desc.txt")}, options);
    ASSERT_EQ(tool.Wait(30000), 0) << ReadText(scratch_.File("orvinst.err"));
    // Four regular files, a link to one of them, a link loop, and a
    // directory holding a fifth file.
    fs::create_directories(tree_ + "/sub");
    fs::create_directories(tree_ + "/closed");
    for (const char* name : {"a", "b", "sub/c", "sub/d", "closed/e"}) {
      std::ofstream(tree_ + "/" + name) << name;
    }
    fs::create_symlink(tree_ + "/a", tree_ + "/link-to-a");
    fs::create_symlink("loop", tree_ + "/loop");
    fs::create_directory_symlink(tree_, tree_ + "/sub/up");
  }

  // orvshow's exit code; its output in `output_`. Run as the unprivileged
  // user when this process is the super-user, so that a directory's mode
  // binds it.
  int Show() { return Show({installation_, "[TSA]SRV/DATA:", installation_ + "/history/DATA", tree_}); }
  int Show(const std::vector<std::string>& arguments) {
    const std::string code_file = scratch_.File("code.txt");
    fs::remove(code_file);
    EXPECT_TRUE(RunUnprivileged(
        [&] {
          ChildOptions options;
          options.stdout_file = scratch_.File("out.txt");
          options.stderr_file = scratch_.File("err.txt");
          std::vector<std::string> argv = {ORV_ORVSHOW_PROGRAM};
          argv.insert(argv.end(), arguments.begin(), arguments.end());
          ChildProcess tool(argv, options);
          std::ofstream(code_file) << tool.Wait(30000);
        },
        {scratch_.path()}));
    out_ = ReadText(scratch_.File("out.txt"));
    err_ = ReadText(scratch_.File("err.txt"));
    output_ = out_ + err_;
    const std::string code = ReadText(code_file);
    return code.empty() ? -1 : std::stoi(code);
  }

  ScratchDir scratch_;
  std::string installation_ = scratch_.File("inst");
  std::string tree_ = scratch_.File("tree");
  std::string out_;     // standard output: the report
  std::string err_;     // standard error: what could not be read
  std::string output_;  // both
};

TEST_F(OrvshowTest, CountsRegularFilesAndNamesWhatItCannotRead) {
  // Readable whole: the five files, no link.
  EXPECT_EQ(Show(), 0) << output_;
  EXPECT_NE(output_.find("files in the tree: 5 (they differ)"), std::string::npos) << output_;

  ASSERT_EQ(::chmod((tree_ + "/closed").c_str(), 0), 0);
  EXPECT_EQ(Show(), 1) << output_;
  EXPECT_NE(output_.find("cannot read " + tree_ + "/closed: Permission denied"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("files in the tree: 4 in what could be read (1 place could not be read)"),
            std::string::npos)
      << output_;
  ::chmod((tree_ + "/closed").c_str(), 0755);
}

// A damaged message file is named first, with what to do, and the exit code
// says that something could not be read; no status report is printed in
// the middle of the records.
TEST_F(OrvshowTest, NamesAMessageFileItCannotReadAndExitsOne) {
  const std::string index = installation_ + "/KSTRNDX.RSF";
  const std::string data = installation_ + "/KSTRDAT.RSF";
  ASSERT_TRUE(fs::exists(index) && fs::exists(data));
  fs::copy_file(index, scratch_.File("index.keep"));
  fs::copy_file(data, scratch_.File("data.keep"));
  struct Case {
    const char* damage;
    std::function<void()> make;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"data file gone", [&] { fs::remove(data); }, data + " is missing"},
      {"index file gone", [&] { fs::remove(index); }, index + " is missing"},
      {"both gone", [&] { fs::remove(index), fs::remove(data); },
       index + " is missing; " + data + " is missing"},
      {"data file empty", [&] { fs::resize_file(data, 0); },
       "CT-36; DB-21 An attempt to open the <Resource File> file <"},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(Show(), 1) << c.damage << "\n" << output_;
    EXPECT_EQ(err_.rfind("-- the message file cannot be read: " + c.named, 0), 0u)
        << c.damage << "\n" << output_;
    EXPECT_EQ(out_.find("message file"), std::string::npos) << c.damage << "\n" << out_;
    EXPECT_NE(output_.find("copy both files back into the installation"), std::string::npos)
        << c.damage << "\n" << output_;
    EXPECT_EQ(output_.find("DESCRIPTION:"), std::string::npos) << c.damage << "\n" << output_;
    // The records are still printed.
    EXPECT_NE(output_.find("-- volume records"), std::string::npos) << c.damage << "\n" << output_;
    fs::remove(index);
    fs::remove(data);
    fs::copy_file(scratch_.File("index.keep"), index);
    fs::copy_file(scratch_.File("data.keep"), data);
  }
  EXPECT_EQ(Show(), 0) << output_;
}

// What cannot be read goes to standard error, the report to standard output:
// a volume that does not own the history, a history or a tree that is not
// there, a session that is not recorded.
TEST_F(OrvshowTest, TellsWhatItCannotReadOnStandardError) {
  const std::string history = installation_ + "/history/DATA";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string told;
  } cases[] = {
      {"volume", {installation_, "[TSA]SRV/OTHER:", history, tree_},
       "(the history database in " + history + " cannot be read: "},
      {"history", {installation_, "[TSA]SRV/DATA:", scratch_.File("none"), tree_},
       "(the history database in " + scratch_.File("none") + " cannot be read: "},
      {"tree", {installation_, "[TSA]SRV/DATA:", history, scratch_.File("no-tree")},
       "cannot read " + scratch_.File("no-tree") + ": "},
      {"session", {"--session", "99", installation_, "[TSA]SRV/DATA:", history, tree_},
       "no session 99: the session records hold none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(c.arguments), 1) << c.what << "\n" << output_;
    EXPECT_NE(err_.find(c.told), std::string::npos) << c.what << "\n" << err_;
    EXPECT_EQ(out_.find(c.told), std::string::npos) << c.what << "\n" << out_;
    EXPECT_NE(out_.find("-- session records"), std::string::npos) << c.what << "\n" << out_;
  }
}

// Standard output and standard error to one place (2>&1): the problem line
// stands where it was met, after the report's lines printed before it.
TEST_F(OrvshowTest, TheProblemLineFollowsTheReportLinesBeforeItInOnePlace) {
  const std::string both = scratch_.File("both.txt");
  // The shell's redirection: one open file for both.
  ChildProcess tool({"/bin/sh", "-c", "\"$0\" \"$@\" >\"" + both + "\" 2>&1", ORV_ORVSHOW_PROGRAM, installation_,
                     "[TSA]SRV/DATA:", installation_ + "/history/DATA", scratch_.File("no-tree")});
  EXPECT_EQ(tool.Wait(30000), 1);
  const std::string text = ReadText(both);
  const size_t report = text.find("-- data sessions on the media");
  const size_t problem = text.find("cannot read " + scratch_.File("no-tree"));
  ASSERT_NE(report, std::string::npos) << text;
  ASSERT_NE(problem, std::string::npos) << text;
  EXPECT_LT(report, problem) << text;
}

// The README's own installation (tools/inst/default-installation.txt) shows
// with nothing on standard error and exit 0; a session it does not hold is
// told on standard error beside the report. orvvtl shows its library.
TEST(OrvshowDefaultInstallation, ShowsCleanAndTellsProblemsOnStandardError) {
  ScratchDir scratch;
  const std::string drive = scratch.File("c");
  const std::string installation = drive + "/KESTRALI";
  fs::create_directories(drive);
  const std::vector<std::string> env = {"ORV_DRIVES=C=" + drive, "ORV_COMPUTERNAME=DEMO",
                                        "HOME=" + scratch.path(),
                                        "XDG_CONFIG_HOME=" + scratch.File("config")};
  const auto run = [&](const std::vector<std::string>& argv, std::string* out, std::string* err) {
    ChildOptions options;
    options.stdout_file = scratch.File("out.txt");
    options.stderr_file = scratch.File("err.txt");
    options.env = env;
    ChildProcess tool(argv, options);
    const int code = tool.Wait(60000);
    *out = ReadText(scratch.File("out.txt"));
    *err = ReadText(scratch.File("err.txt"));
    return code;
  };
  std::string out, err;
  ASSERT_EQ(run({ORV_ORVINST_PROGRAM, installation,
                 std::string(ORV_TEST_SOURCE_DIR) + "/../tools/inst/default-installation.txt"},
                &out, &err),
            0)
      << err;
  const std::vector<std::string> show = {ORV_ORVSHOW_PROGRAM, installation, "[DEMO.TSA]DEMO/DATA:",
                                         installation + "/history/DATA", installation + "/sample"};
  EXPECT_EQ(run(show, &out, &err), 0) << out << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("-- volume records"), std::string::npos) << out;
  std::vector<std::string> session = show;
  session.insert(session.begin() + 1, {"--session", "99"});
  EXPECT_EQ(run(session, &out, &err), 1) << out << err;
  EXPECT_EQ(err, "no session 99: the session records hold none\n");
  EXPECT_NE(out.find("-- data sets of session 99\n"), std::string::npos) << out;
  EXPECT_EQ(run({ORV_ORVVTL_PROGRAM, "--dir", installation + "/vtl", "show"}, &out, &err), 0)
      << err;
  EXPECT_EQ(err, "");
}

// --session takes a session identifier, 1 to 65535; an identifier no
// session record holds is said to be none (this installation has none).
TEST_F(OrvshowTest, SessionListingTakesOnlyASessionIdentifier) {
  const struct {
    const char* value;
    int exit;
    const char* shown;
  } cases[] = {
      {"0", 2, "--session takes a session identifier, 1 to 65535, not 0"},
      {"1", 1, "no session 1: the session records hold none"},
      {"65535", 1, "no session 65535: the session records hold none"},
      {"65536", 2, "not 65536"},
      {"1x", 2, "not 1x"},
      {"", 2, "--session takes a session identifier"},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.stdout_file = scratch_.File("out.txt");
    options.stderr_file = scratch_.File("err.txt");
    std::vector<std::string> argv = {ORV_ORVSHOW_PROGRAM, installation_, "[TSA]SRV/DATA:",
                                     installation_ + "/history/DATA", tree_, "--session"};
    if (c.value[0] != '\0') argv.push_back(c.value);
    ChildProcess tool(argv, options);
    const int code = tool.Wait(30000);
    const std::string out = ReadText(scratch_.File("out.txt")) + ReadText(scratch_.File("err.txt"));
    EXPECT_EQ(code, c.exit) << c.value << "\n" << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.value << "\n" << out;
  }
}

// orvcheck runs the check of the System Control Database in a process of
// its own: it prints the check's report and outcome, and its exit code
// follows the outcome (0 only for DB-57 nothing found or DB-59 repaired).
TEST_F(OrvshowTest, OrvcheckPrintsTheReportAndExitsByTheOutcome) {
  const std::string copy = scratch_.File("copy");
  fs::copy(installation_, copy, fs::copy_options::recursive);
  const std::string chained = scratch_.File("chained");
  fs::copy(installation_, chained, fs::copy_options::recursive);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> damage;
    std::vector<std::string> shown;
    int exit;  // -1: by the outcome
  };
  const std::vector<Case> cases = {
      // An installation as orvinst makes it is sound.
      {"as made", {installation_}, [] {}, {"DATABASE CHECK REPORT", "Problems found: 0",
       "-- outcome\nDB-57 "}, 0},
      // The files are checked one by one before the tables: a delete chain
      // whose head (header bytes 24-27) is off every record boundary is cut.
      {"a delete chain off the records",
       {chained},
       [&] {
         std::fstream file(chained + "/ASMD.OVC", std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(24);
         file.write("\x63\0\0\0", 4);
       },
       {"Problem class 16", "The delete chain of", "-- outcome\nDB-59 "},
       0},
      // Cut inside its header, the file cannot be read.
      {"a file cut short",
       {copy},
       [&] { fs::resize_file(copy + "/ASMD.OVC", 20); },
       {"ASMD.OVC is damaged and was not checked further.", "-- outcome\nDB-56 ",
        "put the file it names back from a copy"},
       1},
      {"no installation", {scratch_.File("none")}, [] {}, {"is not a directory"}, 1},
      {"no argument", {}, [] {}, {"usage: orvcheck INSTALLATION"}, 2},
      {"an option", {"--bogus"}, [] {}, {"usage: orvcheck INSTALLATION"}, 2},
  };
  for (const Case& c : cases) {
    c.damage();
    std::vector<std::string> argv = {ORV_ORVCHECK_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildOptions options;
    options.stdout_file = scratch_.File("check.out");
    options.stderr_file = scratch_.File("check.err");
    ChildProcess tool(argv, options);
    const int code = tool.Wait(30000);
    const std::string out = ReadText(scratch_.File("check.out")) + ReadText(scratch_.File("check.err"));
    for (const std::string& text : c.shown) {
      EXPECT_NE(out.find(text), std::string::npos) << c.what << ": no \"" << text << "\"\n" << out;
    }
    const size_t outcome = out.find("-- outcome\n");
    const bool sound = outcome != std::string::npos &&
                       (out.find("DB-57 ", outcome) != std::string::npos ||
                        out.find("DB-59 ", outcome) != std::string::npos);
    EXPECT_EQ(code, c.exit >= 0 ? c.exit : (sound ? 0 : 1)) << c.what << "\n" << out;
  }
  // The check leaves no report file (TMP and five digits) behind.
  for (const fs::directory_entry& entry : fs::directory_iterator(installation_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() == 8 && name.rfind("TMP", 0) == 0 &&
                 name.find_first_not_of("0123456789", 3) == std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace orv::test
