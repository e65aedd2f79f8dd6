// The application context's start-up checks and its job log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/exit_handlers.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/error_log.h"
#include "runtime/path.h"
#include "service/app_context.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/notification.h"
#include "service/transport_manager.h"
#include "service/network_names.h"
#include "service/reporter.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Runs the application context against scratch directories and checks what it sets up, reports and
// leaves behind. The fixture replaces the status router with Collect, which records each reported
// chain in g_reported, so the tests can examine statuses and the attached job log without a real
// log. Start builds the context for a program path, with or without an installation; the
// databases, name space, job log and monitor server are then opened on top of it, and AP_Shutdown
// ends it. The write-permission test instead runs a child program and compares the lines it writes
// to a result file.
struct Reported {
  std::vector<StatusCode> codes;
  std::string attachment;  // the first attached file's text
};
// Global because the router is a plain function without a context argument. SetUp empties it, so a
// test sees only its own reports.
std::vector<Reported> g_reported;

// Stands in for the status router: one call adds one Reported, with the codes in chain order. The
// attached file is read at once, so the tests do not depend on it still existing later. The code
// of the chain's first status is returned.
uint32_t Collect(StatusReporter*, StatusObject* chain) {
  Reported r;
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    r.codes.push_back(s->code);
    if (s->attached_file != nullptr && r.attachment.empty()) {
      r.attachment = test::ReadTextFile(PATH_FullText(s->attached_file));
    }
  }
  g_reported.push_back(r);
  return chain->code;
}

// Turns a path in the program's own notation back into a host path, so it can be compared with the
// scratch directories. A failed conversion is recorded as a test failure, but the test goes on.
std::string HostOf(const PathName* path) {
  std::string host;
  EXPECT_TRUE(platform::ToHostPath(PATH_FullText(path), &host));
  return host;
}

class AppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reported.clear();
    before_ = EH_SetStatusRouter(Collect);
    std::filesystem::create_directories(program_dir_);
  }
  void TearDown() override {
    // The shutdown comes before the router is restored, so statuses reported while the context
    // closes still go to Collect. Tests that shut the context down themselves clear started_,
    // which prevents a second shutdown here.
    if (started_) (void)AP_Shutdown(&context_);
    EH_SetStatusRouter(before_);
  }
  // A null installation is passed on as a null directory, not as an empty string. Only the
  // directory of "jobctl" exists, not the program file; the context needs its path for the
  // directory and the name in the job log.
  void Start(const std::string* installation) {
    const std::string program = platform::HostDirectoryToSystem(program_dir_ + "/jobctl");
    const std::string directory =
        installation != nullptr ? platform::HostDirectoryToSystem(*installation) : "";
    AP_Startup(&context_, nullptr, program.c_str(),
               installation != nullptr ? directory.c_str() : nullptr);
    context_.reporter->display_flag = 0;
    started_ = true;
  }
  // Temporary files are recognised by an eight-character name starting with "TMP". Subdirectories
  // are not searched.
  std::vector<std::string> TmpFiles(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("TMP", 0) == 0 && name.size() == 8) names.push_back(name);
    }
    return names;
  }

  // Must stay the first of these members: the two paths below are initialised from it, and members
  // are initialised in the order of their declaration.
  test::ScratchDir scratch_;
  const std::string program_dir_ = scratch_.File("prog");
  const std::string installation_ = scratch_.File("inst");
  AppContext context_{};
  bool started_ = false;
  StatusRouter before_ = nullptr;
};

TEST_F(AppContextTest, WithoutAnInstallationTheErrorLogIsInTheProgramsDirectory) {
  Start(nullptr);
  EXPECT_EQ(HostOf(context_.error_log->path), program_dir_ + "/ORV_LOG");
  EXPECT_EQ(HostOf(context_.reporter->directory), program_dir_);
  EXPECT_EQ(context_.installation_directory, nullptr);
  EXPECT_EQ(AP_Current(), &context_);
  // The reporter and the context share one stop signal, so a stop request is seen by both.
  EXPECT_EQ(context_.reporter->stop_signal, context_.stop_signal);
  EXPECT_EQ(STATUS_GetReporter(), context_.reporter);
}

TEST_F(AppContextTest, TheResourceFileIsLookedForInBothDirectories) {
  struct Case {
    const char* what;
    bool in_installation;
    bool in_program_directory;
    std::vector<std::string> ap42_directories;  // empty: the start succeeds
  };
  // When neither directory has the file, the chain names both, the installation first; the
  // comparison below depends on that order.
  const std::vector<Case> cases = {
      {"in the installation", true, false, {}},
      {"only in the program's directory", false, true, {}},
      {"in neither", false, false, {installation_, program_dir_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both directories are rebuilt for each case, since resource files left from an earlier one
    // would change the result.
    std::filesystem::remove_all(installation_);
    std::filesystem::remove_all(program_dir_);
    std::filesystem::create_directories(program_dir_);
    test::InstallationOptions options;
    options.resource_files = c.in_installation;
    ASSERT_TRUE(test::MakeInstallation(installation_, options));
    if (c.in_program_directory) {
      ASSERT_TRUE(test::CopyResourceFiles(program_dir_));
    }
    Start(&installation_);
    Status status = AP_OpenDatabases(&context_);
    std::vector<std::string> ap42;
    for (StatusObject* s = status.get(); s != nullptr; s = s->next) {
      // Other codes in the chain are passed over; only the statuses that name a searched directory
      // are compared.
      if (s->code != kApResourceFileMissing) continue;
      ASSERT_EQ(s->argument_count, 1u);
      std::string host;
      ASSERT_TRUE(platform::ToHostPath(s->arguments[0].text, &host));
      ap42.push_back(host);
    }
    EXPECT_EQ(ap42, c.ap42_directories);
    EXPECT_EQ(status.ok(), c.ap42_directories.empty());
    // A good start opens (creates) the Status Database.
    EXPECT_EQ(context_.reporter->status_database != nullptr, c.ap42_directories.empty());
    (void)AP_Shutdown(&context_);
    started_ = false;
  }
}

TEST_F(AppContextTest, JobLog) {
  ASSERT_TRUE(test::MakeInstallation(installation_));
  Start(&installation_);
  ASSERT_TRUE(AP_OpenDatabases(&context_).ok());
  // Drops whatever opening the databases reported, so the counts below concern the job log alone.
  g_reported.clear();

  // Before it is open, writing and closing do nothing.
  AP_WriteJobLog(&context_, "too early");
  AP_CloseJobLog(&context_);
  EXPECT_TRUE(TmpFiles(installation_).empty());
  EXPECT_TRUE(g_reported.empty());

  AP_OpenJobLog(&context_);
  ASSERT_NE(context_.job_log, nullptr);
  EXPECT_EQ(context_.job_log_flag, 1u);
  // While the log is open, its lines are kept in one temporary file in the installation directory.
  EXPECT_EQ(TmpFiles(installation_).size(), 1u);
  AP_WriteJobLog(&context_, "Volume \\\\SRV1\\DATA");
  AP_CloseJobLog(&context_);
  // Closing reports a single chain with a single status, and the log's text travels as its
  // attachment.
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].codes, std::vector<StatusCode>{kApJobLogClosed});
  const std::string& log = g_reported[0].attachment;
  EXPECT_EQ(log.rfind("jobctl - Job Log * ", 0), 0u) << log;
  // "hh:mm:ss -- text" on the second line.
  const size_t second = log.find('\n') + 1;
  // Skips the eight characters of "hh:mm:ss", which differ from run to run. The comparison reaches
  // to the end of the text, so it also proves that no third line follows.
  EXPECT_EQ(log.substr(second + 8), " -- Volume \\\\SRV1\\DATA\n") << log;
  EXPECT_EQ(context_.job_log, nullptr);
  EXPECT_EQ(context_.job_log_flag, 0u);

  // Closing again must not report the same log twice, so the count stays at 1.
  AP_CloseJobLog(&context_);
  EXPECT_EQ(g_reported.size(), 1u);
}

TEST_F(AppContextTest, TheServiceAccountNeedsTheSystemControlDatabase) {
  Start(nullptr);
  // Both buffers start with a character in them, so the checks below prove that a failed read
  // empties them rather than leaving them untouched.
  char user[kApUserBufferSize] = "x";
  char password[kApPasswordBufferSize] = "y";
  EXPECT_EQ(AP_ReadServiceAccount(&context_, user, password).code(), kApNoServiceAccount);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  // Without the account there is no name table either.
  EXPECT_EQ(AP_OpenNameSpace(&context_, 0, 0).code(), kApNoServiceAccount);
  EXPECT_EQ(AP_NameTable(), nullptr);
}

TEST_F(AppContextTest, TheMailVolumeSwitchesNotificationOn) {
  struct Case {
    const char* what;
    const char* mail_volume;
  };
  for (const Case& c : {Case{"with a mail volume", "\\\\MAILSRV\\MAIL"}, Case{"without", nullptr}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(installation_);
    test::InstallationOptions options;
    options.mail_volume = c.mail_volume;
    ASSERT_TRUE(test::MakeInstallation(installation_, options));
    Start(&installation_);
    ASSERT_TRUE(AP_OpenDatabases(&context_).ok());
    ASSERT_TRUE(AP_LoadMailVolume(&context_).ok());
    // Notification is switched on in both cases; only the volume differs, and it stays null when
    // the installation names none.
    EXPECT_EQ(context_.reporter->notify_flag, 1);
    EXPECT_EQ(context_.reporter->notify_callback, EHMGR_Notify);
    if (c.mail_volume != nullptr) {
      ASSERT_NE(context_.reporter->mail_volume, nullptr);
      EXPECT_STREQ(PATH_FullText(context_.reporter->mail_volume), c.mail_volume);
    } else {
      EXPECT_EQ(context_.reporter->mail_volume, nullptr);
    }
    (void)AP_Shutdown(&context_);
    started_ = false;
  }
}

TEST_F(AppContextTest, StopRequestSetsTheFlagAndEndsTheDisplay) {
  Start(nullptr);
  // Start has cleared this flag, so it is set again here; otherwise the last check would hold even
  // if the stop request left it alone.
  context_.reporter->display_flag = 1;
  AP_RequestStop(&context_);
  EXPECT_EQ(context_.stop_signal->stop.load(), 1u);
  EXPECT_EQ(context_.reporter->display_flag, 0);
}

TEST_F(AppContextTest, ANetworkInstallationWithWriteAccessIsRegisteredAndProbed) {
  const std::string net_root = scratch_.File("net");
  const std::string shared = net_root + "/FARSRV/SHARE/inst";
  ASSERT_TRUE(test::MakeInstallation(shared));
  // Names the host directory that stands for the network: \\FARSRV\SHARE\inst is found below it as
  // FARSRV/SHARE/inst. It has to be set before the start-up uses the path.
  setenv("ORV_NETROOT", net_root.c_str(), 1);
  // Called directly because Start would turn a host directory into a system path, while this test
  // needs the network name itself.
  AP_Startup(&context_, nullptr, platform::HostDirectoryToSystem(program_dir_ + "/jobctl").c_str(),
             "\\\\FARSRV\\SHARE\\inst");
  started_ = true;
  context_.reporter->display_flag = 0;
  ASSERT_TRUE(AP_OpenDatabases(&context_).ok());
  // The 7 is an arbitrary value that must come back unchanged in the name table.
  ASSERT_TRUE(AP_OpenNameSpace(&context_, 0, 7).ok());
  ASSERT_NE(AP_NameTable(), nullptr);
  EXPECT_EQ(AP_NameTable()->value, 7u);
  EXPECT_STREQ(AP_NameTable()->user_name, "backup");
  EXPECT_STREQ(AP_NameTable()->password, "secret");
  // One login entry for the server; the probe left no file behind.
  EXPECT_EQ(context_.server_logins->count, 1u);
  EXPECT_TRUE(TmpFiles(shared).empty());
  AP_CloseNameSpace(&context_);
  EXPECT_EQ(AP_NameTable(), nullptr);
  unsetenv("ORV_NETROOT");
}

TEST_F(AppContextTest, TheMonitorServerTakesItsSettingsHooksAndTheDisplay) {
  setenv("ORV_PROTOCOLS", "TCP/IP", 1);
  setenv(kApFrameTimeoutSetting, "1234", 1);
  Start(nullptr);
  // The display has to exist before the monitor server starts, because that call also fills in the
  // display's start time, stop signal and job-log hook, although the display is not passed to it.
  JobStatusDisplay* display = SPUI_NewDisplay();
  ASSERT_TRUE(AP_StartMonitorServer(&context_, nullptr, nullptr).ok());
  EXPECT_EQ(NETIPC_FrameTimeout(), 1234u);
  ASSERT_NE(context_.monitor_server, nullptr);
  EXPECT_EQ(MON_Current(), context_.monitor_server);
  EXPECT_EQ(context_.reporter->show_prompt_hook, MON_AskOverChannel);
  EXPECT_EQ(context_.reporter->poll_answer_hook, MON_PollAnswer);
  EXPECT_EQ(context_.reporter->end_prompt_hook, MON_EndPrompt);
  // The server and the display keep the start time in 32 bits, so the context's value is narrowed
  // in the same way before comparing.
  const uint32_t start = static_cast<uint32_t>(context_.start_time->time);
  EXPECT_EQ(context_.monitor_server->start_time, start);
  EXPECT_EQ(display->start_time, start);
  EXPECT_EQ(display->stop_signal, context_.stop_signal);
  // The display's job-log lines reach the context's job log.
  ASSERT_NE(display->job_log, nullptr);
  AP_OpenJobLog(&context_);
  display->job_log("\\\\SRV1\\DATA");
  AP_CloseJobLog(&context_);
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(g_reported.empty());
  EXPECT_NE(g_reported.back().attachment.find(" -- \\\\SRV1\\DATA\n"), std::string::npos);
  // The exit handler stops the server and deletes the listener.
  EXIT_RunHandlers();
  EXPECT_EQ(MON_Current(), nullptr);
  EXPECT_EQ(context_.monitor_server, nullptr);
  EXPECT_EQ(context_.monitor_listener, nullptr);
  SPUI_DeleteDisplay(display);
  // The frame timeout belongs to the process, not to the context, so the default is put back for
  // the tests that follow.
  NETIPC_SetFrameTimeout(kDefaultFrameTimeoutMs);
  unsetenv(kApFrameTimeoutSetting);
  unsetenv("ORV_PROTOCOLS");
}

// Run by an unprivileged user: a network installation it may not write
// fails the network names with AP-1; a local one is not probed.
TEST_F(AppContextTest, WriteProbeOnlyOnANetworkInstallation) {
  const std::string net_root = scratch_.File("net");
  const std::string shared = net_root + "/FARSRV/SHARE/inst";
  ASSERT_TRUE(test::MakeInstallation(shared));
  ASSERT_TRUE(test::MakeInstallation(installation_));
  // An unprivileged user needs search permission on every directory along the path; without it the
  // child would fail before reaching the installation.
  for (const std::string& d : {scratch_.path(), net_root, net_root + "/FARSRV",
                               net_root + "/FARSRV/SHARE"}) {
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  }
  // The files stay open to the user; the directories take no new file.
  for (const std::string& d : {shared, installation_}) {
    // The log file must exist before the directories are closed, because no file can be created in
    // them afterwards. The loop below then makes each existing entry writable for other users.
    std::ofstream(d + "/ORV_LOG").flush();
    for (const auto& e : std::filesystem::directory_iterator(d)) {
      ASSERT_EQ(::chmod(e.path().c_str(), 0666), 0);
    }
  }
  // 0555 allows listing and searching but no new entries, which is what a write probe runs into.
  ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(installation_.c_str(), 0555), 0);
  setenv("ORV_NETROOT", net_root.c_str(), 1);
  struct Case {
    std::string directory;
    std::string names;
  };
  // Both directories are equally read-only, so the difference in results comes from the probe
  // alone. The code is printed in hexadecimal: 170001 is number 1 of group 0x17, that is AP-1.
  const std::vector<Case> cases = {
      {"\\\\FARSRV\\SHARE\\inst", "names 170001"},
      {platform::HostDirectoryToSystem(installation_), "names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string result = scratch_.File("result");
    test::ChildProcess child({test::TestProgram("app_probe_child"), c.directory, result});
    ASSERT_EQ(child.Wait(20000), 0);
    // The child writes one line for opening the databases and one for the name space. A bare word
    // means success; a code after it is the failure.
    std::ifstream in(result);
    std::string open, names;
    std::getline(in, open);
    std::getline(in, names);
    EXPECT_EQ(open, "open");
    EXPECT_EQ(names, c.names);
  }
  // The permissions are restored below as well, since an ordinary user cannot remove entries from
  // a 0555 directory and the scratch directory could not be cleared.
  unsetenv("ORV_NETROOT");
  ::chmod(shared.c_str(), 0755);
  ::chmod(installation_.c_str(), 0755);
}

}  // namespace
}  // namespace orv
