// orvqueue as the operator meets it: a real jobctl on an installation made
// by orvinst, orvqueue's terminal read line by line and answered through
// its standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_path.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every file under `directory` with its contents ("" for a directory).
std::map<std::string, std::string> ReadTree(const std::string& directory) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    tree[entry.path().string()] = entry.is_regular_file() ? ReadText(entry.path().string()) : "";
  }
  return tree;
}

// A changer with one drive and no medium: an attended backup asks for one.
const std::vector<std::string> kNoMediumInstallation = {
    "system max-processes 1 user backup password secret",
    "library LIB rotation hanoi first-set 100",
    "rotation LIB days 0x7F hour 22 minute 0 operation BF",
    "media-set 100 label \"SET 100\"",
    "target-service 1 tsa TSA ts SRV default-login 1",
    "volume 1 service 1 resource VOL1",
    "vtl create --row 16 --slots 6 --drives 1",
    "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 5",
};

class OrvqueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // jobctl loads the changer driver from its own directory.
    fs::create_directories(bin_);
    const fs::path jobctl(ORV_JOBCTL_PROGRAM);
    fs::copy_file(jobctl, bin_ + "/jobctl");
    fs::copy_file(jobctl.parent_path() / "liborvaldrv.so", bin_ + "/liborvaldrv.so");
    Install(installation_, kNoMediumInstallation);
  }

  void Install(const std::string& directory, const std::vector<std::string>& lines) {
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, directory, lines);
  }


  std::string CommandFile(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File(name));
    for (const std::string& line : lines) out << line << "\r\n";
    return scratch_.File(name);
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                      const std::string& installation,
                                      const std::string& jobctl = "") {
    ChildOptions options;
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = {"ORV_CLOCK_SPEEDUP=50", "ORV_PROTOCOLS=TCP/IP",
                   "ORV_TMPDIR=" + scratch_.path(), "ORV_LOCKDIR=" + scratch_.File("locks")};
    // A setting of the test's own takes the place of the default one.
    for (const std::string& setting : env_) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(options.env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    }
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    std::vector<std::string> argv = {ORV_ORVQUEUE_PROGRAM, "--jobctl",
                                     jobctl.empty() ? bin_ + "/jobctl" : jobctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.begin() + 3, installation);
    argv.insert(argv.begin(), wrapper_.begin(), wrapper_.end());
    return std::make_unique<ChildProcess>(argv, options);
  }

  // Reads lines into `screen` until one starts with `prefix` (returned) or
  // the deadline passes ("").
  std::string ReadUntil(ChildProcess& tool, const std::string& prefix, int millis = 60000) {
    const auto until = Clock::now() + std::chrono::milliseconds(millis);
    while (Clock::now() < until) {
      const std::string line = tool.ReadLine(1000);
      if (line.empty()) continue;
      screen_ += line + "\n";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }

  // Reads lines into `screen` up to the run's last line: the summary of a
  // run that succeeded, the line below that of one that did not, or
  // jobctl's before it took the job.
  void ReadToTheRunsEnd(ChildProcess& tool, int millis) {
    const auto until = Clock::now() + std::chrono::milliseconds(millis);
    for (std::string line; Clock::now() < until;) {
      if (!(line = tool.ReadLine(1000)).empty()) screen_ += line + "\n";
      if (line.rfind("Every status of the run", 0) == 0 ||
          line.rfind("orvqueue: jobctl ended", 0) == 0 || line.rfind("Summary: 1 of 1", 0) == 0) {
        return;
      }
    }
  }

  // A job that fails on its command file (CMD-1), and reports why.
  void RunBadJob() {
    const std::string job = CommandFile("bad.cmd", {"/OP=XX", "[TSA]SRV/VOL1"});
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
    EXPECT_EQ(tool->Wait(60000), 1) << screen_;
    EXPECT_NE(screen_.find("CMD-1"), std::string::npos) << screen_;
  }

  // orvqueue and the programs it starts may have at most `limit` open files.
  void LimitOpenFiles(int limit) {
    const std::string both = std::to_string(limit) + ":" + std::to_string(limit);
    wrapper_ = {"/usr/bin/prlimit", "--nofile=" + both, "--"};
  }

  void Type(ChildProcess& tool, const std::string& line) {
    EXPECT_TRUE(tool.WriteInput(line + "\n"));
  }

  ScratchDir scratch_;
  std::string bin_ = scratch_.File("bin");
  std::string installation_ = scratch_.File("inst");
  std::vector<std::string> env_;  // added to orvqueue's environment
  std::vector<std::string> wrapper_;  // the program orvqueue is started through
  std::string screen_;
};

TEST_F(OrvqueueTest, AQuestionShowsItsTextsAndAnswersAndTakesOnlyAnAnswer) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({job}, installation_);
  ASSERT_TRUE(tool->started());
  // The media manager's question in words: its code line and text, the
  // answer set with the default marked.
  ASSERT_NE(ReadUntil(*tool, "Type the number of your answer"), "") << screen_;
  EXPECT_NE(screen_.find("MUM-43"), std::string::npos) << screen_;
  EXPECT_NE(screen_.find("DESCRIPTION:    No usable medium has been found."), std::string::npos)
      << screen_;
  EXPECT_NE(screen_.find("Answers:\n      3  No medium available  (default)\n"
                         "      5  Look at the drives again\n      1  Stop the job\n"),
            std::string::npos)
      << screen_;
  EXPECT_NE(screen_.find("(Enter: 3)"), std::string::npos) << screen_;
  // A number outside the set is refused and the question stays.
  Type(*tool, "7");
  ASSERT_NE(ReadUntil(*tool, "\"7\" is not one of the answers 3, 5, 1"), "") << screen_;
  Type(*tool, "1");
  ASSERT_NE(ReadUntil(*tool, "Answered 1."), "") << screen_;
  // Whatever else is asked takes its default, until the result comes on a
  // line of its own.
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::string result;
  while (result.empty() && Clock::now() < until) {
    const std::string line = tool->ReadLine(1000);
    if (line.empty()) continue;
    screen_ += line + "\n";
    if (line.rfind("Type the number of your answer", 0) == 0) Type(*tool, "");
    if (line.rfind("Job ", 0) == 0 && line.find(" ended: ") != std::string::npos) {
      result = line;
    }
  }
  ASSERT_NE(result, "") << screen_;
  // A failure's code comes with its text.
  const std::string code_and_text = result.substr(result.find(" ended: ") + 8);
  EXPECT_NE(code_and_text.find(' '), std::string::npos) << result;
  tool->CloseInput();
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
}

// Attended with its input at its end (</dev/null, Ctrl-D): nobody answers,
// so each question takes its default and the run ends, saying why.
TEST_F(OrvqueueTest, AtTheEndOfInputQuestionsTakeTheirDefaultAndTheRunEnds) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({job}, installation_);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: 0 of 1 jobs succeeded"), "") << screen_;
  EXPECT_NE(screen_.find("End of input: no operator answers; the default answer 3 is taken."),
            std::string::npos)
      << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
}

// jobctl's channel is the connection that registers with the operation id
// orvqueue gave it: another program that connects first, with another id,
// is closed and never sent the job (it would answer success for a job that
// never ran). Played by the jobctl stand-in, which lets such a program
// connect before it.
TEST_F(OrvqueueTest, TheJobGoesOnlyToTheConnectionThatRegistersWithTheRunsOperationId) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  env_ = {"QUESTION_JOBCTL_IMPOSTOR=1"};
  std::unique_ptr<ChildProcess> tool = Start({job}, installation_, ORV_QUESTION_JOBCTL_PROGRAM);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: 0 of 1 jobs succeeded", 30000), "") << screen_;
  EXPECT_NE(screen_.find(" ended: AP-15"), std::string::npos) << screen_;
  EXPECT_EQ(tool->Wait(30000), 1) << screen_;
}

// A question without a default answer, with the input at its end: nobody
// can answer it, so orvqueue asks for the job's abort (else the job would
// wait for ever) and says why; the job ends with AP-15. Played by a jobctl
// stand-in that asks such a question as soon as orvqueue watches the job.
TEST_F(OrvqueueTest, AtTheEndOfInputAQuestionWithoutDefaultAsksForTheAbort) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({job}, installation_, ORV_QUESTION_JOBCTL_PROGRAM);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: 0 of 1 jobs succeeded", 30000), "") << screen_;
  EXPECT_NE(screen_.find("Type the number of your answer, or \"a\" to abort the job.\n"
                         "End of input: no operator answers and the question has no default; "
                         "abort asked.\n"),
            std::string::npos)
      << screen_;
  EXPECT_NE(screen_.find(" ended: AP-15"), std::string::npos) << screen_;
  EXPECT_EQ(tool->Wait(30000), 1) << screen_;
}

TEST_F(OrvqueueTest, AFailedJobEndsOnALineOfItsOwnWithItsTextAndTheSummaryNamesIt) {
  // No target: the job fails before any medium is asked for.
  const std::string bad = CommandFile("bad.cmd", {"/OP=BF"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", bad}, installation_);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  const std::string result = ReadUntil(*tool, "Job ");
  // "Job ... sent." comes first.
  ASSERT_NE(result, "") << screen_;
  const std::string ended = ReadUntil(*tool, "Job ");
  EXPECT_NE(ended.find(" ended: APBU-9 The job names no target."), std::string::npos)
      << screen_;
  ASSERT_NE(ReadUntil(*tool, "Summary: 0 of 1 jobs succeeded."), "") << screen_;
  const std::string named = ReadUntil(*tool, "  ");
  EXPECT_NE(named.find("bad.cmd failed: APBU-9 The job names no target."), std::string::npos)
      << screen_;
  EXPECT_NE(ReadUntil(*tool, "Every status of the run, with its time and program: ")
                .find(installation_ + "/ORV_LOG"),
            std::string::npos)
      << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
  // Every line of orvqueue's own starts a line: none is glued to a report.
  for (size_t at = screen_.find("Job "); at != std::string::npos; at = screen_.find("Job ", at + 1)) {
    EXPECT_TRUE(at == 0 || screen_[at - 1] == '\n') << screen_;
  }
}

// The mover finds no target service for the volume: the job fails, and the
// summary names the failed volume.
TEST_F(OrvqueueTest, TheSummaryNamesAFailedVolume) {
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  std::vector<std::string> lines = kNoMediumInstallation;
  lines.push_back("vtl insert --slot 0 --kind blank --media-kind 1");
  const std::string installation = scratch_.File("inst2");
  ASSERT_NO_FATAL_FAILURE(Install(installation, lines));
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: 0 of 1 jobs succeeded; 1 volume failed."), "") << screen_;
  EXPECT_EQ(ReadUntil(*tool, "  failed volume: "), "  failed volume: [TSA]SRV/VOL1") << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
}

// Whatever the umask (here 000), what the installation and its jobs make
// is the installation's user's: the media, the logs, the job counter, the
// locks and their directories are closed to everyone else; the databases
// and their directories are shared with the group only. Another user, let
// into the installation's directory, reads no medium and takes no lock.
TEST_F(OrvqueueTest, WhatTheInstallationMakesIsItsUsersWhateverTheUmask) {
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  const mode_t saved = umask(0);
  std::vector<std::string> lines = kNoMediumInstallation;
  lines.push_back("vtl insert --slot 0 --kind blank --media-kind 1");
  const std::string installation = scratch_.File("inst2");
  Install(installation, lines);
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation);
  umask(saved);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
  const std::string locks = scratch_.File("locks");
  struct Made {
    std::string path;
    unsigned mode;
  };
  const std::vector<Made> made = {
      {installation, 01770},
      {installation + "/ASNX.OVC", 0660},
      {installation + "/INSTALLED_AT", 0600},
      {installation + "/ORV_LOG", 0600},
      {installation + "/vtl", 0700},
      {installation + "/vtl/media", 0700},
      {installation + "/ATTACH", 0700},
      {installation + "/vtl/media/M000001.img", 0600},
      {installation + "/vtl/state.bin", 0600},
      {installation + "/vtl/state.lock", 0600},
      {installation + "/vtl/topology.bin", 0600},
      {installation + "/vtl/trace.log", 0600},
      {locks, 0700},
      {locks + "/OrvDeviceD0", 0600},
      {locks + "/OrvJobNumber", 0600},
      {locks + "/OrvJobNumber.txt", 0600},
  };
  for (const Made& m : made) {
    struct stat st;
    ASSERT_EQ(stat(m.path.c_str(), &st), 0) << m.path;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
  }
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  // Let everyone pass through to the installation, as a shared place would.
  for (const std::string& dir : {scratch_.path(), installation}) chmod(dir.c_str(), 0711);
  for (const Made& m : made) {
    if (m.path == installation) continue;
    OtherUserChild other([&] {
      const int fd = open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return errno == EACCES ? 0 : 2;
      // A read lock is all it takes to stall a job.
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      const int locked = fcntl(fd, F_OFD_SETLK, &lock);
      close(fd);
      return locked == 0 ? 1 : 3;
    });
    EXPECT_EQ(other.Result(), 0) << m.path << " is open to another user";
  }
}

// A directory of the user's own that another user made first, in a place
// everyone may write in (as /tmp is); "" when it could not be made.
std::string MadeByAnotherUser(const ScratchDir& scratch, const std::string& name) {
  const std::string shared = scratch.File("shared");
  if (mkdir(shared.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (chmod(shared.c_str(), 01777) != 0 || chmod(scratch.path().c_str(), 0711) != 0) return "";
  const std::string place = shared + "/" + name;
  OtherUserChild other([&] { return mkdir(place.c_str(), 0777) == 0 && chmod(place.c_str(), 0777) == 0 ? 0 : 1; });
  return other.Result() == 0 ? place : "";
}

// A directory another user made first, given as the lock directory (which
// holds the job counter and the drives' locks) or as the SPX II stand-in's
// socket directory: orvqueue refuses it before any job, naming the
// directory, what is wrong with it and what to do, and makes nothing in it.
TEST_F(OrvqueueTest, ADirectoryThatIsNotTheUsersOwnIsRefusedBeforeAnyJob) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  struct Case {
    const char* name;
    std::vector<std::string> env;  // the directory's setting last
    std::string headline;          // what orvqueue says before the directory's line
    std::string refusal;           // the directory's line, up to its name
    std::string advice;
    bool follows;                  // the directory's line comes right after the headline
  };
  const Case cases[] = {
      {"locks",
       {"ORV_LOCKDIR="},
       "orvqueue: the jobs cannot be numbered and their drives cannot be reserved:\n  ",
       "LOCK-4 The lock directory <",
       "What to do: Set ORV_LOCKDIR to a directory of your own",
       true},
      {"ipx",
       {"ORV_PROTOCOLS=SPX II", "ORV_IPX_DIR="},
       "orvqueue: cannot listen for jobctl:\n",
       "The SPX II socket directory <",
       "What to do: Set ORV_IPX_DIR to a directory of your own",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = MadeByAnotherUser(scratch_, c.name);
    ASSERT_NE(directory, "");
    env_ = c.env;
    env_.back() += directory;
    const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    EXPECT_EQ(tool->Wait(60000), 1);
    const std::string said = ReadText(scratch_.File("orvqueue.err"));
    const std::string named =
        c.refusal + directory + "> is not used: it belongs to another user (uid 65534).";
    EXPECT_NE(said.find(c.follows ? c.headline + named : c.headline), std::string::npos) << said;
    EXPECT_NE(said.find(named), std::string::npos) << said;
    EXPECT_NE(said.find(c.advice), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(directory)) << "something was made in another user's directory";
  }
}

// A member of the installation's group (here the other user, whose group
// the installation is given) may add files to the installation directory,
// which holds the shared databases, but cannot rename or remove what is the
// installation's user's alone there; and a link it puts where the log is
// missing (as after a rotation) is not followed by the user's next job,
// which removes it and makes the log anew.
TEST_F(OrvqueueTest, TheInstallationsGroupCannotReplaceWhatIsTheUsersAlone) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(chown(installation_.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  const std::string precious = scratch_.File("precious");
  std::ofstream(precious) << "PRECIOUS-DATA\n";
  ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
  for (const char* name : {"ORV_LOG", "JOBQ.HLD", "TMP00000"}) {
    std::ofstream(installation_ + "/" + name) << "the user's\n";
    ASSERT_EQ(chmod((installation_ + "/" + name).c_str(), 0600), 0);
  }
  const std::vector<std::string> own = {"ORV_LOG", "JOBQ.HLD", "TMP00000", "locks", "vtl",
                                        "ATTACH"};
  for (const std::string& name : own) {
    OtherUserChild member([&] {
      const std::string path = installation_ + "/" + name;
      if (rename(path.c_str(), (path + ".gone").c_str()) == 0) return 1;
      return errno == EPERM ? 0 : 2;
    });
    EXPECT_EQ(member.Result(), 0) << "the group renamed the user's " << name;
  }
  ASSERT_TRUE(fs::exists(installation_ + "/locks") && fs::exists(installation_ + "/vtl") &&
              fs::exists(installation_ + "/ATTACH"));

  // The log is gone, and the group puts a link to the user's file there.
  ASSERT_EQ(unlink((installation_ + "/ORV_LOG").c_str()), 0);
  OtherUserChild member([&] {
    return symlink(precious.c_str(), (installation_ + "/ORV_LOG").c_str()) == 0 ? 0 : 1;
  });
  ASSERT_EQ(member.Result(), 0);
  // A job that fails, and reports why, with the installation's own locks.
  env_ = {"ORV_LOCKDIR="};
  ASSERT_NO_FATAL_FAILURE(RunBadJob());
  EXPECT_EQ(ReadText(precious), "PRECIOUS-DATA\n");
  EXPECT_FALSE(fs::is_symlink(installation_ + "/ORV_LOG"));
  EXPECT_NE(ReadText(installation_ + "/ORV_LOG").find("CMD-1"), std::string::npos);
  EXPECT_TRUE(fs::exists(installation_ + "/locks/OrvJobNumber.txt"));
}

// Where the log is missing (a new installation, or one whose log was moved
// aside), a member of the installation's group may put a hard link there to
// a file of the group's that the user's job could write (with the kernel's
// protection of hard links, one the member may read and write), or a
// symbolic link. The user's job writes nothing into the linked file: it
// removes the name, makes the log anew and says why; the log of a sound
// installation is written, and nothing is said about it.
TEST_F(OrvqueueTest, ALogTheGroupLinkedInPlaceIsMadeAnewAndTheJobSaysSo) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(chown(installation_.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  const std::string log = installation_ + "/ORV_LOG";
  const std::string shared = scratch_.File("shared");
  struct Case {
    const char* name;
    int (*plant)(const char* target, const char* log);  // as the member; null: nothing
    const char* why;  // what the job says of the log, "" nothing
  };
  const Case cases[] = {
      {"a sound installation", nullptr, ""},
      {"a member's hard link to a file of the group's", ::link,
       "another name reaches it too (2 links), and that name was removed"},
      {"a member's symbolic link to a file of the group's", ::symlink,
       "it is no regular file of the user's own, and that name was removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    std::ofstream(shared) << "THE GROUP'S\n";
    ASSERT_EQ(chown(shared.c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0660), 0);
    if (c.plant != nullptr) {
      OtherUserChild member([&] { return c.plant(shared.c_str(), log.c_str()) == 0 ? 0 : 1; });
      ASSERT_EQ(member.Result(), 0);
    }
    screen_.clear();
    ASSERT_NO_FATAL_FAILURE(RunBadJob());
    const std::string said = ReadText(scratch_.File("orvqueue.err"));
    const std::string remade = log + " was made anew as the log: ";
    EXPECT_EQ(ReadText(shared), "THE GROUP'S\n");
    EXPECT_NE(ReadText(log).find("CMD-1"), std::string::npos) << ReadText(log);
    if (c.plant == nullptr) {
      EXPECT_EQ(said.find(remade), std::string::npos) << said;
      continue;
    }
    EXPECT_NE(said.find(remade + c.why), std::string::npos) << said;
  }
}

// The Status Database's attachment directory (ATTACH, where a job's log is
// kept) is the user's alone; orvinst makes it so. Where a member of the
// installation's group got there first (an installation made before
// orvinst made it): a link to a directory of the user's, the member's own
// open directory, or one shared with the group (as an older version made
// it) in which the member holds the job's next attachment names as links
// (to a directory and to a file of the user's), the user's job writes
// nothing there nor through them, and below its result says that its log
// was not stored, naming the directory and why.
TEST_F(OrvqueueTest, AnAttachmentPlaceTheGroupCouldReachIsNotUsedAndTheJobSaysSo) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(chown(installation_.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  // The user's own place, which the job must leave as it is: a file named
  // as the job's log is, which a copy into the directory would replace.
  const std::string own = scratch_.File("own");
  ASSERT_EQ(mkdir(own.c_str(), 0711), 0);
  std::ofstream(own + "/TMP00000") << "the user's\n";
  std::ofstream(own + "/kept") << "the user's\n";
  ASSERT_EQ(chmod((own + "/kept").c_str(), 0600), 0);
  const std::string attach = installation_ + "/ATTACH";
  // The job counter, so that the job's attachment names are known.
  const std::string locks = scratch_.File("locks");
  ASSERT_TRUE(fs::create_directories(locks));
  ASSERT_EQ(chmod(locks.c_str(), 0700), 0);
  std::ofstream(locks + "/OrvJobNumber.txt") << "41\n";
  struct Case {
    const char* name;
    bool shared;         // the user's ATTACH, shared with the group (0770)
    const char* member;  // what the member makes
    const char* refusal;
  };
  const Case cases[] = {
      {"a link to the user's directory", false, "link", "it is a symbolic link"},
      {"the member's own directory", false, "directory",
       "it belongs to another user (uid 65534)"},
      {"the group's directory with links at the next names", true, "links",
       "other users may reach it (mode 0770)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(attach);
    if (c.shared) {
      ASSERT_EQ(mkdir(attach.c_str(), 0770), 0);
      ASSERT_EQ(chmod(attach.c_str(), 0770), 0);
      ASSERT_EQ(chown(attach.c_str(), 0, kOtherGroup), 0);
    }
    OtherUserChild member([&] {
      const std::string what = c.member;
      if (what == "link") return symlink(own.c_str(), attach.c_str()) == 0 ? 0 : 1;
      if (what == "directory") {
        return mkdir(attach.c_str(), 0777) == 0 && chmod(attach.c_str(), 0777) == 0 ? 0 : 1;
      }
      // The job's number is the counter's next; names of every job to come
      // would do as well.
      for (int job = 40; job < 50; ++job) {
        for (int sequence = 0; sequence < 4; ++sequence) {
          char name[32];
          std::snprintf(name, sizeof name, "/%06d%02d.ATT", job, sequence);
          const std::string target = sequence % 2 == 0 ? own : own + "/kept";
          if (symlink(target.c_str(), (attach + name).c_str()) != 0) return 1;
        }
      }
      return 0;
    });
    ASSERT_EQ(member.Result(), 0);
    const auto before = ReadTree(own);

    screen_.clear();
    env_ = {"ORV_LOCKDIR=" + locks};
    const std::string job = CommandFile("logged.cmd", {"/OP=BF", "/TS", "[TSA]SRV/VOL1"});
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
    tool->Wait(60000);
    EXPECT_EQ(ReadTree(own), before) << "the job wrote into the user's directory";
    const std::string refused = "DB-75 The attachment directory <" +
                                platform::HostDirectoryToSystem(attach) + "> of the Status "
                                "Database is not used: " + c.refusal + ".";
    // Below the job's result: what was not stored, then why.
    // The attachment is named whole, by its drive path in the installation.
    const size_t stored = screen_.find("\n    DB-76 A status was stored without its attachment <" +
                                       platform::HostDirectoryToSystem(installation_) + "\\");
    EXPECT_NE(stored, std::string::npos) << screen_;
    EXPECT_NE(screen_.find("\n    " + refused, stored), std::string::npos) << screen_;
    if (std::string(c.member) == "directory") {
      EXPECT_TRUE(fs::is_empty(attach));
    }
  }
}

// The "backed up" marks live in the installation's tsa/, which orvinst
// makes the user's own. Where a member of the installation's group made it
// first (an installation made before orvinst made it), the target service
// keeps no marks there, and the marking job says so below its result,
// naming the place and why.
TEST_F(OrvqueueTest, AMarkingJobWhoseMarksPlaceTheGroupMadeSaysItsMarksWereNotStored) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  const std::string installation = scratch_.File("inst2");
  ASSERT_NO_FATAL_FAILURE(Install(installation, kOneDriveBackupInstallation));
  std::ofstream(scratch_.File("data") + "/a.txt") << "to be marked\n";
  ASSERT_TRUE(fs::is_directory(installation + "/tsa"));
  // The installation's group is the member's, its history's too (the
  // group that may write in a history directory is the installation's).
  for (const std::string& dir :
       {installation, installation + "/history", installation + "/history/DATA"}) {
    ASSERT_EQ(chown(dir.c_str(), 0, kOtherGroup), 0) << dir;
  }
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  fs::remove_all(installation + "/tsa");
  const std::string place = installation + "/tsa";
  OtherUserChild member([&] {
    return mkdir(place.c_str(), 0777) == 0 && chmod(place.c_str(), 0777) == 0 ? 0 : 1;
  });
  ASSERT_EQ(member.Result(), 0);

  env_ = {"ORV_COMPUTERNAME=SRV"};
  const std::string job = CommandFile("marking.cmd", {"/OP=BF", "/B=Y", "[TSA]SRV/DATA:"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
  tool->Wait(60000);
  EXPECT_NE(screen_.find("\n    BS-35 On <[TSA]SRV/DATA:> the \"backed up\" marks were not stored: <" +
                         place + ": it belongs to another user (uid 65534)>. The data sets this job "
                         "backed up stay unmarked, but it recorded them all the same: the next "
                         "incremental or differential backup takes those that changed since this "
                         "job, as after a backup that marks nothing.\n"),
            std::string::npos)
      << screen_;
  EXPECT_FALSE(fs::exists(place + "/TSA/DATA.state")) << "marks were written in the member's place";
}

// A volume's history directory holds databases the installation's group
// shares, but it is the user's: one that a member of the group put in its
// place (history/ of an older installation lets the group rename what is
// in it), holding copies of the user's databases, is not used, and the job
// fails naming it and why, instead of backing up into the member's
// databases.
TEST_F(OrvqueueTest, AHistoryDirectoryTheGroupPutInPlaceIsNotUsed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  const std::string installation = scratch_.File("inst2");
  ASSERT_NO_FATAL_FAILURE(Install(installation, kOneDriveBackupInstallation));
  std::ofstream(scratch_.File("data") + "/a.txt") << "to be backed up\n";
  const std::string history = installation + "/history/DATA";
  for (const std::string& dir : {installation, installation + "/history", history}) {
    ASSERT_EQ(chown(dir.c_str(), 0, kOtherGroup), 0) << dir;
  }
  for (const auto& entry : fs::directory_iterator(history)) {
    ASSERT_EQ(chown(entry.path().c_str(), 0, kOtherGroup), 0) << entry.path();
  }
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
  // history/ carries the sticky bit: the member cannot rename the user's
  // directory there. An installation made before it did lets it.
  OtherUserChild refused([&] {
    return rename(history.c_str(), (history + ".users").c_str()) != 0 && errno == EPERM ? 0 : 1;
  });
  ASSERT_EQ(refused.Result(), 0) << "the group renamed the user's history directory";
  refused.Finish();
  ASSERT_EQ(chmod((installation + "/history").c_str(), 0770), 0);
  // The member sets the user's directory aside and puts its own in its
  // place, with copies of the user's databases (which the group may read).
  OtherUserChild member([&] {
    if (rename(history.c_str(), (history + ".users").c_str()) != 0) return 1;
    if (mkdir(history.c_str(), 0770) != 0 || chmod(history.c_str(), 0770) != 0) return 2;
    std::error_code error;
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(history + ".users", error)) {
      // The databases; what is the user's alone the group cannot read.
      if (fs::copy_file(entry.path(), history + "/" + entry.path().filename().string(), error)) {
        ++copied;
      }
    }
    return copied > 0 ? 0 : 3;
  });
  ASSERT_EQ(member.Result(), 0);
  const auto members = ReadTree(history);
  ASSERT_FALSE(members.empty());

  env_ = {"ORV_COMPUTERNAME=SRV"};
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/DATA:"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
  const std::string said = JoinedReport(screen_);
  EXPECT_NE(said.find("HM-12          File History Database Error\nDESCRIPTION:    The directory <"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("history\\DATA> of the File History Database of <[TSA]SRV/DATA:> is not "
                      "used: it belongs to another user (uid 65534)."),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadTree(history), members) << "the job used the member's databases";
}

// The README's installation, with the Status Database's names taken before
// its first job by FIFOs or by links to a file of the user's, and the names
// it would put them aside under by directories, made by the user or by a
// member of the installation's group: the job does its work
// but cannot store its statuses, and its end says so and where they are
// (ORV_LOG) instead of success; nothing is written through a link. Where
// nothing was planted the job ends plain success with its statuses stored.
TEST_F(OrvqueueTest, AJobWhoseStatusesWereNotStoredSaysSoAndWhereTheyAre) {
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  const std::string own = scratch_.File("own");
  std::ofstream(own) << "the user's\n";
  struct Case {
    const char* name;
    std::string planted;  // "", "fifo" or "link"
    bool member;          // planted by a member of the installation's group
  };
  const Case cases[] = {
      {"nothing planted", "", false},
      {"FIFOs", "fifo", false},
      {"links", "link", false},
      {"a member's FIFOs", "fifo", true},
      {"a member's links", "link", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.member && !CanActAsOtherUser()) {
      std::printf("[  SKIPPED ] %s: needs root to start a child as another user\n", c.name);
      continue;
    }
    const std::string drive_c = scratch_.File("c" + std::to_string(++round));
    env_ = {"ORV_DRIVES=C=" + drive_c, "ORV_COMPUTERNAME=DEMO"};
    const std::string installation = drive_c + "/KESTRALI";
    ASSERT_NO_FATAL_FAILURE(InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation,
                                               DefaultInstallationLines(),
                                               {"HOME=" + scratch_.path(), env_[0], env_[1]}));
    std::ofstream(drive_c + "/full.cmd") << "/OP=BF\r\n[DEMO.TSA]DEMO/DATA:\r\n";
    // The set's files, and the names a damaged set is put aside under (so
    // that the job cannot set the planted files aside and start anew).
    const auto plant = [&] {
      for (const char* name : {"STNX", "STDT"}) {
        const std::string path = installation + "/" + name;
        const int made = c.planted == "fifo" ? mkfifo((path + ".OVC").c_str(), 0666)
                                             : symlink(own.c_str(), (path + ".OVC").c_str());
        if (made != 0 || mkdir((path + ".BAD").c_str(), 0777) != 0) return 1;
      }
      return 0;
    };
    if (c.member) {
      // The installation's group is the member's, its history's too.
      for (const std::string& dir :
           {installation, installation + "/history", installation + "/history/DATA"}) {
        ASSERT_EQ(chown(dir.c_str(), 0, kOtherGroup), 0) << dir;
      }
      for (const std::string& dir : {scratch_.path(), drive_c}) {
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
      }
      OtherUserChild member(plant);
      ASSERT_EQ(member.Result(), 0);
    } else if (!c.planted.empty()) {
      ASSERT_EQ(plant(), 0);
    }

    screen_.clear();
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", "C:\\full.cmd"}, installation);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ASSERT_NE(ReadUntil(*tool, "Summary: ", 120000), "") << screen_;
    // Below the summary of a run that was no plain success: where its
    // statuses are.
    if (!c.planted.empty()) {
      EXPECT_EQ(ReadUntil(*tool, "Every status of the run"),
                "Every status of the run, with its time and program: " + installation +
                    "/ORV_LOG")
          << screen_;
    }
    const int code = tool->Wait(60000);
    const std::string log = ReadText(installation + "/ORV_LOG");
    // The job did its work either way.
    EXPECT_NE(screen_.find("Job C:\\full.cmd wrote "), std::string::npos) << screen_;
    EXPECT_EQ(screen_.find("Job C:\\full.cmd wrote 0 files"), std::string::npos) << screen_;
    if (c.planted.empty()) {
      EXPECT_EQ(code, 0) << screen_;
      EXPECT_NE(screen_.find("\nJob C:\\full.cmd ended: success\n"), std::string::npos) << screen_;
      EXPECT_NE(screen_.find("\nSummary: 1 of 1 jobs succeeded.\n"), std::string::npos) << screen_;
      EXPECT_EQ(log.find("APBU-156"), std::string::npos) << log;
      // Its closing status is where orvqueue and the administrator look.
      int ended = 0;
      EXPECT_TRUE(ForEachStoredStatus(installation, [&](const uint8_t* record) {
        uint32_t status_code = 0;
        std::memcpy(&status_code, record + 36, sizeof status_code);
        if (status_code == 0x210042) ++ended;
      }));
      EXPECT_EQ(ended, 1);
      continue;
    }
    EXPECT_EQ(code, 1) << screen_;
    EXPECT_NE(screen_.find("\nJob C:\\full.cmd ended: APBU-156 The job completed with warnings: "
                           "not every status of it could be stored in the Status Database. The "
                           "job's statuses are all in ORV_LOG, the log in the installation "
                           "directory.\n    The job's statuses cannot be read from the Status "
                           "Database"),
              std::string::npos)
        << screen_;
    EXPECT_NE(screen_.find("\nSummary: 0 of 1 jobs succeeded; 1 completed with warnings.\n"),
              std::string::npos)
        << screen_;
    // The log has the job's end, and why the statuses were not stored.
    EXPECT_NE(log.find("APBU-156"), std::string::npos) << log;
    EXPECT_NE(log.find("STNX.OVC"), std::string::npos) << log;
    EXPECT_EQ(ReadText(own), "the user's\n") << "written through a link";
  }
}

// An installation that is not there is named with where it was looked for
// and how to name one, at once and without starting jobctl; an existing
// one given by its host directory runs.
TEST_F(OrvqueueTest, AMissingInstallationIsNamedWithWhereItWasLookedForAndHowToNameIt) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF"});
  struct Case {
    std::string given;
    std::string says;
  };
  const std::string nowhere = scratch_.File("nowhere");
  std::string drive_nowhere = "C:" + nowhere;
  for (char& c : drive_nowhere) c = c == '/' ? '\\' : c;
  const std::vector<Case> cases = {
      {nowhere, "orvqueue: no installation " + nowhere + ": it was looked for in " + nowhere +
                    ", which is not a directory."},
      {drive_nowhere, "orvqueue: no installation " + drive_nowhere + ": it was looked for in " +
                           nowhere + " (ORV_DRIVES unset, so C: stands for /), which is not a "
                           "directory."},
      {scratch_.path(), "orvqueue: no installation " + scratch_.path() + ": it was looked for in " +
                            scratch_.path() + ", which holds no System Control Database "
                            "(ASNX.OVC)."},
      {"Q:\\KESTRALI", "orvqueue: the installation Q:\\KESTRALI names no place on this computer"},
  };
  // A job controller that notes that it was started: orvqueue says all this
  // before it starts one (not after the seconds of a jobctl that looks for
  // its log).
  const std::string started = scratch_.File("jobctl-started");
  const std::string noting = scratch_.File("noting-jobctl");
  {
    std::ofstream out(noting);
    out << "#!/bin/sh\necho started >> '" << started << "'\nexit 1\n";
  }
  ASSERT_EQ(::chmod(noting.c_str(), 0755), 0);
  for (const Case& c : cases) {
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, c.given, noting);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    EXPECT_EQ(tool->Wait(20000), 1) << c.given;
    EXPECT_FALSE(std::filesystem::exists(started)) << c.given;
    std::ifstream in(scratch_.File("orvqueue.err"));
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_NE(said.find("\nName the installation either in the system's notation, as a drive "
                        "path such as C:\\KESTRALI,"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("or by its host directory"), std::string::npos) << said;
  }
  // The installation by its host directory: the job runs (and fails for
  // want of a target, which jobctl says).
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Job "), "") << screen_;  // sent
  EXPECT_NE(ReadUntil(*tool, "Job ").find(" ended: APBU-9 The job names no target."),
            std::string::npos)
      << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
}

// A copy of an installation would back up and record the original's trees
// (its records and targets.conf name them): orvqueue refuses it, saying
// where it was made, and runs no job; the original still runs.
TEST_F(OrvqueueTest, AMovedOrCopiedInstallationIsRefused) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  const std::string copy = scratch_.File("copy");
  fs::copy(installation_, copy, fs::copy_options::recursive);
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, copy);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  EXPECT_EQ(tool->Wait(20000), 1);
  std::ifstream in(scratch_.File("orvqueue.err"));
  const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(errors.find("orvqueue: the installation in " + fs::canonical(copy).string() +
                        " was made in " + fs::canonical(installation_).string() +
                        ": an installation cannot be moved or copied"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(copy + "/ORV_LOG"));  // no jobctl ran on it
}

// A command file jobctl cannot open: below CMD-8 orvqueue says where the
// name given leads and which drive path it should be given as; a host path
// in a drive's directory is handed on as its drive path and runs.
TEST_F(OrvqueueTest, ACommandFileThatCannotBeOpenedIsNamedWithItsDrivePath) {
  const std::string drive_c = scratch_.File("c");
  env_ = {"ORV_DRIVES=C=" + drive_c};
  const std::string installation = drive_c + "/KESTRALI";
  InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation, kNoMediumInstallation, env_);
  const std::string outside = CommandFile("outside.cmd", {"/OP=BF"});
  {
    std::ofstream(drive_c + "/inside.cmd") << "/OP=BF\r\n";
  }
  std::unique_ptr<ChildProcess> tool = Start(
      {"--unattended", outside, "C:\\nothere.cmd", drive_c + "/inside.cmd"}, "C:\\KESTRALI");
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
  for (const std::string& said : {
           "Job " + outside + " ended: CMD-8 ",
           "    The command file " + outside + " lies in no drive's directory; jobctl opens a "
               "command file by its drive path, such as C:\\full.cmd, where ORV_DRIVES says "
               "which host directory each drive stands for (ORV_DRIVES=C=" + drive_c + "): put "
               "it in " + drive_c + " and give it as C:\\outside.cmd.",
           std::string("Job C:\\nothere.cmd ended: CMD-8 "),
           "    The command file C:\\nothere.cmd stands for " + drive_c + "/nothere.cmd on this "
               "computer (ORV_DRIVES=C=" + drive_c + "), which is not a file.",
           // Opened by its drive path: it runs, and fails for want of a target.
           std::string("Job C:\\inside.cmd ended: APBU-9 "),
       }) {
    EXPECT_NE(screen_.find("\n" + said), std::string::npos) << said << "\n" << screen_;
  }
}

// A worker program that cannot be started: the job's result leads with
// that (APBU-82, the maintenance worker of a DV job is not there), the
// operating system's error follows it.
TEST_F(OrvqueueTest, AJobsResultLeadsWithTheCauseNotTheOperatingSystemsError) {
  const std::string job = CommandFile("verify.cmd", {"/OP=DV", "[TSA]SRV/VOL1"});
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "Job "), "") << screen_;  // sent
  const std::string ended = ReadUntil(*tool, "Job ");
  EXPECT_NE(ended.find(" ended: APBU-82 The worker program <maint> could not be started."),
            std::string::npos)
      << screen_;
  EXPECT_EQ(ReadUntil(*tool, "    "), "    NT-2 No such file or directory") << screen_;
  ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
  EXPECT_NE(ReadUntil(*tool, "  ").find("verify.cmd failed: APBU-82 "), std::string::npos)
      << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
}

// Too few open files for jobctl to open its databases: the job's programs
// say so in words and with what to do, not with a bare error number.
TEST_F(OrvqueueTest, RunningOutOfOpenFilesIsSaidInWords) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  LimitOpenFiles(10);
  std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
  ASSERT_TRUE(tool->started());
  tool->CloseInput();
  ASSERT_NE(ReadUntil(*tool, "orvqueue: jobctl ended"), "") << screen_;
  EXPECT_EQ(tool->Wait(60000), 1) << screen_;
  for (const std::string& said : {
           std::string("NT-24          Operating System Error\nDESCRIPTION:    Too many open "
                       "files: the program has used up the open\n"),
           std::string("RECOMMENDATION: Raise the limit of open files"),
       }) {
    EXPECT_NE(screen_.find(said), std::string::npos) << said << "\n" << screen_;
  }
}

// Limits of open files that run out while jobctl reads the command file, the
// message file or the Status Database: a valid switch is never called wrong
// (CMD-1), and a result shown without its arguments ("<...>", the job could
// not store its statuses) says where they are.
TEST_F(OrvqueueTest, AJobOutOfOpenFilesBlamesNoSwitchAndSaysWhereItsStatusesAre) {
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/VOL1"});
  const std::string not_stored = "    The job's statuses cannot be read from the Status Database";
  for (int limit = 11; limit <= 20; ++limit) {
    SCOPED_TRACE("open files at most " + std::to_string(limit));
    LimitOpenFiles(limit);
    screen_.clear();
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation_);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ReadToTheRunsEnd(*tool, 60000);
    EXPECT_EQ(tool->Wait(60000), 1) << screen_;
    EXPECT_EQ(screen_.find("CMD-1 "), std::string::npos) << screen_;
    const size_t ended = screen_.find(" ended: ");
    if (ended == std::string::npos) continue;  // jobctl could not take the job
    const std::string result = screen_.substr(ended, screen_.find('\n', ended) - ended);
    if (result.find("<...>") != std::string::npos) {
      EXPECT_NE(screen_.find(result + "\n" + not_stored), std::string::npos) << screen_;
    }
  }
}

// A full backup of the README's installation under limits of open files
// that run out in jobctl (its databases, command file, sockets, device locks,
// the statuses it stores): the job ends at once, its result naming the limit
// of open files as the cause, not a step that met it (CMD-8 for a command
// file that is there, LOCK-3, MUM-84, APBU-62), and nothing is tried again
// (no worker started twice, no medium looked for again); or, below what
// jobctl needs to take a job, jobctl says so itself. With a limit that is
// ample, the job succeeds. (Before, such jobs ended 9 to 25 seconds later,
// naming those steps: each status the job could not store waited seconds
// for the log.)
TEST_F(OrvqueueTest, AJobOutOfOpenFilesEndsAtOnceNamingTheLimit) {
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  const std::string drive_c = scratch_.File("c");
  // Every wait as long as it is: a retry would not be hidden by a faster clock.
  env_ = {"ORV_DRIVES=C=" + drive_c, "ORV_COMPUTERNAME=DEMO", "ORV_CLOCK_SPEEDUP=1"};
  const std::string installation = drive_c + "/KESTRALI";
  ASSERT_NO_FATAL_FAILURE(InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation,
                                             DefaultInstallationLines(),
                                             {"HOME=" + scratch_.path(), env_[0], env_[1]}));
  std::ofstream(drive_c + "/full.cmd") << "/OP=BF\r\n[DEMO.TSA]DEMO/DATA:\r\n";
  const std::string limit_said = "Too many open files";
  // (From 19 on, the virtual library's files may be the first opening to
  // fail, and its status, SD-5, does not yet carry the system's reason.)
  for (int limit : {10, 11, 12, 13, 14, 16, 17, 18, 1024}) {
    SCOPED_TRACE("open files at most " + std::to_string(limit));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run time needs open files of its own: at these
    // limits its check of an object's type fails first and ends the
    // program ("invalid vptr") before the program meets the limit.
    if (limit < 1024) continue;
#endif
    LimitOpenFiles(limit);
    std::filesystem::remove(installation + "/ORV_LOG");
    screen_.clear();
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", "C:\\full.cmd"}, installation);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ReadToTheRunsEnd(*tool, 120000);
    const int code = tool->Wait(60000);
    const size_t ended = screen_.find(" ended: ");
    if (limit == 1024) {
      EXPECT_EQ(code, 0) << screen_;
      EXPECT_NE(screen_.find("Job C:\\full.cmd ended: success\n"), std::string::npos) << screen_;
      continue;
    }
    EXPECT_EQ(code, 1) << screen_;
    if (ended == std::string::npos) {
      // jobctl could not take the job: its own lines say why.
      EXPECT_NE(screen_.find("orvqueue: jobctl ended"), std::string::npos) << screen_;
      EXPECT_NE(screen_.find(limit_said), std::string::npos) << screen_;
      continue;
    }
    const std::string result = screen_.substr(ended, screen_.find('\n', ended) - ended);
    EXPECT_NE(result.find(limit_said), std::string::npos) << screen_;
    const std::string log = ReadText(installation + "/ORV_LOG");
    // A worker that could not start, a drive or a medium that could not be
    // had, is met once: the job starts no second worker and waits for no
    // drive to try again what its own limit refuses.
    for (const char* again : {"worker <2>", ")   APBU-75 ", ")   LOCK-1 ", "Waiting for"}) {
      EXPECT_EQ(log.find(again), std::string::npos) << again << "\n" << screen_ << log;
      EXPECT_EQ(screen_.find(again), std::string::npos) << again << "\n" << screen_;
    }
    EXPECT_LE(test::CountOf(screen_, "[worker started]"), 1u) << screen_;
  }
}

// A backup under limits of open files that run out while the mover works
// (the library's state, the medium's image): a library that could not be
// read is said to be that, never a medium that left the drive, which no
// medium here did.
TEST_F(OrvqueueTest, ALibraryThatCannotBeOpenedIsNoMediumGone) {
  fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
  fs::create_directories(scratch_.File("data"));
  std::ofstream(scratch_.File("data") + "/a.txt") << "backed up\n";
  const std::string job = CommandFile("backup.cmd", {"/OP=BF", "[TSA]SRV/DATA:"});
  for (int limit = 24; limit <= 36; ++limit) {
    SCOPED_TRACE("open files at most " + std::to_string(limit));
    const std::string installation = scratch_.File("inst" + std::to_string(limit));
    ASSERT_NO_FATAL_FAILURE(Install(installation, kOneDriveBackupInstallation));
    LimitOpenFiles(limit);
    screen_.clear();
    std::unique_ptr<ChildProcess> tool = Start({"--unattended", job}, installation);
    ASSERT_TRUE(tool->started());
    tool->CloseInput();
    ASSERT_NE(ReadUntil(*tool, "Summary: "), "") << screen_;
    tool->Wait(60000);
    EXPECT_EQ(screen_.find("MD-157"), std::string::npos) << screen_;
  }
}

}  // namespace
}  // namespace orv::test
