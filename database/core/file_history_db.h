// The File History Database of one volume: its file sets by format version,
// its identity records and its version and owner checks.
//
// Files (base name + the database extension, ".OVC" in the data mover;
// relative numbers; base file number 0, the same base as the System Control
// Database, whose numbers are 1 to 19). Version "4.0a":
//
//   AVNX 27 index, base key 27: path index                 4 bytes
//           member 1  key 28  parent index, path index     8 bytes
//           member 2  key 29  rule: path index, name index 8 bytes
//           member 3  key 30  data set: path index, name index 8 bytes
//           member 6  key 33  identity record type (u16, big-endian) 2 bytes
//   AVPA 20 path records (and the type-2 identity record) variable, 12
//   AVDB 26 identity records of types 4 and 5             variable, 2
//   AVFC 21 backup rules                                   variable, 32
//   AVFS 23 data sets                                      variable, 36
//   AVFH 22 version records                                fixed, 16
//
// Older sets ("3.0s"; "2.0a" to "2.0d" and "3.0a" without AVDB; "1.8a" and
// "0.0a") keep AVNX with six members (20, 268 with duplicates, 16, 2 of key
// type 1, 4, 2 bytes), fixed-length AVFC and AVFS, AVFT (24) and AVLN (25).
//
// Identity records (key 33 = the type):
//   2  AVPA, 22 bytes: at 2, 20 bytes: "{{::QVK::}}" and its NUL, the
//      encoded version (u16) at byte 14 of those 20
//   4  AVDB, 112 bytes: the owner, the full name of the volume, NUL-padded
//   5  AVDB, 6 bytes: the version text, NUL-padded
// A set may instead carry the 20 bytes at the start of an AVPA record found
// by walking key 27.
#pragma once

#include <cstdint>

#include "database/core/database.h"

namespace orv {

inline constexpr int16_t kHistoryPathFile = 20;
inline constexpr int16_t kHistoryRuleFile = 21;
inline constexpr int16_t kHistoryVersionFile = 22;
inline constexpr int16_t kHistoryDataSetFile = 23;
inline constexpr int16_t kHistoryOldTimeFile = 24;
inline constexpr int16_t kHistoryOldLinkFile = 25;
inline constexpr int16_t kHistoryIdentityFile = 26;
inline constexpr int16_t kHistoryIndexHost = 27;
inline constexpr int16_t kHistoryPathKey = 27;
inline constexpr int16_t kHistoryPathParentKey = 28;
inline constexpr int16_t kHistoryRuleKey = 29;
inline constexpr int16_t kHistoryDataSetKey = 30;
inline constexpr int16_t kHistoryIdentityKey = 33;

inline constexpr uint16_t kHistoryVersionRecordLength = 16;
inline constexpr uint32_t kHistoryOwnerNameLength = 112;

inline constexpr uint16_t kHistoryIdentityType = 2;
inline constexpr uint16_t kHistoryOwnerType = 4;
inline constexpr uint16_t kHistoryVersionTextType = 5;
inline constexpr uint16_t kHistoryIdentityBuffer = 258;
inline constexpr uint32_t kHistoryIdentityLength = 20;
inline constexpr uint16_t kHistoryVersionTextLength = 6;
inline constexpr char kHistoryIdentityText[] = "{{::QVK::}}";
inline constexpr char kHistoryDisplayName[] = "File History Database";
inline constexpr char kHistoryLockPrefix[] = "TMPHD";
inline constexpr char kHistoryCurrentVersion[] = "4.0a";

// 0x80028 "%s%s": expected owner, stored owner.
inline constexpr StatusCode kDbHistoryOwnerMismatch = MakeStatusCode(kModuleDb, 0x28);

struct FileHistoryDatabase : Database {
  char owner_name[kHistoryOwnerNameLength + 1] = {};    // expected: the volume's full name
  char stored_owner[kHistoryOwnerNameLength + 1] = {};  // the type-4 record's
  int32_t name_space = 0;   // the name space of its path texts
  uint16_t volume_id = 0;   // the volume whose sessions belong to it
  void* server_entry = nullptr;  // the volume's server in the name-space table, or none
};

// Constructs the object; `directory` (made with PATH_New) is taken over in
// every case. Null with *status set when it cannot be constructed (a version
// without a file set: DB-28).
FileHistoryDatabase* DB_NewFileHistoryDatabase(PathName* directory, const char* expected_version,
                                               uint16_t base, const char* extension,
                                               Status* status);
// The data mover's constructor: base file number 0, owner text as both the
// expected and the stored owner.
FileHistoryDatabase* HM_NewHistoryDatabase(PathName* directory, const char* owner,
                                           const char* version, const char* extension,
                                           Status* status);

// Slot 4: the file set of the expected version, or null.
const DatabaseFileDef* HM_HistoryFileDefinitions(Database* db);
// Slot 5: the version check, then, for sets of "3.0s" or later, the owner
// (0x80028 when the type-4 record names another volume).
Status HM_CheckHistoryDatabase(Database* db);
// Slot 7: the found version from the identity (empty on failure).
Status HM_ReadVersion(Database* db);
// Slot 8: the type-5 record (found version), then the type-4 record (stored owner).
Status HM_WriteVersion(Database* db);

// The 20-byte identity from the type-2 record, else the type-5 record, else
// a "{{::QVK::}}" record of AVPA; zeros and the last failure when none.
Status HM_ReadVersionRecord(FileHistoryDatabase* db, uint8_t record[kHistoryIdentityLength]);
Status HM_WriteOwnerRecord(FileHistoryDatabase* db);
Status HM_WriteVersionRecord(FileHistoryDatabase* db);

// Bounded copies (zero-filled; longer names are cut). DB_SetHistoryOwner
// sets the expected and the stored owner: whoever creates a set fills it
// with the volume's full name.
void DB_SetHistoryOwner(FileHistoryDatabase* db, const char* owner);
void DB_SetHistoryStoredOwner(FileHistoryDatabase* db, const char* owner);

}  // namespace orv
