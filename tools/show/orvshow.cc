// orvshow: prints what a backup left in an installation.
//
//   orvshow [--session N] INSTALLATION VOLUME HISTORY TREE
//
// INSTALLATION, HISTORY (the volume's history directory) and TREE (the
// volume's root) are host directories; VOLUME is the volume's full name
// ("[TSA]TS/DATA:"), the owner of its history database. Prints the System
// Control Database's session and media records, the data sessions of every
// medium of the virtual tape library, and the history's data-set count
// against the number of regular files in the tree (links are neither
// counted nor followed) and the data sets a migration marked (migrated,
// stub), each with its marks; with --session N also the data sets that have a
// version in session N, each with its path and size. Whatever cannot be
// read is named on standard error, in its place among the report's lines:
// the message file, a database's file, a status reported while reading
// (gathered and told once at the end, not in the middle of the records),
// with what to do about a damaged database. An installation that is not there is said
// so as the other tools say it, and nothing else is shown. Exit code 0; 1
// when there is no installation, something could not be read or session N
// is not recorded; 2 for a refused command line.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/control/media_lib_record.h"
#include "database/control/media_record.h"
#include "database/control/rotation_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/engine_fatal.h"
#include "database/core/db_data_file.h"
#include "database/core/db_table.h"
#include "database/messages/message_table.h"
#include "database/core/file_history_db.h"
#include "database/core/record_catalogue.h"
#include "database/history/data_set_record.h"
#include "database/history/version_record.h"
#include "engine/ct_engine.h"
#include "foundation/message_text.h"
#include "foundation/status_routing.h"
#include "platform/host_path.h"
#include "platform/vtl.h"
#include "tools/common/amounts.h"
#include "tools/common/command_line.h"
#include "tools/common/installation_lookup.h"
#include "tools/common/session_recording.h"
#include "tools/common/tool_messages.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv::tools {
namespace {

// Tells what could not be read on standard error. Standard output is
// flushed first, so that where both go to one place the problem stands
// among the report's lines where it was met.
__attribute__((format(printf, 1, 2))) void Problem(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// A host directory, relative ones taken from the working directory.
PathName* SystemPath(const std::string& host_directory) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(host_directory, error).string();
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(absolute).c_str());
  return path;
}

// The statuses reported while the records are printed (a text missing from
// the message file, say): each line once, in the order met, printed at the
// end.
std::vector<std::string> g_reported;
bool g_message_file_unusable = false;
// A file of the System Control Database could not be read.
bool g_control_database_damaged = false;
// The identifiers of the recorded sessions; none when they could not be read.
std::optional<std::set<uint16_t>> g_session_identifiers;
// The sessions whose recording was cut short, as orvqueue tells them.
std::set<uint16_t> g_cut_short;

int PrintSession(DbTable* table, std::FILE* out) {
  return DB_PrintSessionRecordAs(table, out, g_cut_short.count(DB_GetSession(table).identifier) != 0);
}

// Notes the sessions whose recording was cut short. Their records are read
// first: telling it opens the volume's history, which the walk of the
// session table must not meet halfway.
void NoteSessionsCutShort(SystemControlDatabase* db) {
  std::vector<DbSessionRecord> without_end;
  DbTable* sessions = DB_NewSessionTable(db, kSessionIdKey);
  uint32_t stop = 0;
  (void)DB_ForEachRecord(sessions, 1, &stop, [&](DbTable* t, uint32_t*) {
    if (DB_GetSession(t).end_time == 0) without_end.push_back(DB_GetSession(t));
    return Status();
  });
  DB_DeleteTable(sessions);
  for (const DbSessionRecord& session : without_end) {
    if (RecordingCutShort(db, session)) g_cut_short.insert(session.identifier);
  }
}

uint32_t GatherReported(StatusReporter*, StatusObject* chain) {
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    // Without a message file every text is missing; that is said once.
    if (g_message_file_unusable && s->code == kRscNotFound) continue;
    const std::string line = StatusLine(s);
    if (std::find(g_reported.begin(), g_reported.end(), line) == g_reported.end()) {
      g_reported.push_back(line);
    }
  }
  return chain->code;
}

// Every status of a chain on one line.
std::string ChainLine(StatusObject* chain) {
  std::string line;
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    if (!line.empty()) line += ' ';
    line += StatusLine(s);
  }
  return line;
}

// The host path of the table's data file, "" when it is not known.
std::string DataFileOf(DbTable* table) {
  if (table == nullptr || table->record == nullptr || table->record->database == nullptr) {
    return "";
  }
  Database* db = table->record->database;
  for (DatabaseFile** file = db->files; file != nullptr && *file != nullptr; ++file) {
    if ((*file)->def == nullptr || (*file)->def->relative_number != table->record->file_number) {
      continue;
    }
    char text[kPathDefaultCapacity];
    DB_FilePathText(*file, text, sizeof text);
    std::string host;
    return platform::ToHostPath(text, &host) ? host : text;
  }
  return "";
}

// "the file F: statuses", or the statuses alone when the file is not known.
std::string Unreadable(const std::string& file, StatusObject* chain) {
  return (file.empty() ? "" : "the file " + file + ": ") + ChainLine(chain);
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
  if (status) {
    const std::string file = DataFileOf(table);
    Problem("(cannot be read: %s)\n", Unreadable(file, status.get()).c_str());
    g_control_database_damaged = true;
  }
  DB_DeleteTable(table);
  return !status;
}

bool PrintControlDatabase(const std::string& installation) {
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(SystemPath(installation),
                                                          kScdCurrentVersion, 0, kScdExtension,
                                                          &status);
  if (db != nullptr) status = DB_OpenDatabase(db);
  if (db == nullptr || status) {
    Problem("the System Control Database in %s cannot be opened: %s\n",
                installation.c_str(), ChainLine(status.get()).c_str());
    DB_DeleteDatabase(db);
    g_control_database_damaged = true;
    return false;
  }
  NoteSessionsCutShort(db);
  bool ok = PrintAll("session records", DB_NewSessionTable(db, kSessionIdKey), PrintSession);
  if (ok) {
    DbTable* sessions = DB_NewSessionTable(db, kSessionIdKey);
    uint32_t stop = 0;
    std::set<uint16_t> identifiers;
    const Status walk = DB_ForEachRecord(sessions, 1, &stop, [&](DbTable* t, uint32_t*) {
      identifiers.insert(DB_GetSession(t).identifier);
      return Status();
    });
    if (!walk) g_session_identifiers = std::move(identifiers);
    DB_DeleteTable(sessions);
  }
  ok = PrintAll("media records", DB_NewMediaTable(db, kMediaIdKey), DB_PrintMediaRecord) && ok;
  ok = PrintAll("volume records", DB_NewVolumeTable(db, kVolumeIdKey), DB_PrintVolumeRecord) &&
       ok;
  // The settings a job reads when it starts, as the administration program
  // last saved them.
  ok = PrintAll("media library records", DB_NewMediaLibTable(db, kScdTypeCodeKey),
                DB_PrintMediaLibRecord) && ok;
  ok = PrintAll("rotation records", DB_NewRotationTable(db, kScdTypeCodeKey),
                DB_PrintRotationRecord) && ok;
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
    std::printf("medium %u \"%s\": %s\n", medium, image.header.header_text.c_str(),
                Counted(image.sessions.size(), "data session", "data sessions").c_str());
    for (const platform::VtlSession& s : image.sessions) {
      std::printf("  %-6s number %u state %u: %s, data %s, index %s (%s %s)\n", s.name.c_str(),
                  s.number, s.state, Counted(s.data_sets, "data set", "data sets").c_str(),
                  BytesText(s.data_bytes).c_str(), BytesText(s.index_bytes).c_str(),
                  s.target.c_str(), s.resource.c_str());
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

// A data set's path in the history (its name space's root, then its
// components) as a path in the volume's tree: "docs/note.txt".
std::string TreePath(const std::string& history_path) {
  std::string path;
  for (char c : history_path) {
    if (c == '\\') c = '/';
    if (c == '/' && (path.empty() || path.back() == '/')) continue;
    path += c;
  }
  return path;
}

bool PrintHistoryCount(const std::string& volume, const std::string& history,
                       const std::string& tree) {
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemPath(history), volume.c_str(),
                                                  kHistoryCurrentVersion, ".OVC", &status);
  uint32_t count = 0;
  std::string file;
  // The data sets a migration removed: their migrated and stub marks.
  std::vector<std::string> marked;
  if (db != nullptr) status = DB_OpenDatabase(db);
  if (db != nullptr && !status) {
    DbTable* data_sets = DB_NewDataSetTable(db, kHistoryDataSetKey);
    uint32_t stop = 0;
    status = DB_ForEachRecord(data_sets, 0, &stop, [&](DbTable* t, uint32_t*) -> Status {
      ++count;
      const DbDataSetRecord record = DB_GetDataSet(t);
      if ((record.flags & (kDataSetMigrated | kDataSetPhantom)) == 0) return Status();
      char path[kPathDefaultCapacity];
      DB_CheckDataSetPathText(nullptr, t, path, sizeof path);
      std::string marks = (record.flags & kDataSetMigrated) != 0 ? "migrated" : "";
      if ((record.flags & kDataSetPhantom) != 0) marks += marks.empty() ? "stub" : ", stub";
      marked.push_back(TreePath(path[0] != '\0' ? path : record.name) + "  " + marks);
      return Status();
    });
    if (status) file = DataFileOf(data_sets);
    DB_DeleteTable(data_sets);
    (void)DB_CloseDatabase(db);
  }
  const bool ok = db != nullptr && !status;
  DB_DeleteDatabase(db);
  std::printf("-- history of %s\n", volume.c_str());
  if (!ok) {
    Problem("(the history database in %s cannot be read: %s)\n", history.c_str(),
                Unreadable(file, status.get()).c_str());
  }
  const TreeCount tree_count = CountTree(tree);
  for (const std::string& failure : tree_count.unreadable) {
    Problem("cannot read %s\n", failure.c_str());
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
    if (!marked.empty()) std::printf("data sets marked migrated or stub: %zu\n", marked.size());
    for (const std::string& line : marked) std::printf("  %s\n", line.c_str());
  } else {
    std::printf("files in the tree: %s\n", files.c_str());
  }
  return ok && tree_count.unreadable.empty();
}

// The versions of session `session` in a data set's chains: the size of
// the first found (a data set is saved once in a session).
struct SessionVersion {
  uint16_t session = 0;
  bool found = false;
  uint32_t size = 0;
};

Status FindSessionVersion(DbTable*, DbDataFile* version, uint32_t* stop, void* context) {
  auto* wanted = static_cast<SessionVersion*>(context);
  const DbVersionRecord record = DB_GetVersion(version);
  if (!DB_IsDeletionMarker(record) && record.session_id == wanted->session) {
    wanted->found = true;
    wanted->size = record.value;
    if (stop != nullptr) *stop = 1;
  }
  return Status();
}

// Lists the data sets that have a version in the session (its identifier in
// the session records), each with its full path and the size written.
bool PrintSessionDataSets(const std::string& volume, const std::string& history,
                          uint16_t session) {
  std::printf("-- data sets of session %u\n", session);
  // An identifier no session has: said so, not listed as a session without
  // data sets.
  if (g_session_identifiers && g_session_identifiers->count(session) == 0) {
    std::string known;
    for (uint16_t id : *g_session_identifiers) {
      known += (known.empty() ? "" : ", ") + std::to_string(id);
    }
    Problem("no session %u: the session records hold %s\n", session,
                known.empty() ? "none" : ("the identifiers " + known).c_str());
    return false;
  }
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemPath(history), volume.c_str(),
                                                  kHistoryCurrentVersion, ".OVC", &status);
  if (db != nullptr) status = DB_OpenDatabase(db);
  uint32_t listed = 0;
  std::string file;
  if (db != nullptr && !status) {
    DbTable* data_sets = DB_NewDataSetTable(db, kHistoryDataSetKey);
    uint32_t stop = 0;
    status = DB_ForEachRecord(data_sets, 0, &stop, [&](DbTable* t, uint32_t*) -> Status {
      const DbDataSetRecord record = DB_GetDataSet(t);
      SessionVersion wanted;
      wanted.session = session;
      uint32_t found = 0;
      Status walk = DB_WalkVersionChains(t, record.first_save, record.first_checkpoint,
                                         FindSessionVersion, &found, &wanted);
      if (walk) return walk;
      if (!wanted.found) return Status();
      char path[kPathDefaultCapacity];
      DB_CheckDataSetPathText(nullptr, t, path, sizeof path);
      std::printf("%s  %s\n", TreePath(path[0] != '\0' ? path : record.name).c_str(),
                  BytesText(wanted.size).c_str());
      ++listed;
      return Status();
    });
    if (status) file = DataFileOf(data_sets);
    DB_DeleteTable(data_sets);
    (void)DB_CloseDatabase(db);
  }
  const bool ok = db != nullptr && !status;
  DB_DeleteDatabase(db);
  if (!ok) {
    Problem("(the history database in %s cannot be read: %s)\n", history.c_str(),
                Unreadable(file, status.get()).c_str());
  } else {
    std::printf("%s in session %u\n", Counted(listed, "data set", "data sets").c_str(), session);
  }
  return ok;
}

}  // namespace

// The message file first: without it the records below show bare codes.
bool CheckMessageFile(const ToolMessages& messages) {
  if (messages.problem().empty()) return true;
  g_message_file_unusable = true;
  Problem("-- the message file cannot be read: %s\n"
              "(the codes below are shown without their texts)\n",
              messages.problem().c_str());
  return false;
}

bool PrintWhatWasReported() {
  if (g_reported.empty()) return true;
  Problem("-- reported while reading\n");
  for (const std::string& line : g_reported) Problem("%s\n", line.c_str());
  return false;
}

void PrintWhatToDo(const std::string& installation) {
  if (g_message_file_unusable) {
    Problem("-- what to do\n"
                "The message file (KSTRNDX.RSF, KSTRDAT.RSF) of %s is built with the system "
                "(build/resources/): copy both files back into the installation.\n",
                installation.c_str());
  }
  if (g_control_database_damaged) {
    if (!g_message_file_unusable) Problem("-- what to do\n");
    Problem(
        "The System Control Database of %s is damaged. Check it with orvcheck %s: it repairs "
        "what it can and prints its report and outcome (DB-57: nothing found, DB-59: repairs "
        "made, exit 0). A file the check cannot mend (one cut short, say) has to be put back "
        "from a copy, or the installation made again with orvinst.\n",
        installation.c_str(), installation.c_str());
  }
}

}  // namespace orv::tools

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: orvshow [--session N] INSTALLATION VOLUME HISTORY TREE\n"
      "  INSTALLATION  the installation's directory\n"
      "  VOLUME        the volume's full name, \"[COMPUTER.TSA]COMPUTER/DATA:\"\n"
      "  HISTORY       the directory of the volume's history database\n"
      "  TREE          the directory the volume's resource names\n"
      "  --session N   also lists the data sets of session N (its Identifier in the\n"
      "                session records), each with its path and the bytes written\n"
      "  --help        this text\n";
  std::vector<std::string> args;
  std::optional<uint16_t> session;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--session") {
      // A session identifier: 1 to 65535, digits only.
      const std::string number = i + 1 < argc ? argv[++i] : "";
      if (number.empty() || number.size() > 5 ||
          number.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(number) == 0 || std::stoul(number) > 65535) {
        return orv::tools::RefuseCommandLine(
            "orvshow",
            "--session takes a session identifier, 1 to 65535" +
                (number.empty() ? std::string() : ", not " + number),
            kUsage);
      }
      session = static_cast<uint16_t>(std::stoul(number));
    } else if (arg.rfind("--", 0) == 0) {
      return orv::tools::RefuseCommandLine("orvshow", orv::tools::UnknownOption(arg), kUsage);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 4) {
    return orv::tools::RefuseCommandLine(
        "orvshow",
        std::to_string(args.size()) + (args.size() == 1 ? " name" : " names") +
            " given, 4 needed: INSTALLATION VOLUME HISTORY TREE",
        kUsage);
  }
  // Nothing to show without an installation: said as the other tools say
  // it, not as a damaged one.
  if (const std::vector<std::string> missing = orv::tools::MissingInstallation("orvshow", args[0]);
      !missing.empty()) {
    for (const std::string& line : missing) std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  // A damaged file that stops the engine is named before the process ends.
  orv::CT_SetFatalHook(orv::DB_ReportEngineFatal);
  if (orv::CT_Init(3, 132, 4) != 0) return 1;
  bool ok;
  {
    // The installation's message texts name the records' codes.
    orv::tools::ToolMessages messages(args[0]);
    ok = orv::tools::CheckMessageFile(messages);
    const orv::StatusRouter before = orv::EH_SetStatusRouter(orv::tools::GatherReported);
    ok = orv::tools::PrintControlDatabase(args[0]) && ok;
    orv::tools::PrintMediaSessions(std::string(args[0]) + "/vtl");
    ok = orv::tools::PrintHistoryCount(args[1], args[2], args[3]) && ok;
    if (session) ok = orv::tools::PrintSessionDataSets(args[1], args[2], *session) && ok;
    orv::EH_SetStatusRouter(before);
    ok = orv::tools::PrintWhatWasReported() && ok;
    orv::tools::PrintWhatToDo(args[0]);
  }
  orv::CT_CloseAll();
  orv::CT_ReleaseTables();
  return ok ? 0 : 1;
}
