// End to end: a console program on the application context, started by a
// job-queue stand-in and watched by a monitor stand-in (both in
// app_console_standin.py, written from the message layouts only). The
// stand-in checks the exchanges; this test then reads what the program left
// in the installation: ORV_LOG, the Status Database and the job logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "database/status/status_db.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The codes stored in the Status Database of the host directory.
std::multiset<uint32_t> StoredCodes(const std::string& host_directory) {
  std::multiset<uint32_t> codes;
  EXPECT_TRUE(test::ForEachStoredStatus(host_directory, [&](const uint8_t* record) {
    codes.insert(LoadLe32(record + kDbStatusCodeAt));
  }));
  return codes;
}

TEST(ConsoleProgram, RunsJobsForTheQueueAndItsMonitors) {
  test::ScratchDir scratch;
  const std::string installation = scratch.File("inst");
  ASSERT_TRUE(test::MakeInstallation(installation));
  auto write = [&](const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(scratch.File(name));
    for (const std::string& line : lines) out << line << "\n";
    return platform::FromHostPath(scratch.File(name));
  };
  const std::string attended =
      write("job1.cmd", {"/OP=BF", "/SNdos", "/F+\\DATA\\A.DOC", "/F+\\DATA\\B.DOC"});
  std::vector<std::string> many = {"/OP=BF", "/SNdos"};
  for (int i = 0; i < 80; ++i) many.push_back("/F+\\LOTS\\F" + std::to_string(i) + ".DAT");
  const std::string aborted = write("job2.cmd", many);

  const std::string command =
      "ORV_PROTOCOLS=TCP/IP ORV_COMPUTERNAME=E2EHOST ORV_TMPDIR=" + scratch.path() +
      " timeout 120 python3 " + ORV_TEST_SOURCE_DIR + "/service/app_console_standin.py " +
      test::TestProgram("app_console_child") + " " + installation + " '" + attended + "' '" +
      aborted + "' trace";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(installation + "/program.out");

  // ORV_LOG: the question's status, the cancelled job and the job logs
  // attached to their closing statuses.
  const std::string log = ReadAll(installation + "/ORV_LOG");
  EXPECT_NE(log.find("The target <\\\\SRV9\\DATA> is not a known volume"), std::string::npos) << log;
  EXPECT_NE(log.find("The job has been cancelled."), std::string::npos);
  EXPECT_NE(log.find("The job log has been closed."), std::string::npos);
  EXPECT_NE(log.find("ATTACHMENT"), std::string::npos);
  EXPECT_NE(log.find("-- \\DATA\\B.DOC"), std::string::npos);

  const std::multiset<uint32_t> codes = StoredCodes(installation);
  EXPECT_EQ(codes.count(0x210012), 1u);
  EXPECT_EQ(codes.count(0x17000F), 1u);
  EXPECT_EQ(codes.count(0x17002F), 2u);

  // Each job log reached ORV_LOG attached to its closing status: the first
  // line names the program and the job log, the lines after it what the
  // job did.
  size_t at = 0;
  int attachments = 0;
  while ((at = log.find("ATTACHMENT:\napp_console_child - Job Log * ", at)) != std::string::npos) {
    ++attachments;
    ++at;
  }
  EXPECT_EQ(attachments, 2) << log;
  EXPECT_NE(log.find("-- \\LOTS\\F0.DAT"), std::string::npos);
  EXPECT_EQ(log.find("-- \\LOTS\\F79.DAT"), std::string::npos);

  // The fourth argument switched the parent channel's trace on: a file of
  // the installation directory.
  bool traced = false;
  for (const auto& entry : std::filesystem::directory_iterator(installation)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadAll(entry.path());
    if (text.find("T_CONNECT: FH: ") != std::string::npos) traced = true;
  }
  EXPECT_TRUE(traced);
}

}  // namespace
}  // namespace orv
