// The registered installations and the settings read from their servers.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "adminlib/account_role.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "adminlib/install_registry.h"
#include "adminlib/job_queue.h"
#include "database/control/notify_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_status.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_type.h"
#include "foundation/password.h"
#include "platform/msgbox/orvmsg.h"
#include "runtime/memory.h"
#include "runtime/net_location.h"
#include "runtime/location_ops.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/service_names.h"

namespace orv {
namespace {

// Null until ADMIN_SetInstallationChooser sets it. While it is null, ChooseInstallation decides by
// itself from the installations that are not hidden.
InstallationChooser g_chooser = nullptr;

// Caps the settings kept in loaded_. When it is reached, FindByPath and LoadInstallation still
// hand the settings they read to the caller but keep no copy, so the next request reads the server
// again.
constexpr size_t kMostLoaded = 1024;
// Caps volumes_, which holds the volumes of all installations together. When it is reached,
// LoadVolumes passes over further records without reporting a failure.
constexpr size_t kMostVolumes = 16384;

// The path is turned into a NetLocation first because LOC_Server works on locations. The buffer
// starts zeroed, so if LOC_Server writes nothing the result is an empty string.
std::string ServerOf(const CLocalPath& path) {
  NetLocation location;
  LOC_FromPath(path.GetPath(), &location);
  char server[kLocServerBufferSize] = {};
  LOC_Server(&location, server, sizeof(server));
  return server;
}

SystemControlDatabase* NewControlDatabase(const CLocalPath& path, Status* status) {
  // The database gets a clone, so the caller keeps its own path. Nothing here frees the clone once
  // it has been passed on.
  PathName* directory = PATH_Clone(path.GetPath());
  if (directory == nullptr) {
    *status = STATUS_New(MakeStatusCode(kModuleNt, 12), nullptr, "");
    return nullptr;
  }
  return DB_NewSystemControlDatabase(directory, kScdCurrentVersion, kDbAllocateBase,
                                     kScdExtension, status);
}

// Makes a System Control Database current for the life of the object and
// closes and deletes it at the end.
class TemporaryControlDatabase {
 public:
  // previous_ is read before the new database is made current, so the destructor can put it back.
  // When no database could be made, the current one stays untouched and status_ holds the reason.
  // A failed open also ends up in status_, so callers test TakeStatus before they use db().
  explicit TemporaryControlDatabase(const CLocalPath& path)
      : db_(NewControlDatabase(path, &status_)), previous_(DB_GetProcessControlDatabase()) {
    if (db_ == nullptr) return;
    DB_SetProcessControlDatabase(db_);
    status_ = DB_OpenDatabase(db_);
  }
  ~TemporaryControlDatabase() {
    if (db_ == nullptr) return;
    (void)DB_CloseDatabaseFiles(db_);
    // The previous database becomes current again before this one is deleted, so the process-wide
    // pointer does not refer to a deleted object in between.
    DB_SetProcessControlDatabase(previous_);
    DB_DeleteDatabase(db_);
  }
  SystemControlDatabase* db() const { return db_; }
  // Moves the status out, so it is to be asked for once, right after construction.
  Status TakeStatus() { return std::move(status_); }

 private:
  // Must stay declared before db_. Members are initialised in declaration order, and the
  // initialiser of db_ writes into status_ through its address; the other way round, constructing
  // status_ afterwards would lose what was written.
  Status status_;
  SystemControlDatabase* db_;
  SystemControlDatabase* previous_;
};

// Attaches a machine, with one login prompt when allowed.
Status AttachWithLogin(CServerMachine* machine, bool login) {
  Status status = machine->Attach();
  // A second attempt is made when the first one failed, a prompt is allowed and AskLogin returned
  // 1. Its result then replaces the first failure; with any other answer the first failure is what
  // the caller gets.
  if (status && login && machine->AskLogin(1) == 1) status = machine->Attach();
  return status;
}

// Callers use this to treat a walk that stopped with kDbNotFound as a normal end rather than as a
// failure.
bool IsEndOfTable(const Status& status) { return STATUS_HasCode(status.get(), kDbNotFound); }

}  // namespace

void ADMIN_SetInstallationChooser(InstallationChooser chooser) { g_chooser = chooser; }

// A null path leaves the path member as constructed and sets just the number, as for the empty
// settings that a caller fills later.
CInstallationSettings::CInstallationSettings(uint32_t n, const char* full_path) : number(n) {
  if (full_path != nullptr) path.ParseFullName(full_path);
}

std::string CInstallationSettings::Server() const { return ServerOf(path); }

// ReadServerSettings stores both passwords unscrambled. Settings are copied between loaded_, local
// variables and the callers' objects, and each copy wipes its own passwords when it dies.
CInstallationSettings::~CInstallationSettings() {
  ADMIN_Wipe(service_password, sizeof(service_password));
  ADMIN_Wipe(ds_password, sizeof(ds_password));
}

CInstallationVolume::~CInstallationVolume() { ADMIN_Wipe(login_password, sizeof(login_password)); }

CInstallationList::CInstallationList(CNetworkLister* lister) : lister_(lister) {}

CInstallationList::~CInstallationList() { DB_DeleteDatabase(registry_); }

Status CInstallationList::OpenRegistry(const char* directory) {
  // Once registry_ is set, further calls return without a status and without looking at the
  // directory they name.
  if (registry_ != nullptr) return nullptr;
  PathName* path = PATH_New(kPathDefaultCapacity);
  if (path == nullptr || PATH_ParseFullName(path, directory) != 0) {
    // The path is still ours here and must be deleted. After the call to DB_NewRegistryDatabase it
    // belongs to that function, so the later exits leave it alone.
    PATH_Delete(path);
    return STATUS_New(kDbOpenFailed, nullptr, "%s%s", kRegistryName, directory);
  }
  Status status;
  registry_ = DB_NewRegistryDatabase(path, &status);
  if (registry_ == nullptr) return status;
  return INSTREG_OpenOrCreate(registry_);
}

// The family's current installation is the messaging library's, so that
// every program of the family (each a process of its own) works on the same.
uint32_t CInstallationList::GetCurrentInstallation() const { return MSG_GetCurrentInstallation(); }
bool CInstallationList::HasCurrentInstallation() const { return MSG_HasCurrentInstallation() != 0; }

void CInstallationList::SelectInstallation(uint32_t number) {
  // A failure leaves the family's choice as it was; the program goes on with
  // the installation it was given.
  (void)MSG_SetCurrentInstallation(number);
  // The server of the installation's path names the registry the transport
  // registers its services with.
  CInstallationSettings settings;
  // Asking for the registry part alone gives the path without attaching to the server or prompting
  // for a login. When the number cannot be found, the transport keeps the target name it had.
  if (LoadInstallation(number, &settings, true).ok()) {
    NETIPC_LocalTargetName(settings.Server().c_str());
  }
}

Status CInstallationList::ListInstallations(std::vector<ListedInstallation>* list,
                                            bool skip_hidden) {
  list->clear();
  // Without a registry the list is empty and there is no failure, in contrast to the lookups
  // below, which answer kVolumeNoList.
  if (registry_ == nullptr) return nullptr;
  Status status = DB_OpenDatabaseFiles(registry_);
  if (status) return status;
  DbTablePtr table(DB_AllocTable());
  INSTREG_InitInstallationTable(table.get(), registry_, kRegistryNumberKey);
  status = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    // Hidden installations are dropped here only at the caller's request, whereas INSTREG_List
    // leaves them out in any case. Returning no status lets the walk go on with the next record.
    if (skip_hidden && INSTREG_GetState(t) == kInstallHidden) return nullptr;
    char name[kInstallNameSize + 1];
    INSTREG_GetName(t, name, sizeof(name));
    list->push_back({INSTREG_GetNumber(t), name});
    return nullptr;
  });
  // The table was set up over registry_, so it is released while the registry's files are still
  // open.
  table.reset();
  // The files are closed even after a failed walk, and a failure of either step reaches the
  // caller. After a failure the list may hold the installations read up to that point.
  STATUS_Chain(&status, DB_CloseDatabaseFiles(registry_));
  return status;
}

// The returned object stays owned by loaded_. Because loaded_ holds pointers to the settings, the
// address remains valid when more settings are added.
CInstallationSettings* CInstallationList::FindLoaded(uint32_t number) {
  for (auto& settings : loaded_) {
    if (settings->number == number) return settings.get();
  }
  return nullptr;
}

// Searches the loaded settings first, then the registry, and reads the server of the one entry
// whose path matches. The result 0 covers an unparsable path, an unknown path and a server that
// could not be read, so callers cannot tell these apart. A hidden installation is found only if it
// is already loaded, since INSTREG_List omits it.
int CInstallationList::FindByPath(const char* path, CInstallationSettings* out) {
  CLocalPath wanted;
  if (wanted.ParseFullName(path) != 0) return 0;
  for (auto& settings : loaded_) {
    if (settings->path == wanted) {
      *out = *settings;
      return 1;
    }
  }
  if (registry_ == nullptr) return 0;
  std::vector<InstallationEntry> entries;
  if (INSTREG_List(registry_, &entries)) return 0;
  for (const InstallationEntry& entry : entries) {
    CInstallationSettings settings(entry.number, entry.path.c_str());
    if (settings.path != wanted) continue;
    settings.state = entry.state;
    ADMIN_PutText(settings.name, sizeof(settings.name), entry.name.c_str());
    // No login prompt is allowed here: a server that refuses the attachment ends the search with
    // 0.
    if (ReadServerSettings(&settings, false)) return 0;
    if (loaded_.size() < kMostLoaded) {
      loaded_.push_back(std::make_unique<CInstallationSettings>(settings));
    }
    *out = settings;
    return 1;
  }
  return 0;
}

Status CInstallationList::LoadInstallation(uint32_t number, CInstallationSettings* out,
                                           bool registry_only) {
  // A loaded copy is returned as it stands, without asking the registry or the server again,
  // whatever registry_only says.
  if (CInstallationSettings* loaded = FindLoaded(number)) {
    *out = *loaded;
    return nullptr;
  }
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  InstallationEntry entry;
  if (Status status = INSTREG_Find(registry_, number, &entry)) return status;
  CInstallationSettings settings(entry.number, entry.path.c_str());
  settings.state = entry.state;
  ADMIN_PutText(settings.name, sizeof(settings.name), entry.name.c_str());
  // Settings read from the registry alone are not put in loaded_. They lack the accounts,
  // passwords and role that ReadServerSettings fills in, and a later full request would be
  // answered with that incomplete copy.
  if (!registry_only) {
    if (Status status = ReadServerSettings(&settings, true)) return status;
    if (loaded_.size() < kMostLoaded) {
      loaded_.push_back(std::make_unique<CInstallationSettings>(settings));
    }
  }
  *out = settings;
  return nullptr;
}

Status CInstallationList::GetInstallationName(uint32_t number, char* name, size_t size) {
  // The loaded name comes first because ReadServerSettings may have replaced the registry's name
  // with the one kept in the installation's job queue.
  if (CInstallationSettings* loaded = FindLoaded(number)) {
    ADMIN_PutText(name, size, loaded->name);
    return nullptr;
  }
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  InstallationEntry entry;
  if (Status status = INSTREG_Find(registry_, number, &entry)) return status;
  ADMIN_PutText(name, size, entry.name.c_str());
  return nullptr;
}

// Registers a path once: a record with the same path is reused, hidden or not, and keeps its
// number. Otherwise a new record gets the next number. With 7 as the last number a new path
// becomes 8, and in an empty registry it becomes 1.
Status CInstallationList::RegisterInstallation(const char* path, const char* name,
                                               uint32_t* number) {
  *number = 1;
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  CLocalPath wanted;
  wanted.ParseFullName(path);
  return ADMIN_InUpdate(registry_, [&]() -> Status {
    DbTablePtr table(DB_AllocTable());
    INSTREG_InitInstallationTable(table.get(), registry_, kRegistryNumberKey);
    Status status = INSTREG_NextNumber(registry_, number);
    if (status) return status;
    bool matched = false;
    uint32_t stop_flag = 0;
    status = DB_ForEachRecord(table.get(), 1, &stop_flag, [&](DbTable* t, uint32_t* stop) -> Status {
      char text[kInstallMaxPath + 1];
      INSTREG_GetPath(t, text, sizeof(text));
      CLocalPath stored;
      stored.ParseFullName(text);
      // Both sides are compared as parsed paths and not as text, so the stored text goes through
      // ParseFullName first.
      if (stored != wanted) return nullptr;
      // Setting the state brings a hidden installation back into the listings. An empty or null
      // name keeps the name already stored.
      INSTREG_SetState(t, kInstallRegistered);
      if (name != nullptr && name[0] != '\0') INSTREG_SetName(t, name);
      *number = INSTREG_GetNumber(t);
      matched = true;
      *stop = 1;
      // Writes the record the walk stands on, with its number and path unchanged; the stop flag
      // set above then ends the walk.
      return DB_WriteTableRecord(t);
    });
    // A match has already been written. Going on would add a second record for the same path under
    // the new number.
    if (status || matched) return status;
    InstallationEntry entry{*number, kInstallRegistered, name != nullptr ? name : "", path};
    return INSTREG_Write(registry_, entry);
  });
}

// Changes the name in three places in a fixed order: the installation's job queue, the registry,
// then the loaded copy. If the queue cannot be opened or written, the registry keeps the old name,
// so the two do not drift apart.
Status CInstallationList::RenameInstallation(uint32_t number, const char* name) {
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  Status status = ADMIN_InUpdate(registry_, [&]() -> Status {
    InstallationEntry entry;
    if (Status found = INSTREG_Find(registry_, number, &entry)) return found;
    CInstallationSettings settings(number, entry.path.c_str());
    CServerMachine machine(lister_);
    machine.SetName(settings.Server().c_str());
    (void)machine.Connect();
    JobQueueApi api;
    JOBQ_Init(&api);
    Status renamed = JOBQ_Open(&api, entry.path.c_str());
    if (renamed.ok()) renamed = JOBQ_SetName(&api, name);
    // Also runs after a failed open, where JOBQ_Close finds no database and merely resets the
    // structure.
    JOBQ_Close(&api);
    if (renamed.ok()) {
      entry.name = name;
      renamed = INSTREG_Write(registry_, entry);
    }
    (void)machine.Disconnect();
    return renamed;
  });
  // The loaded copy follows when the whole update has succeeded, so it does not show a name that
  // was not stored.
  if (status.ok()) {
    if (CInstallationSettings* loaded = FindLoaded(number)) {
      ADMIN_PutText(loaded->name, sizeof(loaded->name), name);
    }
  }
  return status;
}

Status CInstallationList::DeleteInstallation(uint32_t number) {
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  // INSTREG_Delete changes the registry and therefore needs the update bracket; the installation's
  // own files are not touched from here.
  return ADMIN_InUpdate(registry_, [&] { return INSTREG_Delete(registry_, number); });
}

Status CInstallationList::ReadRememberedLogin(char* user, size_t user_size, char* password) {
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  return INSTREG_ReadLogin(registry_, user, user_size, password);
}

Status CInstallationList::WriteRememberedLogin(const char* user, const char* password) {
  if (registry_ == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  return ADMIN_InUpdate(registry_, [&] { return INSTREG_WriteLogin(registry_, user, password); });
}

Status CInstallationList::QueryServerInstallations(const char* server,
                                                   std::vector<std::string>* paths) {
  paths->clear();
  CServerMachine machine(lister_);
  machine.SetName(server);
  (void)machine.Connect();
  PathQuery query;
  JOBQ_InitPathQuery(&query);
  // The server name is cut to kServerNameSize - 1 characters, and strnlen keeps the read within
  // that bound.
  query.servers.emplace_back(server, strnlen(server, kServerNameSize - 1));
  Status status = JOBQ_QueryServerPaths(&query);
  for (PathName* path : query.paths) {
    char text[kJobqPathMost + 1];
    PATH_CopyText(path, text, sizeof(text));
    std::string full = PATH_FullText(path);
    // The texts are copied out because JOBQ_FreePathQuery deletes the PathName objects below. A
    // text already in the list is not added again.
    if (std::find(paths->begin(), paths->end(), full) == paths->end()) paths->push_back(full);
  }
  JOBQ_FreePathQuery(&query);
  (void)machine.Disconnect();
  return status;
}

// Attaches to the server, reads the service accounts and the role of the attached account from its
// control database, then asks the job queue for the current name. The attachment must last until
// both databases are closed. A failure to get the name is tolerated; the other failures are
// returned.
Status CInstallationList::ReadServerSettings(CInstallationSettings* settings, bool login) {
  CServerMachine machine(lister_);
  machine.SetName(settings->Server().c_str());
  Status status = AttachWithLogin(&machine, login);
  if (status.ok()) {
    // The enclosing block ends the control database before the job queue is opened and before the
    // machine is detached. Tables over it are declared after it and so are freed first.
    TemporaryControlDatabase scd(settings->path);
    status = scd.TakeStatus();
    if (status.ok()) {
      DbTablePtr system(DB_AllocTable());
      DB_InitSystemTable(system.get(), scd.db(), kScdSingletonKey);
      DB_ResetTableRecord(system.get());
      status = DB_FindRecord(system.get(), DB_FindKey, nullptr);
      if (status.ok()) {
        DbSystemRecord record = DB_GetSystem(system.get());
        ADMIN_PutText(settings->service_user, sizeof(settings->service_user), record.user_name);
        PWD_Unscramble(record.password, settings->service_password);
        ADMIN_PutText(settings->ds_user, sizeof(settings->ds_user), record.nds_user_name);
        PWD_Unscramble(record.nds_password, settings->ds_password);
        // This local copy still holds the scrambled passwords, so it is wiped as soon as the
        // fields have been taken.
        ADMIN_Wipe(&record, sizeof(record));
      }
    }
    if (status.ok()) {
      DbTablePtr notify(DB_AllocTable());
      DB_InitNotifyTable(notify.get(), scd.db(), kScdSingletonKey);
      DB_FilterNotifyUsers(notify.get());
      // Stands when no recipient matches the account. The walk ends at the first recipient for
      // which ADMIN_RecipientRole returns true: if that is the third, the remaining ones are not
      // read.
      uint32_t role = kRoleNotListed;
      uint32_t stop = 0;
      status = DB_ForEachRecord(notify.get(), 1, &stop, [&](DbTable* t, uint32_t* s) -> Status {
        if (ADMIN_RecipientRole(DB_GetNotify(t), machine.GetAccount(), &role)) *s = 1;
        return nullptr;
      });
      if (IsEndOfTable(status)) status.reset();
      settings->account_role = role;
      settings->account_in_use = machine.GetAccount();
    }
  }
  if (status.ok()) {
    JobQueueApi api;
    JOBQ_Init(&api);
    // The results of these calls are kept out of status on purpose of the flow: without a readable
    // queue the settings remain valid and carry the registry's name.
    if (JOBQ_Open(&api, PATH_FullText(settings->path.GetPath())).ok()) {
      char name[128];
      if (JOBQ_GetName(&api, name, sizeof(name)).ok()) {
        ADMIN_PutText(settings->name, sizeof(settings->name), name);
      }
    }
    JOBQ_Close(&api);  // a failure here keeps the name as it was
  }
  // A failed attachment also arrives here, so the machine is detached only if it is attached.
  if (machine.IsAttached()) machine.Detach();
  return status;
}

// Appends the installation's volumes to volumes_. The settings must have been through
// ReadServerSettings, because its service account is used to attach and its account_role decides
// which volumes are taken.
Status CInstallationList::LoadVolumes(CInstallationSettings* settings, bool login) {
  CServerMachine machine(lister_);
  machine.SetName(settings->Server().c_str());
  machine.SetLogin(settings->service_user, settings->service_password);
  Status status = AttachWithLogin(&machine, login);
  if (status) return status;
  {
    TemporaryControlDatabase scd(settings->path);
    status = scd.TakeStatus();
    if (status.ok()) {
      DbTablePtr volumes(DB_NewVolumeTable(scd.db(), kVolumeSequenceKey));
      status = DB_ForEachRecord(volumes.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
        const DbVolumeRecord record = DB_GetVolume(t);
        auto volume = std::make_unique<CInstallationVolume>();
        DB_GetVolumePath(t, volume->location.Get());
        char server[kLocServerBufferSize] = {};
        volume->location.GetServer(server, sizeof(server));
        // An administrator gets all volumes. For other roles a record must be marked as a volume
        // and name exactly kVolumeServerText as its server.
        const bool taken = settings->account_role == kRoleAdministrator ||
                           (record.resource_is_volume != 0 &&
                            std::strcmp(server, kVolumeServerText) == 0);
        if (!taken || volumes_.size() >= kMostVolumes) return nullptr;
        volume->installation = static_cast<int32_t>(settings->number);
        volume->tracking_name_space = static_cast<uint32_t>(record.tracking_name_space);
        // The stored location may fill its field without a terminator, so its length is bounded by
        // the field before a terminated string is made of it.
        volume->history_path.ParseFullName(
            std::string(record.hdb_location, strnlen(record.hdb_location,
                                                     sizeof(record.hdb_location))).c_str());
        char* user = nullptr;
        char* password = nullptr;
        // A volume whose login cannot be read is still added, without these two texts.
        if (DB_ReadVolumeLogin(t, &user, &password).ok()) {
          ADMIN_PutText(volume->login_user, sizeof(volume->login_user), user);
          ADMIN_PutText(volume->login_password, sizeof(volume->login_password), password);
        }
        // The password is wiped before its memory is released. Both texts were allocated by
        // DB_ReadVolumeLogin and are freed here.
        if (password != nullptr) ADMIN_Wipe(password, strlen(password));
        MEM_Free(user);
        MEM_Free(password);
        volumes_.push_back(std::move(volume));
        return nullptr;
      });
      if (IsEndOfTable(status)) status.reset();
    }
  }
  if (status.ok()) {
    settings->volumes_loaded = 1;
    // The caller may have passed a copy, so the loaded original is marked as well. FindByVolume
    // tests that mark, and loading an installation again would append its volumes a second time.
    if (CInstallationSettings* loaded = FindLoaded(settings->number)) loaded->volumes_loaded = 1;
  }
  machine.Detach();
  return status;
}

namespace {

// The volume part without the colon some notations keep.
std::string VolumeOf(const NetLocation* location) {
  char volume[kLocVolumeBufferSize] = {};
  LOC_Volume(location, volume, sizeof(volume));
  std::string text = volume;
  // Makes the notations comparable: "SYS:" and "SYS" both give "SYS".
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

}  // namespace

// Compares server and volume without regard to case and ignores the rest of the location. Server
// "alpha" with volume "sys" thus matches "ALPHA" with "SYS:". The first match in loading order is
// returned and stays owned by volumes_.
const CInstallationVolume* CInstallationList::FindVolume(const CNetLocation& location) const {
  char server[kLocServerBufferSize] = {};
  LOC_Server(location.Get(), server, sizeof(server));
  const std::string volume = VolumeOf(location.Get());
  for (const auto& entry : volumes_) {
    char s[kLocServerBufferSize] = {};
    LOC_Server(entry->location.Get(), s, sizeof(s));
    if (strcasecmp(s, server) == 0 &&
        strcasecmp(VolumeOf(entry->location.Get()).c_str(), volume.c_str()) == 0) {
      return entry.get();
    }
  }
  return nullptr;
}

Status CInstallationList::FindByVolume(const CNetLocation& location,
                                       CInstallationSettings* settings,
                                       CInstallationVolume* volume) {
  if (registry_ != nullptr) {
    std::vector<InstallationEntry> entries;
    if (INSTREG_List(registry_, &entries).ok()) {  // state 3 left out
      for (const InstallationEntry& entry : entries) {
        // Passing over loaded installations saves a server read and keeps a number from entering
        // loaded_ twice.
        if (FindLoaded(entry.number) != nullptr) continue;
        CInstallationSettings read(entry.number, entry.path.c_str());
        read.state = entry.state;
        ADMIN_PutText(read.name, sizeof(read.name), entry.name.c_str());
        if (ReadServerSettings(&read, false)) continue;  // skipped, the others still seen
        if (loaded_.size() < kMostLoaded) {
          loaded_.push_back(std::make_unique<CInstallationSettings>(read));
        }
      }
    }
  }
  // Every loaded installation whose volumes are not loaded yet gets them,
  // so that one registered after the first search is reached too.
  for (auto& loaded : loaded_) {
    if (loaded->volumes_loaded != 0) continue;
    (void)LoadVolumes(loaded.get(), false);
  }
  const CInstallationVolume* found = FindVolume(location);
  if (found != nullptr) {
    // The volume carries just the installation's number, which leads back to the loaded settings.
    // Both outputs are written together, or neither is.
    if (CInstallationSettings* owner = FindLoaded(static_cast<uint32_t>(found->installation))) {
      *settings = *owner;
      *volume = *found;
      return nullptr;
    }
  }
  return STATUS_New(kVolumeNoInstallation, nullptr, "%s", location.GetText());
}

Status CInstallationList::ChooseInstallation(uint32_t* number) {
  *number = 0;
  if (g_chooser != nullptr) return g_chooser(this, number);
  std::vector<ListedInstallation> list;
  if (Status status = ListInstallations(&list, true)) return status;
  // Without a chooser, a choice is made only when there is nothing to choose between. One visible
  // installation gives its number; none or several leave 0, with no failure status.
  if (list.size() == 1) *number = list[0].number;
  return nullptr;
}

}  // namespace orv
