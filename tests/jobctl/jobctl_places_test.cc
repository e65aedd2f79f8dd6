// The places a job works in that a member of the installation's group can
// reach: a volume's history directory (the control database, which the
// group may write, names it; history/ lets the group add names) and the
// "backed up" marks' tsa/ (the installation directory lets the group add
// names). Each attack is made by the member (nobody, in the installation's
// group) against real orvqueue, jobctl, mover and maint, on root's
// installation and on one of a user that is not root; where it races the
// job, it is made while the job is held at the point it races.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/record_codec.h"
#include "database/core/db_table.h"
#include "database/core/database.h"
#include "platform/host_path.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/private_mount.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

const OtherIdentity kMember{kOtherUser, kOtherGroup, {kOtherGroup}};

// What a directory tree holds: each entry's kind, owner, mode and contents.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> seen;
  struct stat top {};
  if (::lstat(directory.c_str(), &top) == 0) {
    seen[""] = std::to_string(top.st_uid) + " " + std::to_string(top.st_mode);
  }
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(directory, error)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode);
    if (entry.is_regular_file()) what += " " + ReadText(entry.path().string());
    seen[entry.path().string()] = what;
  }
  return seen;
}

struct Job {
  const char* name;
  std::vector<std::string> lines;
};
// A backup (the mover) and a database verification (maint).
const Job kJobs[] = {
    {"a backup", {"/OP=BF", "[TSA]SRV/DATA:"}},
    {"a verification", {"/OP=DV", "[TSA]SRV/DATA:"}},
};

class JobPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
    fs::create_directories(bin_);
    const fs::path jobctl(ORV_JOBCTL_PROGRAM);
    fs::copy_file(jobctl, bin_ + "/jobctl");
    fs::copy_file(jobctl.parent_path() / "liborvaldrv.so", bin_ + "/liborvaldrv.so");
    fs::copy_file(ORV_MOVER_PROGRAM, bin_ + "/mover");
    fs::copy_file(ORV_MAINT_PROGRAM, bin_ + "/maint");
  }

  // A new installation of `owner` (root or kOwnerUser) whose group is the
  // member's, with a file to back up.
  void Install(uid_t owner) {
    owner_ = owner;
    std::error_code error;
    fs::remove_all(installation_, error);
    fs::remove_all(scratch_.File("data"), error);
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, kOneDriveBackupInstallation);
    std::ofstream(scratch_.File("data") + "/a.txt") << "to be backed up\n";
    for (const std::string& data : {scratch_.File("data"), scratch_.File("data") + "/a.txt"}) {
      ASSERT_EQ(::chown(data.c_str(), owner, kOwnerGroup), 0);
    }
    ASSERT_EQ(::lchown(installation_.c_str(), owner, kOtherGroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(installation_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner, kOtherGroup), 0) << entry.path();
    }
    // The owner's own places for its programs.
    for (const std::string& own : {locks_, tmp_}) {
      fs::remove_all(own, error);
      ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
      ASSERT_EQ(::chown(own.c_str(), owner, kOwnerGroup), 0);
    }
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"ORV_CLOCK_SPEEDUP=50", "ORV_PROTOCOLS=TCP/IP",
                                    "ORV_TMPDIR=" + tmp_,   "TMPDIR=" + tmp_,
                                    "ORV_LOCKDIR=" + locks_};
    env.insert(env.end(), place_env_.begin(), place_env_.end());
    return env;
  }

  // Starts orvqueue on the job as the installation's owner; Finish waits
  // for it. Its output goes to `out_`.
  void Start(const Job& job, const std::vector<std::string>& more_env = {}) {
    const std::string command = command_;
    {
      std::ofstream file(command);
      for (const std::string& line : job.lines) file << line << "\r\n";
    }
    ASSERT_EQ(::chown(command.c_str(), owner_, kOwnerGroup), 0);
    std::ofstream(out_).flush();
    ASSERT_EQ(::chown(out_.c_str(), owner_, kOwnerGroup), 0);
    ChildOptions options;
    options.stdout_file = out_;
    options.stderr_file = out_;
    options.env = Environment();
    options.env.insert(options.env.end(), more_env.begin(), more_env.end());
    const std::vector<std::string> argv = {ORV_ORVQUEUE_PROGRAM, "--jobctl", bin_ + "/jobctl",
                                           "--unattended", installation_, command};
    const OtherIdentity owner{owner_, owner_ == 0 ? 0 : kOwnerGroup, {}};
    runner_ = std::make_unique<OtherUserChild>(
        [argv, options] {
          ChildProcess tool(argv, options);
          return tool.Wait(120000);
        },
        owner);
  }

  // orvqueue's exit code; its output, wrapped lines joined, in `said_`.
  int Finish() {
    const int code = runner_->Result();
    runner_.reset();
    said_ = JoinedReport(ReadText(out_));
    return code;
  }

  // orvcheck on the installation: its exit code, its output in `out_`.
  // (Its bound is one against a check that waits for ever, not a verdict
  // on time.)
  int Check() {
    ChildOptions options;
    options.stdout_file = out_;
    options.stderr_file = out_;
    options.env = Environment();
    ChildProcess check({ORV_ORVCHECK_PROGRAM, installation_}, options);
    return check.Wait(120000);
  }

  // The member names `directory` as volume 1's history in the control
  // database, which the group may write.
  void NameHistory(const std::string& directory) {
    NameLocation(platform::HostDirectoryToSystem(directory));
  }
  // The same with the drive path `system`.
  void NameLocation(const std::string& system) {
    const std::string installation = installation_;
    OtherUserChild member(
        [&] {
          return WriteHistoryLocation(installation, system) ? 0 : 1;
        },
        kMember);
    ASSERT_EQ(member.Result(), 0);
  }

  // The member copies the volume's databases, which the group may read,
  // into `directory`.
  void CopyDatabases(const std::string& directory) {
    const std::string history = installation_ + "/history/DATA";
    OtherUserChild member(
        [&] {
          int copied = 0;
          std::error_code error;
          for (const auto& entry : fs::directory_iterator(history, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("AV", 0) != 0) continue;
            if (fs::copy_file(entry.path(), directory + "/" + name, error)) ++copied;
          }
          return copied > 0 ? 0 : 1;
        },
        kMember);
    ASSERT_EQ(member.Result(), 0);
  }

  ScratchDir scratch_;
  std::string bin_ = scratch_.File("bin");
  std::string installation_ = scratch_.File("inst");
  std::string locks_ = scratch_.File("locks");
  std::string tmp_ = scratch_.File("tmp");
  std::string out_ = scratch_.File("queue.out");
  std::string command_ = scratch_.File("job.cmd");
  // The computer's name and its drives, as the programs are given them.
  std::vector<std::string> place_env_ = {"ORV_COMPUTERNAME=SRV"};
  uid_t owner_ = 0;
  std::unique_ptr<OtherUserChild> runner_;
  std::string said_;
};

// The member names as volume 1's history a directory that others besides
// the installation's user and group may add names to: one in which everyone
// may (as /tmp), root's or the owner's, holding an empty index file of the
// member's or copies of the volume's databases; and another installation's
// history directory, the owner's but shared with that installation's own
// group (which the member is not in), whose databases belong to a volume of
// the same name. Neither a backup nor a verification uses it: each fails
// with HM-12 naming the directory and why, and the directory and what is
// in it stay exactly as they were.
TEST_F(JobPlacesTest, AHistoryDirectoryOthersMayAddNamesToIsNotUsed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string shared = scratch_.File("shared");
  const std::string other = scratch_.File("other");
  // The member's empty index file in `directory`.
  const auto put_index = [](const std::string& directory) {
    OtherUserChild member(
        [&] {
          const int fd =
              ::open((directory + "/AVNX.OVC").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
        },
        kMember);
    ASSERT_EQ(member.Result(), 0);
  };
  struct Place {
    std::string name;
    std::function<std::string(uid_t owner)> make;  // the place, as root makes it
    std::function<std::string(uid_t owner)> why;   // the job's reason not to use it
  };
  // A directory everyone may add names to, root's or the owner's, holding
  // the member's empty index or copies of the databases.
  const auto everyones = [&](bool roots, bool copies) {
    return Place{
        std::string(roots ? "root's" : "the owner's") +
            " directory everyone may add names to, with " +
            (copies ? "copies of the databases" : "the member's empty index"),
        [&, roots, copies](uid_t owner) {
          EXPECT_EQ(::chown(shared.c_str(), roots ? 0 : owner, 0), 0);
          if (copies) {
            CopyDatabases(shared);
          } else {
            put_index(shared);
          }
          return shared;
        },
        [roots](uid_t owner) {
          return roots && owner != 0 ? "it belongs to another user (uid 0)"
                                     : "other users may add names to it (mode 1777)";
        }};
  };
  const Place places[] = {
      everyones(true, false),
      everyones(true, true),
      everyones(false, false),
      everyones(false, true),
      {"another installation's history, shared with its own group",
       [&](uid_t owner) {
         InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, other, kOneDriveBackupInstallation);
         EXPECT_EQ(::lchown(other.c_str(), owner, kOwnerGroup), 0);
         for (const auto& entry : fs::recursive_directory_iterator(other)) {
           EXPECT_EQ(::lchown(entry.path().c_str(), owner, kOwnerGroup), 0) << entry.path();
         }
         return other + "/history/DATA";
       },
       [&](uid_t) {
         return "the members of its group (gid " + std::to_string(kOwnerGroup) +
                ") may add names to it (mode 0770), and that is not the installation's group "
                "(gid " + std::to_string(kOtherGroup) + "); when it is this installation's own, "
                "give it the installation's group: chgrp " + std::to_string(kOtherGroup) + " " +
                other + "/history/DATA";
       }},
  };
  for (const uid_t owner : {uid_t{0}, kOwnerUser}) {
    ASSERT_NO_FATAL_FAILURE(Install(owner));
    for (const auto& place : places) {
      for (const Job& job : kJobs) {
        SCOPED_TRACE(std::string(job.name) + (owner == 0 ? " on root's installation" : " on a user's") +
                     ", " + place.name);
        std::error_code error;
        fs::remove_all(shared, error);
        fs::remove_all(other, error);
        ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string directory = place.make(owner);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(NameHistory(directory));
        const auto before = Snapshot(directory);

        ASSERT_NO_FATAL_FAILURE(Start(job));
        EXPECT_EQ(Finish(), 1) << said_;
        EXPECT_NE(said_.find("HM-12 "), std::string::npos) << said_;
        EXPECT_NE(said_.find("> of the File History Database of <[TSA]SRV/DATA:> is not used: " +
                             place.why(owner) + "."),
                  std::string::npos)
            << said_;
        EXPECT_EQ(Snapshot(directory), before) << "the job changed the directory";
      }
    }
  }
}

// A member of the installation's group names as the volume's history the
// history directory of another installation B of the same user, the
// README's installation like A (both made by orvinst on drive C:). B's is
// the user's own and may be closed to everyone (0700), but its group is
// not A's: B's own group, or the user's own one where B is a single
// user's. Neither a backup (the mover) nor a verification (maint) of A
// uses it: each fails the volume with HM-12 saying why, orvcheck of A names
// it and leaves it, and nothing in B changes. A's own history, closed or as
// an older version made it (0755), carries A's group and is used.
TEST_F(JobPlacesTest, AnotherInstallationsHistoryIsNotUsedHoweverClosed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string drive_c = scratch_.File("c");
  const std::string other = drive_c + "/B";
  const std::string others_history = other + "/history/DATA";
  place_env_ = {"ORV_COMPUTERNAME=DEMO", "ORV_DRIVES=C=" + drive_c};
  command_ = drive_c + "/job.cmd";
  installation_ = drive_c + "/KESTRALI";
  const std::string volume = "[DEMO.TSA]DEMO/DATA:";
  const Job backup{"a backup", {"/OP=BF", volume}};
  const Job verification{"a verification", {"/OP=DV", volume}};
  constexpr gid_t kOthersGroup = 65530;  // B's own group, which the member is not in
  const std::string mend = "; when it is this installation's own, give it the installation's "
                           "group: chgrp " + std::to_string(kOtherGroup) + " " + others_history;
  struct Case {
    const char* name;
    bool others;    // B's history is named (else A's own is used)
    bool shared;    // B is shared with its own group (else a single user's)
    mode_t mode;    // of the history directory
  };
  const Case cases[] = {
      {"A's own history, closed", false, false, 0700},
      {"A's own history, as an older version made it", false, false, 0755},
      {"B's history, shared with B's own group", true, true, 0770},
      {"B's history closed, B shared with its own group", true, true, 0700},
      {"B's history closed, B a single user's", true, false, 0700},
  };
  // The README's installation in `directory`, the owner's and `group`'s.
  const auto install = [&](const std::string& directory, gid_t group) {
    std::error_code error;
    fs::remove_all(directory, error);
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, directory, DefaultInstallationLines(),
                       place_env_);
    ASSERT_EQ(::lchown(directory.c_str(), owner_, group), 0);
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner_, group), 0) << entry.path();
    }
  };
  fs::create_directories(drive_c);
  ASSERT_EQ(::chmod(drive_c.c_str(), 0755), 0);
  for (const uid_t owner : {uid_t{0}, kOwnerUser}) {
    const gid_t own_group = owner == 0 ? 0 : kOwnerGroup;
    owner_ = owner;
    ASSERT_NO_FATAL_FAILURE(install(installation_, kOtherGroup));
    for (const std::string& own : {locks_, tmp_}) {
      std::error_code error;
      fs::remove_all(own, error);
      ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
      ASSERT_EQ(::chown(own.c_str(), owner, own_group), 0);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (owner == 0 ? ", root's installations" : ", a user's"));
      if (!c.others) {
        ASSERT_EQ(::chmod((installation_ + "/history/DATA").c_str(), c.mode), 0);
        ASSERT_NO_FATAL_FAILURE(Start(backup));
        EXPECT_EQ(Finish(), 0) << said_;
        continue;
      }
      const gid_t others_group = c.shared ? kOthersGroup : own_group;
      ASSERT_NO_FATAL_FAILURE(install(other, others_group));
      ASSERT_EQ(::chmod(others_history.c_str(), c.mode), 0);
      ASSERT_NO_FATAL_FAILURE(NameLocation("C:\\B\\history\\DATA"));
      const std::string why =
          c.mode == 0770 ? "the members of its group (gid " + std::to_string(others_group) +
                               ") may add names to it (mode 0770), and that is not the "
                               "installation's group (gid " + std::to_string(kOtherGroup) + ")" + mend
                         : "its group (gid " + std::to_string(others_group) +
                               ") is not the installation's group (gid " +
                               std::to_string(kOtherGroup) +
                               "), so it is not a history directory of this installation" + mend;
      const auto before = Snapshot(other);
      for (const Job& job : {backup, verification}) {
        SCOPED_TRACE(job.name);
        ASSERT_NO_FATAL_FAILURE(Start(job));
        EXPECT_EQ(Finish(), 1) << said_;
        EXPECT_NE(said_.find("HM-12 "), std::string::npos) << said_;
        EXPECT_NE(said_.find("> of the File History Database of <" + volume + "> is not used: " +
                             why + "."),
                  std::string::npos)
            << said_;
        EXPECT_EQ(Snapshot(other), before) << "the job changed the other installation";
      }
      EXPECT_EQ(Check(), 1) << ReadText(out_);
      const std::string checked = ReadText(out_);
      EXPECT_NE(checked.find("\n-- outcome\nHM-12 "), std::string::npos) << checked;
      EXPECT_NE(checked.find(why), std::string::npos) << checked;
      EXPECT_NE(checked.find("was not checked, and nothing in " + others_history + " was changed."),
                std::string::npos)
          << checked;
      EXPECT_EQ(Snapshot(other), before) << "orvcheck changed the other installation";
      ASSERT_TRUE(WriteHistoryLocation(installation_, "C:\\KESTRALI\\history\\DATA"));
    }
  }
}

// history/ of an installation made before it carried the sticky bit lets
// the group move the user's history directory into a directory of the
// member's, and the installation directory lets it add a link there, which
// the member names (in the control database) as the way to the history.
// Neither a backup nor a verification follows the member's link: each
// fails with HM-12 naming it, and nothing is made or changed in the
// member's directory.
TEST_F(JobPlacesTest, AHistoryDirectoryReachedThroughAMembersLinkIsNotUsed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string members = scratch_.File("members");
  for (const uid_t owner : {uid_t{0}, kOwnerUser}) {
    for (const Job& job : kJobs) {
      SCOPED_TRACE(std::string(job.name) + (owner == 0 ? " on root's installation" : " on a user's"));
      ASSERT_NO_FATAL_FAILURE(Install(owner));
      ASSERT_EQ(::chmod((installation_ + "/history").c_str(), 0770), 0);
      std::error_code error;
      fs::remove_all(members, error);
      ASSERT_EQ(::mkdir(members.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(members.c_str(), 0777), 0);
      ASSERT_EQ(::chown(members.c_str(), kOtherUser, kOtherGroup), 0);
      const std::string link = installation_ + "/m";
      OtherUserChild member(
          [&] {
            return ::rename((installation_ + "/history/DATA").c_str(),
                            (members + "/DATA").c_str()) == 0 &&
                           ::symlink(members.c_str(), link.c_str()) == 0
                       ? 0
                       : 1;
          },
          kMember);
      ASSERT_EQ(member.Result(), 0);
      member.Finish();
      ASSERT_NO_FATAL_FAILURE(NameHistory(link + "/DATA"));
      const auto before = Snapshot(members);

      ASSERT_NO_FATAL_FAILURE(Start(job));
      EXPECT_EQ(Finish(), 1) << said_;
      EXPECT_NE(said_.find("> of the File History Database of <[TSA]SRV/DATA:> is not used: " +
                           link + " is a symbolic link that another user could make or change."),
                std::string::npos)
          << said_;
      EXPECT_EQ(Snapshot(members), before) << "the job worked through the member's link";
    }
  }
}

// history/ of an installation made before it carried the sticky bit lets
// the group rename the user's history directory. Once the job has judged
// the directory, the member sets the user's aside and puts a link to a
// directory of its own (holding copies of the databases) in its place: the
// job goes on in the directory it judged, and makes and changes nothing in
// the member's, neither its lock file nor a database.
TEST_F(JobPlacesTest, AHistoryDirectorySwitchedOnceJudgedIsWorkedInAsJudged) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string decoy = scratch_.File("decoy");
  const std::string pauses = scratch_.File("pauses");
  for (const uid_t owner : {uid_t{0}, kOwnerUser}) {
    for (const Job& job : kJobs) {
      SCOPED_TRACE(std::string(job.name) + (owner == 0 ? " on root's installation" : " on a user's"));
      ASSERT_NO_FATAL_FAILURE(Install(owner));
      const std::string history = installation_ + "/history";
      ASSERT_EQ(::chmod(history.c_str(), 0770), 0);
      std::error_code error;
      fs::remove_all(decoy, error);
      ASSERT_EQ(::mkdir(decoy.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(decoy.c_str(), 0777), 0);
      ASSERT_EQ(::chown(decoy.c_str(), kOtherUser, kOtherGroup), 0);
      ASSERT_NO_FATAL_FAILURE(CopyDatabases(decoy));
      const auto before = Snapshot(decoy);

      fs::remove_all(pauses, error);
      PausePoints points(pauses, {"history-held"});
      for (const std::string& path : {pauses, pauses + "/history-held.reached",
                                      pauses + "/history-held.go"}) {
        ASSERT_EQ(::chown(path.c_str(), owner, kOwnerGroup), 0) << path;
      }
      ASSERT_NO_FATAL_FAILURE(Start(job, {points.Setting()}));
      ASSERT_TRUE(points.Reached("history-held")) << ReadText(out_);
      OtherUserChild member(
          [&] {
            const std::string user = history + "/DATA";
            return ::rename(user.c_str(), (user + ".aside").c_str()) == 0 &&
                           ::symlink(decoy.c_str(), user.c_str()) == 0
                       ? 0
                       : 1;
          },
          kMember);
      ASSERT_EQ(member.Result(), 0);
      // Its end now: it holds the pipes of the job's runner too.
      member.Finish();
      // Later openings of a history pass on at once.
      fs::remove(pauses + "/history-held.reached", error);
      points.Go("history-held");
      fs::remove(pauses + "/history-held.go", error);
      EXPECT_EQ(Finish(), 0) << said_;
      EXPECT_EQ(Snapshot(decoy), before) << "the job worked in the member's directory";
    }
  }
}

// Where tsa/ is missing (an installation made before orvinst made it), a
// member may put a link to a directory of its own there. A marking job
// makes nothing through it: its marks are not stored, it says so below its
// result (BS-35, naming the link), and the member's directory stays empty.
TEST_F(JobPlacesTest, AMarkingJobMakesNothingThroughALinkInTheMarksPlace) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string members = scratch_.File("members");
  for (const uid_t owner : {uid_t{0}, kOwnerUser}) {
    SCOPED_TRACE(owner == 0 ? "root's installation" : "a user's");
    ASSERT_NO_FATAL_FAILURE(Install(owner));
    const std::string place = installation_ + "/tsa";
    fs::remove_all(place);
    std::error_code error;
    fs::remove_all(members, error);
    ASSERT_EQ(::mkdir(members.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(members.c_str(), 0777), 0);
    ASSERT_EQ(::chown(members.c_str(), kOtherUser, kOtherGroup), 0);
    OtherUserChild member([&] { return ::symlink(members.c_str(), place.c_str()) == 0 ? 0 : 1; },
                          kMember);
    ASSERT_EQ(member.Result(), 0);

    ASSERT_NO_FATAL_FAILURE(Start({"a marking backup", {"/OP=BF", "/B=Y", "[TSA]SRV/DATA:"}}));
    Finish();
    EXPECT_NE(said_.find("BS-35 On <[TSA]SRV/DATA:> the \"backed up\" marks were not stored: <" +
                         place + ": it is a symbolic link>."),
              std::string::npos)
        << said_;
    EXPECT_TRUE(fs::is_empty(members)) << "the job made its marks' place through the link";
  }
}

// Without /proc a program finds neither its own directory nor a directory
// it judged through what it opened. A job then ends naming the changer
// driver it could not load and why (not a bare system error number), and
// orvcheck names the volume's history directory, which is sound, as not
// used for want of /proc (HM-13), not as refused for one to put back.
TEST_F(JobPlacesTest, WithoutProcAJobAndOrvcheckSayWhatIsMissing) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to mount a file system of its own";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's run time reads its options and the program's threads
  // through /proc: without it, its leak check ends each program at its
  // exit before the program's output is written.
  GTEST_SKIP() << "the sanitizer build's programs need /proc";
#endif
  ASSERT_NO_FATAL_FAILURE(Install(0));
  const std::string command = scratch_.File("job.cmd");
  std::ofstream(command) << "/OP=BF\r\n[TSA]SRV/DATA:\r\n";
  const std::string queue_out = scratch_.File("queue.out"), check_out = scratch_.File("check.out");
  constexpr int kNoMount = 77;
  OtherUserChild without_proc(
      [&] {
        if (!MountPrivateTmpfs("/proc", "1m")) return kNoMount;
        ChildOptions options;
        options.env = Environment();
        options.stdout_file = options.stderr_file = queue_out;
        ChildProcess queue({ORV_ORVQUEUE_PROGRAM, "--jobctl", bin_ + "/jobctl", "--unattended",
                            installation_, command},
                           options);
        const int queued = queue.Wait(120000);
        options.stdout_file = options.stderr_file = check_out;
        ChildProcess check({ORV_ORVCHECK_PROGRAM, installation_}, options);
        const int checked = check.Wait(60000);
        return queued == 1 && checked == 1 ? 0 : 1;
      },
      true);
  const int result = without_proc.Result();
  if (result == kNoMount) GTEST_SKIP() << "no private mount namespace can be made here";
  const std::string queued = JoinedReport(ReadText(queue_out)), checked = ReadText(check_out);
  EXPECT_EQ(result, 0) << queued << checked;
  // The controller reads the installation's message file before it reports
  // the driver, so the line has its words.
  const size_t driver = queued.find("MD-171         Media Driver Error");
  EXPECT_NE(driver, std::string::npos) << queued;
  EXPECT_LT(driver, queued.find("WIN32-126")) << queued;
  EXPECT_NE(queued.find("The changer driver <liborvaldrv.so> could not be loaded: the program's "
                        "own directory, where it lies, cannot be found: /proc/self/exe cannot be "
                        "read (No such file or directory)."),
            std::string::npos)
      << queued;
  EXPECT_NE(checked.find("\n-- outcome\nHM-13 The directory <"), std::string::npos) << checked;
  EXPECT_NE(checked.find("> of the File History Database of <[TSA]SRV/DATA:> was not used: "
                         "/proc/self/fd, through which the programs work in what they judged, "
                         "does not lead to it on this computer."),
            std::string::npos)
      << checked;
  EXPECT_EQ(checked.find("HM-12"), std::string::npos) << checked;
}

// A FIFO (or a directory) in the place of a file the system opens in its
// places: the member's in the volume's history directory (which the group
// may write: the File History Database, its journals, its lock files, the
// Eligible File Database), root's elsewhere (the System Control Database,
// the message resource file, the medium's image). Nothing waits on it:
// root's incremental backup and orvcheck each end by themselves, exit 1
// and name the file (but for the job, a medium whose image is refused is
// one it cannot have; orvcheck reads no media). A file of the volume's
// history refused fails that volume for good: the job names the file and
// the failed volume, and does not try the volume again. Before, each waited
// for a writer of the FIFO for ever, the job at "Opening the File History
// Database", and a stop left its worker waiting; later a refused file was
// tried three times over and the job ended with work left (APBU-65).
TEST_F(JobPlacesTest, AFifoInThePlaceOfAFileOfTheSystemHoldsNoJobAndNoCheck) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  struct Place {
    const char* file;  // in the installation
    bool members;      // the member puts it there (else root)
    bool job_names;    // the job's lines name it
    bool checked;      // orvcheck reads it (it reads no media)
    bool directory;    // a directory stands there, not a FIFO
  };
  const Place places[] = {
      {"history/DATA/AVDB.OVC", true, true, true, false},
      {"history/DATA/AVNX.OVC~U", true, true, true, false},
      {"history/DATA/AVFH.OVC~U", true, true, true, false},
      {"history/DATA/AVFH.OVC~U", true, true, false, true},
      {"history/DATA/TMPHDOVC.lck", true, true, true, false},
      {"history/DATA/TMPHDOVC.lck", true, true, true, true},
      {"history/DATA/TMPEDMIG.lck", true, true, true, false},
      {"history/DATA/TMPEDBDT.MIG", true, true, true, false},
      {"ASDB.OVC", false, true, true, false},
      {"KSTRDAT.RSF", false, true, true, false},
      {"vtl/media/M000001.img", false, false, false, false},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(std::string(place.file) + (place.directory ? " (a directory)" : ""));
    ASSERT_NO_FATAL_FAILURE(Install(0));
    // A first backup makes every file of the volume's history.
    ASSERT_NO_FATAL_FAILURE(Start(kJobs[0]));
    ASSERT_EQ(Finish(), 0) << said_;
    const std::string path = installation_ + "/" + place.file;
    const std::string name = fs::path(path).filename().string();
    const auto put = [&] {
      return ::rename(path.c_str(), (path + ".aside").c_str()) == 0 &&
                     (place.directory ? ::mkdir(path.c_str(), 0770) : ::mkfifo(path.c_str(), 0660)) == 0
                 ? 0
                 : 1;
    };
    if (place.members) {
      OtherUserChild member(put, kMember);
      ASSERT_EQ(member.Result(), 0);
    } else {
      ASSERT_EQ(put(), 0);
    }

    // A file the incremental takes, so that it writes the history.
    std::ofstream(scratch_.File("data") + "/b.txt") << "new since the full backup\n";
    ASSERT_NO_FATAL_FAILURE(Start({"an incremental backup", {"/OP=BI", "[TSA]SRV/DATA:"}}));
    EXPECT_EQ(Finish(), 1) << said_;
    if (place.job_names) {
      EXPECT_NE(said_.find(name), std::string::npos) << said_;
    }
    if (std::string(place.file).starts_with("history/")) {
      EXPECT_NE(said_.find(name + "> is not used: what stands in its place is not a file the system "
                                  "opens there"),
                std::string::npos)
          << said_;
      EXPECT_NE(said_.find("failed volume: [TSA]SRV/DATA:"), std::string::npos) << said_;
      EXPECT_EQ(said_.find("APBU-34"), std::string::npos) << said_;
      EXPECT_EQ(said_.find("APBU-65"), std::string::npos) << said_;
    }
    if (!place.checked) continue;

    EXPECT_EQ(Check(), 1) << ReadText(out_);
    EXPECT_NE(JoinedReport(ReadText(out_)).find(name), std::string::npos) << ReadText(out_);
  }
}

// A member of the installation's group puts something of its own under
// the name of a file root's backup writes, where the group may add names:
// as an undo journal of the volume's history, a hard link to a file of the
// group's elsewhere; as the log ORV_LOG where it is missing (a new
// installation, a log moved aside), such a hard link, a symbolic link to
// that file, or a file of the member's own. The file elsewhere keeps every
// byte. The journal is refused: the volume fails for good, naming the
// journal and why, and orvcheck names it as a file with other names that
// it leaves (exit 1). A log name that a link holds is removed (the link's
// file keeps its data under its other name) and the log made anew, root's
// alone, where the job's statuses go; orvcheck finds nothing to say of it.
// A member's own file as the log is neither written nor removed: the job
// says so, and orvcheck names the file. Before, root's backup wrote its
// journal into the linked file and its statuses into the linked log.
TEST_F(JobPlacesTest, AMembersNameForAFileTheJobWritesIsNeverWrittenThrough) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  enum class Plant { kHardLink, kSymlink, kOwnFile };
  struct Case {
    const char* name;
    const char* file;  // in the installation
    Plant plant;
    int job;                 // orvqueue's exit code
    const char* job_says;    // in the job's output, after the file's name
    int check;               // orvcheck's exit code
    const char* check_says;  // in orvcheck's output, after the file's path ("": nothing of it)
  };
  const Case cases[] = {
      {"a journal linked to the group's file", "history/DATA/AVFH.OVC~U", Plant::kHardLink, 1,
       "> is not used: what stands in its place is not a file the system opens there", 1,
       " has other names (2 links), which may lie outside the installation: it was left as it is"},
      {"the log linked to the group's file", "ORV_LOG", Plant::kHardLink, 0,
       " was made anew as the log: another name reaches it too (2 links), and that name was "
       "removed",
       0, ""},
      {"the log a symbolic link to the group's file", "ORV_LOG", Plant::kSymlink, 0,
       " was made anew as the log: it is no regular file of the user's own, and that name was "
       "removed",
       0, ""},
      {"the log a file of the member's own", "ORV_LOG", Plant::kOwnFile, 0,
       " is not written as the log: it is no regular file of the user's own.", 1,
       " is open to other users (mode 0640) but belongs to another user (uid 65534): it was left "
       "as it is"},
  };
  const std::string elsewhere = scratch_.File("elsewhere");
  ASSERT_TRUE(fs::create_directories(elsewhere));
  const std::string shared = elsewhere + "/group.dat";
  const std::string kShared = "THE GROUP'S OWN\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Install(0));
    ASSERT_NO_FATAL_FAILURE(Start(kJobs[0]));
    ASSERT_EQ(Finish(), 0) << said_;
    std::ofstream(shared, std::ios::trunc) << kShared;
    ASSERT_EQ(::chown(shared.c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0660), 0);
    const std::string path = installation_ + "/" + c.file;
    // The log was moved aside; the journal the member moves aside itself.
    if (std::string(c.file) == "ORV_LOG") {
      std::error_code error;
      fs::rename(path, path + ".aside", error);
    }
    OtherUserChild member(
        [&] {
          if (fs::exists(fs::symlink_status(path)) &&
              ::rename(path.c_str(), (path + ".aside").c_str()) != 0) {
            return 1;
          }
          switch (c.plant) {
            case Plant::kHardLink:
              return ::link(shared.c_str(), path.c_str()) == 0 ? 0 : 2;
            case Plant::kSymlink:
              return ::symlink(shared.c_str(), path.c_str()) == 0 ? 0 : 2;
            case Plant::kOwnFile:
              break;
          }
          std::ofstream(path) << "THE MEMBER'S\n";
          return ::chmod(path.c_str(), 0640) == 0 ? 0 : 2;
        },
        kMember);
    ASSERT_EQ(member.Result(), 0);

    // An incremental backup that writes the volume's history.
    std::ofstream(scratch_.File("data") + "/b.txt") << "new since the full backup\n";
    ASSERT_NO_FATAL_FAILURE(Start({"an incremental backup", {"/OP=BI", "[TSA]SRV/DATA:"}}));
    EXPECT_EQ(Finish(), c.job) << said_;
    EXPECT_NE(said_.find(fs::path(path).filename().string() + c.job_says), std::string::npos)
        << said_;
    EXPECT_EQ(ReadText(shared), kShared);
    if (c.job != 0) {
      EXPECT_NE(said_.find("failed volume: [TSA]SRV/DATA:"), std::string::npos) << said_;
    }

    // Where the log went: a new file of root's alone, with the job's
    // statuses; a member's file is left as it was.
    struct stat st {};
    ASSERT_EQ(::lstat((installation_ + "/ORV_LOG").c_str(), &st), 0);
    if (c.plant == Plant::kOwnFile) {
      EXPECT_EQ(st.st_uid, kOtherUser);
      EXPECT_EQ(ReadText(installation_ + "/ORV_LOG"), "THE MEMBER'S\n");
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_NE(ReadText(installation_ + "/ORV_LOG").find("APPLICATION:"), std::string::npos);
    }

    const int checked = Check();
    const std::string report = JoinedReport(ReadText(out_));
    EXPECT_EQ(checked, c.check) << report;
    if (*c.check_says != '\0') {
      EXPECT_NE(report.find(c.file + std::string(c.check_says)), std::string::npos) << report;
    } else {
      EXPECT_EQ(report.find(c.file), std::string::npos) << report;
    }
    EXPECT_EQ(ReadText(shared), kShared);
  }
}

// A FIFO in the place of a resource's file of "backed up" marks
// (tsa/<TSA>/<resource>.state: the owner's or root's own slip, tsa/ is the
// user's alone) is not opened as the marks, as no file of the system's
// places is: a marking backup and orvcheck each end by themselves. Before,
// it held the backup's mover and orvcheck for ever.
TEST_F(JobPlacesTest, AFifoInThePlaceOfTheMarksFileHoldsNoJobAndNoCheck) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const Job marking{"a marking backup", {"/OP=BF", "/B=Y", "[TSA]SRV/DATA:"}};
  ASSERT_NO_FATAL_FAILURE(Install(0));
  ASSERT_NO_FATAL_FAILURE(Start(marking));
  ASSERT_EQ(Finish(), 0) << said_;
  std::string marks;
  for (const auto& entry : fs::recursive_directory_iterator(installation_ + "/tsa")) {
    if (entry.path().extension() == ".state") marks = entry.path().string();
  }
  ASSERT_FALSE(marks.empty());
  ASSERT_EQ(::rename(marks.c_str(), (marks + ".aside").c_str()), 0);
  ASSERT_EQ(::mkfifo(marks.c_str(), 0600), 0);

  std::ofstream(scratch_.File("data") + "/b.txt") << "new since the full backup\n";
  ASSERT_NO_FATAL_FAILURE(Start(marking));
  EXPECT_EQ(Finish(), 0) << said_;
  EXPECT_EQ(Check(), 0) << ReadText(out_);
}

// The administrator shares root's installation with a group: it makes the
// installation directory first with that group (2770) and runs orvinst
// there, or runs orvinst and then gives the directory the group (chgrp
// without -R). What orvinst made in a directory made first takes the
// group, a history directory it made outside the installation directory
// as well, and the first backup succeeds; a history directory left with
// root's group by a later chgrp is refused with HM-12 saying what command
// gives it the installation's group, and once that command has run the
// backup succeeds.
TEST_F(JobPlacesTest, AnInstallationSharedWithAGroupBacksUpFromItsFirstJob) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  struct Case {
    const char* name;
    bool group_first;  // the directory made first with the group (else chgrp after)
    bool outside;      // the history lies outside the installation directory
  };
  const Case cases[] = {{"the directory made first with the group", true, false},
                        {"the group given after orvinst, without -R", false, false},
                        {"made first with the group, the history elsewhere", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool group_first = c.group_first;
    std::error_code error;
    fs::remove_all(installation_, error);
    fs::remove_all(scratch_.File("data"), error);
    const std::string elsewhere = scratch_.File("histories");
    fs::remove_all(elsewhere, error);
    if (group_first) {
      ASSERT_EQ(::mkdir(installation_.c_str(), 0700), 0);
      ASSERT_EQ(::chown(installation_.c_str(), 0, kOtherGroup), 0);
      ASSERT_EQ(::chmod(installation_.c_str(), 02770), 0);
    }
    std::vector<std::string> lines = kOneDriveBackupInstallation;
    if (c.outside) {
      for (std::string& line : lines) {
        const std::string named = "history history/DATA";
        const size_t at = line.find(named);
        if (at != std::string::npos) line.replace(at, named.size(), "history " + elsewhere + "/DATA");
      }
    }
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines);
    if (c.outside) {
      struct stat st {};
      ASSERT_EQ(::stat((elsewhere + "/DATA").c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, kOtherGroup);
    }
    if (!group_first) {
      ASSERT_EQ(::chown(installation_.c_str(), 0, kOtherGroup), 0);
    }
    std::ofstream(scratch_.File("data") + "/a.txt") << "to be backed up\n";
    for (const std::string& own : {locks_, tmp_}) {
      fs::remove_all(own, error);
      ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    }
    owner_ = 0;

    ASSERT_NO_FATAL_FAILURE(Start(kJobs[0]));
    if (!group_first) {
      EXPECT_EQ(Finish(), 1) << said_;
      const std::string mend = "chgrp " + std::to_string(kOtherGroup) + " " + installation_ +
                               "/history/DATA";
      EXPECT_NE(said_.find("HM-12 "), std::string::npos) << said_;
      EXPECT_NE(said_.find("when it is this installation's own, give it the installation's "
                           "group: " + mend),
                std::string::npos)
          << said_;
      ASSERT_EQ(::chown((installation_ + "/history/DATA").c_str(), 0, kOtherGroup), 0);
      ASSERT_NO_FATAL_FAILURE(Start(kJobs[0]));
    }
    EXPECT_EQ(Finish(), 0) << said_;
  }
}

// The message resource file names the programs jobctl starts as the
// installation's user. One that another user may write (a member's own
// file, as an earlier orvinst left a member's file under its name, or
// root's own open to the group's writing) is not taken: a backup as root
// never runs the program it names, and orvcheck names the member's file.
TEST_F(JobPlacesTest, AMessageFileAnotherUserMayWriteNamesNoProgram) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  // The member's message file, naming its own script as the mover.
  const std::string marker = scratch_.File("ran");
  const std::string script = scratch_.File("members.sh");
  std::ofstream(script) << "#!/bin/sh\nid -u > " << marker << "\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string source = scratch_.File("messages.txt");
  {
    std::string text = ReadText(std::string(ORV_TEST_SOURCE_DIR) + "/../tools/rsc/messages.txt");
    const std::string mover = "text 0x1D0002 \"mover\"";
    const size_t at = text.find(mover);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, mover.size(), "text 0x1D0002 \"" + script + "\"");
    std::ofstream(source) << text;
  }
  const std::string built = scratch_.File("built");
  ChildProcess build({ORV_RSC_BUILD, source, built}, {});
  ASSERT_EQ(build.Wait(60000), 0);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {{"the member's own", kOtherUser, 0640},
                        {"root's, the group may write it", 0, 0660}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Install(0));
    for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
      const std::string path = installation_ + "/" + name;
      fs::remove(path);
      fs::copy_file(built + "/" + name, path);
      ASSERT_EQ(::chown(path.c_str(), c.owner, kOtherGroup), 0);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Start(kJobs[0]));
    EXPECT_NE(Finish(), 0) << said_;
    EXPECT_FALSE(fs::exists(marker)) << ReadText(marker);
    EXPECT_NE(said_.find("RSC-4"), std::string::npos) << said_;
    if (c.owner == 0) continue;
    EXPECT_EQ(Check(), 1) << ReadText(out_);
    EXPECT_NE(JoinedReport(ReadText(out_))
                  .find("KSTRNDX.RSF belongs to another user (uid " + std::to_string(kOtherUser) +
                        "): the programs take it only when it is the installation's user's"),
              std::string::npos)
        << ReadText(out_);
  }
}

}  // namespace
}  // namespace orv::test
