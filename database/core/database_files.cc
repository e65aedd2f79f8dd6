// The files of a database one by one: paths, opening with counts, closing,
// existence, and the for-each forms over the set.
#include <cstring>
#include <string>

#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "database/core/database_internal.h"
#include "database/core/db_status.h"
#include "runtime/net_location.h"
#include "runtime/path_ops.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace orv {
namespace db_internal {
namespace {

// Written when DB_OpenDatabaseFile fails and left alone when it succeeds, so it is meaningful only
// directly after a failed open.
bool g_last_open_share_conflict = false;

}  // namespace

// Statuses are chained from cause to effect: the system error if asked for, then the engine error;
// callers append the database-level status behind them.
Status EngineFailure(uint16_t engine_error, bool with_errno) {
  Status chain;
  if (with_errno) STATUS_Chain(&chain, STATUS_NewErrno(CT_LastSystemErrno()));
  STATUS_Chain(&chain, DB_EngineStatus(engine_error));
  return chain;
}

// A null directory gives a bare file name and a null extension is left off. Base name "ASNX" with
// ".OVC" becomes "ASNX.OVC" below the directory.
PathPtr FilePath(const DatabaseFile* file, const char* extension) {
  const Database* db = file->owner;
  PathPtr path(PATH_New(kPathDefaultCapacity));
  // If the direct copy fails, the path is rebuilt by parsing the directory's full text.
  if (db->directory != nullptr && PATH_Copy(db->directory, path.get()) != 0) {
    PATH_ParseFullName(path.get(), PATH_FullText(db->directory));
  }
  std::string name = file->def->base_name;
  if (extension != nullptr) name += extension;
  PATH_Append(path.get(), name.c_str());
  LOC_NormalizePath(path.get());
  return path;
}

// An empty text stands in for an absent directory, so the "%s" formats above the call still
// receive a string.
const char* DirectoryText(const Database* db) {
  return db->directory != nullptr ? PATH_FullText(db->directory) : "";
}

bool LastOpenWasShareConflict() { return g_last_open_share_conflict; }

Status SetMissing(const Database* db) {
  return STATUS_New(kDbSetMissing, nullptr, "%s%s", db->display_name, DirectoryText(db));
}

Status SetLocked(const Database* db) {
  return STATUS_New(kDbLocked, nullptr, "%s%s", db->display_name, DirectoryText(db));
}

// The closing null is not counted, and a database without a file array counts as 0.
int FileCount(const Database* db) {
  int n = 0;
  if (db->files != nullptr) {
    while (db->files[n] != nullptr) ++n;
  }
  return n;
}

}  // namespace db_internal

using db_internal::FilePath;

// Returns null for any other system error, which lets the caller chain the result without testing
// it first.
Status DB_RefusedFileStatus(const char* path, uint32_t system_errno) {
  if (!platform::IsRefusedPlace(system_errno)) return nullptr;
  return STATUS_New(kDbFileRefused, nullptr, "%s", path);
}

namespace {

// Whether the engine file opened for `file` is what its definition makes:
// its kind, its record length, and each index's key length, key type and
// duplicates flag. The database layer sizes its buffers and keys from the
// definitions, so a file that differs is refused.
bool MatchesDefinition(const DatabaseFile* file) {
  const DatabaseFileDef* def = file->def;
  const int16_t number = DB_FileNumber(file);
  // The header comes from the engine's block for an open file, so this test belongs after a
  // successful CT_OpenFile; a number without a block does not match.
  const CtFileBlock* block = CT_GetFile(number);
  if (block == nullptr) return false;
  const CtFileHeader& h = block->header;
  if (def->kind == kDbDataFile) {
    // The expected data file type is not stored in the definition but derived from the
    // variable-length bit of its mode word.
    const uint16_t type = (def->mode & kCtModeVariable) != 0 ? kCtVarDataFile : kCtFixedDataFile;
    return h.file_type == type && h.record_length == def->length;
  }
  // The definition's duplicates word may be any non-zero value, so it is reduced to 0 or 1 before
  // the comparison.
  if (h.file_type != kCtIndexFile || h.key_length != def->length ||
      h.key_type != def->key_type || h.duplicates != (def->duplicates != 0 ? 1 : 0) ||
      h.member_count != def->member_count) {
    return false;
  }
  // Members are numbered after their host: with base 70 and relative number 3, the host is 73 and
  // member 2 is 75. A null list skips the loop.
  for (const DatabaseMemberDef* m = def->members; m != nullptr && m->key_length != 0; ++m) {
    const CtFileBlock* member = CT_GetFile(static_cast<int16_t>(number + m->member));
    // Comparing the member number makes sure the block found at that number is the expected member
    // of an index.
    if (member == nullptr || member->header.member_number != m->member) return false;
    const CtFileHeader& mh = member->header;
    if (mh.key_length != m->key_length || mh.key_type != m->key_type ||
        mh.duplicates != (m->duplicates != 0 ? 1 : 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void DB_BuildFilePath(const DatabaseFile* file, PathName* path) {
  PathPtr built = FilePath(file, file->owner->extension);
  if (PATH_Copy(built.get(), path) != 0) PATH_ParseFullName(path, PATH_FullText(built.get()));
}

char* DB_FilePathText(const DatabaseFile* file, char* buffer, size_t size) {
  // Without this test, size - 1 would wrap round to a huge count.
  if (size == 0) return buffer;
  PathPtr built = FilePath(file, file->owner->extension);
  // strncpy writes no terminator when the text fills the space, so the last byte is set
  // separately. A size of 8 keeps at most 7 characters.
  std::strncpy(buffer, PATH_FullText(built.get()), size - 1);
  buffer[size - 1] = '\0';
  return buffer;
}

// Only the first user opens the engine file; later ones just raise the count. A failed open leaves
// the count at 0, so the caller has nothing to release.
Status DB_OpenDatabaseFile(DatabaseFile* file) {
  if (file->open_count == 0) {
    PathPtr path = FilePath(file, file->owner->extension);
    uint16_t error = CT_OpenFile(DB_FileNumber(file), PATH_FullText(path.get()), file->mode);
    if (error != 0) {
      // Error 13 alone could also be a plain refusal of access, so the engine's own share-conflict
      // answer must agree.
      db_internal::g_last_open_share_conflict =
          error == kCtOpenFailed && CT_LastSystemErrno() == 13 && CT_LastOpenShareConflict();
      // The system error is included only for kCtOpenFailed; with other engine errors it could be
      // left over from an earlier call.
      Status chain = db_internal::EngineFailure(error, error == kCtOpenFailed);
      if (error == kCtJournalDamaged) {
        const std::string journal = std::string(PATH_FullText(path.get())) + kCtUndoJournalSuffix;
        STATUS_Chain(&chain, STATUS_New(kDbJournalDamaged, nullptr, "%s%s%s",
                                        file->owner->display_name, PATH_FullText(path.get()),
                                        journal.c_str()));
      }
      STATUS_Chain(&chain, STATUS_New(kDbOpenFailed, nullptr, "%s%s", file->owner->display_name,
                                      PATH_FullText(path.get())));
      if (error == kCtOpenFailed) {
        STATUS_Chain(&chain, DB_RefusedFileStatus(PATH_FullText(path.get()), CT_LastSystemErrno()));
      }
      // Headers the engine refused: the file is there but damaged, and the
      // failure says so with the way to mend it (a broken journal has said
      // that itself).
      if (DB_IsOpenDamageError(error) && error != kCtJournalDamaged) {
        STATUS_Chain(&chain, DB_DamagedFileStatusOf(file->owner, DB_FileNumber(file)));
      }
      return chain;
    }
    // The count is still 0 at this point, so a file that does not match has to be closed here;
    // DB_CloseDatabaseFile would pass over it.
    if (!MatchesDefinition(file)) {
      (void)CT_CloseFile(DB_FileNumber(file));
      // The open itself worked, so a conflict remembered from an earlier attempt must not be taken
      // for the cause of this failure.
      db_internal::g_last_open_share_conflict = false;
      Status chain = db_internal::EngineFailure(kCtWrongFileType, false);
      STATUS_Chain(&chain, STATUS_New(kDbOpenFailed, nullptr, "%s%s", file->owner->display_name,
                                      PATH_FullText(path.get())));
      return chain;
    }
  }
  ++file->open_count;
  return nullptr;
}

Status DB_CloseDatabaseFile(DatabaseFile* file) {
  if (file->open_count == 0) return nullptr;
  // Cleared before the engine call, so the file counts as closed even if closing fails, and the
  // next open goes to the engine again.
  file->open_count = 0;
  uint16_t error = CT_CloseFile(DB_FileNumber(file));
  if (error == 0) return nullptr;
  PathPtr path = FilePath(file, file->owner->extension);
  Status chain = db_internal::EngineFailure(error, false);
  STATUS_Chain(&chain, STATUS_New(kDbCloseFailed, nullptr, "%s%s", file->owner->display_name,
                                  PATH_FullText(path.get())));
  return chain;
}

// The last user closes the file. A count of 0 is left alone and reported as success, which keeps
// the unsigned count from wrapping to 65535.
Status DB_ReleaseDatabaseFile(DatabaseFile* file) {
  if (file->open_count == 1) return DB_CloseDatabaseFile(file);
  if (file->open_count > 1) --file->open_count;
  return nullptr;
}

// Made to be passed to the flag loops: DB_ForEachFileWhile then tells whether all files are open,
// DB_ForEachFileUntilFlag whether at least one is.
Status DB_IsFileOpen(DatabaseFile* file, uint32_t* flag) {
  *flag = file->open_count != 0 ? 1 : 0;
  return nullptr;
}

// The answer is in the flag alone, and a StatFile call that fails for whatever reason counts as no
// file.
Status DB_FileExistsCallback(DatabaseFile* file, uint32_t* flag) {
  PathPtr path = FilePath(file, file->owner->extension);
  platform::FileInfo info;
  *flag = platform::StatFile(PATH_FullText(path.get()), &info) ? 1 : 0;
  return nullptr;
}

Status DB_ForEachFileUntil(Database* db, DbFileFunction fn, void* argument) {
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    Status status = fn(db->files[i], argument);
    if (status) return status;
  }
  return nullptr;
}

// Only the flag ends the loop; a returned status is collected and the next file still visited. A
// set without files leaves the flag at 1.
Status DB_ForEachFileWhile(Database* db, DbFileFlagFunction fn, uint32_t* flag) {
  Status chain;
  *flag = 1;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr && *flag == 1; ++i) {
    STATUS_Chain(&chain, fn(db->files[i], flag));
  }
  return chain;
}

// With DB_IsFileOpen and open counts 0, 2, 0, the second file sets the flag and the third is not
// asked. A set without files leaves it at 0.
Status DB_ForEachFileUntilFlag(Database* db, DbFileFlagFunction fn, uint32_t* flag) {
  Status chain;
  *flag = 0;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr && *flag == 0; ++i) {
    STATUS_Chain(&chain, fn(db->files[i], flag));
  }
  return chain;
}

}  // namespace orv
