// The file history database: its file set and construction.
#include "database/core/file_history_db.h"

#include <cstring>

namespace orv {

namespace {

inline constexpr DatabaseMemberDef kHistoryMembers[] = {
    {4, 0, 0, 1},  // 27 path index
    {8, 0, 0, 2},  // 28 parent index, path index
    {8, 0, 0, 3},  // 29 backup rule: path index, name index
    {8, 0, 0, 4},  // 30 data set: path index, name index
    {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kHistoryFiles40a[] = {
    {kDbDataFile, kHistoryPathFile, 0, "FHPATH", 14, kDbExtensionSize, kDbModeVarNormal, 0, 0, 0,
     nullptr},
    {kDbDataFile, kHistoryRuleFile, 0, "FHRULE", 32, kDbExtensionSize, kDbModeVarNormal, 0, 0, 0,
     nullptr},
    {kDbDataFile, kHistoryVersionFile, 0, "FHVERS", kHistoryVersionRecordLength, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbDataFile, kHistoryDataSetFile, 0, "FHDSET", 38, kDbExtensionSize, kDbModeVarNormal, 0, 0,
     0, nullptr},
    {kDbIndexFile, kHistoryIndexHost, 0, "FHINDEX", 4, kDbExtensionSize, kDbModeFixedNormal, 0, 0,
     4, kHistoryMembers},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const DatabaseOps kHistoryOps = {DB_DestroyDatabase,        DB_CloseDatabaseFiles,
                                 DB_CloseDatabase,          nullptr,
                                 DB_HistoryFileDefinitions, DB_CheckVersion,
                                 DB_OpenDatabaseFiles,      DB_AssumeExpectedVersion,
                                 DB_SkipVersionWrite};

}  // namespace

const DatabaseFileDef* DB_HistoryFileDefinitions(Database* db) {
  return DB_CompareVersions(db->expected_version, "4.0a") == 0 ? kHistoryFiles40a : nullptr;
}

void DB_SetHistoryOwner(FileHistoryDatabase* db, const char* owner) {
  std::memset(db->owner_name, 0, sizeof(db->owner_name));
  if (owner != nullptr) std::strncpy(db->owner_name, owner, kHistoryOwnerNameLength);
}

FileHistoryDatabase* DB_NewFileHistoryDatabase(PathName* directory, const char* expected_version,
                                               uint16_t base, const char* extension,
                                               Status* status) {
  auto* db = new FileHistoryDatabase();
  db->ops = &kHistoryOps;
  *status = DB_InitDatabase(db, directory, expected_version, base, extension,
                            "File History Database", "TMPFH");
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

}  // namespace orv
