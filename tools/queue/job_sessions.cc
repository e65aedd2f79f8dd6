#include "tools/queue/job_sessions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "database/control/volume_record.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "engine/ct_engine.h"
#include "mover/history_manager.h"
#include "platform/host_path.h"
#include "platform/vtl.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/amounts.h"
#include "tools/common/session_recording.h"

namespace orv::tools {
namespace {

// The recorded sessions: those of run `run` (all when null) not yet in
// `counted` are counted and added to it; `identifiers` gets every
// recorded session's identifier.
WrittenSessions NewSessions(const std::string& host_installation, const OperationId* run,
                            std::set<uint16_t>* counted, std::set<uint16_t>* identifiers) {
  WrittenSessions written;
  if (CT_NodeSize() == 0 && CT_Init(3, 132, 4) != 0) {
    written.readable = false;
    return written;
  }
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(host_installation, error).string();
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(absolute).c_str());
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0,
                                                          kScdExtension, &status);
  if (db != nullptr) status = DB_OpenDatabase(db);
  if (db == nullptr || status) {
    DB_DeleteDatabase(db);
    written.readable = false;
    return written;
  }
  // A session carries the operation id of the worker that wrote it: the
  // run's number and moment (its first 8 bytes), the worker's sequence.
  uint8_t own[kOperationIdSize] = {};
  if (run != nullptr) ORV_EncodeOperationId(run, std::span<uint8_t, kOperationIdSize>(own));
  DbTable* table = DB_NewSessionTable(db, kSessionIdKey);
  std::vector<DbSessionRecord> without_end;
  uint32_t stop = 0;
  status = DB_ForEachRecord(table, 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
    const DbSessionRecord session = DB_GetSession(t);
    identifiers->insert(session.identifier);
    if ((run != nullptr && std::memcmp(session.operation_id, own, 8) != 0) ||
        !counted->insert(session.identifier).second) {
      return Status();
    }
    ++written.sessions;
    written.files += session.files;
    written.bytes += session.size;
    // The end time comes once every data set of it is recorded.
    if (session.end_time == 0) without_end.push_back(session);
    return Status();
  });
  written.readable = !status;
  for (const DbSessionRecord& session : without_end) {
    if (RecordingCutShort(db, session)) ++written.cut_short;
  }
  DB_DeleteTable(table);
  (void)DB_CloseDatabase(db);
  DB_DeleteDatabase(db);
  return written;
}

// The session number a medium's session carries in its name ("CP12": 12),
// 0 when it carries none.
uint32_t NumberInName(const std::string& name) {
  size_t at = 0;
  while (at < name.size() && std::isalpha(static_cast<unsigned char>(name[at]))) ++at;
  if (at == 0 || at == name.size() || name.size() - at > 5) return 0;
  uint32_t number = 0;
  for (; at < name.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(name[at]))) return 0;
    number = number * 10 + static_cast<uint32_t>(name[at] - '0');
  }
  return number;
}

// The numbers of the media whose images the library holds, read from its
// media directory: its state file's lock is not waited for.
std::vector<uint32_t> MediaOfLibrary(const std::string& library) {
  std::vector<uint32_t> media;
  std::error_code error;
  for (std::filesystem::directory_iterator it(library + "/media", error), end;
       !error && it != end; it.increment(error)) {
    // "M000012.img": the medium's number; any other name is no image.
    const std::string name = it->path().filename().string();
    if (name.size() < 6 || name.size() > 14 || name[0] != 'M' ||
        name.compare(name.size() - 4, 4, ".img") != 0) {
      continue;
    }
    uint32_t medium = 0;
    bool digits = true;
    for (size_t at = 1; at + 4 < name.size(); ++at) {
      digits = digits && std::isdigit(static_cast<unsigned char>(name[at]));
      medium = medium * 10 + static_cast<uint32_t>(name[at] - '0');
    }
    if (digits && medium != 0 && platform::VtlImagePath(library, medium) == it->path().string()) {
      media.push_back(medium);
    }
  }
  std::sort(media.begin(), media.end());
  return media;
}

// The head of a medium's image, read without its lock: a job's mover may
// hold that lock for as long as it is stopped. A head being written may
// read half old, half new; the read is taken once two reads in a row agree.
bool ReadHeadUnlocked(const std::string& library, uint32_t medium, platform::VtlImage* image) {
  constexpr int kReads = 10;
  platform::VtlImageFile file;
  if (file.Open(library, medium, false, false) != 0) return false;
  std::vector<uint8_t> last;
  for (int read = 0; read < kReads; ++read) {
    platform::VtlImage now;
    if (file.ReadHead(&now) != 0) {
      last.clear();
      continue;
    }
    std::vector<uint8_t> bytes = platform::VtlEncodeImageHead(now);
    if (bytes == last) {
      *image = std::move(now);
      return true;
    }
    last = std::move(bytes);
  }
  return false;
}

// The sessions closed on the library's media that are not in `seen`, added
// to it; those without a record among `identifiers` are counted. A library
// or a medium that cannot be read counts none.
uint32_t NewSessionsWithoutRecord(const std::string& host_installation,
                                  const std::set<uint16_t>& identifiers,
                                  std::set<std::tuple<uint32_t, uint32_t, std::string, int32_t>>* seen) {
  platform::VtlSetInstallationDirectory(host_installation);
  const std::string library = platform::VtlDirectory();
  uint32_t without = 0;
  for (uint32_t medium : MediaOfLibrary(library)) {
    platform::VtlImage image;
    if (!ReadHeadUnlocked(library, medium, &image)) continue;
    for (const platform::VtlSession& s : image.sessions) {
      if (s.state != platform::kVtlSessionClosed ||
          !seen->insert({medium, s.number, s.name, s.created}).second) {
        continue;
      }
      const uint32_t number = NumberInName(s.name);
      if (number != 0 && number <= 0xFFFF && identifiers.count(static_cast<uint16_t>(number)) == 0) {
        ++without;
      }
    }
  }
  return without;
}

}  // namespace

void NoteSessionsBeforeRun(const std::string& host_installation, CountedSoFar* counted) {
  std::set<uint16_t> identifiers;
  (void)NewSessions(host_installation, nullptr, &counted->sessions, &identifiers);
  (void)NewSessionsWithoutRecord(host_installation, identifiers, &counted->medium_sessions);
}

WrittenSessions NewSessionsOfRun(const std::string& host_installation, const OperationId& run,
                                 CountedSoFar* counted, bool on_media) {
  std::set<uint16_t> identifiers;
  WrittenSessions written = NewSessions(host_installation, &run, &counted->sessions, &identifiers);
  if (written.readable) {
    const uint32_t without =
        NewSessionsWithoutRecord(host_installation, identifiers, &counted->medium_sessions);
    if (on_media) written.not_recorded = without;
  }
  return written;
}

std::string WrittenLine(const std::string& command_file, const WrittenSessions& written,
                        const MigrationCounts& migrations) {
  if (!written.readable) {
    return "Job " + command_file +
           ": what it wrote cannot be told (the System Control Database cannot be read).";
  }
  std::string line = "Job " + command_file + " wrote " +
                     Counted(static_cast<uint64_t>(written.files), "file", "files") + ", " +
                     BytesText(static_cast<uint64_t>(written.bytes)) + " in " +
                     Counted(written.sessions, "session", "sessions");
  if (written.cut_short > 0) {
    line += "; the recording of " + Counted(written.cut_short, "session", "sessions") +
            " was cut short, so the history names fewer of " +
            (written.cut_short == 1 ? "its" : "their") + " files";
  }
  if (written.not_recorded > 0) {
    line += "; " + Counted(written.not_recorded, "more session", "more sessions") +
            " it wrote on a medium " + (written.not_recorded == 1 ? "was" : "were") +
            " not recorded, so the history names none of " +
            (written.not_recorded == 1 ? "its" : "their") + " files";
  }
  if (migrations.passes != 0) {
    line += "; its migration deleted " + Counted(migrations.deleted, "data set", "data sets") +
            " and replaced " + GroupedDigits(migrations.stubbed) + " with stubs";
  }
  return line + ".";
}

}  // namespace orv::tools
