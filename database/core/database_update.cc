// The update bracket: the lock file that one process at a time holds, and
// switching the set's files between their normal shared read-only mode and
// the update mode (read/write, others denied write).
#include <map>
#include <string>
#include <utility>

#include "database/core/database.h"
#include "database/core/database_internal.h"
#include "runtime/path.h"
#include "platform/clock.h"
#include "platform/database_files.h"
#include "platform/test_failpoint.h"

namespace orv {
namespace {

bool Writable(const DatabaseFile* file) { return (file->mode & kDbModeReadOnlyBit) == 0; }

// The pause before try n + 1 after n busy tries.
uint32_t BusyPauseMillis(uint32_t tries) {
  if (tries < 10) return 1;
  if (tries < 70) return 1000;
  return 10000;
}

// Repeats `attempt` while it reports DB-25 (busy). The busy callback is asked
// before each pause: a status from it carrying DB-25 counts as one more busy
// try at once; any other status ends the wait with it.
template <class Attempt>
Status WaitWhileBusy(Database* db, Attempt attempt) {
  Status status = attempt();
  uint32_t tries = 0;
  while (status && STATUS_HasCode(status.get(), kDbLocked)) {
    ++tries;
    status.reset();
    Status answer = DB_CallBusyCallback(db);
    if (answer) {
      if (!STATUS_HasCode(answer.get(), kDbLocked)) return answer;
      status = std::move(answer);
      continue;
    }
    platform::CurrentClock().SleepMillis(BusyPauseMillis(tries));
    status = attempt();
  }
  return status;
}

// Tests hold a process at the n-th outermost bracket its program begins
// of a database, before it takes the lock file ("db-lock-" + the lock
// file's name without ".lck" + "-" + the program's name + "-" + n) and once
// it holds it ("db-locked-..."). Only then are the brackets counted, by
// the database's lock file.
uint32_t BracketsBegun(const Database* db, bool begins) {
  static auto* counts = new std::map<std::string, uint32_t>();
  uint32_t& count = (*counts)[PATH_FullText(db->lock_path)];
  if (begins) ++count;
  return count;
}

void PauseAtBracket(const Database* db, const char* point, bool begins) {
  if (!platform::PausesArmed() || db->lock_path == nullptr) return;
  const uint32_t n = BracketsBegun(db, begins);
  std::string name = PATH_FullText(db->lock_path);
  name.erase(0, name.find_last_of("/\\") + 1);
  if (name.size() > 4) name.resize(name.size() - 4);
  platform::FailpointPauseAt(
      std::string(point) + name + "-" + std::string(platform::FailpointProgramName()) + "-", n);
}

}  // namespace

Status DB_CallBusyCallback(Database* db) {
  if (db->busy_callback == nullptr) return nullptr;
  return db->busy_callback(db->busy_context);
}

Status DB_OpenLockFile(Database* db) {
  if (db->lock_handle != kDbLockHandleNone) return nullptr;
  platform::LockFileResult r = platform::OpenDatabaseLockFile(PATH_FullText(db->lock_path));
  if (r.fd >= 0) {
    db->lock_handle = r.fd;
    return nullptr;
  }
  Status failure = STATUS_NewErrno(r.error);
  // Only another holder is worth waiting for; a real permission error is not.
  if (r.error == 13 && r.share_conflict) {
    STATUS_Chain(&failure, db_internal::SetLocked(db));
  } else {
    // Named, with what stands in its place (a link, a FIFO) before it.
    STATUS_Chain(&failure, STATUS_New(kDbOpenFailed, nullptr, "%s%s", db->display_name,
                                      PATH_FullText(db->lock_path)));
    STATUS_Chain(&failure, DB_RefusedFileStatus(PATH_FullText(db->lock_path), r.error));
  }
  return failure;
}

void DB_CloseLockFile(Database* db) {
  if (db->lock_handle == kDbLockHandleNone) return;
  platform::CloseDatabaseLockFile(db->lock_handle);
  db->lock_handle = kDbLockHandleNone;
}

Status DB_TakeLockFile(Database* db) {
  return WaitWhileBusy(db, [db] { return DB_OpenLockFile(db); });
}

Status DB_OpenFileForUpdate(DatabaseFile* file) {
  if (file->open_count > 0 && Writable(file)) return nullptr;
  // Users from before the bracket, including those a failed try dropped.
  const uint16_t held = static_cast<uint16_t>(file->open_count + file->held_before_update);
  file->held_before_update = 0;
  file->mode ^= kDbModeUpdateSwitch;
  Status status = DB_CloseDatabaseFile(file);
  if (!status) status = DB_OpenDatabaseFile(file);
  if (!status) {
    file->open_count = static_cast<uint16_t>(held + 1);
    return nullptr;
  }
  file->mode ^= kDbModeUpdateSwitch;
  file->held_before_update = held;
  if (STATUS_HasCode(status.get(), kDbNtAccessDenied) && db_internal::LastOpenWasShareConflict()) {
    STATUS_Chain(&status, db_internal::SetLocked(file->owner));
  }
  return status;
}

Status DB_OpenFileForUpdateRetry(DatabaseFile* file) {
  return WaitWhileBusy(file->owner, [file] { return DB_OpenFileForUpdate(file); });
}

Status DB_CloseFileForUpdate(DatabaseFile* file) {
  Status status;
  if (file->open_count > 0 && Writable(file)) {
    file->mode ^= kDbModeUpdateSwitch;
    const uint16_t count = file->open_count;
    status = DB_CloseDatabaseFile(file);
    if (count > 1) {
      Status reopened = DB_OpenDatabaseFile(file);
      if (reopened) {
        STATUS_Chain(&status, std::move(reopened));
        STATUS_Chain(&status, DB_CloseDatabaseFile(file));
        file->open_count = 0;
      } else {
        file->open_count = static_cast<uint16_t>(count - 1);
      }
    }
  } else if (file->open_count == 0 && file->held_before_update > 0) {
    // Open before the bracket but dropped by a passing conflict: back to
    // its users in the normal mode.
    const uint16_t held = file->held_before_update;
    status = DB_OpenDatabaseFile(file);
    if (!status) file->open_count = held;
  }
  file->held_before_update = 0;
  return status;
}

Status DB_OpenAllFiles(Database* db, DbFileOp open, DbFileOp undo) {
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    Status failure = open(db->files[i]);
    if (!failure) continue;
    for (int k = i; k >= 0; --k) STATUS_Chain(&failure, undo(db->files[k]));
    return failure;
  }
  return nullptr;
}

Status DB_CloseAllFiles(Database* db, DbFileOp fn) {
  Status chain;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    STATUS_Chain(&chain, fn(db->files[i]));
  }
  return chain;
}

Status DB_BeginUpdate(Database* db) {
  if (db->update_count > 0) {
    ++db->update_count;
    return nullptr;
  }
  PauseAtBracket(db, "db-lock-", true);
  Status status = DB_TakeLockFile(db);
  if (status) return status;
  PauseAtBracket(db, "db-locked-", false);
  status = DB_OpenAllFiles(db, DB_OpenFileForUpdateRetry, DB_CloseFileForUpdate);
  if (status) {
    DB_CloseLockFile(db);
    return status;
  }
  db->update_count = 1;
  return nullptr;
}

Status DB_EndUpdate(Database* db) {
  if (db->update_count == 0) return db->ops->close_files(db);
  if (--db->update_count > 0) return nullptr;
  Status chain = DB_CloseAllFiles(db, DB_CloseFileForUpdate);
  DB_CloseLockFile(db);
  return chain;
}

Status DB_LockDatabase(Database* db) { return DB_BeginUpdate(db); }
Status DB_UnlockDatabase(Database* db) { return DB_EndUpdate(db); }

}  // namespace orv
