// orvcheck on installations made by orvinst, each with one file damaged by
// hand: the tool names the damaged file and exits 1; a copy of the file put
// back gives a clean check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/control/system_control_db.h"
#include "database/control/session_record.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_table.h"
#include "database/core/record_codec.h"
#include "database/core/file_history_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/status/status_db.h"
#include "engine/ct_engine.h"
#include "platform/tsa_own_files.h"
#include "foundation/operation_id.h"
#include "runtime/status.h"
#include "tests/database/core/db_test_database.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A bound against hanging on a child's next line, not a verdict on timing.
constexpr int kLineLimitMs = 120000;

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
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_,
                       {"library LIB rotation hanoi first-set 100",
                        "target-service 1 tsa TSA ts SRV default-login 1",
                        "volume 1 service 1 resource DATA: history history/DATA", "history 1"},
                       {"HOME=" + scratch_.path()});
    HistoriesHeldSticky(installation_);
  }

  // A Status Database beside the installation's other databases, holding
  // `count` statuses, as the reporter leaves it.
  void AddStatusDatabase(int count) {
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    Status status;
    StatusDatabase* db = DB_NewStatusDatabase(SystemDirectory(installation_), kStatusDbVersion, 0,
                                              kStatusDbExtension, &status);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_CreateStatusDatabase(db).ok());
    DbTable* table = DB_NewStatusTable(db);
    OperationId id{123456, 0x2B290DD4, 0, {0, 0, 0}};
    for (int i = 0; i < count; ++i) {
      Status reported = STATUS_New(1, nullptr, "%s%lu", "a status kept for the operator", i);
      DB_ResetTableRecord(table);
      DB_FillStatusRecord(table, reported.get(), "TEST", &id);
      DB_SetStatusChainPosition(table, 1000 + static_cast<uint32_t>(i), 1, 0);
      EXPECT_TRUE(DB_InsertStatus(table).ok());
    }
    DB_DeleteTable(table);
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    EXPECT_TRUE(DB_CloseDatabase(db).ok());
    DB_DeleteDatabase(db);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  // orvcheck's exit code; its standard output and error in `output_`.
  int Check(const std::string& installation) {
    ChildOptions options;
    options.stdout_file = scratch_.File("check.out");
    options.stderr_file = scratch_.File("check.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path()};
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    ChildProcess tool({ORV_ORVCHECK_PROGRAM, installation}, options);
    const int code = tool.Wait(60000);
    output_ = ReadText(scratch_.File("check.out")) + ReadText(scratch_.File("check.err"));
    return code;
  }

  // orvcheck's exit code when `who` runs it; its output in `output_`.
  int CheckAs(const OtherIdentity& who, const std::string& installation) {
    const std::string out = scratch_.File("as.out"), err = scratch_.File("as.err");
    for (const std::string& file : {out, err}) {
      std::ofstream(file).flush();
      EXPECT_EQ(::chown(file.c_str(), who.user, who.group), 0) << file;
    }
    ChildOptions options;
    options.stdout_file = out;
    options.stderr_file = err;
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path()};
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    OtherUserChild runner(
        [&] {
          ChildProcess tool({ORV_ORVCHECK_PROGRAM, installation}, options);
          return tool.Wait(60000);
        },
        who);
    const int code = runner.Result();
    output_ = ReadText(out) + ReadText(err);
    return code;
  }

  // Runs the job of the command file (a drive path) with orvqueue; its exit
  // code, its output in `output_`.
  int RunJob(const std::string& installation, const std::string& command_file) {
    ChildOptions options;
    options.stdout_file = scratch_.File("queue.out");
    options.stderr_file = scratch_.File("queue.err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path(),
                   "ORV_PROTOCOLS=TCP/IP", "ORV_TMPDIR=" + scratch_.path(),
                   "ORV_LOCKDIR=" + scratch_.File("locks")};
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    ChildProcess tool({ORV_ORVQUEUE_PROGRAM, "--unattended", installation, command_file},
                      options);
    const int code = tool.Wait(240000);
    output_ = ReadText(scratch_.File("queue.out")) + ReadText(scratch_.File("queue.err"));
    return code;
  }

  // Makes the README's installation on a drive C: of its own (the tools'
  // environment says so) with the command files of a full and an
  // incremental backup of its volume there; returns its directory.
  // `history` (when given) replaces the directory of its volume's history.
  std::string InstallDefault(const std::string& history = "") {
    const std::string drive_c = scratch_.File("c");
    env_ = {"ORV_DRIVES=C=" + drive_c, "ORV_COMPUTERNAME=DEMO"};
    const std::string installation = drive_c + "/KESTRALI";
    std::vector<std::string> lines = DefaultInstallationLines();
    for (std::string& line : lines) {
      const size_t at = line.find(" history history/DATA");
      if (!history.empty() && at != std::string::npos) {
        line.replace(at, std::string(" history history/DATA").size(), " history " + history);
      }
    }
    EXPECT_GT(lines.size(), 10u);
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation, lines,
                       {"HOME=" + scratch_.path(), env_[0], env_[1]});
    if (history.empty()) HistoriesHeldSticky(installation);
    std::ofstream(drive_c + "/full.cmd") << "/OP=BF\r\n/V\r\n/B=Y\r\n[DEMO.TSA]DEMO/DATA:\r\n";
    std::ofstream(drive_c + "/incremental.cmd") << "/OP=BI\r\n[DEMO.TSA]DEMO/DATA:\r\n";
    return installation;
  }

  // Makes `owner` the installation's user (root, or one that is not) and
  // the member's group its group, as orvinst would have; lets others
  // through to it.
  void GiveInstallation(const std::string& installation, uid_t owner) {
    ASSERT_EQ(::lchown(installation.c_str(), owner, kOtherGroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(installation)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner, kOtherGroup), 0) << entry.path();
    }
    for (const std::string& dir : {scratch_.path(), scratch_.File("c")}) {
      ::chmod(dir.c_str(), 0711);
    }
  }

  // orvcheck run by root (`owner` 0) or by `owner`, held at the pause
  // point after its history checks while `at_pause` runs; its exit code,
  // its output in `output_`.
  int CheckHeld(const std::string& installation, uid_t owner, const std::function<void()>& at_pause) {
    const std::string pauses_dir = scratch_.File("pauses" + std::to_string(++held_));
    PausePoints pauses(pauses_dir, {"orvcheck-histories-checked"});
    ::chmod(pauses_dir.c_str(), 0755);
    for (const char* end : {".reached", ".go"}) {
      ::chown((pauses_dir + "/orvcheck-histories-checked" + end).c_str(), owner, 0);
    }
    const std::string out = scratch_.File("held.out"), err = scratch_.File("held.err");
    for (const std::string& file : {out, err}) {
      std::ofstream(file).flush();
      EXPECT_EQ(::chown(file.c_str(), owner, 0), 0) << file;
    }
    ChildOptions options;
    options.stdout_file = out;
    options.stderr_file = err;
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path(),
                   pauses.Setting()};
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    OtherUserChild runner(
        [&] {
          ChildProcess tool({ORV_ORVCHECK_PROGRAM, installation}, options);
          return tool.Wait(60000);
        },
        OtherIdentity{owner, owner == 0 ? 0 : kOwnerGroup, {}});
    const bool reached = pauses.Reached("orvcheck-histories-checked");
    EXPECT_TRUE(reached) << ReadText(out) << ReadText(err);
    if (reached) {
      at_pause();
      pauses.Go("orvcheck-histories-checked");
    }
    const int code = runner.Result();
    output_ = ReadText(out) + ReadText(err);
    return code;
  }

  // The directory that holds history directories has the sticky bit, as
  // orvinst makes it now.
  static void HistoriesHeldSticky(const std::string& installation) {
    ASSERT_EQ(::chmod((installation + "/history").c_str(), 01770), 0);
  }

  ScratchDir scratch_;
  int held_ = 0;
  std::string installation_ = scratch_.File("inst");
  std::vector<std::string> env_;  // added to the tools' environment
  std::string output_;
};


// Deletes the path record of the root directory "/" from the history
// database of `owner` in `host_directory`, as damage would.
void DeleteRootPath(const std::string& host_directory, const char* owner) {
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemDirectory(host_directory), owner,
                                                  kHistoryCurrentVersion, ".OVC", &status);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  DbTable* paths = DB_NewPathTable(db, kHistoryPathKey);
  DB_SetPathParentIndex(paths, 0);
  DB_SetPathText(paths, "/");
  EXPECT_TRUE(DB_FindByHashedName(paths, false).ok());
  EXPECT_TRUE(DB_DeleteTableRecord(paths).ok());
  DB_DeleteTable(paths);
  EXPECT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_TRUE(DB_CloseDatabase(db).ok());
  DB_DeleteDatabase(db);
  CT_CloseAll();
  CT_ReleaseTables();
}

// Deletes the first default backup rule with a plain name from the history
// database of `host_directory`; its name.
std::string DeleteDefaultRule(const std::string& host_directory, const char* owner) {
  std::string name;
  EXPECT_EQ(CT_Init(3, 132, 4), 0);
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemDirectory(host_directory), owner,
                                                  kHistoryCurrentVersion, ".OVC", &status);
  EXPECT_NE(db, nullptr);
  if (db == nullptr) return name;
  EXPECT_TRUE(DB_OpenDatabase(db).ok());
  EXPECT_TRUE(DB_BeginUpdate(db).ok());
  DbTable* rules = DB_NewBackupRuleTable(db, kHistoryRuleKey);
  DbBackupRuleRecord chosen{};
  uint32_t stop = 0;
  EXPECT_TRUE(DB_ForEachRecord(rules, 0, &stop, [&](DbTable* table, uint32_t*) {
                const DbBackupRuleRecord rule = DB_GetBackupRule(table);
                if (rule.is_default_rule == 1 && rule.wildcard == 0) {
                  chosen = rule;
                  stop = 1;
                }
                return Status();
              }).ok());
  name.assign(chosen.name, strnlen(chosen.name, sizeof(chosen.name)));
  EXPECT_FALSE(name.empty());
  if (!name.empty()) {
    DB_PutBackupRule(rules, chosen);
    EXPECT_TRUE(DB_FindByHashedName(rules, false).ok());
    EXPECT_TRUE(DB_DeleteTableRecord(rules).ok());
  }
  DB_DeleteTable(rules);
  EXPECT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_TRUE(DB_CloseDatabase(db).ok());
  DB_DeleteDatabase(db);
  CT_CloseAll();
  CT_ReleaseTables();
  return name;
}

// The permission bits of `path` (not followed), 0 when it is not there.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The permission bits of `directory` and of everything in it, by path.
std::map<std::string, unsigned> ModesIn(const std::string& directory) {
  std::map<std::string, unsigned> modes = {{directory, ModeOf(directory)}};
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(directory, error)) {
    modes[entry.path().string()] = ModeOf(entry.path().string());
  }
  return modes;
}

// The README's installation (a volume of name space 2 whose history holds
// the default backup rules in name space 0 and a root rule in its own) is
// sound: its check is clean when it is made, after a full backup and after
// an incremental one.
TEST_F(OrvcheckTest, TheDefaultInstallationChecksCleanBeforeAndAfterBackups) {
  const std::string installation = InstallDefault();

  const std::string history = "File History Database ([DEMO.TSA]DEMO/DATA:)";
  const auto expect_clean = [&](size_t databases) {
    EXPECT_EQ(Check(installation), 0) << output_;
    EXPECT_NE(output_.find("== " + history + "\n"), std::string::npos) << output_;
    EXPECT_EQ(test::CountOf(output_, "\n-- outcome\nDB-57 "), databases) << output_;
    EXPECT_EQ(output_.find("DB-43"), std::string::npos) << output_;
    // The history is named by its directory as the control database names
    // it, not as the check reached it.
    EXPECT_NE(output_.find("\\KESTRALI\\history\\DATA ([DEMO.TSA]DEMO/DATA:)\n"),
              std::string::npos)
        << output_;
    EXPECT_EQ(output_.find("proc"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("ORVHIST"), std::string::npos) << output_;
    // Nothing is open beyond what the programs make: nothing is said of it.
    EXPECT_EQ(output_.find("== Access"), std::string::npos) << output_;
  };
  {
    SCOPED_TRACE("made");
    expect_clean(3);  // control, job queue, history
  }
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
  ASSERT_NE(output_.find("Job C:\\full.cmd ended: success"), std::string::npos) << output_;
  {
    SCOPED_TRACE("after the full backup");
    expect_clean(4);  // and the Status Database the job left
  }
  // An incremental that finds nothing changed writes a session without
  // files: a session its medium holds, not a record to remove.
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\incremental.cmd"), 0) << output_;
  ASSERT_NE(output_.find("Job C:\\incremental.cmd wrote 0 files, 0 bytes in 1 session."),
            std::string::npos)
      << output_;
  {
    SCOPED_TRACE("after an incremental that took nothing");
    expect_clean(4);
    EXPECT_EQ(output_.find("Problem class 15"), std::string::npos) << output_;
  }
  {
    // A minute on, the session plainly ended before the check began its
    // walk: only its want of files keeps its record, however soon after
    // the job the check above ran.
    SCOPED_TRACE("checked a minute after the incremental that took nothing");
    const std::vector<std::string> kept = env_;
    env_.insert(env_.end(), {std::string("LD_PRELOAD=") + ORV_SHIFT_TIME_PRELOAD,
                             "ORV_TEST_TIME_SHIFT=60",
                             // Under the sanitizers the preloaded library comes first.
                             "ASAN_OPTIONS=verify_asan_link_order=0"});
    expect_clean(4);
    EXPECT_EQ(output_.find("Problem class 15"), std::string::npos) << output_;
    env_ = kept;
  }
  std::ofstream(installation + "/sample/added.txt") << "a file the incremental takes\n";
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\incremental.cmd"), 0) << output_;
  ASSERT_NE(output_.find("Job C:\\incremental.cmd wrote 1 file"), std::string::npos) << output_;
  {
    SCOPED_TRACE("after the incremental backup");
    expect_clean(4);
  }
  // The check reads the paths in the volume's name space: the root of the
  // tree's directories, gone, is made again.
  DeleteRootPath(installation + "/history/DATA", "[DEMO.TSA]DEMO/DATA:");
  EXPECT_EQ(Check(installation), 0) << output_;
  const size_t own = output_.find("== " + history + "\n");
  ASSERT_NE(own, std::string::npos) << output_;
  EXPECT_NE(output_.find("Problem class 8\n", own), std::string::npos) << output_;
  EXPECT_NE(output_.find("\n-- outcome\nDB-59 ", own), std::string::npos) << output_;

  // A record of a session of the volume recorded whole with files, which no
  // version names (on a medium that is there), is removed by the check of
  // its history, and the report's count and the outcome say that something
  // was removed.
  ASSERT_TRUE(WithControlDatabase(installation, [&](SystemControlDatabase* scd) {
    ASSERT_TRUE(DB_BeginUpdate(scd).ok());
    DbTable* sessions = DB_NewSessionTable(scd, kSessionIdKey);
    ASSERT_TRUE(DB_FindRecord(sessions, DB_LastKey, DB_PrevKey).ok());
    DbSessionRecord session = DB_GetSession(sessions);
    session.identifier = static_cast<uint16_t>(session.identifier + 100);
    std::snprintf(session.label, sizeof session.label, "%s", "NAMED BY NO VERSION");
    session.files = 2;
    session.start_time -= 60;
    session.end_time = session.start_time + 1;
    DB_ResetTableRecord(sessions);
    DB_PutSession(sessions, session);
    EXPECT_TRUE(DB_WriteTableRecord(sessions).ok());
    DB_DeleteTable(sessions);
    EXPECT_TRUE(DB_EndUpdate(scd).ok());
  }));
  EXPECT_EQ(Check(installation), 0) << output_;
  const size_t swept = output_.find("== " + history + "\n");
  ASSERT_NE(swept, std::string::npos) << output_;
  EXPECT_NE(output_.find("Problem class 15\nThe session NAMED BY NO VERSION was not used by the "
                         "history database and was deleted.\n",
                         swept),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("Problems found: 1    Problems corrected: 1\n", swept), std::string::npos)
      << output_;
  EXPECT_NE(output_.find("\n-- outcome\nDB-59 ", swept), std::string::npos) << output_;
  EXPECT_EQ(output_.find("found no problems", swept), std::string::npos) << output_;
  expect_clean(4);
}

// The session records of the README's installation's volume.
size_t SessionRecordCount(const std::string& installation) {
  size_t count = 0;
  EXPECT_TRUE(WithControlDatabase(installation, [&](SystemControlDatabase* scd) {
    DbTable* sessions = DB_NewSessionTable(scd, kSessionIdKey);
    EXPECT_TRUE(DB_ForEachRecord(sessions, 0, nullptr, [&](DbTable*, uint32_t*) {
                  ++count;
                  return Status();
                }).ok());
    DB_DeleteTable(sessions);
  }));
  return count;
}

// The README's installation after a full and an incremental backup, a file
// of its volume's history given 1 MiB past its ends (more than one refused
// growth leaves): orvcheck names the file damaged and removes no session
// record, though its walk could name no session; the file put back from a
// copy, as the check advises, the next check removes no version and no
// record: the history is whole again. (Before, the first check removed
// every session record, and the second every version.)
TEST_F(OrvcheckTest, AHistoryFileNamedDamagedCostsTheHistoryNothing) {
  const std::string installation = InstallDefault();
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
  std::ofstream(installation + "/sample/added.txt") << "a file the incremental takes\n";
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\incremental.cmd"), 0) << output_;
  ASSERT_NE(output_.find("Job C:\\incremental.cmd wrote 1 file"), std::string::npos) << output_;
  ASSERT_EQ(SessionRecordCount(installation), 2u);
  for (const char* file : {"AVNX.OVC", "AVFS.OVC"}) {
    SCOPED_TRACE(file);
    const std::string path = installation + "/history/DATA/" + file;
    const std::string copy = scratch_.File(std::string(file) + ".copy");
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fs::file_size(path) + (1u << 20))), 0);
    EXPECT_EQ(Check(installation), 1) << output_;
    EXPECT_NE(output_.find(std::string(file) + " is damaged"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Problem class 15"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("was deleted"), std::string::npos) << output_;
    EXPECT_EQ(SessionRecordCount(installation), 2u);

    fs::copy_file(copy, path, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Check(installation), 0) << output_;
    EXPECT_EQ(output_.find("Problem class 27"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("A version of "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Problem class 15"), std::string::npos) << output_;
    EXPECT_EQ(test::CountOf(output_, "\n-- outcome\nDB-57 "), 4u) << output_;
    EXPECT_EQ(SessionRecordCount(installation), 2u);
  }
}

// Reads the child's lines until one holds `what` (returned), or, with
// `what` empty, to the end of its output; every line read is added to
// `seen`. "" when the output ended without it (or ran past a bound that
// only keeps a fault from hanging the test).
std::string LineWith(ChildProcess* child, const std::string& what, std::string* seen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineLimitMs);
  // A line read empty is a blank line of the output, or its end once the
  // child has ended: the output has no more than two blank lines in a row.
  int empty_after_end = 0;
  while (std::chrono::steady_clock::now() < end && empty_after_end < 4) {
    const std::string line = child->ReadLine(1000);
    if (line.empty() && !child->Running()) {
      ++empty_after_end;
      continue;
    }
    for (; empty_after_end > 0; --empty_after_end) *seen += "\n";
    *seen += line + "\n";
    if (!what.empty() && line.find(what) != std::string::npos) return line;
  }
  return "";
}

// The README's installation's history held by a backup's mover inside its
// update (held there by a pause point, as a long backup holds it): orvcheck
// and a database verification job's maint, started meanwhile, each say at
// once that they wait for the history another job or program holds, naming
// it, while it is still held; once it is given back both check it as
// before and the backup succeeds. (Before, orvcheck said nothing after the
// history's header for as long as the holder held, and then went on up to
// ten seconds after it let go.)
TEST_F(OrvcheckTest, AHistoryAnotherProgramHoldsIsSaidAsSoonAsItIsMetAndCheckedOnceGivenBack) {
  const std::string installation = InstallDefault();
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
  std::ofstream(scratch_.File("c") + "/verify.cmd") << "/OP=DV\r\n[DEMO.TSA]DEMO/DATA:\r\n";
  const std::string held = "db-locked-TMPHDOVC-mover-1";
  PausePoints pauses(scratch_.File("held-history"), {held});
  const auto start = [&](const std::vector<std::string>& argv,
                         const std::vector<std::string>& more) {
    ChildOptions options;
    const std::string name = "held-" + std::to_string(++held_);
    // The holder's lines are not read: they go to a file.
    options.pipe_stdout = more.empty();
    if (!options.pipe_stdout) options.stdout_file = scratch_.File(name + ".out");
    options.stderr_file = scratch_.File(name + ".err");
    options.env = {"XDG_CONFIG_HOME=" + scratch_.File("config"), "HOME=" + scratch_.path(),
                   "ORV_PROTOCOLS=TCP/IP", "ORV_TMPDIR=" + scratch_.path(),
                   "ORV_LOCKDIR=" + scratch_.File("locks")};
    options.env.insert(options.env.end(), env_.begin(), env_.end());
    options.env.insert(options.env.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(argv, options);
  };
  std::unique_ptr<ChildProcess> holder =
      start({ORV_ORVQUEUE_PROGRAM, "--unattended", "C:\\KESTRALI", "C:\\full.cmd"},
            {pauses.Setting()});
  ASSERT_TRUE(pauses.Reached(held, kLineLimitMs)) << "the backup never held the history";

  const std::string waiting =
      "Waiting for the File History Database that another job or program holds:";
  std::string seen;
  std::unique_ptr<ChildProcess> check = start({ORV_ORVCHECK_PROGRAM, installation}, {});
  const std::string line = LineWith(check.get(), waiting, &seen);
  EXPECT_EQ(line.rfind("orvcheck: ", 0), 0u) << seen;
  EXPECT_NE(line.find("\\KESTRALI\\history\\DATA"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("proc"), std::string::npos) << seen;
  // Said below the history's header, before its report.
  EXPECT_NE(seen.find("== File History Database ([DEMO.TSA]DEMO/DATA:)\n"), std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("-- outcome\n", seen.find("== File History Database")), std::string::npos)
      << seen;

  std::string job_seen;
  std::unique_ptr<ChildProcess> verify =
      start({ORV_ORVQUEUE_PROGRAM, "--unattended", "C:\\KESTRALI", "C:\\verify.cmd"}, {});
  EXPECT_NE(LineWith(verify.get(), "[status] " + waiting, &job_seen), "") << job_seen;

  // The holder still holds: it lets go only now.
  EXPECT_TRUE(holder->Running());
  pauses.Go(held);
  LineWith(check.get(), "", &seen);
  EXPECT_EQ(check->Wait(kLineLimitMs), 0) << seen;
  EXPECT_EQ(test::CountOf(seen, "\n-- outcome\nDB-57 "), 4u) << seen;
  EXPECT_EQ(test::CountOf(seen, waiting), 1u) << seen;
  LineWith(verify.get(), "", &job_seen);
  EXPECT_EQ(verify->Wait(kLineLimitMs), 0) << job_seen;
  EXPECT_NE(job_seen.find("Job C:\\verify.cmd ended: success"), std::string::npos) << job_seen;
  EXPECT_EQ(holder->Wait(kLineLimitMs), 0);
}

// A default backup rule deleted from the README's installation's history is
// reported by name and made again; the next check is clean.
// The README's installation made by root in a directory that root made
// first and shares with a group (2770): what orvinst makes there takes the
// group, the first full backup succeeds, and orvcheck finds nothing to say
// of its files, before the backup and after.
TEST_F(OrvcheckTest, TheDefaultInstallationInADirectoryMadeFirstWithAGroupBacksUpAndChecksClean) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a directory another group";
  const std::string drive_c = scratch_.File("c");
  const std::string installation = drive_c + "/KESTRALI";
  fs::create_directories(installation);
  ASSERT_EQ(::chown(installation.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(::chmod(installation.c_str(), 02770), 0);
  env_ = {"ORV_DRIVES=C=" + drive_c, "ORV_COMPUTERNAME=DEMO"};
  InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation, DefaultInstallationLines(),
                     {"HOME=" + scratch_.path(), env_[0], env_[1]});
  std::ofstream(drive_c + "/full.cmd") << "/OP=BF\r\n/V\r\n/B=Y\r\n[DEMO.TSA]DEMO/DATA:\r\n";
  for (const std::string& made : {installation, installation + "/history",
                                  installation + "/history/DATA"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_gid, kOtherGroup) << made;
    EXPECT_NE(st.st_mode & S_ISGID, 0u) << made;
  }
  const auto expect_clean = [&] {
    EXPECT_EQ(Check(installation), 0) << output_;
    EXPECT_EQ(output_.find("== Access"), std::string::npos) << output_;
  };
  expect_clean();
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
  EXPECT_NE(output_.find("Job C:\\full.cmd ended: success"), std::string::npos) << output_;
  expect_clean();
}

TEST_F(OrvcheckTest, TheDefaultInstallationReportsADeletedDefaultRule) {
  const std::string installation = InstallDefault();
  const std::string name = DeleteDefaultRule(installation + "/history/DATA", "[DEMO.TSA]DEMO/DATA:");
  ASSERT_FALSE(name.empty());
  const int exit = Check(installation);
  const size_t own = output_.find("== File History Database ([DEMO.TSA]DEMO/DATA:)\n");
  ASSERT_NE(own, std::string::npos) << output_;
  EXPECT_NE(output_.find("Problem class 13\n", own), std::string::npos) << output_;
  EXPECT_NE(output_.find(name, own), std::string::npos) << name << "\n" << output_;
  EXPECT_NE(output_.find("\n-- outcome\nDB-59 ", own), std::string::npos) << output_;
  EXPECT_EQ(exit, 0) << output_;  // made again: repaired
  EXPECT_EQ(Check(installation), 0) << output_;
  EXPECT_EQ(output_.find("Problem class 13\n"), std::string::npos) << output_;
}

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

// Every database of the installation is checked: each damaged in turn is
// named with its file, and orvcheck exits 1; the others stay clean.
TEST_F(OrvcheckTest, ChecksEveryDatabaseAndNamesTheDamagedFile) {
  struct Case {
    const char* database;  // the heading of its check
    const char* file;      // below the installation
    std::function<void(const std::string& path)> damage;
    int exit;           // 1: the check cannot correct it; 0: repaired
    const char* named;  // after the file's name in the report
  };
  const auto marker = [](const std::string& path) { WriteBytes(path, 512, {0xFC, 0xFC}); };
  const auto halve = [](const std::string& path) {
    fs::resize_file(path, fs::file_size(path) / 2);
  };
  const std::vector<Case> cases = {
      {"System Control Database", "ASJB.OVC", marker, 1, " is damaged"},
      {"Status Database", "STDT.OVC", marker, 1, " is damaged"},
      // The statuses past the cut are lost: their entries go, the header
      // is set back to the file's bytes, and the rest is sound.
      {"Status Database", "STDT.OVC", halve, 0, " did not agree with the file's contents"},
      {"Job Queue Database", "JQDT.OJQ", marker, 1, " is damaged"},
      {"File History Database ([TSA]SRV/DATA:)", "history/DATA/AVPA.OVC", halve, 1, " is damaged"},
      {"File History Database ([TSA]SRV/DATA:)", "history/DATA/AVDB.OVC", marker, 1,
       " is damaged"},
  };
  const std::vector<std::string> databases = {"System Control Database", "Status Database",
                                              "Job Queue Database",
                                              "File History Database ([TSA]SRV/DATA:)"};
  AddStatusDatabase(12);
  ASSERT_EQ(Check(installation_), 0) << output_;
  for (const std::string& database : databases) {
    EXPECT_NE(output_.find("== " + database + "\n"), std::string::npos) << output_;
  }
  EXPECT_EQ(test::CountOf(output_, "\n-- outcome\nDB-57 "), databases.size()) << output_;

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    fs::remove_all(installation_);
    SetUp();
    AddStatusDatabase(12);
    c.damage(installation_ + "/" + c.file);
    EXPECT_EQ(Check(installation_), c.exit) << output_;
    const std::string name = fs::path(c.file).filename().string();
    const size_t section = output_.find("== " + std::string(c.database) + "\n");
    ASSERT_NE(section, std::string::npos) << output_;
    const size_t next = output_.find("\n== ", section + 1);
    const std::string own = output_.substr(section, next - section);
    EXPECT_NE(own.find(name + c.named), std::string::npos) << own;
    EXPECT_EQ(own.find("The check could not correct the " + std::string(c.database)) !=
                  std::string::npos,
              c.exit != 0)
        << own;
    if (c.exit == 0) {
      EXPECT_NE(own.find("\n-- outcome\nDB-59 "), std::string::npos) << own;
    }
    // The other databases are checked all the same and found clean.
    EXPECT_EQ(test::CountOf(output_, "\n-- outcome\nDB-57 "), databases.size() - 1) << output_;
  }
}

// An index whose nodes carry another member's number stops the record
// engine in any program that searches it. The program says what stopped it
// and in which file before it ends; orvcheck, which looks for damage, names
// the file and goes on to the other databases.
TEST_F(OrvcheckTest, ProgramStoppedByTheEngineNamesTheFileAndTheOperation) {
  const std::string index = installation_ + "/ASNX.OVC";
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(index, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(bytes.size(), 64u);
  const auto le16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(le16(at) | static_cast<uint32_t>(le16(at + 2)) << 16);
  };
  int damaged = 0;
  for (uint16_t member = 1; member <= le16(60); ++member) {
    const uint32_t root = le32(64u * member + 40);
    if (root == 0) continue;
    WriteBytes(index, root + 13, {0x1F});  // the node's member number
    ++damaged;
  }
  ASSERT_GT(damaged, 0);

  ChildOptions options;
  options.stdout_file = scratch_.File("show.out");
  options.stderr_file = scratch_.File("show.err");
  fs::create_directories(scratch_.File("tree"));
  ChildProcess show({ORV_ORVSHOW_PROGRAM, installation_, "[TSA]SRV/DATA:",
                     installation_ + "/history/DATA", scratch_.File("tree")},
                    options);
  EXPECT_EQ(show.Wait(30000), kCtFatalMemberOnRead);
  const std::string said = ReadText(scratch_.File("show.err"));
  EXPECT_NE(said.find("CT-231 "), std::string::npos) << said;
  EXPECT_NE(said.find("DB-70 "), std::string::npos) << said;
  EXPECT_NE(said.find("while reading an index node in the file"), std::string::npos) << said;
  EXPECT_NE(said.find("ASNX.OVC"), std::string::npos) << said;

  EXPECT_EQ(Check(installation_), 1) << output_;
  EXPECT_NE(output_.find("ASNX.OVC is damaged"), std::string::npos) << output_;
  EXPECT_NE(output_.find("history databases were not all checked"), std::string::npos) << output_;
  EXPECT_NE(output_.find("== Job Queue Database\n"), std::string::npos) << output_;
}

// The System Control Database's data file cut short after a backup: the
// records past the cut are lost. The first run of the check, which sets the
// file's header back to its bytes, names the file as cut short; every later
// run names it too where a record left names one it lost (the media set of
// the written medium), and says which files to put back from a copy where
// none does (the library record gone, the database cannot be opened). No
// run calls the database sound.
TEST_F(OrvcheckTest, ADataFileCutShortIsNamedAndWhatToDoIsSaid) {
  struct Case {
    uintmax_t size;
    const char* later;  // what every later run says
  };
  const std::vector<Case> cases = {
      {2096, "\\KESTRALI\\ASDB.OVC, which is damaged: put that file back from a copy."},
      {1024, "put the database's files there back from a copy, or make the installation again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut to " + std::to_string(c.size));
    fs::remove_all(scratch_.File("c"));
    const std::string installation = InstallDefault();
    ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
    const std::string data = installation + "/ASDB.OVC";
    ASSERT_GT(fs::file_size(data), c.size);
    fs::resize_file(data, c.size);
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      EXPECT_EQ(Check(installation), 1) << output_;
      const size_t own = output_.find("== System Control Database\n");
      ASSERT_NE(own, std::string::npos) << output_;
      const std::string section = output_.substr(own, output_.find("\n== ", own + 1) - own);
      EXPECT_NE(section.find("\nDB-56 "), std::string::npos) << section;
      EXPECT_EQ(section.find("DB-57"), std::string::npos) << section;
      EXPECT_EQ(section.find("DB-59"), std::string::npos) << section;
      if (run == 1) {
        EXPECT_NE(section.find("\nThe file C:\\KESTRALI\\ASDB.OVC is damaged: it was cut short, "
                               "and the records past its end are lost.\n"),
                  std::string::npos)
            << section;
        EXPECT_EQ(section.find("named no damaged file"), std::string::npos) << section;
      } else {
        EXPECT_NE(section.find(c.later), std::string::npos) << section;
      }
    }
  }
}

// A field of the volume record with a value outside its bounds (a text
// without its terminator in its field, a tracking name space other than 0 to
// 4, a water mark above 100 percent) makes the check name the record with
// its file and the field, and call the database not sound; a value at the
// bound is no damage.
TEST_F(OrvcheckTest, AVolumeFieldOutsideItsBoundsIsNamedWithItsRecordAndFile) {
  struct Case {
    const char* what;
    size_t at;                  // in the volume record
    std::vector<uint8_t> bytes; // written there
    const char* field;          // null: within its bounds
  };
  const std::vector<uint8_t> no_terminator(348 - 24, 'A');  // after "C:\KESTRALI\history\DATA"
  // Bytes after the text's terminator, the field's last one a terminator.
  std::vector<uint8_t> last_terminator(348 - 25, 'A');
  last_terminator.back() = 0;
  const std::vector<Case> cases = {
      {"name space 4", 376, {4, 0, 0, 0}, nullptr},
      // A name space the system does not know is shown as an unknown id:
      // no damage.
      {"name space 5", 376, {5, 0, 0, 0}, nullptr},
      {"name space -1", 376, {0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
      {"low water mark 100", 16, {100}, nullptr},
      {"low water mark 101", 16, {101}, "Low water mark"},
      {"high water mark 99", 17, {99}, nullptr},
      {"high water mark 100", 17, {100}, nullptr},
      {"high water mark 101", 17, {101}, "High water mark"},
      {"location with a terminator in its last byte", 28 + 25, last_terminator, nullptr},
      {"location without its end", 28 + 24, no_terminator, "HDB Location"},
      {"resource name without its end", 380 + 5, std::vector<uint8_t>(26, 'B'), "Resource Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch_.File("c"));
    const std::string installation = InstallDefault();
    const std::string data = installation + "/ASDB.OVC";
    std::string bytes;
    {
      std::ifstream in(data, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t location = bytes.find("C:\\KESTRALI\\history\\DATA");
    ASSERT_NE(location, std::string::npos);
    ASSERT_EQ(bytes.find("C:\\KESTRALI\\history\\DATA", location + 1), std::string::npos);
    const size_t record = location - 28;
    ASSERT_EQ(bytes.substr(record + 380, 6), std::string("DATA:\0", 6));
    WriteBytes(data, static_cast<std::streamoff>(record + c.at), c.bytes);

    const int code = Check(installation);
    const size_t own = output_.find("== System Control Database\n");
    ASSERT_NE(own, std::string::npos) << output_;
    const std::string section = output_.substr(own, output_.find("\n== ", own + 1) - own);
    if (c.field == nullptr) {
      EXPECT_EQ(code, 0) << output_;
      EXPECT_NE(section.find("\n-- outcome\nDB-57 "), std::string::npos) << section;
      continue;
    }
    EXPECT_EQ(code, 1) << output_;
    EXPECT_NE(section.find("The record at " + std::to_string(record) +
                           " of C:\\KESTRALI\\ASDB.OVC is damaged: its field \"" + c.field +
                           "\" holds a value outside its bounds: put the file back from a copy."),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("\nDB-56 "), std::string::npos) << section;
    EXPECT_EQ(section.find("named no damaged file"), std::string::npos) << section;
  }
}

// An installation made by an older version took its modes from the umask
// (here 022): its media, logs and databases 0644, its directories 0755, so
// that another user reads the media and holds the library's lock. orvcheck
// names each such file and directory of the installation and gives it the
// mode the programs make; the tree a volume backs up is not the programs'
// and keeps its modes. The next check says nothing of it.
TEST_F(OrvcheckTest, AnOlderInstallationsOpenFilesAreNamedAndClosed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  std::ofstream(installation + "/ORV_LOG") << "a log of the older version\n";
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(installation, error)) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  ::chmod(installation.c_str(), 0755);
  // Let the other user through to the installation.
  for (const std::string& dir : {scratch_.path(), scratch_.File("c")}) ::chmod(dir.c_str(), 0711);
  const std::string medium = installation + "/vtl/media/M000001.img";
  const std::string state_lock = installation + "/vtl/state.lock";
  std::ofstream(state_lock).flush();
  ::chmod(state_lock.c_str(), 0644);
  // 0: it read the medium and locked the library; 1: it reached neither.
  const auto reach = [&] {
    OtherUserChild other([&] {
      const int image = ::open(medium.c_str(), O_RDONLY | O_CLOEXEC);
      const int lock = ::open(state_lock.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock hold {};
      hold.l_type = F_RDLCK;
      hold.l_whence = SEEK_SET;
      const bool read = image >= 0 && lock >= 0 && ::fcntl(lock, F_OFD_SETLK, &hold) == 0;
      const bool none = image < 0 && lock < 0;
      return read ? 0 : none ? 1 : 2;
    });
    return other.Result();
  };
  ASSERT_EQ(reach(), 0) << "the older installation is not open to begin with";

  EXPECT_EQ(Check(installation), 0) << output_;
  const std::vector<std::string> said = {
      "== Access to the installation's files\n",
      installation + " was open to other users (mode 0755): it is now 1770.\n",
      installation + "/ASNX.OVC was open to other users (mode 0644): it is now 0660.\n",
      installation + "/KSTRNDX.RSF was open to other users (mode 0644): it is now 0640.\n",
      installation + "/ORV_LOG was open to other users (mode 0644): it is now 0600.\n",
      installation + "/history was open to other users (mode 0755): it is now 1770.\n",
      installation + "/history/DATA was open to other users (mode 0755): it is now 0770.\n",
      installation + "/locks was open to other users (mode 0755): it is now 0700.\n",
      installation + "/targets.conf was open to other users (mode 0644): it is now 0600.\n",
      installation + "/vtl was open to other users (mode 0755): it is now 0700.\n",
      installation + "/vtl/media was open to other users (mode 0755): it is now 0700.\n",
      medium + " was open to other users (mode 0644): it is now 0600.\n",
      state_lock + " was open to other users (mode 0644): it is now 0600.\n",
  };
  for (const std::string& line : said) EXPECT_NE(output_.find(line), std::string::npos) << line << output_;
  EXPECT_EQ(output_.find(installation + "/sample"), std::string::npos) << output_;
  EXPECT_EQ(fs::status(installation + "/sample").permissions(),
            static_cast<fs::perms>(0755));
  EXPECT_EQ(reach(), 1) << "the installation is still open to another user";

  EXPECT_EQ(Check(installation), 0) << output_;
  EXPECT_EQ(output_.find("== Access"), std::string::npos) << output_;

  // An installation directory its group may write in without the sticky
  // bit lets the group rename the user's own files there.
  ::chmod(installation.c_str(), 0770);
  EXPECT_EQ(Check(installation), 0) << output_;
  EXPECT_NE(output_.find(installation + " let the installation's group rename the user's files "
                                        "in it (mode 0770): it is now 1770.\n"),
            std::string::npos)
      << output_;

  // A database directory's set-group-ID bit hands the installation's group
  // on to new databases: it is kept, and not called open. The directory
  // that holds history directories gets the sticky bit beside it.
  const std::string history = installation + "/history";
  ::chmod(history.c_str(), 02770);
  ::chmod((history + "/DATA").c_str(), 02755);
  EXPECT_EQ(Check(installation), 0) << output_;
  EXPECT_EQ(output_.find(history + " was"), std::string::npos) << output_;
  EXPECT_NE(output_.find(history + " let the installation's group rename the user's files in it "
                                   "(mode 2770): it is now 3770.\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find(history + "/DATA was open to other users (mode 2755): it is now 2770.\n"),
            std::string::npos)
      << output_;
  for (const auto& [dir, mode] : {std::pair{history, 03770u}, std::pair{history + "/DATA", 02770u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << dir;
  }
}

// The lock directory and the virtual library's may lie outside the
// installation (ORV_LOCKDIR, ORV_VTL_DIR, with which the programs and
// orvcheck run), and so may a volume's history directory: orvcheck looks
// at each as at the installation's own. An open one is named and closed; a
// link in the place of one that is the user's alone is named and not
// followed, and so is a directory that everyone shares named as one; and
// orvcheck exits 1 until they are gone.
TEST_F(OrvcheckTest, ThePlacesOutsideTheInstallationAreCheckedAsItsOwn) {
  const std::string history = scratch_.File("c") + "/elsewhere/DATA";
  const std::string installation = InstallDefault(history);
  const std::string locks = scratch_.File("locks-elsewhere");
  const std::string vtl = scratch_.File("vtl-link");
  env_.push_back("ORV_LOCKDIR=" + locks);
  env_.push_back("ORV_VTL_DIR=" + vtl);
  ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locks.c_str(), 0755), 0);
  std::ofstream(locks + "/OrvDeviceDRIVE0").flush();
  ASSERT_EQ(::chmod((locks + "/OrvDeviceDRIVE0").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((installation + "/vtl").c_str(), vtl.c_str()), 0);
  ASSERT_EQ(::chmod(history.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((history + "/AVDB.OVC").c_str(), 0644), 0);

  EXPECT_EQ(Check(installation), 1) << output_;
  const std::vector<std::string> said = {
      locks + " was open to other users (mode 0755): it is now 0700.\n",
      locks + "/OrvDeviceDRIVE0 was open to other users (mode 0644): it is now 0600.\n",
      vtl + " is a symbolic link: the programs do not use it;",
      // Outside the installation a mode only loses bits.
      history + " was open to other users (mode 0755): it is now 0750.\n",
      history + "/AVDB.OVC was open to other users (mode 0644): it is now 0640.\n",
  };
  for (const std::string& line : said) {
    EXPECT_NE(output_.find(line), std::string::npos) << line << output_;
  }
  // The history's parent is not the programs'.
  EXPECT_EQ(output_.find(scratch_.File("c") + "/elsewhere "), std::string::npos) << output_;

  // A directory that everyone shares, named by mistake, is not closed.
  ASSERT_EQ(::unlink(vtl.c_str()), 0);
  ASSERT_EQ(::mkdir(vtl.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(vtl.c_str(), 01777), 0);
  EXPECT_EQ(Check(installation), 1) << output_;
  EXPECT_NE(output_.find(vtl + " is a directory that other users may add files to (mode 1777)"),
            std::string::npos)
      << output_;
  EXPECT_EQ(fs::status(vtl).permissions(), static_cast<fs::perms>(01777));

  ASSERT_EQ(::rmdir(vtl.c_str()), 0);
  EXPECT_EQ(Check(installation), 0) << output_;
  EXPECT_EQ(output_.find("== Access"), std::string::npos) << output_;
}

// A member of the installation's group may write in the directories it
// shares with the user, and in an older installation's "ATTACH" (0770
// then). What it puts there is named and left as it is, whoever runs
// orvcheck (root owning the installation, or a user that is not root): a
// file of the user's from outside that it linked in (changing its mode
// would change the outside file's), a database of the user's it linked in
// under a journal's name (whose mode is a journal's, but which the
// programs do not write through that name), a file or directory of its own (not
// the user's to change, nor to look into), and the marks' place "tsa" it
// made before the user did; and the control database (which it may
// write) does not lead orvcheck to give a directory of the user's that it
// names as a volume's history a database directory's modes. orvcheck then
// exits 1.
TEST_F(OrvcheckTest, WhatAGroupMemberPutsInTheInstallationIsNamedAndLeft) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  const std::string attach = installation + "/ATTACH";
  const std::string outside = scratch_.File("outside");
  const std::string journal = installation + "/ASJN.OVC~U";
  const OtherIdentity member{kOtherUser, kOtherGroup, {kOtherGroup}};
  const struct {
    const char* name;
    std::function<bool()> act;  // what the member does
    std::string said;           // orvcheck's line about it begins so ("": none)
    std::string kept;           // a file or directory whose mode stays
    unsigned kept_mode;
  } cases[] = {
      {"the control database naming a directory of the user's as a volume's history",
       [&] {
         // The member may write the control database (0660).
         bool written = false;
         WithControlDatabase(installation, [&](SystemControlDatabase* scd) {
           if (DB_BeginUpdate(scd)) return;
           DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
           if (!DB_FindRecord(volumes, DB_FirstKey, DB_NextKey)) {
             DbVolumeRecord volume = DB_GetVolume(volumes);
             DB_SetFieldText(volume.hdb_location, "C:\\KESTRALI\\sample");
             DB_PutVolume(volumes, volume);
             written = DB_WriteTableRecord(volumes).ok();
           }
           DB_DeleteTable(volumes);
           written = DB_EndUpdate(scd).ok() && written;
         });
         return written;
       },
       "", installation + "/sample", 0755},
      {"a file of the user's linked in from outside",
       [&] { return ::link(outside.c_str(), (attach + "/x.OVC").c_str()) == 0; },
       attach + "/x.OVC is open to other users (mode 0666) but has other names (2 links)",
       outside, 0666},
      // Its mode the installation's own for a journal: the other name alone
      // tells that the programs do not write it.
      {"a database of the user's linked in under a journal's name",
       [&] {
         return ::link((installation + "/ASJB.OVC").c_str(), journal.c_str()) == 0;
       },
       journal + " has other names (2 links), which may lie outside the installation: it was "
                 "left as it is",
       installation + "/ASJB.OVC", 0660},
      {"a file of the member's own",
       [&] {
         const int fd = ::open((attach + "/m.OVC").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
       },
       attach + "/m.OVC is open to other users (mode 0666) but belongs to another user (uid 65534)",
       attach + "/m.OVC", 0666},
      {"a directory of the member's own that the user may not enter",
       [&] {
         const std::string dir = attach + "/d";
         if (::mkdir(dir.c_str(), 0700) != 0) return false;
         const int fd = ::open((dir + "/y.OVC").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
       },
       attach + "/d belongs to another user (uid 65534)", attach + "/d/y.OVC", 0666},
      {"the marks' place made before the user's",
       [&] {
         return ::mkdir((installation + "/tsa").c_str(), 0700) == 0 &&
                ::mkdir((installation + "/tsa/DEMO.TSA").c_str(), 0777) == 0 &&
                ::chmod((installation + "/tsa/DEMO.TSA").c_str(), 0777) == 0;
       },
       installation + "/tsa belongs to another user (uid 65534)", installation + "/tsa/DEMO.TSA",
       0777},
  };
  for (const bool root_owner : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (root_owner ? ", root's installation" : ", a user's"));
      const uid_t owner = root_owner ? 0 : kOwnerUser;
      std::error_code error;
      fs::remove_all(attach, error);
      fs::remove_all(installation + "/tsa", error);
      fs::remove(journal, error);
      // The installation's group is the member's; the user's outside
      // file is open to everyone.
      ASSERT_EQ(::lchown(installation.c_str(), owner, kOtherGroup), 0);
      for (const auto& entry : fs::recursive_directory_iterator(installation)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), owner, kOtherGroup), 0) << entry.path();
      }
      ASSERT_EQ(::mkdir(attach.c_str(), 0770), 0);
      ASSERT_EQ(::chown(attach.c_str(), owner, kOtherGroup), 0);
      ASSERT_EQ(::chmod(attach.c_str(), 0770), 0);
      fs::remove(outside, error);
      std::ofstream(outside) << "the user's own, outside the installation\n";
      ASSERT_EQ(::chown(outside.c_str(), owner, owner == 0 ? 0 : kOwnerGroup), 0);
      ASSERT_EQ(::chmod(outside.c_str(), 0666), 0);
      for (const std::string& dir : {scratch_.path(), scratch_.File("c")}) {
        ::chmod(dir.c_str(), 0711);
      }
      OtherUserChild put([&] { return c.act() ? 0 : 1; }, member);
      ASSERT_EQ(put.Result(), 0) << std::strerror(errno);
      put.Finish();

      const int code = root_owner ? Check(installation)
                                  : CheckAs({kOwnerUser, kOwnerGroup, {}}, installation);
      EXPECT_EQ(code, 1) << output_;
      if (!c.said.empty()) {
        EXPECT_NE(output_.find("\n" + c.said), std::string::npos) << output_;
      }
      EXPECT_EQ(output_.find(installation + "/sample "), std::string::npos) << output_;
      struct stat st {};
      ASSERT_EQ(::stat(c.kept.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.kept_mode);
      // The user's own "ATTACH" is closed all the same.
      ASSERT_EQ(::stat(attach.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
}

// The control database, which the installation's group may write, names a
// volume's history directory. orvcheck uses one only when it is the user's
// own, reached through no link that another user made, and no one but the
// user and the group may add names to it: a directory everyone shares
// (standing for /tmp) with an empty history file a member put there, or one
// reached through a member's link, is refused with HM-12 saying why, and
// left exactly as it is, whoever owns the installation; and nothing sends
// the user to put files back or to make the installation again.
TEST_F(OrvcheckTest, AHistoryDirectoryThatIsNotTheUsersOwnIsRefusedAndLeft) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  const std::string drive_c = scratch_.File("c");
  const std::string shared = drive_c + "/tmp";
  const std::string link = installation + "/L";
  const std::string other = drive_c + "/B/history/DATA";
  const OtherIdentity member{kOtherUser, kOtherGroup, {kOtherGroup}};
  const struct {
    const char* name;
    const char* location;
    std::string place;          // the directory named, whose modes stay
    std::function<bool()> act;  // what the member does
    std::string why;
  } cases[] = {
      {"a directory everyone shares", "C:\\tmp", shared,
       [&] {
         const int fd = ::open((shared + "/AVNX.OVC").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         return fd >= 0 && ::close(fd) == 0;
       },
       "is not used: other users may add names to it (mode 1777)"},
      {"the user's history reached through a member's link", "C:\\KESTRALI\\L\\DATA",
       installation + "/history", [&] {
         return ::symlink((installation + "/history").c_str(), link.c_str()) == 0;
       },
       "is not used: " + link + " is a symbolic link that another user could make or change"},
      // The user's, with databases of a volume of the same name, but its
      // group (which the member is not in) is not the installation's.
      {"another installation's history, shared with its own group", "C:\\B\\history\\DATA",
       other, [] { return true; },
       "is not used: the members of its group (gid " + std::to_string(kOwnerGroup) +
           ") may add names to it (mode 0770), and that is not the installation's group (gid " +
           std::to_string(kOtherGroup) + ")"},
  };
  for (const bool root_owner : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (root_owner ? ", root's installation" : ", a user's"));
      const uid_t owner = root_owner ? 0 : kOwnerUser;
      std::error_code error;
      fs::remove_all(shared, error);
      fs::remove(link, error);
      GiveInstallation(installation, owner);
      ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
      ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
      std::ofstream(shared + "/notes") << "the user's own\n";
      for (const std::string& made : {shared, shared + "/notes"}) {
        ASSERT_EQ(::chown(made.c_str(), owner, owner == 0 ? 0 : kOwnerGroup), 0);
      }
      ASSERT_EQ(::chmod((shared + "/notes").c_str(), 0644), 0);
      fs::remove_all(drive_c + "/B", error);
      fs::create_directories(other);
      fs::copy(installation + "/history/DATA", other, fs::copy_options::recursive);
      for (const std::string& dir : {drive_c + "/B", drive_c + "/B/history"}) {
        ASSERT_EQ(::chown(dir.c_str(), owner, kOwnerGroup), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
      }
      ASSERT_EQ(::chown(other.c_str(), owner, kOwnerGroup), 0);
      ASSERT_EQ(::chmod(other.c_str(), 0770), 0);
      for (const auto& entry : fs::directory_iterator(other)) {
        ASSERT_EQ(::chown(entry.path().c_str(), owner, kOwnerGroup), 0);
        ASSERT_EQ(::chmod(entry.path().c_str(), 0644), 0);
      }
      OtherUserChild put(
          [&] { return c.act() && WriteHistoryLocation(installation, c.location) ? 0 : 1; },
          member);
      ASSERT_EQ(put.Result(), 0) << std::strerror(errno);
      put.Finish();
      const unsigned history_mode = ModeOf(installation + "/history/DATA");
      const unsigned put_mode = ModeOf(shared + "/AVNX.OVC");
      const auto modes = ModesIn(c.place);

      const int code = root_owner ? Check(installation)
                                  : CheckAs({kOwnerUser, kOwnerGroup, {}}, installation);
      EXPECT_EQ(code, 1) << output_;
      EXPECT_NE(output_.find("\n-- outcome\nHM-12 "), std::string::npos) << output_;
      EXPECT_NE(output_.find(c.why), std::string::npos) << output_;
      EXPECT_NE(output_.find(") was not checked, and nothing in "), std::string::npos) << output_;
      EXPECT_EQ(output_.find("back from a copy"), std::string::npos) << output_;
      EXPECT_EQ(output_.find("make the installation again"), std::string::npos) << output_;
      EXPECT_EQ(output_.find("what failed in ."), std::string::npos) << output_;
      EXPECT_EQ(output_.find(shared + " was open"), std::string::npos) << output_;
      EXPECT_EQ(ModeOf(shared), 01777u);
      EXPECT_EQ(ModeOf(shared + "/notes"), 0644u);
      EXPECT_EQ(ModeOf(shared + "/AVNX.OVC"), put_mode);
      EXPECT_EQ(ModeOf(installation + "/history/DATA"), history_mode);
      EXPECT_EQ(ModesIn(c.place), modes);
      ASSERT_TRUE(WriteHistoryLocation(installation, "C:\\KESTRALI\\history\\DATA"));
    }
  }
}

// The control database, which the installation's group may write, may
// name as a volume's history a directory of the user's that the group may
// add files to, with an empty history file of the member's in it: history/
// itself, whose sticky bit keeps the member from moving the user's history
// directories away, or a directory the user shares with the group (2770)
// that holds other files of the user's. Whoever owns the installation,
// orvcheck, run again and again, takes no bit away that guards the
// installation and changes none of the user's files that are not the
// history's; only what it did is said.
TEST_F(OrvcheckTest, ADirectoryNamedAsAHistoryKeepsItsGuardAndTheUsersOtherFiles) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  const std::string history = installation + "/history";
  const std::string shared = scratch_.File("c") + "/shared";
  const OtherIdentity member{kOtherUser, kOtherGroup, {kOtherGroup}};
  const struct {
    const char* name;
    const char* location;
    std::string place;
    unsigned mode;  // the place's, kept
  } cases[] = {
      {"history/ itself", "C:\\KESTRALI\\history", history, 01770},
      {"a directory the user shares with the group", "C:\\shared", shared, 02770},
  };
  for (const bool root_owner : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (root_owner ? ", root's installation" : ", a user's"));
      const uid_t owner = root_owner ? 0 : kOwnerUser;
      std::error_code error;
      fs::remove(history + "/AVNX.OVC", error);
      fs::remove_all(shared, error);
      ASSERT_TRUE(WriteHistoryLocation(installation, "C:\\KESTRALI\\history\\DATA"));
      GiveInstallation(installation, owner);
      ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
      const std::map<std::string, unsigned> users = {{shared + "/notes", 0664},
                                                     {shared + "/report", 0644}};
      for (const auto& [file, mode] : users) {
        std::ofstream(file) << "the user's own\n";
        ASSERT_EQ(::chown(file.c_str(), owner, kOtherGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
      }
      ASSERT_EQ(::chown(shared.c_str(), owner, kOtherGroup), 0);
      ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
      OtherUserChild put(
          [&] {
            const int fd = ::open((c.place + "/AVNX.OVC").c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                  0660);
            return fd >= 0 && ::close(fd) == 0 && WriteHistoryLocation(installation, c.location)
                       ? 0
                       : 1;
          },
          member);
      ASSERT_EQ(put.Result(), 0) << std::strerror(errno);
      put.Finish();

      for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        (void)(root_owner ? Check(installation)
                          : CheckAs({kOwnerUser, kOwnerGroup, {}}, installation));
        EXPECT_EQ(ModeOf(c.place), c.mode) << output_;
        EXPECT_EQ(output_.find(c.place + " was open"), std::string::npos) << output_;
        for (const auto& [file, mode] : users) EXPECT_EQ(ModeOf(file), mode) << file;
      }
      // The sticky bit still keeps the member from moving the user's
      // history directory away.
      OtherUserChild move(
          [&] {
            return ::rename((history + "/DATA").c_str(), (history + "/moved").c_str()) == 0 ? 0
                                                                                           : 1;
          },
          member);
      EXPECT_EQ(move.Result(), 1);
      move.Finish();
      fs::rename(history + "/moved", history + "/DATA", error);
    }
  }
}

// A member may move the user's history directory out of an older
// "history" (0770 then, without the sticky bit) into a directory of its
// own, name it there in the control database, and, once orvcheck has
// checked it, put a link in its place that leads to a directory of root's
// (standing for /etc) or to the user's home. orvcheck mends the directory
// it checked, through the very directory it opened, and nothing the link
// leads to: nothing another user may read is closed, nothing is opened,
// and every line it prints says what it did.
TEST_F(OrvcheckTest, ANameSwitchedAfterTheCheckTurnsNoModeElsewhere) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  const std::string drive_c = scratch_.File("c");
  const std::string own = drive_c + "/m";       // the member's own directory
  const std::string system = drive_c + "/etc";  // root's, or the user's home
  const OtherIdentity member{kOtherUser, kOtherGroup, {kOtherGroup}};
  for (const bool root_owner : {true, false}) {
    SCOPED_TRACE(root_owner ? "root's installation" : "a user's");
    const uid_t owner = root_owner ? 0 : kOwnerUser;
    const gid_t owner_group = root_owner ? 0 : kOwnerGroup;
    std::error_code error;
    if (fs::exists(own + "/DATA.moved", error)) {
      fs::rename(own + "/DATA.moved", installation + "/history/DATA", error);
    }
    fs::remove_all(own, error);
    fs::remove_all(system, error);
    ASSERT_TRUE(WriteHistoryLocation(installation, "C:\\KESTRALI\\history\\DATA"));
    GiveInstallation(installation, owner);
    ASSERT_EQ(::chmod((installation + "/history").c_str(), 0770), 0);  // as an older one
    ASSERT_EQ(::mkdir(system.c_str(), 0755), 0);
    const struct {
      const char* name;
      unsigned mode;
    } files[] = {{"passwd", 0644}, {"group", 0640}, {"sudoers", 0440}, {".bashrc", 0644}};
    for (const auto& f : files) {
      const std::string file = system + "/" + f.name;
      std::ofstream(file) << "kept as it is\n";
      ASSERT_EQ(::chown(file.c_str(), owner, owner_group), 0);
      ASSERT_EQ(::chmod(file.c_str(), f.mode), 0);
    }
    ASSERT_EQ(::chown(system.c_str(), owner, owner_group), 0);
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    OtherUserChild moved(
        [&] {
          return ::rename((installation + "/history/DATA").c_str(),
                                  (own + "/DATA").c_str()) == 0 &&
                         WriteHistoryLocation(installation, "C:\\m\\DATA")
                     ? 0
                     : 1;
        },
        member);
    ASSERT_EQ(moved.Result(), 0) << std::strerror(errno);
    moved.Finish();

    const int code = CheckHeld(installation, owner, [&] {
      OtherUserChild switched(
          [&] {
            return ::rename((own + "/DATA").c_str(), (own + "/DATA.moved").c_str()) == 0 &&
                           ::symlink(system.c_str(), (own + "/DATA").c_str()) == 0
                       ? 0
                       : 1;
          },
          member);
      EXPECT_EQ(switched.Result(), 0) << std::strerror(errno);
    });
    EXPECT_EQ(code, 0) << output_;
    EXPECT_EQ(output_.find(system), std::string::npos) << output_;
    EXPECT_EQ(ModeOf(system), 0755u);
    for (const auto& f : files) EXPECT_EQ(ModeOf(system + "/" + f.name), f.mode) << f.name;
    // Another user still reads what it read.
    OtherUserChild reader(
        [&] {
          const int fd = ::open((system + "/passwd").c_str(), O_RDONLY | O_CLOEXEC);
          return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
        },
        OtherIdentity{kOtherUser, kOtherGroup, {}});
    EXPECT_EQ(reader.Result(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(system.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, owner_group);
    // The older "history" gets the sticky bit that keeps the user's
    // directories there from being moved by the group.
    ::unlink((own + "/DATA").c_str());
    ASSERT_EQ(::rename((own + "/DATA.moved").c_str(), (installation + "/history/DATA").c_str()), 0);
    ASSERT_TRUE(WriteHistoryLocation(installation, "C:\\KESTRALI\\history\\DATA"));
    EXPECT_EQ(root_owner ? Check(installation)
                         : CheckAs({kOwnerUser, kOwnerGroup, {}}, installation),
              0)
        << output_;
    EXPECT_NE(output_.find(installation + "/history let the installation's group rename the "
                                          "user's files in it (mode 0770): it is now 1770.\n"),
              std::string::npos)
        << output_;
    EXPECT_EQ(ModeOf(installation + "/history"), 01770u);
  }
}

// What is neither a file nor a directory (a symbolic link, a FIFO) where
// the programs refuse it is named and left as it is, whoever owns the
// installation, and orvcheck exits 1 until it is gone: a member's in the
// place of "ATTACH" or of a file of the user's alone, in an older "ATTACH"
// (0770 then) or in "history" (where the group may add a history); and one
// of the user's own in the place of one of the programs' directories.
TEST_F(OrvcheckTest, ALinkOrFifoWhereTheProgramsRefuseItIsNamed) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string installation = InstallDefault();
  const std::string attach = installation + "/ATTACH";
  const std::string aside = scratch_.File("aside");
  const OtherIdentity member{kOtherUser, kOtherGroup, {kOtherGroup}};
  const std::string members = ": the programs do not use it, and it was left as it is; its owner "
                              "or root can remove it.\n";
  const std::string users = ": the programs do not use it in the place of their directory, and it "
                            "was left as it is; its owner or root can put a directory of the "
                            "user's in its place.\n";
  // The user's own link in the place of the directory `name` of the
  // installation, which it sets aside and links to.
  const auto users_link = [&](const char* name) {
    const std::string place = installation + "/" + name;
    const std::string moved = aside + "/" + name;
    return [place, moved] {
      return ::rename(place.c_str(), moved.c_str()) == 0 &&
             ::symlink(moved.c_str(), place.c_str()) == 0;
    };
  };
  const struct {
    const char* name;
    bool by_member;     // else by the installation's user
    bool older_attach;  // an "ATTACH" of the user's, 0770, is there first
    std::string entry;
    std::function<bool()> act;  // what the member or the user does
    std::string said;
  } cases[] = {
      {"a member's link in the place of ATTACH", true, false, attach,
       [&] { return ::symlink(scratch_.path().c_str(), attach.c_str()) == 0; },
       attach + " is a symbolic link of another user (uid 65534)" + members},
      {"a member's FIFO in the place of ATTACH", true, false, attach,
       [&] { return ::mkfifo(attach.c_str(), 0666) == 0; },
       attach + " is a FIFO of another user (uid 65534)" + members},
      {"a member's link in the place of the log", true, false, installation + "/ORV_LOG",
       [&] { return ::symlink("/dev/null", (installation + "/ORV_LOG").c_str()) == 0; },
       installation + "/ORV_LOG is a symbolic link of another user (uid 65534)" + members},
      {"a member's link in an older ATTACH", true, true, attach + "/TMP00001.ATT",
       [&] { return ::symlink("/dev/null", (attach + "/TMP00001.ATT").c_str()) == 0; },
       attach + "/TMP00001.ATT is a symbolic link of another user (uid 65534) in a place that is "
                "the user's alone" + members},
      {"a member's FIFO in an older ATTACH", true, true, attach + "/TMP00002.ATT",
       [&] { return ::mkfifo((attach + "/TMP00002.ATT").c_str(), 0666) == 0; },
       attach + "/TMP00002.ATT is a FIFO of another user (uid 65534) in a place that is the "
                "user's alone" + members},
      {"a member's FIFO in history", true, false, installation + "/history/AVNX.OVC",
       [&] { return ::mkfifo((installation + "/history/AVNX.OVC").c_str(), 0666) == 0; },
       installation + "/history/AVNX.OVC is a FIFO of another user (uid 65534)" + members},
      {"the user's link in the place of ATTACH", false, false, attach, users_link("ATTACH"),
       attach + " is a symbolic link" + users},
      {"the user's link in the place of tsa", false, false, installation + "/tsa",
       users_link("tsa"), installation + "/tsa is a symbolic link" + users},
      {"the user's link in the place of locks", false, false, installation + "/locks",
       users_link("locks"), installation + "/locks is a symbolic link" + users},
      {"the user's link in the place of vtl", false, false, installation + "/vtl",
       users_link("vtl"), installation + "/vtl is a symbolic link" + users},
  };
  for (const bool root_owner : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (root_owner ? ", root's installation" : ", a user's"));
      const uid_t owner = root_owner ? 0 : kOwnerUser;
      std::error_code error;
      // What the case before set aside comes back.
      for (const char* name : {"ATTACH", "tsa", "locks", "vtl"}) {
        const std::string place = installation + "/" + name;
        if (!fs::exists(aside + "/" + name, error)) continue;
        fs::remove(place, error);
        fs::rename(aside + "/" + name, place, error);
      }
      fs::remove_all(aside, error);
      ASSERT_EQ(::mkdir(aside.c_str(), 0700), 0);
      ASSERT_EQ(::chown(aside.c_str(), owner, 0), 0);
      fs::remove_all(attach, error);
      ASSERT_EQ(::mkdir(attach.c_str(), 0700), 0);
      fs::remove(installation + "/ORV_LOG", error);
      fs::remove(installation + "/history/AVNX.OVC", error);
      GiveInstallation(installation, owner);
      if (c.older_attach) {
        ASSERT_EQ(::chmod(attach.c_str(), 0770), 0);
      } else if (c.by_member) {
        ASSERT_EQ(::rmdir(attach.c_str()), 0);
      }
      const OtherIdentity user{owner, root_owner ? 0 : kOwnerGroup, {}};
      OtherUserChild put([&] { return c.act() ? 0 : 1; }, c.by_member ? member : user);
      ASSERT_EQ(put.Result(), 0) << std::strerror(errno);
      put.Finish();
      struct stat before {};
      ASSERT_EQ(::lstat(c.entry.c_str(), &before), 0);

      const int code = root_owner ? Check(installation)
                                  : CheckAs({kOwnerUser, kOwnerGroup, {}}, installation);
      EXPECT_EQ(code, 1) << output_;
      EXPECT_NE(output_.find("\n" + c.said), std::string::npos) << output_;
      struct stat after {};
      ASSERT_EQ(::lstat(c.entry.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
  }
}

// A volume's history directory (a drive path) that leads nowhere here is
// named with what its drive stands for, and orvcheck exits 1; it does not
// call the history damaged nor send the user to put files back from a copy
// or to make the installation again. Without ORV_DRIVES, C: stands for /,
// where the directory is not: it says to run with ORV_DRIVES as for the
// jobs. With ORV_DRIVES set and the directory gone, setting it is no
// advice: the jobs miss the directory too.
TEST_F(OrvcheckTest, AHistoryDirectoryThatCannotBeReachedIsNamedWithWhy) {
  const std::string installation = InstallDefault();
  const std::string drives = env_[0];
  const std::string history = installation + "/history/DATA";
  const struct {
    const char* name;
    bool drives_set;
    std::string said;
  } cases[] = {
      {"ORV_DRIVES unset", false,
       "== File History Database ([DEMO.TSA]DEMO/DATA:)\nThe history directory "
       "C:\\KESTRALI\\history\\DATA of [DEMO.TSA]DEMO/DATA: stands for "
       "/KESTRALI/history/DATA on this computer (ORV_DRIVES unset, so C: stands for /), which "
       "cannot be reached: No such file or directory. Its history was not checked; run orvcheck "
       "with ORV_DRIVES set as for the jobs.\n"},
      {"ORV_DRIVES set, the directory gone", true,
       "== File History Database ([DEMO.TSA]DEMO/DATA:)\nThe history directory "
       "C:\\KESTRALI\\history\\DATA of [DEMO.TSA]DEMO/DATA: stands for " + history +
           " on this computer (" + drives + "), which cannot be reached: No such file or "
           "directory. Its history was not checked; the jobs miss it too when they run with this "
           "ORV_DRIVES: put the directory back, or run orvcheck with the jobs' ORV_DRIVES when "
           "theirs differs.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = {"ORV_COMPUTERNAME=DEMO"};
    if (c.drives_set) {
      env_.push_back(drives);
      std::error_code error;
      fs::rename(history, history + ".gone", error);
      ASSERT_FALSE(error) << error.message();
    }
    EXPECT_EQ(Check(installation), 1) << output_;
    EXPECT_NE(output_.find(c.said), std::string::npos) << output_;
    if (c.drives_set) {
      EXPECT_EQ(output_.find("ORV_DRIVES set as for the jobs"), std::string::npos) << output_;
    }
    EXPECT_EQ(output_.find("DB-56"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("back from a copy"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("make the installation again"), std::string::npos) << output_;
  }
}


// On the README's installation, once a full backup marked its tree, files a
// killed worker left under the target service's aside name: one whose own
// name is free (its directory changed since, by a note the user added) is
// given that name back; one whose own name another file holds, and one
// whose own name is free but recorded as another file's (one the backup
// took, which its user removed since), are left, each line saying what
// holds or held the name and what the user does. No line speaks of a file
// of its own name where none is.
TEST_F(OrvcheckTest, TheDefaultInstallationsAsideFilesAreGivenBackOrNamedWithWhatToDo) {
  const std::string installation = InstallDefault();
  ASSERT_EQ(RunJob("C:\\KESTRALI", "C:\\full.cmd"), 0) << output_;
  // Two files of one directory of the tree, which the backup marked.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(installation + "/sample")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  auto second = std::adjacent_find(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.parent_path() == b.parent_path();
  });
  ASSERT_NE(second, files.end());
  const fs::path taken = *second, removed = *(second + 1);
  const std::string dir = taken.parent_path().string();
  const std::string prefix = std::string(platform::kTsaTemporaryPrefix);
  const std::string free_aside = prefix + "0123456789abcdef-notes-of-old";
  const std::string taken_aside = prefix + "1123456789abcdef-" + taken.filename().string();
  const std::string removed_aside = prefix + "2123456789abcdef-" + removed.filename().string();
  std::ofstream(dir + "/" + free_aside) << "set aside, its name free";
  std::ofstream(dir + "/" + taken_aside) << "set aside, its name taken";
  // Made before the other file goes, so that it cannot be given that file's
  // inode.
  std::ofstream(dir + "/" + removed_aside) << "set aside, its name the backup's of another file";
  ASSERT_TRUE(fs::remove(removed));
  // The directory changes after them (a note the user adds), later by a
  // clock's step.
  std::ofstream(dir + "/notes.txt") << "a note";
  struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), later, 0), 0);

  EXPECT_EQ(Check(installation), 1) << output_;
  const auto line_of = [&](const std::string& aside) {
    const size_t at = output_.find(dir + "/" + aside + ": ");
    return at == std::string::npos ? std::string() : output_.substr(at, output_.find('\n', at) - at);
  };
  EXPECT_NE(line_of(free_aside).find("it has its own name " + dir + "/notes-of-old again."), std::string::npos)
      << output_;
  EXPECT_EQ(ReadText(dir + "/notes-of-old"), "set aside, its name free");
  EXPECT_NE(line_of(taken_aside).find("another file took its own name as this one was set aside or after, and has "
                                      "it, so that one is the later at the name; compare the two and keep the one "
                                      "wanted under the name (mv)."),
            std::string::npos)
      << output_;
  EXPECT_NE(line_of(removed_aside).find("its own name is free, but the last record under it (a backup's or a "
                                        "migration's) is of another file, and which of the two is newer is not "
                                        "known; mv it there if it is wanted under its own name."),
            std::string::npos)
      << output_;
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(output_.find("compare it with the file of its own name"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("this one is the"), std::string::npos) << output_;
}

}  // namespace
}  // namespace orv::test
