// The file history database of one volume: the least of it that the
// database engine reads (the data mover owns the rest of it and its record
// types).
//
// Besides the base database it carries the owner name (the database check
// prints it after the database's name), the name space in which the texts of
// its path records are paths, and the identifier of the volume whose sessions
// belong to it. The data mover also sets the base's case-sensitive-names
// flag from the name space.
//
// File set of version "4.0a" (relative numbers; base file number 0, the same
// base as the System Control Database, whose numbers are 1 to 19):
//
//   20 path records             variable-length, minimum 14 (13 + a 1-character text)
//   21 backup rules             variable-length, minimum 32 (31 + a 1-character name)
//   22 version records          fixed-length, 16 bytes
//   23 data sets                variable-length, minimum 38 (37 + a 1-character name)
//   26 index host               4-byte key, no duplicates (not used by these types)
//      27 member 1  path index                    4 bytes, no duplicates
//      28 member 2  parent index, path index      8 bytes, no duplicates
//      29 member 3  rule: path index, name index  8 bytes, no duplicates
//      30 member 4  data set: path index, name index  8 bytes, no duplicates
//
// Relative numbers 24, 25 and 31 to 33 of the history's range (20 to 33) are
// left to the data mover. The set keeps no version record of its own: the
// found version is the expected one.
#pragma once

#include <cstdint>

#include "database/core/database.h"

namespace orv {

inline constexpr int16_t kHistoryPathFile = 20;
inline constexpr int16_t kHistoryRuleFile = 21;
inline constexpr int16_t kHistoryVersionFile = 22;
inline constexpr int16_t kHistoryDataSetFile = 23;
inline constexpr int16_t kHistoryIndexHost = 26;
inline constexpr int16_t kHistoryPathKey = 27;
inline constexpr int16_t kHistoryPathParentKey = 28;
inline constexpr int16_t kHistoryRuleKey = 29;
inline constexpr int16_t kHistoryDataSetKey = 30;

inline constexpr uint16_t kHistoryVersionRecordLength = 16;
inline constexpr uint32_t kHistoryOwnerNameLength = 112;

struct FileHistoryDatabase : Database {
  char owner_name[kHistoryOwnerNameLength + 1] = {};
  int32_t name_space = 0;   // the name space of its path texts
  uint16_t volume_id = 0;   // the volume whose sessions belong to it
};

// Constructs the object; `directory` (made with PATH_New) is taken over in
// every case. Null with *status set when it cannot be constructed (for an
// expected version other than "4.0a": DB-28).
FileHistoryDatabase* DB_NewFileHistoryDatabase(PathName* directory, const char* expected_version,
                                               uint16_t base, const char* extension,
                                               Status* status);

// Slot 4: the file set of the expected version, or null.
const DatabaseFileDef* DB_HistoryFileDefinitions(Database* db);

// Bounded copy into the owner name (zero-filled; longer names are cut).
void DB_SetHistoryOwner(FileHistoryDatabase* db, const char* owner);

}  // namespace orv
