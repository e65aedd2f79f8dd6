/*
 * Holds one installation's configuration in working tables between loading and saving.
 * LoadConfiguration takes over the session, and LoadRecords opens the link and has ReadRecords
 * fill the tables. Edits stay in those tables, HasChanges looks for them, and SaveConfiguration
 * checks the recipients and writes everything back through WriteRecords. Recipients and name
 * entries are lists of cloned tables, deleted from the database and stored anew at each save.
 * While loaded_ is zero, nothing is saved and closing asks no question.
 */
#include "admin/config_document.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "admin/config_notebook_view.h"
#include "admin/service_logins.h"
#include "admin/upper_text.h"
#include "adminlib/account_role.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "adminlib/name_entry.h"
#include "adminlib/record_additions.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_set_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/volume_name_records.h"
#include "database/core/db_status.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_type.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "guilib/base_app.h"
#include "runtime/path.h"
#include "runtime/text_compare.h"
#include "database/core/db_data_file.h"

namespace orv {

IMPLEMENT_DYNCREATE(CConfigDocument)

BEGIN_MESSAGE_MAP(CConfigDocument, gui::CDocument)
ON_COMMAND(kCmdFileClose, OnFileClose)
END_MESSAGE_MAP()

namespace {

constexpr uint32_t kNotifyListCapacity = 50;
constexpr uint32_t kNameListCapacity = 200;
constexpr uint32_t kListBlock = 5;
// Both sizes include the terminating zero, so a library name has at most 16 characters.
constexpr size_t kLibraryField = 17;
constexpr size_t kDescriptionField = 128;
// The stored identifier of the installation-wide (trap) notification record.
constexpr int16_t kTrapStored = kNotifyStoredOffset + kNotifySnmpEntry;

// The library name of a library-keyed record: its first 17 bytes.
std::string LibraryNameOf(const DbTable* table) {
  const char* text = reinterpret_cast<const char*>(table->record->buffer);
  return std::string(text, strnlen(text, kLibraryField - 1));
}

void PutLibraryName(DbTable* table, const std::string& name) {
  ADMIN_PutText(reinterpret_cast<char*>(table->record->buffer), kLibraryField, name.c_str());
}

// User and server must both match, so the same user on two servers counts as two recipients. The
// bounded views are needed because a field filled to its end has no terminating zero.
bool SameRecipient(const DbNotifyRecord& a, const DbNotifyRecord& b) {
  const auto text = [](const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
  };
  return MBS_CompareNames(text(a.user_name, sizeof(a.user_name)),
                          text(b.user_name, sizeof(b.user_name)), false) == 0 &&
         MBS_CompareNames(text(a.server_name, sizeof(a.server_name)),
                          text(b.server_name, sizeof(b.server_name)), false) == 0;
}

bool IsNotFound(const Status& status) { return status.code() == kDbNotFound; }

// The mail volume path of the working record (variable length, up to 1024).
std::string MailPath(const DbDataFile* file, bool before) {
  // A before image holds a path only when has_record is set. The length is bounded by the record's
  // length and by the buffer's capacity, whichever is smaller.
  if (file == nullptr || (before && file->has_record == 0)) return {};
  const char* text = reinterpret_cast<const char*>(file->buffer);
  return std::string(text, strnlen(text, std::min<size_t>(file->length, file->max_length)));
}

Status NoMemory() { return STATUS_NewErrno(ENOMEM); }

// Every element of a list of table copies into a new list; the list is freed
// element by element.
void FreeTables(CArrayHandle* list) {
  // The list owns the tables its elements point to, so they are deleted before the array goes. A
  // list without an array is left alone, which lets ReadRecords call this before the first load
  // too.
  if (list->Array() == nullptr) return;
  for (uint32_t i = 0; i < list->Count(); ++i) {
    DbTable* table = nullptr;
    if (list->Get(i, &table).ok()) DB_DeleteTable(table);
  }
  list->Destroy();
}

// Appends a copy of every record the table's walk passes.
void CopyEveryRecord(DbTable* table, CArrayHandle* list) {
  Status walked = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    // The walk's own table moves on to the next record, so the list needs a clone that it can own.
    DbTable* copy = DB_CloneTable(t);
    if (copy == nullptr) return NoMemory();
    Status appended = list->Append(&copy);
    // A Status tests true when it carries an error: a copy the list did not take is deleted here,
    // one it took belongs to the list.
    if (appended) DB_DeleteTable(copy);
    return appended;
  });
  (void)walked;  // a failed walk keeps what was gathered
}

}  // namespace

CConfigDocument::CConfigDocument() = default;

CConfigDocument::~CConfigDocument() {
  if (idle_work_ != nullptr) {
    if (auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp())) {
      app->RemoveIdleWork(static_cast<CIdleWork*>(idle_work_), gui::TRUE);
    }
  }
  FreeTables(&notify_list_);
  FreeTables(&name_list_);
}

// Null stands for a list not yet created or an index the list refuses. The loops in this class
// stay below Count() and use the result without a test.
DbTable* CConfigDocument::NotifyAt(uint32_t index) {
  DbTable* table = nullptr;
  if (notify_list_.Array() == nullptr || !notify_list_.Get(index, &table).ok()) return nullptr;
  return table;
}

DbTable* CConfigDocument::NameAt(uint32_t index) {
  DbTable* table = nullptr;
  if (name_list_.Array() == nullptr || !name_list_.Get(index, &table).ok()) return nullptr;
  return table;
}

gui::CView* CConfigDocument::GetFirstView() const {
  // The notebook names itself; the pages are views of the document too. A
  // named view counts only while the document still lists it (or lists no
  // views at all).
  gui::POSITION position = GetFirstViewPosition();
  gui::CView* first = nullptr;
  while (position != 0) {
    gui::CView* view = GetNextView(position);
    if (view == first_view_) return view;
    if (first == nullptr) first = view;
  }
  return first != nullptr ? first : first_view_;
}

void CConfigDocument::CloseFrame() {
  gui::CView* view = GetFirstView();
  if (view == nullptr) return;
  // Posted and not sent, so the frame closes after the present call has returned and
  // LoadConfiguration can still hand back its status from a living document.
  if (gui::CFrameWnd* frame = view->GetParentFrame()) frame->PostMessage(gui::WM_CLOSE, 0, 0);
}

Status CConfigDocument::LoadConfiguration(CAdminSession* session, uint32_t installation) {
  // From here on the document owns the session, even when the load fails.
  session_.reset(session);
  installation_ = installation;
  // Stays zero until the records have been read, so the frame of a failed load closes without a
  // question and SaveConfiguration refuses to run.
  loaded_ = 0;
  SetModifiedFlag();
  Status status = LoadRecords();
  if (status) {
    CloseFrame();
    return status;
  }
  loaded_ = 1;
  return status;
}

Status CConfigDocument::LoadRecords() {
  // The installation's name, the link (job queue held, running jobs refuse).
  CInstallationList* list = ADMIN_CurrentInstallationList();
  if (list == nullptr) return STATUS_New(kVolumeNoList, nullptr, "");
  if (session_ == nullptr || session_->GetPrimaryDatabase() == nullptr) {
    return STATUS_New(kVolumeNotInCache, nullptr, "");
  }
  char name[kDescriptionField] = {};
  Status status = list->GetInstallationName(installation_, name, sizeof(name));
  if (status.ok()) {
    SetTitle(name);
    link_.SetDirectory(GetDisplayName());
    status = link_.Open();
  }
  if (status) {
    (void)link_.Close();
    return status;
  }

  status = session_->Activate(true, 0);
  if (status) return status;
  Database* db = session_->GetPrimaryDatabase();
  status = ReadRecords(db, name);
  if (status.ok() && link_.HoldsInstallation()) {
    // Alone with the installation: a save that a killed program left
    // between its two steps is settled by what DBSYSTEM holds.
    DbSystemRecord stored = DB_GetSystem(system_.get());
    CServiceLogins::SettleLeftOver(GetDisplayName(), stored);
    // The record carries the service login, so this copy is wiped from memory once it has been
    // used.
    ADMIN_Wipe(&stored, sizeof(stored));
  }
  if (status.ok()) ShowConfiguration();
  (void)session_->Deactivate();
  return status;
}

// Makes the tables anew and reads their records inside the session that LoadRecords has activated.
// A lookup that fails skips the ones after it and its status is returned; the mail volume is the
// exception, where "not found" is a normal state. The recipients, the trap record and the name
// entries follow only when all of that went well.
Status CConfigDocument::ReadRecords(Database* db, const char* installation_name) {
  system_.reset(OVCLIB_NewSystemTable(db, kScdSingletonKey));
  rotation_.reset(DB_NewRotationTable(db, kScdTypeCodeKey));
  restore_.reset(DB_NewRestoreTable(db, kScdTypeCodeKey));
  media_lib_.reset(DB_NewMediaLibTable(db, kScdTypeCodeKey));
  hsm_.reset(DB_NewHsmTable(db, kScdTypeCodeKey));
  backup_.reset(DB_NewBackupTable(db, kScdTypeCodeKey));
  archive_.reset(DB_NewArchiveTable(db, kScdTypeCodeKey));
  mail_volume_.reset(DB_NewMailVolumeTable(db, kScdSingletonKey));
  for (DbTable* table : LibraryTables()) {
    if (table == nullptr) return NoMemory();
  }
  if (system_ == nullptr || mail_volume_ == nullptr) return NoMemory();
  const auto* scd = static_cast<const SystemControlDatabase*>(db);
  const std::string current(scd->current_library,
                            strnlen(scd->current_library, sizeof(scd->current_library)));
  // DB_FindKey looks a record up by the key already in its buffer, so the library name must be
  // there before the lookups below.
  for (DbTable* table : LibraryTables()) PutLibraryName(table, current);

  Status status = DB_FindRecord(system_.get(), DB_FindKey, nullptr);
  if (status.ok()) {
    DbSystemRecord record = DB_GetSystem(system_.get());
    // At load the installation list decides the name: a description that differs is overwritten
    // and stored at once. A save works the other way round and renames the list's entry from the
    // description.
    if (strncmp(record.description, installation_name, sizeof(record.description)) != 0) {
      ADMIN_PutText(record.description, sizeof(record.description), installation_name);
      DB_PutSystem(system_.get(), record);
      status = DB_WriteTableRecord(system_.get());
    }
  }
  if (status.ok()) status = DB_FindRecord(media_lib_.get(), DB_FindKey, nullptr);
  if (status.ok()) {
    // The loaded name is the one the stored records stand under, and WriteRecords compares with it
    // to notice a rename. The current name is the last one that AcceptLibraryName took.
    library_name_loaded_ = LibraryNameOf(media_lib_.get());
    library_name_current_ = library_name_loaded_;
  }
  for (DbTable* table : {rotation_.get(), restore_.get(), hsm_.get(), backup_.get(),
                         archive_.get()}) {
    if (status.ok()) status = DB_FindRecord(table, DB_FindKey, nullptr);
  }
  if (status.ok()) {
    status = DB_FindRecord(mail_volume_.get(), DB_FindKey, nullptr);
    if (IsNotFound(status)) {
      // No mail volume: an empty working path.
      status.reset();
      DB_ResetTableRecord(mail_volume_.get());
      std::memset(mail_volume_->record->buffer, 0, mail_volume_->record->max_length);
      // Length 1 is the terminating zero alone, the same form WriteMailVolume leaves behind for an
      // empty path.
      mail_volume_->record->length = 1;
    }
  }
  if (status) return status;

  // The recipients (stored identifiers 111 to 1000) in key order.
  FreeTables(&notify_list_);
  notify_list_.CreateOfRecords(kNotifyListCapacity, kListBlock, sizeof(DbTable*));
  if (notify_list_.Array() == nullptr) return NoMemory();
  {
    DbTablePtr walk(DB_AllocTable());
    DB_InitNotifyTable(walk.get(), db, kScdSingletonKey);
    DB_FilterNotifyUsers(walk.get());
    CopyEveryRecord(walk.get(), &notify_list_);
  }
  // The count at load is what HasChanges compares with later, since a recipient removed from the
  // list leaves no modified record to find.
  notify_count_ = notify_list_.Count();

  // The trap record (identifier 101), looked up without filters.
  trap_.reset();
  trap_present_ = 0;
  notify_changed_ = 0;
  {
    DbTablePtr trap(DB_AllocTable());
    DB_InitNotifyTable(trap.get(), db, kScdSingletonKey);
    DB_ClearFilters(trap.get());
    DbNotifyRecord wanted{};
    wanted.stored_identifier = kTrapStored;
    DB_PutNotify(trap.get(), wanted);
    // trap_ is set only when the record was found; otherwise it stays null until
    // SetBroadcastLevels makes a new one.
    if (DB_FindRecord(trap.get(), DB_FindKey, nullptr).ok()) {
      trap_ = std::move(trap);
      trap_present_ = 1;
    }
  }

  FreeTables(&name_list_);
  name_list_.CreateOfRecords(kNameListCapacity, kListBlock, sizeof(DbTable*));
  if (name_list_.Array() == nullptr) return NoMemory();
  {
    DbTablePtr walk(DB_AllocTable());
    DB_InitNameEntryTable(walk.get(), db, kScdSingletonKey);
    CopyEveryRecord(walk.get(), &name_list_);
  }
  name_count_ = name_list_.Count();
  return Status();
}

std::array<DbTable*, 6> CConfigDocument::LibraryTables() const {
  return {rotation_.get(), restore_.get(), media_lib_.get(), hsm_.get(), backup_.get(),
          archive_.get()};
}

void CConfigDocument::ShowConfiguration() {
  if (auto* view = dynamic_cast<CConfigNotebookView*>(GetFirstView())) view->ShowConfiguration();
}

Status CConfigDocument::CheckRecipients() {
  const uint32_t count = notify_list_.Count();
  // The installation is opened only by an administrator of this list, as
  // the start decides it: a list that admits nobody would lock everybody
  // out.
  std::vector<DbNotifyRecord> recipients;
  for (uint32_t i = 0; i < count; ++i) recipients.push_back(DB_GetNotify(NotifyAt(i)));
  if (!ADMIN_LeavesAnAdministrator(recipients, session_->account_in_use)) {
    return STATUS_New(kApNoAdministratorLeft, nullptr, "");
  }
  // Each pair is compared once: with three recipients 0-1, 0-2 and 1-2. The first match ends the
  // check, and the error carries the data file number of the later entry's record.
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = i + 1; j < count; ++j) {
      if (SameRecipient(recipients[i], recipients[j])) {
        Database* db = session_->GetPrimaryDatabase();
        return STATUS_New(kDbDuplicateRecord, nullptr, "%hu%s%s",
                          static_cast<uint16_t>(DB_DataFileNumber(NotifyAt(j)->record)),
                          DB_DisplayName(db), DB_DirectoryText(db));
      }
    }
  }
  return Status();
}

Status CConfigDocument::SaveConfiguration() {
  // Set first, so that each early return counts as a failed save. It is cleared once all records
  // are written and before the link is told, so an error from NotifySaved is returned although the
  // save itself counts as done. CanCloseFrame relies on this flag to decide whether the window may
  // go.
  last_save_failed_ = 1;
  if (loaded_ == 0 || session_ == nullptr) return STATUS_New(kVolumeNotInCache, nullptr, "");
  // A list that cannot be stored whole is refused before anything is written.
  if (Status status = CheckRecipients()) return status;
  // The target services take a changed service account before the jobs
  // read it, so that no job is refused between the two.
  CServiceLogins logins;
  DbSystemRecord before{};
  // The before image supplies the login as it was last stored; without one, an empty record is
  // offered as the old state.
  if (system_->before->has_record != 0) DB_DecodeSystem(system_->before->buffer, &before);
  Status status = logins.Offer(GetDisplayName(), before, DB_GetSystem(system_.get()));
  ADMIN_Wipe(&before, sizeof(before));
  if (status) return status;
  status = session_->Activate(true, 0);
  if (status.ok()) status = WriteRecords();
  (void)session_->Deactivate();  // ends the update
  // The update is no transaction: DBSYSTEM may hold the new login although
  // a later record failed. Its stored image (the before image once written
  // or merged) is what the next job reads.
  DbSystemRecord stored{};
  if (system_->before->has_record != 0) DB_DecodeSystem(system_->before->buffer, &stored);
  // Runs before the status is tested, so the services are settled after a failed save as well.
  logins.Settle(stored);
  ADMIN_Wipe(&stored, sizeof(stored));
  if (status) return status;
  // Only a whole save moves the library name that the next save renames from.
  library_name_loaded_ = LibraryNameOf(media_lib_.get());
  last_save_failed_ = 0;
  if (CInstallationList* list = ADMIN_CurrentInstallationList()) {
    const DbSystemRecord system = DB_GetSystem(system_.get());
    const std::string name(system.description,
                           strnlen(system.description, sizeof(system.description)));
    // A refusal by the list does not fail the save: the title stays as it was, and if the list
    // still has the old name, the next load puts that name back into the system record.
    if (list->RenameInstallation(installation_, name.c_str()).ok()) SetTitle(name.c_str());
  }
  gui::CWinApp* app = gui::AfxGetApp();
  if (app != nullptr) app->BeginWaitCursor();
  status = link_.NotifySaved();
  if (app != nullptr) app->EndWaitCursor();
  return status;
}

// Prepares the change of the library's name; media_lib_ itself is written by WriteRecords
// afterwards. When no record stands under the old name, or it has no active media sets, there is
// nothing to retire and the working record is left as it is. Otherwise the old record is marked
// inactive and stored, the media sets are reset, and the working record gets the starting values
// of a new library.
Status CConfigDocument::RenameLibrary(const std::string& old_name) {
  DbTablePtr old_record(DB_CloneTable(media_lib_.get()));
  if (old_record == nullptr) return NoMemory();
  DB_ClearFilters(old_record.get());
  DB_ResetTableRecord(old_record.get());
  // The clone still carries the new name, so the old one has to be put into its buffer before the
  // search.
  PutLibraryName(old_record.get(), old_name);
  Status status = DB_FindRecord(old_record.get(), DB_FindKey, nullptr);
  if (IsNotFound(status)) return Status();
  if (status) return status;
  DbMediaLibRecord old_library = DB_GetMediaLib(old_record.get());
  if (old_library.active_media_sets == 0) return Status();
  // The old library stays as an inactive record; the new name starts a new
  // one. (The working record is still the old library's when it was read
  // under the old name; after a failed save it may be the new one already.)
  if (media_lib_->before->has_record == 0 ||
      LibraryNameOf(media_lib_.get()) != std::string(reinterpret_cast<const char*>(
                                             media_lib_->before->buffer),
                                         strnlen(reinterpret_cast<const char*>(
                                                     media_lib_->before->buffer),
                                                 kLibraryField - 1))) {
    // Drops the tie to the stored record while the buffer keeps its values, so that the coming
    // write adds a record and does not turn the old library's into the new one. After a failed
    // save that had already stored the new name, both names agree and the tie is kept, so the
    // write updates that record.
    DB_ResetTableRecord(media_lib_.get());
  }
  const uint32_t now = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
  old_library.is_active = 0;
  old_library.time_deactivated = now;
  DB_PutMediaLib(old_record.get(), old_library);
  if ((status = DB_WriteTableRecord(old_record.get()))) return status;
  DbMediaLibRecord library = DB_GetMediaLib(media_lib_.get());
  library.time_created = now;
  library.last_rotation_time = 0;
  DB_PutMediaLib(media_lib_.get(), library);
  {
    DbTablePtr sets(DB_NewMediaSetTable(session_->GetPrimaryDatabase(), kMediaSetSequenceKey));
    if (sets == nullptr) return NoMemory();
    // Without filters the callback is run over the media sets of the whole database.
    DB_ClearFilters(sets.get());
    status = DB_ForEachRecord(sets.get(), 0, DB_ResetMediaSetCallback, nullptr, nullptr);
    if (status) return status;
  }
  library = DB_GetMediaLib(media_lib_.get());
  library.active_media_sets = 0;
  library.rotation_state = 0;
  // The new library begins at the last media set of the old one: with 3 as first and 9 as last,
  // both are 9 afterwards.
  library.first_media_set = library.last_media_set;
  DB_PutMediaLib(media_lib_.get(), library);
  return Status();
}

// The status is tested before each step, so the first failure skips the rest, while records
// written before it stay written. The library record goes first because a rename has to retire the
// old library before anything is stored under the new name.
Status CConfigDocument::WriteRecords() {
  Database* db = session_->GetPrimaryDatabase();
  const std::string old_name = library_name_loaded_;
  Status status;
  // Each record is written as it is stored now with the operator's changes
  // over it: what a job or another program wrote since the load (a
  // rotation's state, say) stays.
  if (LibraryNameOf(media_lib_.get()) != old_name) {
    status = RenameLibrary(old_name);
  } else {
    status = DB_MergeOntoStored(media_lib_.get());
  }
  if (status.ok()) status = DB_WriteTableRecord(media_lib_.get());

  if (status.ok()) {
    // The distribution byte belongs to other programs: the stored one stays.
    DbTablePtr stored(DB_CloneTable(system_.get()));
    if (stored == nullptr) return NoMemory();
    status = DB_MergeOntoStored(system_.get());
    // The lookup goes through the clone because it fills the table's buffer; done on system_ it
    // would overwrite the operator's changes.
    if (status.ok()) status = DB_FindRecord(stored.get(), DB_FindKey, nullptr);
    if (status.ok()) {
      DbSystemRecord record = DB_GetSystem(system_.get());
      record.distribute_new_hdbs = DB_GetSystem(stored.get()).distribute_new_hdbs;
      DB_PutSystem(system_.get(), record);
      status = DB_WriteTableRecord(system_.get());
    }
  }
  // The archive table is left out of this loop because one of its bytes has to be fetched from the
  // stored record first.
  for (DbTable* table : {rotation_.get(), restore_.get(), hsm_.get(), backup_.get()}) {
    if (status.ok()) status = DB_MergeOntoStored(table);
    if (status.ok()) status = DB_WriteTableRecord(table);
  }
  if (status.ok()) {
    // The number of near-line devices is the stored one (of the old name).
    DbTablePtr stored(DB_NewArchiveTable(db, kScdTypeCodeKey));
    if (stored == nullptr) return NoMemory();
    // During a rename the stored archive record still stands under the old name, so a search by
    // the new one would miss it.
    PutLibraryName(stored.get(), old_name);
    status = DB_FindRecord(stored.get(), DB_FindKey, nullptr);
    if (status.ok()) {
      archive_->record->buffer[offsetof(DbArchiveRecord, near_line_devices)] =
          stored->record->buffer[offsetof(DbArchiveRecord, near_line_devices)];
    } else if (IsNotFound(status)) {
      // No stored record means there is no device number to keep; the working record is then
      // written with its own.
      status.reset();
    }
    if (status.ok()) status = DB_MergeOntoStored(archive_.get());
    if (status.ok()) status = DB_WriteTableRecord(archive_.get());
  }
  if (status.ok()) status = WriteMailVolume();
  if (status.ok()) status = WriteRecipients(db);
  if (status.ok()) status = WriteNameEntries(db);
  return status;
}

Status CConfigDocument::WriteMailVolume() {
  DbTable* mail = mail_volume_.get();
  // Copied out first, since the buffer it comes from is cleared below.
  std::string path = MailPath(mail->record, false);
  // The path and its terminating zero within the record.
  if (path.size() >= mail->record->max_length) path.resize(mail->record->max_length - 1u);
  // The stored record is deleted and the table reset, so the write at the end adds a new record,
  // and an emptied path leaves none behind.
  if (mail->before->has_record != 0) {
    if (Status status = DB_DeleteTableRecord(mail)) return status;
  }
  DB_ResetTableRecord(mail);
  std::memset(mail->record->buffer, 0, mail->record->max_length);
  std::memcpy(mail->record->buffer, path.data(), path.size());
  // The length counts the terminating zero: a path of 10 characters gives 11. A path that fills a
  // record of 1024 bytes was cut to 1023 above and gives 1024.
  mail->record->length = static_cast<uint16_t>(path.size() + 1);
  if (path.empty()) return Status();  // no path: no mail volume record
  return DB_WriteTableRecord(mail);
}

// Replaces the stored recipients by the list as it stands, with no merging, so what another
// program wrote to them since the load is lost. The filter limits the deletion to user records;
// the trap record is outside it and is written on its own at the end.
Status CConfigDocument::WriteRecipients(Database* db) {
  {
    DbTablePtr stored(DB_AllocTable());
    DB_InitNotifyTable(stored.get(), db, kScdSingletonKey);
    DB_FilterNotifyUsers(stored.get());
    Status status = DB_ForEachRecord(stored.get(), 0, nullptr, [](DbTable* t, uint32_t*) {
      return DB_DeleteTableRecord(t);
    });
    if (status) return status;
  }
  for (uint32_t i = 0; i < notify_list_.Count(); ++i) {
    if (Status status = DB_StoreNotify(NotifyAt(i))) return status;
  }
  // The stored list is the new baseline for HasChanges, and the change flag starts again from
  // zero.
  notify_count_ = notify_list_.Count();
  notify_changed_ = 0;
  if (trap_present_ != 0 && trap_ != nullptr) {
    Status status = DB_WriteTableRecord(trap_.get());
    // A duplicate is passed over and ends in success below; any other status, success included, is
    // returned as it is.
    if (status.code() != kDbDuplicateRecord) return status;
  }
  return Status();
}

// Works like WriteRecipients, but the deleting walk has no filter because the whole table is
// replaced.
Status CConfigDocument::WriteNameEntries(Database* db) {
  {
    DbTablePtr stored(DB_AllocTable());
    DB_InitNameEntryTable(stored.get(), db, kScdSingletonKey);
    Status status = DB_ForEachRecord(stored.get(), 0, nullptr, [](DbTable* t, uint32_t*) {
      return DB_DeleteTableRecord(t);
    });
    if (status) return status;
  }
  for (uint32_t i = 0; i < name_list_.Count(); ++i) {
    DbTable* entry = NameAt(i);
    DB_ResetTableRecord(entry);  // the stored entries are gone
    if (Status status = DB_StoreNameEntry(entry)) return status;
  }
  name_count_ = name_list_.Count();
  return Status();
}

// Answers 0 before a load has succeeded, when some of the tables may not exist yet. After that,
// modified records, list counts and the mail path are looked at in turn, and the first difference
// decides.
int CConfigDocument::HasChanges() {
  if (loaded_ == 0) return 0;
  for (DbTable* table : {system_.get(), rotation_.get(), restore_.get(), media_lib_.get(),
                         hsm_.get(), backup_.get(), archive_.get()}) {
    if (DB_IsRecordModified(table)) return 1;
  }
  for (uint32_t i = 0; i < notify_list_.Count(); ++i) {
    if (DB_IsRecordModified(NotifyAt(i))) return 1;
  }
  // A removed entry shows only in the count: 5 recipients at load and 4 now is a change. The flag
  // stands for the trap record, which is not in the list.
  if (notify_list_.Count() != notify_count_ || notify_changed_ != 0) return 1;
  if (name_list_.Count() != name_count_) return 1;
  const std::string path = MailPath(mail_volume_->record, false);
  // The path is compared as text. With a stored record, an emptied or different path is a change;
  // without one, any path at all is.
  if (mail_volume_->before->has_record != 0) {
    return path.empty() || path != MailPath(mail_volume_->before, true) ? 1 : 0;
  }
  return path.empty() ? 0 : 1;
}

gui::BOOL CConfigDocument::CanCloseFrame(gui::CFrameWnd* frame) {
  // Zero after a failed load, and also once OnFileClose has already asked, so the operator is not
  // asked twice.
  if (loaded_ == 0) return gui::TRUE;
  auto* view = dynamic_cast<CConfigNotebookView*>(GetFirstView());
  // A page correction the operator cancelled: what the page holds cannot
  // be saved as it stands. The window may still go, its changes given up,
  // once the operator says so: else an account nobody knows, typed, would
  // keep the program from ending at all.
  if (view != nullptr && !view->SaveCurrentGroup()) {
    std::string text;
    gui::AfxLoadString(kIdsCloseUnsaved, &text);
    // The second button, No, is the default, so pressing Enter keeps the window and the changes.
    return gui::MessageBox(text, nullptr, gui::MB_YESNO | gui::MB_ICONQUESTION | gui::MB_DEFBUTTON2) == gui::IDYES
               ? gui::TRUE
               : gui::FALSE;
  }
  if (HasChanges() == 0) return gui::TRUE;
  std::string text;
  gui::AfxLoadString(kIdsSaveChanges, &text);
  const int answer =
      gui::MessageBox(text, nullptr, gui::MB_YESNOCANCEL | gui::MB_ICONQUESTION);
  // Cancel keeps the window and Yes saves first; No falls through to the end and gives the changes
  // up.
  if (answer == gui::IDCANCEL) return gui::FALSE;
  if (answer == gui::IDYES) {
    // In both branches the outcome is read from last_save_failed_ below and not from a returned
    // value.
    if (view != nullptr) {
      view->SaveConfiguration();  // reports its own failure
    } else {
      Status status = SaveConfiguration();
      if (status) (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    }
    // A save that failed keeps the window, so nothing typed is lost.
    if (last_save_failed_ != 0) return gui::FALSE;
  }
  return gui::TRUE;
}

void CConfigDocument::OnFileClose() {
  if (!CanCloseFrame(nullptr)) return;
  // Let the frame go without asking again.
  loaded_ = 0;
  // Has to stay last: as in MFC, OnCloseDocument can delete the document, so no member may be used
  // after it.
  OnCloseDocument();
}

bool CConfigDocument::IsGfsRotation() const {
  return media_lib_ != nullptr && DB_GetMediaLib(media_lib_.get()).rotation_type == kRotationGfs;
}

// Gives the full path of the primary database, by which the link and the service logins know the
// installation; the title shows the installation's name instead. Empty while there is no open
// database.
std::string CConfigDocument::GetDisplayName() const {
  if (session_ == nullptr || session_->GetPrimaryDatabase() == nullptr) return {};
  return PATH_FullText(session_->primary.path.GetPath());
}

// Puts the levels into the trap record, which is made here when the load found none. Nothing is
// stored until the next save, which writes the record because trap_present_ is set.
void CConfigDocument::SetBroadcastLevels(int note, int warning, int error) {
  if (trap_ == nullptr) {
    trap_present_ = 1;
    Database* db = session_ != nullptr ? session_->GetPrimaryDatabase() : nullptr;
    trap_.reset(DB_AllocTable());
    DB_InitNotifyTable(trap_.get(), db, kScdSingletonKey);
    DB_ClearFilters(trap_.get());
    DB_ResetTableRecord(trap_.get());
  }
  DbNotifyRecord record = DB_GetNotify(trap_.get());
  // The mask is built afresh from the three arguments, so a level passed as 0 is switched off:
  // note 1, warning 0 and error 1 give kNotifyNote | kNotifyError.
  record.send_mask = static_cast<uint16_t>((note ? kNotifyNote : 0) |
                                           (warning ? kNotifyWarning : 0) |
                                           (error ? kNotifyError : 0));
  ADMIN_PutText(record.user_name, sizeof(record.user_name), kTrapUserName);
  record.stored_identifier = kTrapStored;
  DB_PutNotify(trap_.get(), record);
  notify_changed_ = DB_IsRecordModified(trap_.get()) ? 1 : 0;
}

void CConfigDocument::ClearBroadcastLevels() {
  if (trap_ == nullptr) {
    trap_present_ = 0;
    return;
  }
  DbNotifyRecord record = DB_GetNotify(trap_.get());
  // The record is kept with an empty mask, not deleted, and trap_present_ stays set, so the next
  // save stores the zero over the earlier levels.
  record.send_mask = 0;
  DB_PutNotify(trap_.get(), record);
  notify_changed_ = DB_IsRecordModified(trap_.get()) ? 1 : 0;
}

// Sets an output to 1 for a level that is on and does not write the others, so the caller has to
// clear all three first.
void CConfigDocument::GetBroadcastLevels(int* note, int* warning, int* error) const {
  if (trap_present_ == 0 || trap_ == nullptr) return;
  const uint16_t levels = DB_GetNotify(trap_.get()).send_mask;
  if (levels & kNotifyNote) *note = 1;
  if (levels & kNotifyWarning) *warning = 1;
  if (levels & kNotifyError) *error = 1;
}

// Changes the working records alone; the database follows at the next save. The archive and
// library values are the same whatever the type, while the rotation record takes the defaults of
// the type given.
void CConfigDocument::ResetForRotationType(int type) {
  if (archive_ == nullptr || media_lib_ == nullptr || rotation_ == nullptr) return;
  DbArchiveRecord archive{};
  DB_DecodeArchive(archive_->record->buffer, &archive);
  archive.separate_archives = 0;
  archive.archive_copies = 3;
  DB_EncodeArchive(archive, archive_->record->buffer);
  DbMediaLibRecord library = DB_GetMediaLib(media_lib_.get());
  library.active_media_sets = 0;
  DB_PutMediaLib(media_lib_.get(), library);
  // The library name is the record's key, so it is kept aside and put back after the defaults have
  // been laid over the record.
  const std::string name = LibraryNameOf(rotation_.get());
  DB_DefaultRotation(rotation_.get(), static_cast<uint32_t>(type));
  PutLibraryName(rotation_.get(), name);
}

// Returns 1 when the name is accepted and 0 when not. check counts only for a name that equals the
// current one apart from case: with "Daily" current, "DAILY" is accepted if check is 0 and refused
// otherwise. Any other name needs at least three characters, so "AB" is refused at once, and "ABC"
// goes on to the search through the media sets.
int CConfigDocument::AcceptLibraryName(const char* name, int check) {
  int result = check == 0 ? 1 : 0;
  const std::string wanted = UpperText(std::string_view(name, strnlen(name, kLibraryField - 1)));
  if (wanted != UpperText(library_name_current_)) {
    result = wanted.size() > 2 ? 1 : 0;
    if (result == 1 && session_ != nullptr) {
      Status status = session_->Activate(true, 0);
      if (status.ok()) {
        DbTablePtr sets(DB_NewMediaSetTable(session_->GetPrimaryDatabase(), kMediaSetIdKey));
        uint32_t stop = 0;
        status = DB_ForEachRecord(sets.get(), 1, &stop, [&](DbTable* t, uint32_t* s) -> Status {
          const DbMediaSetRecord set = DB_GetMediaSet(t);
          // The name is compared with the one in each media set's label, so a library no longer in
          // use still blocks its name while a media set bears it. One match decides, and the stop
          // flag ends the walk.
          if (UpperText(DB_MediaSetLibraryName(set.label, sizeof(set.label))) == wanted) {
            result = 0;
            *s = 1;
          }
          return Status();
        });
      }
      if (status) {
        // A search that cannot be made refuses the name too.
        result = 0;
        (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
      }
      (void)session_->Deactivate();
    }
  }
  // Keeps the name as typed, not in upper case, and cut to 16 characters. The records are not
  // touched here.
  if (result == 1) library_name_current_.assign(name, strnlen(name, kLibraryField - 1));
  return result;
}

}  // namespace orv
