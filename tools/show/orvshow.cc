// orvshow: prints what a backup left in an installation.
//
//   orvshow INSTALLATION VOLUME HISTORY TREE
//
// INSTALLATION, HISTORY (the volume's history directory) and TREE (the
// volume's root) are host directories; VOLUME is the volume's full name
// ("[TSA]TS/DATA:"), the owner of its history database. Prints the System
// Control Database's session and media records, the data sessions of every
// medium of the virtual tape library, and the history's data-set count
// against the number of regular files in the tree (links are neither
// counted nor followed). Whatever cannot be read is named. Exit code 0, or
// 1 when something could not be read.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/data_set_record.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "platform/vtl.h"
#include "tools/common/tool_messages.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv::tools {
namespace {

// A host directory, relative ones taken from the working directory.
PathName* SystemPath(const std::string& host_directory) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(host_directory, error).string();
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(absolute).c_str());
  return path;
}

// Prints every record of the table with its print operation.
bool PrintAll(const char* title, DbTable* table, int (*print)(DbTable*, std::FILE*)) {
  std::printf("-- %s\n", title);
  uint32_t stop = 0;
  Status status = DB_ForEachRecord(table, 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
    print(t, stdout);
    std::printf("\n");
    return Status();
  });
  DB_DeleteTable(table);
  if (status) std::printf("(cannot be read: %s)\n", StatusLine(status.get()).c_str());
  return !status;
}

bool PrintControlDatabase(const std::string& installation) {
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(SystemPath(installation),
                                                          kScdCurrentVersion, 0, kScdExtension,
                                                          &status);
  if (db == nullptr || DB_OpenDatabase(db)) {
    std::printf("the System Control Database cannot be opened\n");
    DB_DeleteDatabase(db);
    return false;
  }
  bool ok = PrintAll("session records", DB_NewSessionTable(db, kSessionIdKey),
                     DB_PrintSessionRecord);
  ok = PrintAll("media records", DB_NewMediaTable(db, kMediaIdKey), DB_PrintMediaRecord) && ok;
  ok = PrintAll("volume records", DB_NewVolumeTable(db, kVolumeIdKey), DB_PrintVolumeRecord) &&
       ok;
  (void)DB_CloseDatabase(db);
  DB_DeleteDatabase(db);
  return ok;
}

void PrintMediaSessions(const std::string& library) {
  std::printf("-- data sessions on the media\n");
  platform::VtlState state;
  if (platform::VtlReadState(library, &state) != 0) {
    std::printf("(the virtual tape library cannot be read)\n");
    return;
  }
  for (uint32_t medium = 1; medium < state.next_medium; ++medium) {
    platform::VtlImageFile file;
    platform::VtlImage image;
    if (file.Open(library, medium, false) != 0 || file.ReadHead(&image) != 0) continue;
    std::printf("medium %u \"%s\": %zu data sessions\n", medium,
                image.header.header_text.c_str(), image.sessions.size());
    for (const platform::VtlSession& s : image.sessions) {
      std::printf("  %-6s number %u state %u: %u data sets, %llu data bytes, %llu index bytes"
                  " (%s %s)\n",
                  s.name.c_str(), s.number, s.state, s.data_sets,
                  static_cast<unsigned long long>(s.data_bytes),
                  static_cast<unsigned long long>(s.index_bytes), s.target.c_str(),
                  s.resource.c_str());
    }
  }
}

// The regular files of a tree: symbolic links are neither counted nor
// followed, so a link loop ends nothing; a place that cannot be read is
// named ("path: reason") and the walk goes on with the rest.
struct TreeCount {
  size_t files = 0;
  std::vector<std::string> unreadable;
};

TreeCount CountTree(const std::string& root) {
  namespace fs = std::filesystem;
  TreeCount count;
  std::vector<fs::path> directories = {root};
  while (!directories.empty()) {
    const fs::path directory = std::move(directories.back());
    directories.pop_back();
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code type_error;
      const fs::file_status status = it->symlink_status(type_error);
      if (type_error) {
        count.unreadable.push_back(it->path().string() + ": " + type_error.message());
      } else if (fs::is_regular_file(status)) {
        ++count.files;
      } else if (fs::is_directory(status)) {
        directories.push_back(it->path());
      }
    }
    if (error) count.unreadable.push_back(directory.string() + ": " + error.message());
  }
  return count;
}

bool PrintHistoryCount(const std::string& volume, const std::string& history,
                       const std::string& tree) {
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemPath(history), volume.c_str(),
                                                  kHistoryCurrentVersion, ".OVC", &status);
  uint32_t count = 0;
  bool ok = db != nullptr && !DB_OpenDatabase(db);
  if (ok) {
    DbTable* data_sets = DB_NewDataSetTable(db, kHistoryDataSetKey);
    ok = !DB_ForEachRecord(data_sets, 0, DB_CountRecordCallback, nullptr, &count);
    DB_DeleteTable(data_sets);
    (void)DB_CloseDatabase(db);
  }
  DB_DeleteDatabase(db);
  std::printf("-- history of %s\n", volume.c_str());
  if (!ok) std::printf("(the history database cannot be read)\n");
  const TreeCount tree_count = CountTree(tree);
  for (const std::string& failure : tree_count.unreadable) {
    std::printf("cannot read %s\n", failure.c_str());
  }
  std::string files = std::to_string(tree_count.files);
  if (!tree_count.unreadable.empty()) {
    const size_t n = tree_count.unreadable.size();
    files += " in what could be read (" + std::to_string(n) +
             (n == 1 ? " place could not be read)" : " places could not be read)");
  }
  if (ok) {
    std::printf("data sets in the history: %u; files in the tree: %s%s\n", count, files.c_str(),
                count == tree_count.files ? "" : " (they differ)");
  } else {
    std::printf("files in the tree: %s\n", files.c_str());
  }
  return ok && tree_count.unreadable.empty();
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: orvshow INSTALLATION VOLUME HISTORY TREE\n"
      "  INSTALLATION  the installation's directory\n"
      "  VOLUME        the volume's full name, \"[COMPUTER.TSA]COMPUTER/DATA:\"\n"
      "  HISTORY       the directory of the volume's history database\n"
      "  TREE          the directory the volume's resource names\n"
      "  --help        this text\n";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (orv::CT_Init(3, 132, 4) != 0) return 1;
  bool ok;
  {
    // The installation's message texts name the records' codes.
    orv::tools::ToolMessages messages(argv[1]);
    ok = orv::tools::PrintControlDatabase(argv[1]);
    orv::tools::PrintMediaSessions(std::string(argv[1]) + "/vtl");
    ok = orv::tools::PrintHistoryCount(argv[2], argv[3], argv[4]) && ok;
  }
  orv::CT_CloseAll();
  orv::CT_ReleaseTables();
  return ok ? 0 : 1;
}
