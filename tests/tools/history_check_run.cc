#include "tests/tools/history_check_run.h"

#include <cstdio>

#include "database/check/db_check.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/history_db_check.h"
#include "engine/ct_engine.h"
#include "jobctl/default_rules.h"
#include "maint/maintenance_worker.h"
#include "mover/history_manager.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/tool_messages.h"

namespace orv::test {
namespace {

constexpr uint16_t kOpMaintain = 0x110D;

// Whether the outcome is a check that ended clean or repaired; any other
// is told on the standard error.
bool Sound(const Status& outcome) {
  if (outcome && (STATUS_HasCode(outcome.get(), kDbCheckClean) ||
                  STATUS_HasCode(outcome.get(), kDbCheckRepaired))) {
    return true;
  }
  for (StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    std::fprintf(stderr, "history check: status 0x%lx\n", static_cast<unsigned long>(s->code));
  }
  return false;
}

// The history check as orvcheck runs it on the volume `volumes` stands on.
int CheckHistory(SystemControlDatabase* scd, DbTable* volumes) {
  Status made;
  FileHistoryDatabase* history = HM_NewVolumeHistory(volumes, kScdExtension, &made);
  if (history == nullptr) return 5;
  HM_SetNameSpace(history, DB_GetVolume(volumes).tracking_name_space);
  (void)DB_CloseDatabaseFiles(scd);
  DbCheck* check = DB_NewHistoryDatabaseCheck(scd, history, &SYSRULE_DefaultRules());
  Status outcome = DB_OpenCheckReport(check);
  if (!outcome) outcome = DB_RunCheck(check);
  DB_DeleteCheck(check);
  DB_DeleteDatabase(history);
  return Sound(outcome) ? 0 : 1;
}

int Maintain(SystemControlDatabase* scd, DbTable* volumes) {
  NetLocation location{};
  DB_GetVolumePath(volumes, &location);
  Status status = MAINT_RunOperation(scd, kOpMaintain, &location, nullptr);
  return status.ok() || Sound(status) ? 0 : 1;
}

int RunOnVolume(SystemControlDatabase* scd, const std::string& mode) {
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
  Status found;
  for (found = DB_FindRecord(volumes, DB_FirstKey, DB_NextKey);
       !found && DB_GetVolume(volumes).hdb_location[0] == '\0';
       found = DB_FindRecord(volumes, DB_NextKey, DB_NextKey)) {
  }
  const int code = found ? 5 : mode == "maint" ? Maintain(scd, volumes) : CheckHistory(scd, volumes);
  DB_DeleteTable(volumes);
  return code;
}

}  // namespace

int RunHistoryCheck(const std::string& installation, const std::string& mode) {
  if (CT_Init(3, 132, 4) != 0) return 3;
  int code = 4;
  {
    // The installation's message table, as orvcheck and maint have theirs:
    // the default rules and the report take their texts from it.
    tools::ToolMessages messages(installation);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(installation).c_str());
    Status made;
    SystemControlDatabase* scd =
        DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &made);
    if (scd != nullptr && DB_OpenDatabase(scd).ok()) {
      // The volume's full name (its history's owner) and the default rules'
      // classification look the volume up in the process's control database.
      SystemControlDatabase* was = DB_SetProcessControlDatabase(scd);
      code = RunOnVolume(scd, mode);
      DB_SetProcessControlDatabase(was);
    }
    if (scd != nullptr) DB_DeleteDatabase(scd);
  }
  CT_CloseAll();
  CT_ReleaseTables();
  return code;
}

}  // namespace orv::test
