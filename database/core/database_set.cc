// A database's whole file set: construction, checking, opening, closing,
// creating, renaming, removing and destroying.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "database/core/database_internal.h"
#include "foundation/fs_helpers.h"
#include "runtime/net_location.h"
#include "runtime/path_ops.h"
#include "platform/database_files.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/test_failpoint.h"
#include "runtime/memory.h"

namespace orv {

using db_internal::DirectoryText;
using db_internal::FilePath;

namespace {

// Carries a database through its life as a set of engine files. DB_InitDatabase turns the
// definitions table into the file array, the reserved engine numbers and the lock path, and must
// run first with ops already set. Opening and checking go through the ops table, so a database can
// supply its own steps. Creating, renaming and removing work file by file; the first two undo
// their earlier files on a failure, while removal carries on and gathers the statuses. Update
// brackets and the lock file are shared with these steps through update_count and lock_handle.
// DB_DestroyDatabase gives back what the others acquired.
void CopyVersion(char* target, const char* source) {
  std::memset(target, 0, kDbVersionSize);
  if (source != nullptr) std::memcpy(target, source, strnlen(source, kDbVersionSize - 1));
}

// The lock file path: "%s%s.lck" of the prefix and the extension without its
// dot, in the database's directory.
PathName* LockPath(const Database* db, const char* lock_prefix) {
  PathName* path = PATH_New(kDbLockPathCapacity);
  // When the plain copy reports a failure, the directory is parsed again from its full text. A
  // null directory leaves the path holding the bare lock name.
  if (db->directory != nullptr && PATH_Copy(db->directory, path) != 0) {
    PATH_ParseFullName(path, PATH_FullText(db->directory));
  }
  const char* extension = db->extension != nullptr ? db->extension : "";
  // With the prefix "abc" and the extension ".dat" the name becomes "abcdat.lck"; without this
  // step the dot would stay in the middle.
  if (*extension == '.') ++extension;
  std::string name = std::string(lock_prefix != nullptr ? lock_prefix : "") + extension + ".lck";
  PATH_Append(path, name.c_str());
  LOC_NormalizePath(path);
  return path;
}

// The engine's undo journal of a file (ct_engine.h), which goes with it.
std::string UndoJournalName(const PathName* path) {
  return std::string(PATH_FullText(path)) + kCtUndoJournalSuffix;
}

// Removes a file of the set by its normalised name (a clean-up step whose
// failure the caller has nothing to add to).
void RemoveQuietly(const DatabaseFile* file) {
  // The name is built from the owner's current extension, so this must run while db->extension is
  // still the one the file was made with.
  PathPtr path = FilePath(file, file->owner->extension);
  (void)platform::RemoveFile(PATH_FullText(path.get()));
  (void)platform::RemoveFile(UndoJournalName(path.get()).c_str());
}

// Creates one file through the engine and closes it again. *created tells
// whether the file now exists because of this call.
Status CreateOneFile(DatabaseFile* file, bool* created) {
  *created = false;
  const DatabaseFileDef* def = file->def;
  const int16_t number = DB_FileNumber(file);
  PathPtr path = FilePath(file, file->owner->extension);
  const char* name = PATH_FullText(path.get());
  uint16_t error = 0;
  if (def->kind == kDbDataFile) {
    error = CT_CreateDataFile(number, name, def->length, def->extension_size, file->mode);
    *created = error == 0;
  } else if (def->kind == kDbIndexFile) {
    error = CT_CreateIndexFile(number, name, def->length, static_cast<uint8_t>(def->key_type),
                               static_cast<uint8_t>(def->duplicates), def->member_count,
                               def->extension_size, file->mode);
    *created = error == 0;
    // The member list ends at the first entry with a zero key length. *created is already set
    // here, so a member that fails still leaves the caller knowing there is a file to remove.
    for (const DatabaseMemberDef* m = def->members; error == 0 && m != nullptr && m->key_length != 0;
         ++m) {
      error = CT_AddIndexMember(number, m->key_length, static_cast<uint8_t>(m->key_type),
                                static_cast<uint8_t>(m->duplicates), m->member);
    }
  } else {
    return nullptr;  // an unknown kind makes nothing
  }
  // Only a file that was made is closed. Its close error counts only when nothing failed earlier,
  // so the first error is the one reported.
  uint16_t close_error = *created ? CT_CloseFile(number) : 0;
  if (error == 0) error = close_error;
  if (error == 0) return nullptr;
  Status chain = db_internal::EngineFailure(error, error == kCtIndexCreateFailed);
  STATUS_Chain(&chain,
               STATUS_New(kDbCreateFailed, nullptr, "%s%s", file->owner->display_name, name));
  return chain;
}

}  // namespace

// The database takes over `directory`, which DB_DestroyDatabase deletes. `extension` is kept as a
// pointer and must outlive the database, whereas the display name and the version are copied. A
// failure can return before db->files is set, so that field must already be null if the database
// is then destroyed.
Status DB_InitDatabase(Database* db, PathName* directory, const char* expected_version,
                       uint16_t base, const char* extension, const char* display_name,
                       const char* lock_prefix) {
  db->directory = directory;
  db->extension = extension;
  db->display_name = MEM_StrDup(display_name != nullptr ? display_name : "");
  CopyVersion(db->found_version, nullptr);
  CopyVersion(db->expected_version, expected_version);
  db->valid = 0;
  db->update_count = 0;
  db->lock_handle = kDbLockHandleNone;

  const DatabaseFileDef* defs = db->ops->file_definitions(db);
  if (defs == nullptr || defs[0].base_name == nullptr) {
    return STATUS_New(kDbNoDefinitions, nullptr, "%s%s", db->display_name, db->expected_version);
  }
  int lowest = 66;
  int highest = 0;
  int count = 0;
  for (const DatabaseFileDef* d = defs; d->base_name != nullptr; ++d, ++count) {
    lowest = std::min<int>(lowest, d->relative_number);
    // An index file takes its own number plus one for each member. A data file at 0 without
    // members and an index at 1 with two members give lowest 0, highest 3 and a span of 4.
    highest = std::max<int>(highest, d->relative_number + d->member_count);
  }
  const int span = highest - lowest + 1;
  uint16_t actual_base = 0;
  // A negative lowest number is refused before the casts, which would otherwise wrap it into a
  // large unsigned value.
  if (span < 1 || lowest < 0 ||
      !db_internal::ReserveFileNumbers(base, static_cast<uint16_t>(lowest),
                                       static_cast<uint16_t>(span), &actual_base)) {
    return STATUS_New(kDbNoFileNumbers, nullptr, "%s%d%d", db->display_name, lowest, span);
  }
  // Set as soon as the reservation succeeds, because DB_DestroyDatabase releases the numbers only
  // when this flag is on. With a dynamic base, a run found at 67 and a lowest number of 1 give a
  // base of 66, so base + relative number lands inside the run.
  db->numbers_reserved = true;
  db->base_file_number = actual_base;
  db->lowest_number = static_cast<uint16_t>(lowest);
  db->span = static_cast<uint16_t>(span);

  // The extra slot holds the null that ends the array; the closing and destroying loops rely on it
  // instead of a stored count.
  db->files = static_cast<DatabaseFile**>(MEM_Alloc(sizeof(DatabaseFile*) * (count + 1)));
  for (int i = 0; i < count; ++i) {
    // Each file points into the definitions table, which must therefore live as long as the
    // database. The mode is copied, since the update bracket flips it per file.
    auto* file = static_cast<DatabaseFile*>(MEM_Alloc(sizeof(DatabaseFile)));
    *file = DatabaseFile{db, 0, &defs[i], defs[i].mode, 0};
    db->files[i] = file;
  }
  db->files[count] = nullptr;
  db->lock_path = LockPath(db, lock_prefix);
  return nullptr;
}

Status DB_OpenDatabase(Database* db) {
  Status status = db->ops->check(db);
  if (status) return status;
  return db->ops->open_files(db);
}

// Opens the whole set or none of it: the first failure closes the failing file and those before
// it, in reverse order.
Status DB_OpenDatabaseFiles(Database* db) {
  const int count = db_internal::FileCount(db);
  for (int i = 0; i < count; ++i) {
    Status failure = DB_OpenDatabaseFile(db->files[i]);
    if (!failure) continue;
    // Taken right after the failure, since it describes only the latest failed open.
    const bool share_conflict = db_internal::LastOpenWasShareConflict();
    for (int k = i; k >= 0; --k) STATUS_Chain(&failure, DB_CloseDatabaseFile(db->files[k]));
    // A missing file adds DB-24. A refusal adds DB-25 only if another open's sharing caused it; a
    // real permission error must not look like a lock, because callers wait on DB-25.
    if (STATUS_HasCode(failure.get(), kDbNtNotFound)) {
      STATUS_Chain(&failure, db_internal::SetMissing(db));
    } else if (STATUS_HasCode(failure.get(), kDbNtAccessDenied) && share_conflict) {
      STATUS_Chain(&failure, db_internal::SetLocked(db));
    }
    return failure;
  }
  return nullptr;
}

// `valid` is cleared first and set again only if no step added a status, so a failed check never
// leaves an older success standing.
Status DB_CheckVersion(Database* db) {
  db->valid = 0;
  Status chain;
  const int count = db_internal::FileCount(db);
  // At most the first two files are opened; the others are only tested for existence further down.
  const int first = std::min(count, 2);
  bool opened_all = true;
  bool locked = false;
  int opened = 0;
  for (; opened < first; ++opened) {
    Status status = DB_OpenDatabaseFile(db->files[opened]);
    if (status) {
      locked = STATUS_HasCode(status.get(), kDbNtAccessDenied) &&
               db_internal::LastOpenWasShareConflict();
      STATUS_Chain(&chain, std::move(status));
      opened_all = false;
      break;
    }
  }
  if (opened_all) {
    // The comparison that follows uses what this step leaves in found_version, and looks at four
    // characters only: "2.0cS" matches "2.0c", and so does "2.0z".
    Status read = db->ops->read_version(db);
    if (read) {
      STATUS_Chain(&chain, std::move(read));
    } else if (DB_CompareVersions(db->found_version, db->expected_version) != 0) {
      STATUS_Chain(&chain, STATUS_New(kDbWrongVersion, nullptr, "%s%s%s%s", db->display_name,
                                      DirectoryText(db), db->found_version,
                                      db->expected_version));
    }
  }
  // `opened` counts successes only. If the second file fails it is 1, and just the first file is
  // released.
  for (int k = opened - 1; k >= 0; --k) {
    STATUS_Chain(&chain, DB_ReleaseDatabaseFile(db->files[k]));
  }
  // Existence is tested even after a failed open, and a missing file outranks a locked one: DB-24
  // is then added and DB-25 is not. `exists` starts at 0, so a test that sets nothing counts as
  // missing.
  bool missing = false;
  for (int i = 0; i < count && !missing; ++i) {
    uint32_t exists = 0;
    (void)DB_FileExistsCallback(db->files[i], &exists);
    missing = exists == 0;
  }
  if (missing) {
    STATUS_Chain(&chain, db_internal::SetMissing(db));
  } else if (locked) {
    STATUS_Chain(&chain, db_internal::SetLocked(db));
  }
  if (!chain) db->valid = 1;
  return chain;
}

Status DB_CloseDatabaseFiles(Database* db) {
  Status chain = DB_CloseAllFiles(db, DB_ReleaseDatabaseFile);
  DB_CloseLockFile(db);
  // One file without users is enough to end any bracket count, so that the next DB_BeginUpdate
  // starts as an outermost one and opens the files again.
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    if (db->files[i]->open_count == 0) {
      db->update_count = 0;
      break;
    }
  }
  return chain;
}

Status DB_CloseDatabase(Database* db) {
  Status chain;
  if (db->update_count > 0) {
    // Collapses nested brackets: from a count of 3, a single DB_EndUpdate now reaches 0, switches
    // the files back and lets the lock go.
    db->update_count = 1;
    STATUS_Chain(&chain, DB_EndUpdate(db));
  }
  STATUS_Chain(&chain, DB_CloseAllFiles(db, DB_CloseDatabaseFile));
  return chain;
}

void DB_DestroyDatabase(Database* db) {
  // Inside the engine's fatal hook the engine must not be called again, so the closing steps are
  // skipped and only memory, the lock file, the numbers and the directory hold are given back.
  const bool fatal = CT_InFatalHook();
  if (!fatal && db->files != nullptr) {
    if (db->update_count > 0) {
      db->update_count = 1;
      (void)DB_EndUpdate(db);
    }
    (void)(db->ops != nullptr && db->ops->close != nullptr ? db->ops->close(db)
                                                          : DB_CloseDatabase(db));
  }
  if (db->files != nullptr) {
    for (int i = 0; db->files[i] != nullptr; ++i) {
      // Closes once more whatever the database's own close step left open, before the file's
      // record is freed.
      if (!fatal) (void)DB_CloseDatabaseFile(db->files[i]);
      MEM_Free(db->files[i]);
    }
    MEM_Free(db->files);
    db->files = nullptr;
  }
  // Comes after the files are closed. In the fatal case the bracket was not ended, so this is
  // where its lock is dropped.
  DB_CloseLockFile(db);
  MEM_Free(db->display_name);
  db->display_name = nullptr;
  PATH_Delete(db->directory);
  db->directory = nullptr;
  PATH_Delete(db->lock_path);
  db->lock_path = nullptr;
  if (db->numbers_reserved) {
    // Done after the closing loop, so that a number is not handed to another database while this
    // one still uses it. Numbers below 67 stay marked.
    db_internal::ReleaseFileNumbers(db->base_file_number, db->lowest_number, db->span);
    db->numbers_reserved = false;
  }
  platform::ReleaseHostDirectory(db->directory_hold);
  db->directory_hold = 0;
}

void DB_DeleteDatabase(Database* db) {
  if (db == nullptr) return;
  if (db->ops != nullptr && db->ops->destroy != nullptr) {
    // A replacement destroy step must leave the object itself alone, as it is deleted below in
    // either case.
    db->ops->destroy(db);
  } else {
    DB_DestroyDatabase(db);
  }
  delete db;
}

Status DB_AssumeExpectedVersion(Database* db) {
  // Makes a later comparison of found and expected versions succeed without reading any file.
  CopyVersion(db->found_version, db->expected_version);
  return nullptr;
}

// Reports success without writing, so as a write_version step it lets DB_CreateDatabase go on to
// mark the set valid.
Status DB_SkipVersionWrite(Database*) { return nullptr; }

Status DB_MakeDirectory(Database* db) {
  Status made = OVCLIB_CreateDirectoryTree(db->directory);
  if (made) {
    // A directory that is already there is fine, but not when the status also carries the code for
    // a failed creation.
    const bool exists = STATUS_HasCode(made.get(), kOvclibPathExists) &&
                        !STATUS_HasCode(made.get(), kOvclibCreateDirectory);
    if (!exists) return made;
  }
  return nullptr;
}

// On success the update bracket is left open with the lock held, and the caller must end it with
// DB_EndUpdate.
Status DB_CreateDatabase(Database* db) {
  if (Status made = DB_MakeDirectory(db)) return made;
  // The set is made under its lock file, held from before the first file
  // to the end of the bracket the caller ends: another process that looks
  // at the set under the lock finds it whole or not at all. A lock the
  // caller holds already is kept.
  const bool locked_here = db->lock_handle == kDbLockHandleNone;
  Status status = DB_TakeLockFile(db);
  if (status) return status;
  const int count = db_internal::FileCount(db);
  for (int i = 0; i < count; ++i) {
    // Tests hold a process here, with the files before this one made.
    platform::FailpointPause("db-create-", db->files[i]->def->base_name);
    bool created = false;
    Status failure = CreateOneFile(db->files[i], &created);
    if (!failure) continue;
    // Remove what this call made; a file that was there before is not ours.
    if (created) RemoveQuietly(db->files[i]);
    for (int k = i - 1; k >= 0; --k) {
      // Kinds above kDbIndexFile are passed over, because CreateOneFile made nothing for them.
      if (db->files[k]->def->kind <= kDbIndexFile) RemoveQuietly(db->files[k]);
    }
    if (locked_here) DB_CloseLockFile(db);
    return failure;
  }
  // A set whose first writes fail (the opening for the update writes the
  // headers' modes, then the version) is removed again, every file of it
  // having been made by this call.
  auto remove_made = [&] {
    // A failed bracket lets the lock go: it is taken again for the removal.
    if (locked_here && DB_TakeLockFile(db)) return;
    for (int k = count - 1; k >= 0; --k) {
      if (db->files[k]->def->kind <= kDbIndexFile) RemoveQuietly(db->files[k]);
    }
    if (locked_here) DB_CloseLockFile(db);
  };
  CopyVersion(db->found_version, db->expected_version);
  // The lock is already held here, so the bracket takes it over without waiting.
  status = DB_BeginUpdate(db);
  if (status) {
    remove_made();
    return status;
  }
  status = db->ops->write_version(db);
  if (status) {
    // The caller gets no open bracket to end on a failure.
    db->update_count = 1;
    // Ending the bracket first closes the files and drops the lock, which remove_made then takes
    // again.
    STATUS_Chain(&status, DB_EndUpdate(db));
    remove_made();
    return status;
  }
  db->valid = 1;
  return nullptr;
}

// Renames every file or puts the earlier ones back. An existing target counts as a failure, since
// nothing is replaced. `new_extension` is kept as a pointer and must outlive the database.
Status DB_RenameDatabaseFiles(Database* db, const char* new_extension) {
  const int count = db_internal::FileCount(db);
  for (int i = 0; i < count; ++i) {
    PathPtr from = FilePath(db->files[i], db->extension);
    PathPtr to = FilePath(db->files[i], new_extension);
    if (platform::RenameFileNoReplace(PATH_FullText(from.get()), PATH_FullText(to.get()))) {
      // Its journal follows it, when it has one.
      (void)platform::RenameFileNoReplace(UndoJournalName(from.get()).c_str(),
                                          UndoJournalName(to.get()).c_str());
      continue;
    }
    Status failure = STATUS_NewErrno(platform::CurrentErrno());
    STATUS_Chain(&failure, STATUS_New(kDbRenameFailed, nullptr, "%s%s%s", db->display_name,
                                      PATH_FullText(from.get()), PATH_FullText(to.get())));
    // Starts at i - 1 because file i never got its new name.
    for (int k = i - 1; k >= 0; --k) {
      PathPtr back_from = FilePath(db->files[k], new_extension);
      PathPtr back_to = FilePath(db->files[k], db->extension);
      (void)platform::RenameFileNoReplace(PATH_FullText(back_from.get()),
                                          PATH_FullText(back_to.get()));
      (void)platform::RenameFileNoReplace(UndoJournalName(back_from.get()).c_str(),
                                          UndoJournalName(back_to.get()).c_str());
    }
    return failure;
  }
  // Changed only after the last rename, since the undo above still needs the old extension.
  db->extension = new_extension;
  return nullptr;
}

Status DB_RemoveDatabaseFiles(Database* db) {
  Status chain;
  bool all_gone = true;
  const int count = db_internal::FileCount(db);
  for (int i = 0; i < count; ++i) {
    DatabaseFile* file = db->files[i];
    STATUS_Chain(&chain, DB_CloseDatabaseFile(file));
    PathPtr path = FilePath(file, db->extension);
    (void)platform::RemoveFile(UndoJournalName(path.get()).c_str());
    if (platform::RemoveFile(PATH_FullText(path.get()))) continue;
    // Read straight after the failed removal, before another call can change it. Error 2 means no
    // such file, which is the wanted result and does not clear all_gone.
    const uint32_t error = platform::CurrentErrno();
    if (error == 2) continue;
    all_gone = false;
    STATUS_Chain(&chain, STATUS_NewErrno(error));
    STATUS_Chain(&chain, STATUS_New(kDbRemoveFailed, nullptr, "%s%s", db->display_name,
                                    PATH_FullText(path.get())));
  }
  // A lock file this process holds stays: removing it would let a second
  // process make a new one and take it while the first still holds the old.
  if (all_gone && db->lock_path != nullptr && db->lock_handle == kDbLockHandleNone) {
    (void)platform::RemoveFile(PATH_FullText(db->lock_path));
  }
  return chain;
}

}  // namespace orv
