#include "service/reporter_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/status/status_db.h"
#include "engine/ct_engine.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "service/database_waits.h"
#include "service/reporter.h"

namespace orv {
namespace {

constexpr const char* kBadExtension = ".BAD";

// While the reporter works on the Status Database, damage that the record
// engine finds in it is answered as an error instead of ending the process:
// the database is only a record of statuses, and a damaged one is set aside
// and replaced rather than stopping every program of the installation.
class DamageAnswered {
 public:
  DamageAnswered() : was_fatal_(CT_SetFatalOnDamage(false)) {}
  ~DamageAnswered() { CT_SetFatalOnDamage(was_fatal_); }
  DamageAnswered(const DamageAnswered&) = delete;
  DamageAnswered& operator=(const DamageAnswered&) = delete;

 private:
  bool was_fatal_;
};

// Whether a failure of the database lies in its files: an engine error that
// does not come from the surroundings.
bool IsDamage(const StatusObject* failure) {
  if (failure == nullptr || EHMGR_IsSurroundingsFailure(failure)) return false;
  for (const StatusObject* s = failure; s != nullptr; s = s->next) {
    if (StatusModule(s->code) == kModuleCt) return true;
  }
  return false;
}

uint32_t CountStatuses(const StatusObject* chain) {
  uint32_t n = 0;
  for (; chain != nullptr; chain = chain->next) ++n;
  return n;
}

// Writes a failure (and, when asked, the chain it concerns) to the text log.
void LogFailure(StatusReporter* reporter, Status failure, StatusObject* chain) {
  if (reporter->error_log == nullptr) return;
  if (failure) {
    EH_StampChain(reporter, failure.get());
    for (StatusObject* s = failure.get(); s != nullptr; s = s->next) EH_LoadDefinitions(s);
    EH_LogStatus(failure.get(), reporter->error_log);
  }
  if (chain != nullptr) EH_LogStatus(chain, reporter->error_log);
}

struct StoreContext {
  StatusReporter* reporter;
  Status damage;    // the first failure that found the database damaged
  Status unstored;  // attachments that were not stored (each ending in DB-76)
};

void OnStoreFailure(void* context, const StatusObject*, Status failure) {
  auto* store = static_cast<StoreContext*>(context);
  if (!store->damage && IsDamage(failure.get())) {
    store->damage = std::move(failure);
    return;
  }
  if (STATUS_HasCode(failure.get(), kDbAttachmentNotStored)) {
    STATUS_Chain(&store->unstored, std::move(failure));
    return;
  }
  // The status itself was not stored: the log alone has it.
  ++store->reporter->store_failures;
  LogFailure(store->reporter, std::move(failure), nullptr);
}

// Stores the chain status by status; the failure that found the database
// damaged, when one did (the others are logged, but for the attachments
// that were not stored, which are added to *unstored).
Status StoreStatuses(StatusReporter* reporter, DbTable* table, const StatusObject* chain,
                     Status* unstored) {
  StoreContext context{reporter, nullptr, nullptr};
  (void)DB_StoreStatusChain(table, chain, reporter->owner_name, reporter->operation_id,
                            OnStoreFailure, &context);
  STATUS_Chain(unstored, std::move(context.unstored));
  return std::move(context.damage);
}

// Set while the attachments that were not stored are being reported: the
// report is a status of its own, which is stored, and it carries no
// attachment of its own; should one of its statuses fail all the same, it
// is logged rather than reported again.
thread_local bool t_reporting_unstored = false;

// A job whose log or report could not be kept says so: every attachment
// that was not stored is reported, its causes first and DB-76 last.
void ReportUnstored(StatusReporter* reporter, Status unstored) {
  if (!unstored) return;
  if (t_reporting_unstored) {
    LogFailure(reporter, std::move(unstored), nullptr);
    return;
  }
  t_reporting_unstored = true;
  // Each not stored attachment as a chain of its own, ending in DB-76.
  while (unstored) {
    StatusObject* end = unstored.get();
    while (end->next != nullptr &&
           (end->code != kDbAttachmentNotStored || end->code_space != kCodeSpaceSystem)) {
      end = end->next;
    }
    Status rest(end->next);
    if (rest) rest->previous = nullptr;
    end->next = nullptr;
    (void)EH_ReportStatus(reporter, std::move(unstored));
    unstored = std::move(rest);
  }
  t_reporting_unstored = false;
}

Status ReplaceDamagedSet(StatusReporter* reporter, StatusDatabase* db);

// The set looked at again under its lock file, which whoever makes or
// replaces the set holds from its first file to its header: what another
// process made meanwhile is used as it is, a set still missing is made
// here, and (with `reporter`) one still found damaged is set aside and
// replaced. On success the set is inside its update bracket; *replaced
// tells whether a damaged set was replaced.
Status SettleUnderLock(StatusReporter* reporter, StatusDatabase* db, bool* replaced) {
  *replaced = false;
  // Tests hold a process here, between its first look and the lock.
  platform::FailpointPause("status-db-settle");
  // The lock file lies in the set's directory.
  Status status = DB_MakeDirectory(db);
  if (!status) status = DB_TakeLockFile(db);
  if (status) return status;
  status = db->ops->check(db);
  if (!status) {
    status = DB_BeginUpdate(db);
  } else if (STATUS_HasCode(status.get(), kDbSetMissing)) {
    status = DB_CreateStatusDatabase(db);
  } else if (reporter != nullptr && !EHMGR_IsSurroundingsFailure(status.get())) {
    Status renewed = ReplaceDamagedSet(reporter, db);
    if (!renewed) {
      status.reset();
      *replaced = true;
    } else {
      STATUS_Chain(&status, std::move(renewed));
    }
  }
  if (status) DB_CloseLockFile(db);
  return status;
}

// Begins storing: the update bracket (a set whose files are missing is
// created instead), the dirty mark and the stored count.
Status BeginStoring(StatusDatabase* db) {
  Status status = DB_BeginUpdate(db);
  if (status) {
    Status check = db->ops->check(db);
    if (!STATUS_HasCode(check.get(), kDbSetMissing)) {
      STATUS_Chain(&status, std::move(check));
      return status;
    }
    bool replaced = false;
    status = SettleUnderLock(nullptr, db, &replaced);
    if (status) return status;
  }
  db->header_dirty = 1;
  status = DB_LoadStoredCount(db);
  if (status) {
    db->header_dirty = 0;
    (void)DB_EndUpdate(db);
  }
  return status;
}

Status EndStoring(StatusDatabase* db) {
  Status status = DB_SaveStoredCount(db);
  STATUS_Chain(&status, DB_EndUpdate(db));
  db->header_dirty = 0;
  return status;
}

// EHMGR-17 for each file of the set: its name, and the name it is set
// aside under.
Status SetAsideStatuses(StatusDatabase* db) {
  Status chain;
  const char* extension = db->extension;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    char live[kPathDefaultCapacity + 1];
    char aside[kPathDefaultCapacity + 1];
    db->extension = extension;
    DB_FilePathText(db->files[i], live, sizeof(live));
    db->extension = kBadExtension;
    DB_FilePathText(db->files[i], aside, sizeof(aside));
    STATUS_Chain(&chain, STATUS_New(kEhmgrSetAside, nullptr, "%s%s", live, aside));
  }
  db->extension = extension;
  return chain;
}

// Closes the set, removes an earlier ".BAD" set, renames this one to ".BAD"
// and creates a new empty set, left inside its update bracket. All of it
// under the lock file, so that no other process meets the set half
// replaced. The text log names each file set aside.
Status ReplaceDamagedSet(StatusReporter* reporter, StatusDatabase* db) {
  db->header_dirty = 0;
  (void)DB_CloseDatabase(db);
  Status status = DB_TakeLockFile(db);
  if (status) return status;
  const char* extension = db->extension;
  db->extension = kBadExtension;
  (void)DB_RemoveDatabaseFiles(db);
  db->extension = extension;
  Status set_aside = SetAsideStatuses(db);
  status = DB_RenameDatabaseFiles(db, kBadExtension);
  db->extension = extension;
  if (status) {
    DB_CloseLockFile(db);
    return status;
  }
  LogFailure(reporter, std::move(set_aside), nullptr);
  status = DB_CreateStatusDatabase(db);
  if (status) DB_CloseLockFile(db);
  return status;
}

// Sets the damaged set aside and leaves a new empty one, outside its update
// bracket.
Status RenewDamagedSet(StatusReporter* reporter, StatusDatabase* db) {
  Status status = ReplaceDamagedSet(reporter, db);
  if (!status) status = DB_EndUpdate(db);
  return status;
}

Status ReplacedStatus(StatusReporter* reporter, StatusDatabase* db) {
  Status replaced =
      STATUS_New(kEhmgrReplaced, nullptr, "%s%s", DB_DirectoryText(db), kBadExtension);
  EH_StampChain(reporter, replaced.get());
  EH_LoadDefinitions(replaced.get());
  return replaced;
}

// The database is damaged: it becomes ".BAD", and a new one holds EHMGR-16
// followed by the chain.
void RecoverAndStore(StatusReporter* reporter, StatusDatabase* db, StatusObject* chain,
                     Status* unstored) {
  Status status = ReplaceDamagedSet(reporter, db);
  if (!status) {
    db->header_dirty = 1;
    db->stored_count = 0;
    DbTablePtr table(DB_NewStatusTable(db));
    Status replaced = ReplacedStatus(reporter, db);
    status = StoreStatuses(reporter, table.get(), replaced.get(), unstored);
    STATUS_Chain(&status, DB_MakeRoomForStatuses(table.get(), CountStatuses(chain),
                                                 reporter->maximum_statuses));
    STATUS_Chain(&status, StoreStatuses(reporter, table.get(), chain, unstored));
    STATUS_Chain(&status, EndStoring(db));
  }
  if (status) {
    ++reporter->store_failures;
    LogFailure(reporter, std::move(status), reporter->text_log_flag == 0 ? chain : nullptr);
  }
}

bool IsErrno(const StatusObject* chain, uint32_t number) {
  return STATUS_HasCode(chain, MakeStatusCode(kModuleNt, number));
}

// Reads the limits, the text-log switch and the description from DBSYSTEM.
Status LoadSettings(StatusReporter* reporter, SystemControlDatabase* scd) {
  // Inside an update bracket the files are open already, and closing them
  // here would give up the bracket's lock.
  const bool open_here = scd->update_count == 0;
  Status status;
  if (open_here && scd->valid == 0) status = scd->ops->check(scd);
  if (!status && open_here) status = scd->ops->open_files(scd);
  if (status) return status;
  DbTablePtr table(OVCLIB_NewSystemTable(scd, kScdSingletonKey));
  DB_ResetTableRecord(table.get());
  status = DB_FindRecord(table.get(), DB_FindKey, nullptr);
  if (!status) {
    const DbSystemRecord system = DB_GetSystem(table.get());
    reporter->maximum_statuses = system.max_exceptions;
    reporter->maximum_age_days = system.max_exception_age;
    reporter->text_log_flag = system.disable_text_log == 0 && reporter->error_log != nullptr;
    char description[sizeof(system.description) + 1] = {};
    std::memcpy(description, system.description, sizeof(system.description));
    EHMGR_SetDescription(reporter, description);
  }
  table.reset();
  if (open_here) Status closed = scd->ops->close_files(scd);
  return status;
}

// Stores the chain; the attachments it could not store are added to
// *unstored.
void StoreChain(StatusReporter* reporter, StatusDatabase* db, StatusObject* chain,
                Status* unstored) {
  Status failure = BeginStoring(db);
  if (!failure) {
    DbTablePtr table(DB_NewStatusTable(db));
    failure = DB_MakeRoomForStatuses(table.get(), CountStatuses(chain), reporter->maximum_statuses);
    if (!failure) {
      // Damage found while the chain is stored (in the descent of an
      // insertion, in the header written at the end) is damage like any.
      failure = StoreStatuses(reporter, table.get(), chain, unstored);
      table.reset();
      Status ended = EndStoring(db);
      if (!failure && IsDamage(ended.get())) failure = std::move(ended);
      if (ended) {
        // The statuses were written, but the set was not closed on them.
        ++reporter->store_failures;
        LogFailure(reporter, std::move(ended), nullptr);
      }
      if (!failure) return;
      LogFailure(reporter, std::move(failure), nullptr);
      // What the first try could not store is tried again.
      unstored->reset();
      RecoverAndStore(reporter, db, chain, unstored);
      return;
    }
    db->header_dirty = 0;
    (void)DB_EndUpdate(db);
  }
  if (EHMGR_IsSurroundingsFailure(failure.get())) {
    // Nothing is wrong with the database itself: keep it and log the chain.
    ++reporter->store_failures;
    LogFailure(reporter, std::move(failure), reporter->text_log_flag == 0 ? chain : nullptr);
    return;
  }
  LogFailure(reporter, std::move(failure), nullptr);
  RecoverAndStore(reporter, db, chain, unstored);
}

}  // namespace

bool EHMGR_IsSurroundingsFailure(const StatusObject* failure) {
  constexpr uint32_t kEperm = 1, kEacces = 13, kEmfile = 24, kEnospc = 28, kErofs = 30;
  return IsErrno(failure, kEperm) || IsErrno(failure, kEacces) || IsErrno(failure, kEmfile) ||
         IsErrno(failure, kEnospc) || IsErrno(failure, kErofs) ||
         STATUS_HasCode(failure, kDbLocked);
}

bool EHMGR_StatusesLost(const StatusReporter* reporter) {
  return reporter->status_database == nullptr || reporter->store_failures != 0;
}

Status EHMGR_OpenStatusDatabase(StatusReporter* reporter, const char* directory) {
  if (SystemControlDatabase* scd = DB_GetProcessControlDatabase()) {
    if (LoadSettings(reporter, scd)) {
      reporter->maximum_statuses = kDefaultMaxStatuses;
      reporter->maximum_age_days = kDefaultMaxAgeDays;
      EHMGR_SetDescription(reporter, DB_DirectoryText(scd));
    }
  }
  if (reporter->status_database != nullptr) return nullptr;

  PathName* path = PATH_New(kPathDefaultCapacity);
  if (PATH_Set(path, directory) != 0) {
    PATH_Delete(path);
    return STATUS_New(kDbOpenFailed, nullptr, "%s%s", kStatusDbName, directory);
  }
  Status status;
  StatusDatabase* db =
      DB_NewStatusDatabase(path, kStatusDbVersion, 0, kStatusDbExtension, &status);
  if (db == nullptr) return status;
  AP_SayDatabaseWaits(db, kApWaitStatusDatabase);

  DamageAnswered answered;
  bool replaced = false;
  status = db->ops->check(db);
  // A set missing or damaged at a look without the lock may be one another
  // program is making right now: it is settled under the lock.
  if (STATUS_HasCode(status.get(), kDbSetMissing) ||
      (status && !EHMGR_IsSurroundingsFailure(status.get()))) {
    status = SettleUnderLock(reporter, db, &replaced);
    if (!status) status = DB_EndUpdate(db);
  }
  if (status) {
    DB_DeleteDatabase(db);
    return status;
  }
  reporter->status_database = db;
  reporter->store_flag = 1;
  reporter->store_callback = EHMGR_StoreChain;
  if (replaced) {
    Status notice = ReplacedStatus(reporter, db);
    EH_ReportStatus(reporter, std::move(notice));
  }
  return nullptr;
}

Status EHMGR_StoreChain(StatusReporter* reporter, StatusObject* chain) {
  StatusDatabase* db = reporter->status_database;
  if (db == nullptr || chain == nullptr) return nullptr;
  Status unstored;
  {
    DamageAnswered answered;
    StoreChain(reporter, db, chain, &unstored);
  }
  // Once the chain is stored and the database closed again.
  ReportUnstored(reporter, std::move(unstored));
  return nullptr;
}

Status EHMGR_PurgeOld(StatusReporter* reporter) {
  StatusDatabase* db = reporter->status_database;
  if (db == nullptr) return nullptr;
  DamageAnswered answered;
  Status status = BeginStoring(db);
  if (!status) {
    // Stored times are 32 bits; a cut-off before 1970 purges nothing.
    const int64_t now = std::min<int64_t>(platform::CurrentClock().NowSeconds(), UINT32_MAX);
    const int64_t cutoff = now - int64_t{reporter->maximum_age_days} * 86400;
    if (cutoff > 0) {
      DbTablePtr table(DB_NewStatusTable(db));
      status = DB_PurgeOldStatuses(table.get(), static_cast<uint32_t>(now),
                                   reporter->maximum_age_days);
    }
    STATUS_Chain(&status, EndStoring(db));
  }
  if (!IsDamage(status.get())) return status;
  // The walk found the database damaged: it is set aside and replaced, and
  // the new one starts with the notice.
  LogFailure(reporter, std::move(status), nullptr);
  status = RenewDamagedSet(reporter, db);
  if (status) return status;
  EH_ReportStatus(reporter, ReplacedStatus(reporter, db));
  return nullptr;
}

}  // namespace orv
