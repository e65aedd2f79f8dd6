// The administration session model: the registered installations with the
// settings read from their servers, caches that open each database file set
// once and share it, and the session (an installation, or a protected
// volume of one) that the program is working on. One session is the
// process's current one; while it is active its databases are the process's
// current System Control Database and current history database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adminlib/location_wrapper.h"
#include "adminlib/path_wrapper.h"
#include "adminlib/server_machine.h"
#include "database/core/database.h"
#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleVolume = 0x6D;
inline constexpr StatusCode kVolumeNoInstallation = MakeStatusCode(kModuleVolume, 1);  // "%s"
inline constexpr StatusCode kVolumeNotInCache = MakeStatusCode(kModuleVolume, 2);
inline constexpr StatusCode kVolumeNoList = MakeStatusCode(kModuleVolume, 3);

// Account roles.
inline constexpr uint32_t kRoleAdministrator = 0;
inline constexpr uint32_t kRoleListed = 1;
inline constexpr uint32_t kRoleNotListed = 2;

// Machine-name texts when a session has no primary machine.
inline constexpr const char* kNoMachineText = "";
// Volumes of installations whose account is not an administrator are taken
// only when they are real volumes of this server part.
inline constexpr const char* kVolumeServerText = "";

struct CInstallationSettings {
  explicit CInstallationSettings(uint32_t number = 0, const char* path = nullptr);
  CInstallationSettings(const CInstallationSettings&) = default;
  CInstallationSettings& operator=(const CInstallationSettings&) = default;
  ~CInstallationSettings();  // wipes the passwords

  uint32_t number = 0;
  uint32_t state = 4;
  uint32_t account_role = kRoleNotListed;
  // The account whose role that is: the account with which the server was
  // reached.
  std::string account_in_use;
  uint32_t volumes_loaded = 0;
  CLocalPath path;
  char name[128] = {};
  char service_user[257] = {};
  char service_password[129] = {};  // clear, in memory only
  char ds_user[257] = {};
  char ds_password[129] = {};

  std::string Server() const;  // the server part of the path's location
};

struct CInstallationVolume {
  CInstallationVolume() = default;
  CInstallationVolume(const CInstallationVolume&) = default;
  CInstallationVolume& operator=(const CInstallationVolume&) = default;
  ~CInstallationVolume();  // wipes the password
  int32_t installation = -1;
  uint32_t tracking_name_space = 0;
  CNetLocation location;
  CLocalPath history_path;
  char login_user[257] = {};
  char login_password[129] = {};  // clear, in memory only
};

// The installation choice of the windowed program; it returns a status and
// the chosen number through `number`. Without one, ChooseInstallation
// takes the only registered installation.
class CInstallationList;
using InstallationChooser = Status (*)(CInstallationList* list, uint32_t* number);
void ADMIN_SetInstallationChooser(InstallationChooser chooser);

class CInstallationList {
 public:
  explicit CInstallationList(CNetworkLister* lister);
  virtual ~CInstallationList();
  CInstallationList(const CInstallationList&) = delete;
  CInstallationList& operator=(const CInstallationList&) = delete;

  Status OpenRegistry(const char* directory);
  // The family's current installation, kept by the messaging library for
  // every program of the family (0 and false when there is none).
  uint32_t GetCurrentInstallation() const;
  bool HasCurrentInstallation() const;
  void SelectInstallation(uint32_t number);
  struct ListedInstallation {
    uint32_t number;
    std::string name;
  };
  Status ListInstallations(std::vector<ListedInstallation>* list, bool skip_hidden);
  int FindByPath(const char* path, CInstallationSettings* settings);
  Status LoadInstallation(uint32_t number, CInstallationSettings* settings, bool registry_only);
  Status GetInstallationName(uint32_t number, char* name, size_t size);
  Status RenameInstallation(uint32_t number, const char* name);
  Status RegisterInstallation(const char* path, const char* name, uint32_t* number);
  Status DeleteInstallation(uint32_t number);
  Status ReadRememberedLogin(char* user, size_t user_size, char* password);
  Status WriteRememberedLogin(const char* user, const char* password);
  Status QueryServerInstallations(const char* server, std::vector<std::string>* paths);
  Status ReadServerSettings(CInstallationSettings* settings, bool login);
  Status LoadVolumes(CInstallationSettings* settings, bool login);
  Status FindByVolume(const CNetLocation& location, CInstallationSettings* settings,
                      CInstallationVolume* volume);
  CInstallationSettings* FindLoaded(uint32_t number);
  const CInstallationVolume* FindVolume(const CNetLocation& location) const;
  Status ChooseInstallation(uint32_t* number);

  CNetworkLister* Lister() const { return lister_; }
  Database* Registry() const { return registry_; }
  const std::vector<std::unique_ptr<CInstallationSettings>>& Loaded() const { return loaded_; }

 private:
  CNetworkLister* lister_;
  Database* registry_ = nullptr;
  std::vector<std::unique_ptr<CInstallationSettings>> loaded_;  // at most 1024
  std::vector<std::unique_ptr<CInstallationVolume>> volumes_;   // at most 16384
};

// One database in use.
class CDatabaseCache;
struct CSessionPath {
  virtual ~CSessionPath();
  CLocalPath path;
  CDatabaseCache* cache = nullptr;
  Database* database = nullptr;
  int references = 0;
  // Releases the path from its cache (when acquired).
  void Release();
};

class CDatabaseCache {
 public:
  CDatabaseCache() = default;
  virtual ~CDatabaseCache();
  CDatabaseCache(const CDatabaseCache&) = delete;
  CDatabaseCache& operator=(const CDatabaseCache&) = delete;

  virtual Database* Create(const CLocalPath& path, Status* status) = 0;
  virtual void Destroy(Database* db);

  Status Acquire(const CLocalPath& path, CSessionPath* session_path);
  void Release(CSessionPath* session_path);
  Status Select(CSessionPath* session_path, bool update);
  Status Unselect(CSessionPath* session_path);
  size_t EntryCount() const { return entries_.size(); }
  int CurrentIndex() const { return current_; }

 private:
  int Find(const CLocalPath& path) const;
  static Status CloseEntry(CSessionPath* entry);

  std::vector<std::unique_ptr<CSessionPath>> entries_;  // at most 1024
  int current_ = -1;
};

class CControlDatabaseCache : public CDatabaseCache {
 public:
  Database* Create(const CLocalPath& path, Status* status) override;
};

class CHistoryDatabaseCache : public CDatabaseCache {
 public:
  explicit CHistoryDatabaseCache(uint16_t owner_value = 0) : owner_value_(owner_value) {}
  Database* Create(const CLocalPath& path, Status* status) override;
  Status Acquire(const CLocalPath& path, CSessionPath* session_path, const char* owner_name,
                 uint32_t tracking_name_space, bool retry, const char* version);
  void SetOwnerValue(uint16_t value) { owner_value_ = value; }

 private:
  uint16_t owner_value_;
  std::string owner_name_;
  std::string version_;
};

class CEligibleDatabaseCache : public CDatabaseCache {
 public:
  Database* Create(const CLocalPath& path, Status* status) override;
};

class CAdminSession;

class CDatabaseCacheSet {
 public:
  CDatabaseCacheSet(CInstallationList* list, CNetworkLister* lister);
  virtual ~CDatabaseCacheSet();
  virtual Status OpenVolumeSession(const CNetLocation& location, CAdminSession* session);
  virtual Status OpenInstallationSession(uint32_t number, CAdminSession* session);
  static void SetCurrent(CDatabaseCacheSet* set);

  CControlDatabaseCache& ControlCache() { return control_; }
  CHistoryDatabaseCache& HistoryCache() { return history_; }
  CEligibleDatabaseCache& EligibleCache() { return eligible_; }

 private:
  CInstallationList* list_;
  CNetworkLister* lister_;
  CControlDatabaseCache control_;
  CHistoryDatabaseCache history_;
  CEligibleDatabaseCache eligible_;
};

class CAdminSession {
 public:
  CAdminSession();
  virtual ~CAdminSession();
  CAdminSession(const CAdminSession&) = delete;
  CAdminSession& operator=(const CAdminSession&) = delete;

  static CAdminSession* New() { return new CAdminSession(); }
  virtual Status Activate(bool update, uint32_t key);
  virtual Status Deactivate();

  Database* GetPrimaryDatabase() const { return primary.database; }
  uint32_t GetAccountRole() const { return account_role; }
  void GetLocation(CNetLocation* out) const { *out = location; }
  Status GetInstallationName(char* name, size_t size) const;
  uint32_t GetInstallationNumber() const { return installation_number; }
  uint32_t GetTrackingNameSpace() const { return tracking_name_space; }
  void GetMachineName(char* out, size_t size) const;
  void GetAccountName(char* out, size_t size) const;
  bool IsCurrent() const;
  Status OpenVolume(const CNetLocation& location);
  Status OpenInstallation(uint32_t number);

  uint32_t account_role = kRoleNotListed;
  std::string account_in_use;  // whose role account_role is
  CNetLocation location;
  std::unique_ptr<CServerMachine> primary_machine;
  std::unique_ptr<CServerMachine> secondary_machine;
  CSessionPath primary;
  CSessionPath secondary;
  CSessionPath third;
  uint32_t installation_number = 0;
  uint32_t tracking_name_space = 0;
  uint32_t activation_key = 0;
};

// Process-wide state of the model.
CAdminSession* ADMIN_CurrentSession();
CDatabaseCacheSet* ADMIN_CurrentCacheSet();
CInstallationList* ADMIN_CurrentInstallationList();
Database* ADMIN_CurrentHistoryDatabase();

}  // namespace orv
