// What the operator tools say when they cannot do what they are asked, each
// tool run as a process: a refused command line names the word or the lack
// that made it refuse, an installation that is not there is said alike by
// every tool, a session that is not recorded is said so, and a library
// outside drive C: is named by the directory given, in its message's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class ToolWordsTest : public ::testing::Test {
 protected:
  struct Run {
    int exit = -1;
    std::string out;
    std::string err;
  };

  Run Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    ChildOptions options;
    options.stdout_file = scratch_.File("out.txt");
    options.stderr_file = scratch_.File("err.txt");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path()};
    options.env.insert(options.env.end(), env.begin(), env.end());
    ChildProcess tool(argv, options);
    Run run;
    run.exit = tool.Wait(60000);
    run.out = ReadText(scratch_.File("out.txt"));
    run.err = ReadText(scratch_.File("err.txt"));
    return run;
  }

  void Install(const std::string& directory) {
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, directory,
                       {"library LIB rotation hanoi first-set 100",
                        "target-service 1 tsa TSA ts SRV default-login 1",
                        "volume 1 service 1 resource DATA: history history/DATA", "history 1"},
                       {"XDG_CONFIG_HOME=" + scratch_.File("config")});
  }

  ScratchDir scratch_;
};

// A word the tool does not take is named on the first line, before the
// usage; so is what is missing.
TEST_F(ToolWordsTest, ARefusedCommandLineNamesTheWordOrTheLack) {
  const struct {
    std::vector<std::string> argv;
    std::string first_line;
  } cases[] = {
      {{ORV_ORVQUEUE_PROGRAM, "--unatended", "C:\\KESTRALI", "C:\\full.cmd"},
       "orvqueue: --unatended is not an option (the options are listed below)"},
      {{ORV_ORVQUEUE_PROGRAM, "C:\\KESTRALI", "C:\\full.cmd", "--jobctl"},
       "orvqueue: --jobctl needs the jobctl program to start"},
      {{ORV_ORVQUEUE_PROGRAM, "C:\\KESTRALI"},
       "orvqueue: no command file given: name at least one after the installation"},
      {{ORV_ORVQUEUE_PROGRAM}, "orvqueue: no installation and no command file given"},
      {{ORV_ORVSHOW_PROGRAM, "--sesion", "1", "i", "v", "h", "t"},
       "orvshow: --sesion is not an option (the options are listed below)"},
      {{ORV_ORVSHOW_PROGRAM, "i", "v", "h"},
       "orvshow: 3 names given, 4 needed: INSTALLATION VOLUME HISTORY TREE"},
      {{ORV_ORVSHOW_PROGRAM, "i", "v", "h", "t", "--session", "0"},
       "orvshow: --session takes a session identifier, 1 to 65535, not 0"},
      {{ORV_ORVCHECK_PROGRAM, "--bogus"},
       "orvcheck: --bogus is not an option (the options are listed below)"},
      {{ORV_ORVCHECK_PROGRAM}, "orvcheck: no installation given"},
      {{ORV_ORVCHECK_PROGRAM, "a", "b"}, "orvcheck: one installation only"},
      {{ORV_ORVINST_PROGRAM, "--force", "i", "d"},
       "orvinst: --force is not an option (the options are listed below)"},
      {{ORV_ORVINST_PROGRAM, "i"},
       "orvinst: an installation directory and a description file are needed"},
  };
  for (const auto& c : cases) {
    const Run run = Start(c.argv);
    EXPECT_EQ(run.exit, 2) << c.first_line << "\n" << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line) << run.err;
    EXPECT_NE(run.err.find("\nusage: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.first_line;
  }
}

// A misspelt installation path: orvshow and orvcheck say what orvqueue says,
// that there is no installation and where it was looked for; none of them
// calls it damaged or sends the operator to a check.
TEST_F(ToolWordsTest, EveryToolSaysAlikeThatAnInstallationIsNotThere) {
  const std::string installation = scratch_.File("KESTRALI");
  ASSERT_NO_FATAL_FAILURE(Install(installation));
  const std::string misspelt = scratch_.File("KESTRAL");
  const std::string empty = scratch_.File("empty");
  fs::create_directories(empty);
  const struct {
    std::string given;
    std::string why;
  } places[] = {
      {misspelt, "it was looked for in " + misspelt + ", which is not a directory."},
      {empty, "it was looked for in " + empty +
                  ", which holds no System Control Database (ASNX.OVC)."},
  };
  for (const auto& place : places) {
    const std::vector<std::vector<std::string>> runs = {
        {ORV_ORVQUEUE_PROGRAM, "--unattended", place.given, "C:\\full.cmd"},
        {ORV_ORVSHOW_PROGRAM, place.given, "[TSA]SRV/DATA:", place.given + "/history/DATA",
         scratch_.path()},
        {ORV_ORVCHECK_PROGRAM, place.given},
    };
    for (const std::vector<std::string>& argv : runs) {
      const std::string tool = fs::path(argv[0]).filename().string();
      const Run run = Start(argv);
      EXPECT_EQ(run.exit, 1) << tool << "\n" << run.out << run.err;
      EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                tool + ": no installation " + place.given + ": " + place.why)
          << run.err;
      EXPECT_NE(run.err.find("orvinst makes an installation."), std::string::npos) << run.err;
      EXPECT_EQ((run.out + run.err).find("damaged"), std::string::npos) << run.out << run.err;
      EXPECT_EQ((run.out + run.err).find("Check it with orvcheck"), std::string::npos)
          << run.out << run.err;
    }
  }
  // The installation itself is shown.
  const Run shown = Start({ORV_ORVSHOW_PROGRAM, installation, "[TSA]SRV/DATA:",
                           installation + "/history/DATA", scratch_.path()});
  EXPECT_EQ(shown.exit, 0) << shown.out << shown.err;
}

// A session identifier that no session record holds is said to be none,
// with the identifiers there are, and the exit code says it.
TEST_F(ToolWordsTest, OrvshowSaysThatASessionIsNotRecorded) {
  const std::string installation = scratch_.File("KESTRALI");
  ASSERT_NO_FATAL_FAILURE(Install(installation));
  const Run run = Start({ORV_ORVSHOW_PROGRAM, "--session", "99", installation, "[TSA]SRV/DATA:",
                         installation + "/history/DATA", scratch_.path()});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("-- data sets of session 99\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "no session 99: the session records hold none\n");
  EXPECT_EQ(run.out.find("data sets in session 99"), std::string::npos) << run.out;
}

// A library given by its host directory outside every drive: the failure
// shows its message text from the build's message file and names that
// directory, not the default "vtl".
TEST_F(ToolWordsTest, OrvvtlNamesTheLibraryItWasGivenInItsMessagesWords) {
  const std::string drive_c = scratch_.File("c");
  fs::create_directories(drive_c);
  // A directory of the user's own (as a library's must be) that holds no
  // library.
  const std::string library = scratch_.File("nolibrary");
  fs::create_directories(library);
  fs::permissions(library, fs::perms::owner_all);
  const Run run = Start({ORV_ORVVTL_PROGRAM, "--dir", library, "show"},
                        {"ORV_DRIVES=C=" + drive_c, "ORV_RESOURCE_DIR=", "ORV_VTL_DIR="});
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(run.err.rfind("orvvtl: MD-150 The virtual tape library in <" + library +
                              "> cannot be read",
                          0),
            0u)
      << run.err;
  // No directory at all, neither given nor in ORV_VTL_DIR: ./vtl, said to
  // be missing, with how to name the library.
  const Run none = Start({"/bin/sh", "-c",
                          "cd '" + scratch_.path() + "' && exec '" ORV_ORVVTL_PROGRAM "' show"},
                         {"ORV_DRIVES=C=" + drive_c, "ORV_RESOURCE_DIR=", "ORV_VTL_DIR="});
  EXPECT_EQ(none.exit, 1) << none.err;
  EXPECT_EQ(none.err, "orvvtl: there is no virtual tape library in vtl: the directory is not "
                      "there; name the library's directory with --dir DIR or ORV_VTL_DIR "
                      "(without either, ./vtl)\n");
}

// orvinst's help sends the reader to a step of the README that is there.
TEST_F(ToolWordsTest, OrvinstsHelpNamesAStepTheReadmeHas) {
  const Run run = Start({ORV_ORVINST_PROGRAM, "--help"});
  EXPECT_EQ(run.exit, 0) << run.err;
  std::string help = run.out;
  for (char& c : help) c = c == '\n' ? ' ' : c;
  const std::string before = "README.md, step \"";
  const size_t at = help.find(before);
  ASSERT_NE(at, std::string::npos) << run.out;
  const size_t begin = at + before.size();
  const std::string step = help.substr(begin, help.find('"', begin) - begin);
  const std::string readme = ReadText(std::string(ORV_TEST_SOURCE_DIR) + "/../README.md");
  ASSERT_FALSE(readme.empty());
  EXPECT_NE(readme.find("\n**" + step + "**"), std::string::npos) << step;
}

}  // namespace
}  // namespace orv::test
