// Caches that open each database file set once and share it between
// sessions, and the set of the three caches.
#include <cstring>

#include "adminlib/admin_session.h"
#include "database/control/system_control_db.h"
#include "database/core/file_history_db.h"
#include "mover/eligible_files.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

PathName* CloneOf(const CLocalPath& path) { return PATH_Clone(path.GetPath()); }

bool AnyFileOpen(Database* db) {
  uint32_t open = 0;
  (void)DB_ForEachFileUntilFlag(db, DB_IsFileOpen, &open);
  return open != 0;
}

}  // namespace

CSessionPath::~CSessionPath() { Release(); }

// Can be called repeatedly: once `cache` is null only the fields are reset. The destructor relies
// on this after an explicit release.
void CSessionPath::Release() {
  if (cache != nullptr) cache->Release(this);
  cache = nullptr;
  database = nullptr;
  references = 0;
}

// Closes and deletes the databases whatever their reference counts, and does not reach the session
// paths that still point here, so those must be released earlier. Destroy runs as this class's
// version, since derived parts are already gone.
CDatabaseCache::~CDatabaseCache() {
  for (auto& entry : entries_) {
    if (entry->database != nullptr) {
      if (AnyFileOpen(entry->database)) (void)DB_CloseDatabase(entry->database);
      Destroy(entry->database);
    }
    entry->cache = nullptr;
  }
}

void CDatabaseCache::Destroy(Database* db) { DB_DeleteDatabase(db); }

int CDatabaseCache::Find(const CLocalPath& path) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->path == path) return static_cast<int>(i);
  }
  return -1;
}

// Shares the entry of an equal path or creates one. Two sessions on one path leave the entry at 2
// references, while the first session path keeps its copied count of 1; only the entry's count
// decides when the database goes.
Status CDatabaseCache::Acquire(const CLocalPath& path, CSessionPath* session_path) {
  Status status;
  CSessionPath* entry = nullptr;
  const int index = Find(path);
  if (index >= 0) {
    entry = entries_[index].get();
    ++entry->references;
  } else {
    auto made = std::make_unique<CSessionPath>();
    made->references = 1;
    made->path = path;
    made->database = Create(path, &status);
    if (made->database == nullptr) {
      if (status.ok()) status = STATUS_New(kVolumeNotInCache, nullptr, "");
      return status;
    }
    made->cache = nullptr;  // entries are the cache's own
    // A failed check is returned, yet the entry stays and the session path is filled. The history
    // cache depends on that to read the version found.
    status = made->database->ops->check(made->database);
    entry = made.get();
    entries_.push_back(std::move(made));
  }
  // Overwrites without releasing, so a session path that still holds an entry must be released
  // first or that entry's count never falls.
  session_path->path = entry->path;
  session_path->database = entry->database;
  session_path->references = entry->references;
  session_path->cache = this;
  return status;
}

Status CDatabaseCache::CloseEntry(CSessionPath* entry) {
  Database* db = entry->database;
  Status status;
  if (db->update_count != 0) {
    status = DB_EndUpdate(db);
  } else {
    status = DB_CloseDatabaseFiles(db);
  }
  if (AnyFileOpen(db)) STATUS_Chain(&status, DB_CloseDatabase(db));
  return status;
}

Status CDatabaseCache::Select(CSessionPath* session_path, bool update) {
  Status status;
  // One entry per cache is current, and it is closed before the next opens, even if it is the same
  // one. That allows a change from plain opening to an update bracket.
  if (current_ >= 0 && current_ < static_cast<int>(entries_.size())) {
    status = CloseEntry(entries_[current_].get());
  }
  const int index = Find(session_path->path);
  if (index < 0) {
    current_ = -1;
    STATUS_Chain(&status, STATUS_New(kVolumeNotInCache, nullptr, ""));
    return status;
  }
  current_ = index;
  Database* db = entries_[index]->database;
  STATUS_Chain(&status, update ? DB_BeginUpdate(db) : DB_OpenDatabaseFiles(db));
  return status;
}

Status CDatabaseCache::Unselect(CSessionPath* session_path) {
  const int index = Find(session_path->path);
  if (index < 0) return STATUS_New(kVolumeNotInCache, nullptr, "");
  Status status;
  CSessionPath* entry = entries_[index].get();
  // Nothing is closed when nothing is open, so unselecting twice does no harm.
  if (entry->database->update_count != 0 || AnyFileOpen(entry->database)) {
    status = CloseEntry(entry);
  }
  if (current_ == index) current_ = -1;
  return status;
}

void CDatabaseCache::Release(CSessionPath* session_path) {
  const int index = Find(session_path->path);
  session_path->cache = nullptr;
  if (index < 0) return;
  CSessionPath* entry = entries_[index].get();
  if (entry->references > 0) --entry->references;
  if (current_ == index) current_ = -1;
  // Other sessions still use the database; only the last release closes and deletes it.
  if (entry->references != 0) return;
  if (entry->database->update_count != 0) (void)DB_EndUpdate(entry->database);
  if (AnyFileOpen(entry->database)) (void)DB_CloseDatabase(entry->database);
  std::unique_ptr<CSessionPath> removed = std::move(entries_[index]);
  entries_.erase(entries_.begin() + index);
  // Erasing moves later entries down by one: with entry 3 current and entry 1 removed, the current
  // one is now at 2.
  if (current_ > index) --current_;
  Destroy(removed->database);
  removed->database = nullptr;
}

Database* CControlDatabaseCache::Create(const CLocalPath& path, Status* status) {
  return DB_NewSystemControlDatabase(CloneOf(path), kScdCurrentVersion, kDbAllocateBase,
                                     kScdExtension, status);
}

Database* CHistoryDatabaseCache::Create(const CLocalPath& path, Status* status) {
  FileHistoryDatabase* db = DB_NewFileHistoryDatabase(
      CloneOf(path), version_.empty() ? kHistoryCurrentVersion : version_.c_str(),
      kDbAllocateBase, kScdExtension, status);
  if (db != nullptr) DB_SetHistoryOwner(db, owner_name_.c_str());
  return db;
}

Status CHistoryDatabaseCache::Acquire(const CLocalPath& path, CSessionPath* session_path,
                                      const char* owner_name, uint32_t tracking_name_space,
                                      bool retry, const char* version) {
  // Create has a fixed signature, so the owner and version reach it through these members. They
  // are cleared again before returning; an empty version makes Create use the current one.
  owner_name_ = owner_name != nullptr ? owner_name : "";
  version_ = version != nullptr ? version : "";
  Status status = CDatabaseCache::Acquire(path, session_path);
  if (status && retry && STATUS_HasCode(status.get(), kDbWrongVersion) &&
      session_path->database != nullptr) {
    // Open the set in the version it was found in.
    status.reset();
    // Copied before the release, which deletes the database when this was its last reference. The
    // second Acquire then creates it anew in that version.
    version_ = session_path->database->found_version;
    session_path->Release();
    status = CDatabaseCache::Acquire(path, session_path);
  }
  // An owner value of 0, the default, leaves the volume id and name space of the database as they
  // are.
  if (status.ok() && owner_value_ != 0 && session_path->database != nullptr) {
    auto* history = static_cast<FileHistoryDatabase*>(session_path->database);
    history->volume_id = owner_value_;
    history->name_space = static_cast<int32_t>(tracking_name_space);
  }
  owner_name_.clear();
  version_.clear();
  return status;
}

Database* CEligibleDatabaseCache::Create(const CLocalPath& path, Status* status) {
  return HSM_NewEligibleDatabase(CloneOf(path), kEligibleVersion, kDbAllocateBase, ".MIG",
                                 status);
}

}  // namespace orv
