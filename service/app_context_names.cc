// The application context's network names: the service account, the
// network name table, server logins, the write probe, target locations and
// the mail volume.
#include <cstring>

#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/volume_name_records.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "foundation/fs_helpers.h"
#include "foundation/password.h"
#include "foundation/status_routing.h"
#include "platform/files.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/text_compare.h"
#include "service/app_context.h"
#include "service/network_names.h"
#include "service/notification.h"

namespace orv {
namespace {

// Opens the System Control Database's files for a short read; the closer
// gives them back. Inside an update bracket they are open already.
class ControlFiles {
 public:
  // Inside an update bracket the status stays ok and opened_ stays false, so the destructor leaves
  // the bracket's files open. A null database becomes an error here, so callers need to check only
  // status().
  explicit ControlFiles(SystemControlDatabase* scd) : scd_(scd) {
    if (scd_ == nullptr) {
      status_ = STATUS_New(kApNoServiceAccount, nullptr, "");
      return;
    }
    if (scd_->update_count != 0) return;
    status_ = scd_->ops->open_files(scd_);
    opened_ = status_.ok();
  }
  ~ControlFiles() {
    // Only a successful open is paired with a close. A destructor cannot return the closing
    // status, so it is dropped.
    if (opened_) Status closed = scd_->ops->close_files(scd_);
  }
  Status& status() { return status_; }

 private:
  SystemControlDatabase* scd_;
  Status status_;
  bool opened_ = false;
};

bool ControlDatabaseValid(const AppContext* context) {
  return context->control_database != nullptr && context->control_database->valid != 0;
}

LoginEntry* FindLogin(AppContext* context, const char* server) {
  LoginEntry* entry = nullptr;
  for (uint32_t i = 0; i < context->server_logins->count; ++i) {
    if (CL_Get(context->server_logins, i, &entry).ok() &&
        MBS_CompareNames(entry->server, server, false) == 0) {
      return entry;
    }
  }
  return nullptr;
}

// The login of the first volume whose target service is the server.
void ReadServerLogin(AppContext* context, const char* server, LoginEntry* entry) {
  ControlFiles files(context->control_database);
  // A Status tests true when it holds an error, so this leaves when the files could not be opened.
  if (files.status()) return;
  // Declared after `files`, so the table is destroyed first, while the database files are still
  // open. The functions below that use ControlFiles keep the same order.
  DbTablePtr table(DB_NewVolumeTable(context->control_database, kVolumeIdKey));
  // A failing walk leaves the entry without login.
  Status ignored = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    NetLocation path{};
    DB_GetVolumePath(t, &path);
    char volume_server[kLocServerBufferSize] = {};
    LOC_Server(&path, volume_server, sizeof(volume_server));
    // Returning no error lets the walk go on. The same happens for a matching volume whose login
    // cannot be read, so a later volume on that server can still supply one.
    if (MBS_CompareNames(volume_server, server, false) != 0) return nullptr;
    if (DB_ReadVolumeLogin(t, &entry->user, &entry->password).ok()) {
      return STATUS_New(kClNotFound, nullptr, "");  // stops the walk
    }
    return nullptr;
  });
}

}  // namespace

// Both buffers are emptied first, so a caller finds empty strings after an error. `user` must have
// room for kApUserBufferSize bytes.
Status AP_ReadServiceAccount(AppContext* context, char* user, char* password) {
  user[0] = 0;
  password[0] = 0;
  if (!ControlDatabaseValid(context)) return STATUS_New(kApNoServiceAccount, nullptr, "");
  ControlFiles files(context->control_database);
  if (files.status()) return std::move(files.status());
  DbTablePtr table(OVCLIB_NewSystemTable(context->control_database, kScdSingletonKey));
  DB_ResetTableRecord(table.get());
  Status status = DB_FindRecord(table.get(), DB_FindKey, nullptr);
  if (status.ok()) {
    DbSystemRecord system = DB_GetSystem(table.get());
    // The stored name may fill its field without a zero byte, hence the bounded length. A name too
    // long for the caller is cut: with a 16-byte buffer, a 20-character name would keep 15
    // characters and the terminator.
    const size_t n = strnlen(system.user_name, sizeof(system.user_name));
    const size_t kept = n < kApUserBufferSize - 1 ? n : kApUserBufferSize - 1;
    std::memcpy(user, system.user_name, kept);
    user[kept] = 0;
    PWD_Unscramble(system.password, password);
    std::memset(&system, 0, sizeof(system));
  }
  return status;
}

Status AP_OpenNameSpace(AppContext* context, uint32_t value1, uint32_t value2) {
  context->name_table = NATV_NewTable(value2);
  char user[kApUserBufferSize];
  char password[kApPasswordBufferSize];
  Status status = AP_ReadServiceAccount(context, user, password);
  if (status.ok()) status = NATV_LogOn(context->name_table, user, password);
  std::memset(password, 0, sizeof(password));
  // A failed account read or log-on takes the new table away again. Errors from the later steps
  // are returned with the table left in place, so AP_CloseNameSpace still has work to do.
  if (status) {
    NATV_DeleteTable(context->name_table);
    context->name_table = nullptr;
    return status;
  }
  if (!ControlDatabaseValid(context)) return nullptr;
  PathPtr directory(PATH_Clone(context->control_database->directory));
  (void)PATH_MakeAbsolute(directory.get());
  NetLocation location{};
  LOC_FromPath(directory.get(), &location);
  // The login entry and the write probe are made only for a database directory that lies on a
  // server.
  if (!NATV_IsServerLocation(&location)) return nullptr;
  NameSpaceEntry* entry = nullptr;
  status = AP_RegisterServer(context, &location, &entry);
  if (status.ok()) status = AP_ProbeWriteAccess(context);
  return status;
}

// The entries are ended before their table is deleted. An error from ending them goes to the
// reporter and does not keep the table alive.
void AP_CloseNameSpace(AppContext* context) {
  if (context->name_table == nullptr) return;
  (void)EH_ReportStatus(context->reporter, NATV_EndEntries(context->name_table));
  NATV_DeleteTable(context->name_table);
  context->name_table = nullptr;
}

// The control database must not be null here; AP_OpenNameSpace checks it before calling.
Status AP_ProbeWriteAccess(AppContext* context) {
  // A new unique name, made exclusively: a file left behind by an earlier
  // run, or another program probing at the same moment, cannot fail it.
  PathPtr probe(PATH_Clone(context->control_database->directory));
  // Both the making and the removing must work; when no file could be made, the removal is not
  // tried.
  if (PATH_MakeTempFile(probe.get()) != 0 || !platform::RemoveFile(PATH_FullText(probe.get()))) {
    return STATUS_New(kApNoWriteAccess, nullptr, "");
  }
  return nullptr;
}

Status AP_RegisterServer(AppContext* context, const NetLocation* location,
                         NameSpaceEntry** entry) {
  *entry = nullptr;
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof(server));
  // A server is looked up in the database once. Later calls find its entry and skip the read, even
  // when the first read found no login.
  if (FindLogin(context, server) == nullptr) {
    auto* login = static_cast<LoginEntry*>(MEM_Alloc(sizeof(LoginEntry)));
    std::memset(login, 0, sizeof(*login));
    OVCLIB_MbsNbCpy(login->server, server, sizeof(login->server) - 1);
    if (ControlDatabaseValid(context)) ReadServerLogin(context, server, login);
    // The list stores the pointer, so the entry belongs to it only once the append has succeeded;
    // until then it must be freed here together with its two texts.
    if (Status added = CL_Append(context->server_logins, &login)) {
      MEM_Free(login->user);
      MEM_Free(login->password);
      MEM_Free(login);
      return added;
    }
  }
  // Success does not promise an entry: without a name table the login is recorded and *entry stays
  // null.
  if (context->name_table == nullptr) return nullptr;
  return NATV_GetEntry(context->name_table, location, entry);
}

Status AP_ResolveTarget(AppContext* context, NetLocation* location) {
  OVCLIB_CompleteLocation(location);
  if (location->notation == kLocContext || context->control_database == nullptr) return nullptr;
  ControlFiles files(context->control_database);
  if (files.status()) return std::move(files.status());
  DbTablePtr table(DB_NewVolumeTable(context->control_database, kVolumeIdKey));
  DynArray* list = CL_NewOfRecords(16, 15, sizeof(NetLocation));
  Status status = DB_CollectVolumePaths(table.get(), location, list);
  // The first collected path replaces the caller's location. With no match the status is still ok
  // and the completed location from above stands.
  if (status.ok() && list->count > 0) status = CL_Get(list, 0, location);
  CL_Destroy(list);
  return status;
}

Status AP_LoadMailVolume(AppContext* context) {
  StatusReporter* reporter = context->reporter;
  Status status;
  if (reporter->notify_flag == 0 && context->control_database != nullptr) {
    ControlFiles files(context->control_database);
    status = std::move(files.status());
    if (status.ok()) {
      DbTablePtr table(DB_NewMailVolumeTable(context->control_database, kScdSingletonKey));
      DB_ResetTableRecord(table.get());
      status = DB_FindRecord(table.get(), DB_FindKey, nullptr);
      if (status.ok()) {
        char path[kMailVolumeRecordLength + 1] = {};
        // The record's text has a fixed length; the extra zeroed byte in `path` ends it when it
        // fills the whole record.
        std::memcpy(path, table->record->buffer, kMailVolumeRecordLength);
        if (reporter->mail_volume == nullptr) reporter->mail_volume = PATH_New(kPathDefaultCapacity);
        (void)PATH_Set(reporter->mail_volume, path);
      } else if (status.code() == kDbNotFound) {
        status.reset();  // no mail volume is no error
      }
    }
  }
  // Reached on success and on failure alike: a failed read of the mail volume does not keep
  // notification off, and its status is returned afterwards.
  EHMGR_EnableNotification(reporter);
  return status;
}

}  // namespace orv
