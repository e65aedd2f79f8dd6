#include "tools/queue/job_sessions.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "database/core/db_table.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/amounts.h"

namespace orv::tools {
namespace {

WrittenSessions NewSessions(const std::string& host_installation, const OperationId* run,
                            std::set<uint16_t>* counted) {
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
  uint32_t stop = 0;
  status = DB_ForEachRecord(table, 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
    const DbSessionRecord session = DB_GetSession(t);
    if ((run != nullptr && std::memcmp(session.operation_id, own, 8) != 0) ||
        !counted->insert(session.identifier).second) {
      return Status();
    }
    ++written.sessions;
    written.files += session.files;
    written.bytes += session.size;
    return Status();
  });
  written.readable = !status;
  DB_DeleteTable(table);
  (void)DB_CloseDatabase(db);
  DB_DeleteDatabase(db);
  return written;
}

}  // namespace

void NoteSessionsBeforeRun(const std::string& host_installation, std::set<uint16_t>* counted) {
  (void)NewSessions(host_installation, nullptr, counted);
}

WrittenSessions NewSessionsOfRun(const std::string& host_installation, const OperationId& run,
                                 std::set<uint16_t>* counted) {
  return NewSessions(host_installation, &run, counted);
}

std::string WrittenLine(const std::string& command_file, const WrittenSessions& written,
                        const MigrationCounts& migrations) {
  if (!written.readable) {
    return "Job " + command_file +
           ": what it wrote cannot be told (the System Control Database cannot be read).";
  }
  return "Job " + command_file + " wrote " +
         Counted(static_cast<uint64_t>(written.files), "file", "files") + ", " +
         BytesText(static_cast<uint64_t>(written.bytes)) + " in " +
         Counted(written.sessions, "session", "sessions") +
         (migrations.passes == 0
              ? std::string(".")
              : "; its migration deleted " +
                    Counted(migrations.deleted, "data set", "data sets") + " and replaced " +
                    GroupedDigits(migrations.stubbed) + " with stubs.");
}

}  // namespace orv::tools
