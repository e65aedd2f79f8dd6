// The session: the installation or volume the program works on.
#include <cstring>

#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "database/control/system_control_db.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "runtime/location_ops.h"
#include "runtime/net_location.h"

namespace orv {
namespace {

// Not owned. Activate sets it and Deactivate clears it; the session's destructor deactivates
// first, so the pointer does not outlive the session.
CAdminSession* g_current_session = nullptr;
CDatabaseCacheSet* g_current_set = nullptr;
CInstallationList* g_current_list = nullptr;
// The secondary database of the active session, set only after its cache selected it without
// error.
Database* g_current_history = nullptr;

std::string ServerOf(const NetLocation* location) {
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof(server));
  return server;
}

// Only names the machine and gives it the installation's service login; the caller still has to
// attach it.
std::unique_ptr<CServerMachine> MakeMachine(CNetworkLister* lister, const std::string& server,
                                            const CInstallationSettings& settings) {
  auto machine = std::make_unique<CServerMachine>(lister);
  machine->SetName(server.c_str());
  machine->SetLogin(settings.service_user, settings.service_password);
  return machine;
}

}  // namespace

CAdminSession* ADMIN_CurrentSession() { return g_current_session; }
CDatabaseCacheSet* ADMIN_CurrentCacheSet() { return g_current_set; }
CInstallationList* ADMIN_CurrentInstallationList() { return g_current_list; }
Database* ADMIN_CurrentHistoryDatabase() { return g_current_history; }

// ---------------------------------------------------------------------------
// CDatabaseCacheSet

CDatabaseCacheSet::CDatabaseCacheSet(CInstallationList* list, CNetworkLister* lister)
    : list_(list), lister_(lister) {
  SetCurrent(this);
}

CDatabaseCacheSet::~CDatabaseCacheSet() {
  // A set constructed later has already taken over as current, so an older one going away must not
  // clear it.
  if (g_current_set == this) SetCurrent(nullptr);
}

void CDatabaseCacheSet::SetCurrent(CDatabaseCacheSet* set) {
  g_current_set = set;
  g_current_list = set != nullptr ? set->list_ : nullptr;
}

// Fills the session for a registered number but does not make it current. The session that was
// current is deactivated for the duration and activated again at the end, with the statuses of all
// steps chained.
Status CDatabaseCacheSet::OpenInstallationSession(uint32_t number, CAdminSession* session) {
  CAdminSession* remembered = g_current_session;
  Status status;
  if (remembered != nullptr) status = remembered->Deactivate();
  if (list_ == nullptr) {
    STATUS_Chain(&status, STATUS_New(kVolumeNoList, nullptr, ""));
    return status;
  }
  CInstallationSettings settings;
  // Kept apart from `status` so that a failed deactivation does not stop the load.
  Status loaded = list_->LoadInstallation(number, &settings, false);
  if (loaded.ok()) {
    NetLocation location;
    LOC_FromPath(settings.path.GetPath(), &location);
    session->location = location;
    session->account_role = settings.account_role;
    session->account_in_use = settings.account_in_use;
    session->installation_number = number;
    session->primary_machine = MakeMachine(lister_, ServerOf(&location), settings);
    loaded = session->primary_machine->Attach();
    if (loaded.ok()) {
      // The server has to be attached only while the cache creates and checks the database.
      // Activate attaches it again later, hence the detach right after, whatever the result.
      loaded = control_.Acquire(settings.path, &session->primary);
      session->primary_machine->Detach();
    }
  }
  STATUS_Chain(&status, std::move(loaded));
  // The remembered session comes back opened without an update bracket and with key 0, whatever it
  // had before; a caller that needs an update has to activate it again.
  if (remembered != nullptr) STATUS_Chain(&status, remembered->Activate(false, 0));
  return status;
}

Status CDatabaseCacheSet::OpenVolumeSession(const CNetLocation& location, CAdminSession* session) {
  CAdminSession* remembered = g_current_session;
  Status status;
  if (remembered != nullptr) status = remembered->Deactivate();
  if (list_ != nullptr) {
    CInstallationSettings settings;
    CInstallationVolume volume;
    Status found = list_->FindByVolume(location, &settings, &volume);
    if (found.ok()) {
      session->location = volume.location;
      session->account_role = settings.account_role;
      session->account_in_use = settings.account_in_use;
      session->installation_number = static_cast<uint32_t>(volume.installation);
      session->tracking_name_space = volume.tracking_name_space;
      session->primary_machine = MakeMachine(lister_, settings.Server(), settings);
      found = session->primary_machine->Attach();
      if (found.ok()) {
        found = control_.Acquire(settings.path, &session->primary);
        session->primary_machine->Detach();
      }
      if (found.ok()) {
        // The history can lie on another server than the installation, so its machine is made from
        // the history path, with the same service login.
        NetLocation history_location;
        LOC_FromPath(volume.history_path.GetPath(), &history_location);
        session->secondary_machine =
            MakeMachine(lister_, ServerOf(&history_location), settings);
        found = session->secondary_machine->Attach();
        if (found.ok()) {
          CLocalPath history = volume.history_path;
          // Normalised before the lookup because the caches find an entry by comparing paths. Both
          // the history and the eligible cache get this same path.
          history.NormalizeLocation();
          // The owner is the server of the protected volume, not the server that holds the history
          // files.
          const std::string owner = ServerOf(volume.location.Get());
          found = history_.Acquire(history, &session->secondary, owner.c_str(),
                                   volume.tracking_name_space, false, kHistoryCurrentVersion);
          (void)eligible_.Acquire(history, &session->third);  // its status is dropped
          session->secondary_machine->Detach();
        }
      }
    }
    STATUS_Chain(&status, std::move(found));
  }
  if (remembered != nullptr) STATUS_Chain(&status, remembered->Activate(false, 0));
  return status;
}

// ---------------------------------------------------------------------------
// CAdminSession

CAdminSession::CAdminSession() = default;

// Deactivating comes first because it still needs the machines and the caches. The paths are then
// released in the reverse order of acquisition. Release calls into the cache, so a session has to
// be destroyed before the cache set it was opened from.
CAdminSession::~CAdminSession() {
  if (IsCurrent()) (void)Deactivate();
  for (auto* machine : {primary_machine.get(), secondary_machine.get()}) {
    if (machine != nullptr && machine->IsAttached()) machine->Detach();
  }
  third.Release();
  secondary.Release();
  primary.Release();
}

bool CAdminSession::IsCurrent() const { return g_current_session == this; }

Status CAdminSession::Activate(bool update, uint32_t key) {
  // Activating the current session again with the same key and no update does nothing. With key 5
  // active, Activate(false, 5) returns at once, while Activate(false, 6) or any update request
  // selects the databases anew.
  if (IsCurrent() && !update && key == activation_key) return nullptr;
  activation_key = key;
  Status status;
  if (g_current_session != nullptr && g_current_session != this) {
    status = g_current_session->Deactivate();
  }
  if (g_current_list != nullptr) g_current_list->SelectInstallation(installation_number);
  if (primary_machine != nullptr) STATUS_Chain(&status, primary_machine->Attach());
  if (primary.cache != nullptr) {
    Status selected = primary.cache->Select(&primary, update);
    if (selected.ok()) {
      // Done only after a successful select, so that the process is not pointed at a database that
      // failed to open. The cast holds because the open functions here fill `primary` from the
      // control cache.
      DB_SetProcessControlDatabase(static_cast<SystemControlDatabase*>(primary.database));
    }
    STATUS_Chain(&status, std::move(selected));
  }
  if (secondary.database != nullptr && secondary.cache != nullptr) {
    if (secondary_machine != nullptr) STATUS_Chain(&status, secondary_machine->Attach());
    // The history is opened without an update bracket even when `update` is set; the bracket
    // covers the primary database only.
    Status selected = secondary.cache->Select(&secondary, false);
    if (selected.ok()) g_current_history = secondary.database;
    STATUS_Chain(&status, std::move(selected));
  }
  // Set even when a step failed: Deactivate does nothing for a session that is not current, so
  // otherwise whatever did open or attach would not be undone by it.
  g_current_session = this;
  return status;
}

// Undoes Activate. A failing step does not stop the later ones; their statuses are chained and the
// session stops being current in any case.
Status CAdminSession::Deactivate() {
  if (!IsCurrent()) return nullptr;
  Status status;
  if (primary.cache != nullptr) {
    Status unselected = primary.cache->Unselect(&primary);
    // Cleared only while it is still this session's database, so one that was set by somebody else
    // in the meantime stays in place.
    if (unselected.ok() && DB_GetProcessControlDatabase() == primary.database) {
      DB_SetProcessControlDatabase(nullptr);
    }
    STATUS_Chain(&status, std::move(unselected));
  }
  if (primary_machine != nullptr && primary_machine->IsAttached()) primary_machine->Detach();
  if (secondary.database != nullptr && secondary.cache != nullptr) {
    Status unselected = secondary.cache->Unselect(&secondary);
    if (unselected.ok() && g_current_history == secondary.database) g_current_history = nullptr;
    STATUS_Chain(&status, std::move(unselected));
    if (secondary_machine != nullptr && secondary_machine->IsAttached()) {
      secondary_machine->Detach();
    }
  }
  g_current_session = nullptr;
  return status;
}

Status CAdminSession::GetInstallationName(char* name, size_t size) const {
  // Emptied first, so the caller has a valid empty string when there is no current list (which
  // counts as success) or the load fails.
  ADMIN_PutText(name, size, "");
  if (g_current_list == nullptr) return nullptr;
  CInstallationSettings settings;
  Status status = g_current_list->LoadInstallation(installation_number, &settings, false);
  if (status.ok()) ADMIN_PutText(name, size, settings.name);
  return status;
}

void CAdminSession::GetMachineName(char* out, size_t size) const {
  ADMIN_PutText(out, std::min<size_t>(size, kServerNameSize),
          primary_machine != nullptr ? primary_machine->GetName() : kNoMachineText);
}

void CAdminSession::GetAccountName(char* out, size_t size) const {
  ADMIN_PutText(out, std::min<size_t>(size, kServerNameSize),
          primary_machine != nullptr ? primary_machine->GetAccount() : kNoMachineText);
}

Status CAdminSession::OpenVolume(const CNetLocation& location) {
  if (g_current_set == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  return g_current_set->OpenVolumeSession(location, this);
}

Status CAdminSession::OpenInstallation(uint32_t number) {
  if (g_current_set == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  return g_current_set->OpenInstallationSession(number, this);
}

}  // namespace orv
