// orvcheck: runs the check of an installation's System Control Database.
//
//   orvcheck INSTALLATION
//
// INSTALLATION is the installation's host directory. The check walks every
// file and table of the database, repairs what it can and writes a report;
// orvcheck prints the report, then the check's outcome with its statuses
// (DB-57: nothing found, DB-59: repairs made, anything else: the database
// could not be checked or holds what the check cannot correct). Exit code 0
// when the database is clean or was repaired, 1 otherwise, 2 for a wrong
// command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/check/db_check.h"
#include "database/control/control_db_check.h"
#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/command_line.h"
#include "tools/common/installation_lookup.h"
#include "tools/common/tool_messages.h"

namespace orv::tools {
namespace {

// The report travels attached to one status of the outcome.
const StatusObject* ReportCarrier(const Status& outcome) {
  for (StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    if (s->attached_file != nullptr) return s;
  }
  return nullptr;
}

int Check(const std::string& installation) {
  const std::vector<std::string> missing = MissingInstallation("orvcheck", installation);
  if (!missing.empty()) {
    for (const std::string& line : missing) std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  std::error_code error;
  ToolMessages messages(installation);
  if (!messages.problem().empty()) {
    std::printf("the message file cannot be read: %s (the report below lacks its lines)\n",
                messages.problem().c_str());
  }
  const std::string absolute = std::filesystem::absolute(installation, error).string();
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(absolute).c_str());
  Status outcome;
  SystemControlDatabase* db =
      DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &outcome);
  if (db != nullptr) {
    DbCheck* check = DB_NewControlDatabaseCheck(db);
    outcome = DB_OpenCheckReport(check);
    if (!outcome) outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
  }
  if (const StatusObject* carrier = ReportCarrier(outcome)) {
    // The report's path is in the system's notation.
    const std::string path = PATH_FullText(carrier->attached_file);
    std::string host;
    std::ifstream report(platform::ToHostPath(path.c_str(), &host) ? host : path);
    std::stringstream text;
    text << report.rdbuf();
    std::fputs(text.str().c_str(), stdout);
  }
  const bool sound = outcome && (STATUS_HasCode(outcome.get(), kDbCheckClean) ||
                                 STATUS_HasCode(outcome.get(), kDbCheckRepaired));
  std::printf("-- outcome\n");
  for (StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    std::printf("%s\n", StatusLine(s).c_str());
  }
  if (!sound) {
    std::printf("The check could not correct the System Control Database of %s: put the file it "
                "names back from a copy, or make the installation again with orvinst.\n",
                installation.c_str());
  }
  DB_DeleteDatabase(db);
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: orvcheck INSTALLATION\n"
      "Checks the installation's System Control Database, repairs what it can and prints\n"
      "the check's report and outcome.\n"
      "  INSTALLATION  the installation's directory\n"
      "  --help        this text\n"
      "Exit 0 when the database is clean or was repaired, 1 when it cannot be corrected.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    return orv::tools::RefuseCommandLine("orvcheck", orv::tools::UnknownOption(argv[1]), kUsage);
  }
  if (argc != 2) {
    return orv::tools::RefuseCommandLine(
        "orvcheck", argc < 2 ? "no installation given" : "one installation only", kUsage);
  }
  if (orv::CT_Init(3, 132, 4) != 0) return 1;
  const int code = orv::tools::Check(argv[1]);
  orv::CT_CloseAll();
  orv::CT_ReleaseTables();
  return code;
}
