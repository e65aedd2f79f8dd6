// The File History Database: file sets by version, identity records, checks.
#include "database/core/file_history_db.h"

#include <cstring>
#include <strings.h>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

constexpr uint16_t kExt = kDbExtensionSize;

// Each row gives key length, key type, whether duplicates are allowed, and member number. The key
// number is 27 plus the member number, so member 6 is key 33. The zero row ends the list.
constexpr DatabaseMemberDef kMembers40a[] = {
    {8, 0, 0, 1},  // 28 parent index, path index
    {8, 0, 0, 2},  // 29 backup rule: path index, name index
    {8, 0, 0, 3},  // 30 data set: path index, name index
    {2, 0, 0, 6},  // 33 identity record type
    {0, 0, 0, 0}};

// Here the second member, 268 bytes long, allows duplicates and the fourth has key type 1. Member
// 6 has the same shape as in "4.0a", so key 33 finds identity records in both layouts.
constexpr DatabaseMemberDef kMembersOld[] = {
    {20, 0, 0, 1}, {268, 0, 1, 2}, {16, 0, 0, 3}, {2, 1, 0, 4}, {4, 0, 0, 5}, {2, 0, 0, 6},
    {0, 0, 0, 0}};

constexpr DatabaseFileDef Index(const DatabaseMemberDef* members) {
  return {kDbIndexFile, kHistoryIndexHost, 0, "AVNX", 4, kExt, kDbModeFixedNormal, 0, 0, 6,
          members};
}
// For a variable-length file the length is that of the fixed part; a record may be longer. Data
// files have no members, hence the null.
constexpr DatabaseFileDef Var(int16_t number, const char* name, uint16_t length) {
  return {kDbDataFile, number, 0, name, length, kExt, kDbModeVarNormal, 0, 0, 0, nullptr};
}
constexpr DatabaseFileDef Fixed(int16_t number, const char* name, uint16_t length) {
  return {kDbDataFile, number, 0, name, length, kExt, kDbModeFixedNormal, 0, 0, 0, nullptr};
}
constexpr DatabaseFileDef kEnd = {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr};

// The order matters: HM_ReadVersionRecord takes the third entry, files[2], for AVDB.
constexpr DatabaseFileDef kFiles40a[] = {
    Index(kMembers40a),         Var(kHistoryPathFile, "AVPA", 12),
    Var(kHistoryIdentityFile, "AVDB", 2), Var(kHistoryRuleFile, "AVFC", 32),
    Var(kHistoryDataSetFile, "AVFS", 36), Fixed(kHistoryVersionFile, "AVFH", 16),
    kEnd};
constexpr DatabaseFileDef kFiles30s[] = {
    Index(kMembersOld),          Var(kHistoryPathFile, "AVPA", 2),
    Var(kHistoryIdentityFile, "AVDB", 2), Fixed(kHistoryRuleFile, "AVFC", 284),
    Fixed(kHistoryDataSetFile, "AVFS", 28), Fixed(kHistoryVersionFile, "AVFH", 16),
    Fixed(kHistoryOldTimeFile, "AVFT", 96), Var(kHistoryOldLinkFile, "AVLN", 2),
    kEnd};
constexpr DatabaseFileDef kFiles20[] = {
    Index(kMembersOld),           Var(kHistoryPathFile, "AVPA", 2),
    Fixed(kHistoryRuleFile, "AVFC", 284), Fixed(kHistoryDataSetFile, "AVFS", 28),
    Fixed(kHistoryVersionFile, "AVFH", 16), Fixed(kHistoryOldTimeFile, "AVFT", 96),
    Var(kHistoryOldLinkFile, "AVLN", 2),   kEnd};
// Differs from the 2.0 sets in shorter AVFC records (40 bytes, not 284) and AVFT records (56, not
// 96), and has no AVLN.
constexpr DatabaseFileDef kFiles18[] = {
    Index(kMembersOld),          Var(kHistoryPathFile, "AVPA", 2),
    Fixed(kHistoryRuleFile, "AVFC", 40), Fixed(kHistoryDataSetFile, "AVFS", 28),
    Fixed(kHistoryVersionFile, "AVFH", 16), Fixed(kHistoryOldTimeFile, "AVFT", 56),
    kEnd};

// "3.0a" belongs here despite its number: its layout is that of the 2.0 sets, and only "3.0s" has
// the later one.
constexpr const char* kVersions20[] = {"2.0a", "2.0b", "2.0c", "2.0d", "3.0a"};
constexpr const char* kVersions18[] = {"1.8a", "0.0a"};

// The position in this table is the slot number, counted from 0: file definitions in 4, check in
// 5, reading and writing the version in 7 and 8. Slot 3 stays empty.
const DatabaseOps kHistoryOps = {DB_DestroyDatabase,        DB_CloseDatabaseFiles,
                                 DB_CloseDatabase,          nullptr,
                                 HM_HistoryFileDefinitions, HM_CheckHistoryDatabase,
                                 DB_OpenDatabaseFiles,      HM_ReadVersion,
                                 HM_WriteVersion};

// Copies at most size - 1 characters, so the last byte stays NUL; "4.0a" in a 6-byte field is
// followed by two NULs. Null text gives an all-zero field. The size must not be 0, or size - 1
// would wrap.
void BoundedCopy(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text != nullptr) std::strncpy(field, text, size - 1);
}

DbKeyPtr IdentityKey(Database* db, uint16_t type) {
  DbKeyPtr key(DB_NewKey(db, kHistoryIdentityKey, 2, false, false));
  // Big-endian, as the index stores it: type 5 becomes the bytes 00 05.
  StoreBe16(key->value, type);
  return key;
}

// Finds the identity record of `type` in `file` (read into its buffer).
Status ReadIdentity(Database* db, uint16_t type, DbDataFile* file) {
  // The index entry yields only a position, so the caller must pass the file that holds this type:
  // AVPA for type 2, AVDB for types 4 and 5.
  DbKeyPtr key = IdentityKey(db, type);
  Status s = DB_FindKey(key.get());
  if (s) return s;
  return DB_ReadRecord(file, key->position);
}

// Replaces the text of the identity record of `type` in AVDB, or writes a
// new one with its key.
Status WriteIdentityText(FileHistoryDatabase* db, uint16_t type, const char* text,
                         uint16_t length) {
  DbDataFilePtr file(DB_NewDataFile(db, true, kHistoryIdentityFile, length));
  DbKeyPtr key = IdentityKey(db, type);
  Status found = DB_FindKey(key.get());
  if (!found) {
    // Reading first ties the buffer to the existing record, so the write replaces it in place and
    // its key stays right.
    Status s = DB_ReadRecord(file.get(), key->position);
    if (s) return s;
    BoundedCopy(reinterpret_cast<char*>(file->buffer), length, text);
    file->length = length;
    return DB_WriteRecord(file.get());
  }
  found.reset();
  // With no record held, the write below adds a new one, whose position the key then takes.
  DB_ReleaseRecord(file.get());
  BoundedCopy(reinterpret_cast<char*>(file->buffer), length, text);
  file->length = length;
  Status s = DB_WriteRecord(file.get());
  if (s) return s;
  // The first key went through the search, so a new one is built for the entry. It can be added
  // only now, since the record has no position before it is written.
  key = IdentityKey(db, type);
  key->position = file->position;
  return DB_AddKeyValue(key.get());
}

}  // namespace

// The choice follows the expected version, not the one found on disk, and needs an exact match
// with a listed version. Null means that no set is known, which makes construction fail.
const DatabaseFileDef* HM_HistoryFileDefinitions(Database* db) {
  const char* version = db->expected_version;
  if (DB_CompareVersions(version, "4.0a") == 0) return kFiles40a;
  if (DB_CompareVersions(version, "3.0s") == 0) return kFiles30s;
  for (const char* v : kVersions20) {
    if (DB_CompareVersions(version, v) == 0) return kFiles20;
  }
  for (const char* v : kVersions18) {
    if (DB_CompareVersions(version, v) == 0) return kFiles18;
  }
  return nullptr;
}

// Tries three sources and returns at the first that serves. Until then `last` keeps the latest
// failure worth reporting, so a later source can replace an earlier one's status.
Status HM_ReadVersionRecord(FileHistoryDatabase* db, uint8_t record[kHistoryIdentityLength]) {
  std::memset(record, 0, kHistoryIdentityLength);
  // 1. The type-2 record of AVPA.
  DbDataFilePtr paths(DB_NewDataFile(db, true, kHistoryPathFile, kHistoryIdentityBuffer));
  Status last = ReadIdentity(db, kHistoryIdentityType, paths.get());
  // Two bytes precede the identity, so the record needs at least 22. A shorter one is passed over
  // and the next source is tried.
  if (!last && paths->length >= 2 + kHistoryIdentityLength) {
    std::memcpy(record, paths->buffer + 2, kHistoryIdentityLength);
    return nullptr;
  }
  // 2. The type-5 version text of the set's third file (AVDB).
  DatabaseFile* third = db->files != nullptr && db->files[0] != nullptr &&
                                db->files[1] != nullptr
                            ? db->files[2]
                            : nullptr;
  if (third != nullptr) {
    Status open = DB_OpenDatabaseFile(third);
    if (!open) {
      DbDataFilePtr text(DB_NewDataFile(db, true, kHistoryIdentityFile, 16));
      Status s = ReadIdentity(db, kHistoryVersionTextType, text.get());
      // The file is released even when the read failed. A failed release also counts against this
      // source, since the text is used only if the whole chain is empty.
      STATUS_Chain(&s, DB_ReleaseDatabaseFile(third));
      if (!s) {
        // One byte more than the longest text and zeroed, so six characters without a NUL still
        // end properly.
        char version[kHistoryVersionTextLength + 1] = {};
        std::memcpy(version, text->buffer,
                    text->length < kHistoryVersionTextLength ? text->length
                                                             : kHistoryVersionTextLength);
        // Only bytes 14 and 15 are filled from this source; the rest of the identity stays zero,
        // its marker text included.
        StoreLe16(record + 14, DB_EncodeVersion(version));
        return nullptr;
      }
      last = std::move(s);
    } else if (!STATUS_HasCode(open.get(), kDbNtNotFound)) {
      last = std::move(open);
    }
  }
  // 3. A "{{::QVK::}}" record of AVPA, walking key 27.
  DbKeyPtr walk(DB_NewKey(db, kHistoryPathKey, 4, false, false));
  // The walk ends at the first status from the index, be it the end or an error, and that status
  // is dropped. An unreadable record is noted in `last` and skipped.
  for (Status s = DB_FirstKey(walk.get()); !s; s = DB_NextKey(walk.get())) {
    Status read = DB_ReadRecord(paths.get(), walk->position);
    if (read) {
      last = std::move(read);
      continue;
    }
    // The comparison takes in the NUL, 12 bytes in all. Here the identity starts at byte 0, not 2,
    // and a record shorter than 20 bytes leaves zeros behind it.
    if (paths->length >= sizeof kHistoryIdentityText &&
        std::memcmp(paths->buffer, kHistoryIdentityText, sizeof kHistoryIdentityText) == 0) {
      std::memcpy(record, paths->buffer,
                  paths->length < kHistoryIdentityLength ? paths->length : kHistoryIdentityLength);
      return nullptr;
    }
  }
  std::memset(record, 0, kHistoryIdentityLength);
  if (!last) last = ReadIdentity(db, kHistoryIdentityType, paths.get());
  return last;
}

Status HM_ReadVersion(Database* base) {
  auto* db = static_cast<FileHistoryDatabase*>(base);
  uint8_t record[kHistoryIdentityLength];
  Status s = HM_ReadVersionRecord(db, record);
  if (s) {
    // An empty found version makes a later HM_WriteVersionRecord fall back to the expected one.
    db->found_version[0] = '\0';
    return s;
  }
  DB_VersionText(LoadLe16(record + 14), db->found_version);
  return nullptr;
}

Status HM_WriteVersionRecord(FileHistoryDatabase* db) {
  // A version already found is written back unchanged, so this doesn't raise an existing set to
  // the expected version.
  const char* text = db->found_version[0] != '\0' ? db->found_version : db->expected_version;
  return WriteIdentityText(db, kHistoryVersionTextType, text, kHistoryVersionTextLength);
}

Status HM_WriteOwnerRecord(FileHistoryDatabase* db) {
  return WriteIdentityText(db, kHistoryOwnerType, db->stored_owner, kHistoryOwnerNameLength);
}

Status HM_WriteVersion(Database* base) {
  auto* db = static_cast<FileHistoryDatabase*>(base);
  // The version goes first; if that fails, the owner record is left untouched.
  Status s = HM_WriteVersionRecord(db);
  if (s) return s;
  return HM_WriteOwnerRecord(db);
}

Status HM_CheckHistoryDatabase(Database* base) {
  auto* db = static_cast<FileHistoryDatabase*>(base);
  Status status = DB_CheckVersion(db);
  if (status) {
    db->valid = 0;
    return status;
  }
  // Both versions must reach "3.0s" for the owner check. With "3.0a" on either side the check ends
  // here successfully, without opening the files for an owner.
  if (DB_CompareVersions(db->expected_version, "3.0s") < 0 ||
      DB_CompareVersions(db->found_version, "3.0s") < 0) {
    return nullptr;
  }
  status = db->ops->open_files(db);
  if (!status) {
    DbDataFilePtr owner(DB_NewDataFile(db, true, kHistoryIdentityFile, kHistoryOwnerNameLength));
    Status read = ReadIdentity(db, kHistoryOwnerType, owner.get());
    // A set without an owner record has no owner: it belongs to no volume.
    std::memset(db->stored_owner, 0, sizeof db->stored_owner);
    if (!read) {
      // The field is one byte longer than the most that is copied and was just zeroed, so a full
      // 112-byte name still ends in NUL.
      std::memcpy(db->stored_owner, owner->buffer,
                  owner->length < kHistoryOwnerNameLength ? owner->length
                                                          : kHistoryOwnerNameLength);
    }
    // Case is ignored, so names that differ only in case are the same owner.
    if (strcasecmp(db->stored_owner, db->owner_name) != 0) {
      status = STATUS_New(kDbHistoryOwnerMismatch, nullptr, "%s%s", db->owner_name,
                          db->stored_owner);
    }
    // Files opened above are closed after a mismatch too, and a failed close by itself makes the
    // check fail.
    STATUS_Chain(&status, db->ops->close_files(db));
  }
  if (status) db->valid = 0;
  return status;
}

void DB_SetHistoryOwner(FileHistoryDatabase* db, const char* owner) {
  BoundedCopy(db->owner_name, sizeof db->owner_name, owner);
  BoundedCopy(db->stored_owner, sizeof db->stored_owner, owner);
}

// Leaves the expected owner alone, so HM_WriteOwnerRecord can store a name other than the one the
// check compares with.
void DB_SetHistoryStoredOwner(FileHistoryDatabase* db, const char* owner) {
  BoundedCopy(db->stored_owner, sizeof db->stored_owner, owner);
}

FileHistoryDatabase* DB_NewFileHistoryDatabase(PathName* directory, const char* expected_version,
                                               uint16_t base, const char* extension,
                                               Status* status) {
  auto* db = new FileHistoryDatabase();
  // Set before DB_InitDatabase, because the file set of the version is reached through this table.
  db->ops = &kHistoryOps;
  *status = DB_InitDatabase(db, directory, expected_version, base, extension,
                            kHistoryDisplayName, kHistoryLockPrefix);
  if (*status) {
    // A half-built object is deleted here; the caller gets null and the reason in *status.
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

FileHistoryDatabase* HM_NewHistoryDatabase(PathName* directory, const char* owner,
                                           const char* version, const char* extension,
                                           Status* status) {
  FileHistoryDatabase* db = DB_NewFileHistoryDatabase(directory, version, 0, extension, status);
  // After a failed construction there is no object to fill, and *status already holds the reason.
  if (db != nullptr) DB_SetHistoryOwner(db, owner);
  return db;
}

}  // namespace orv
