// The Backup List Database: the include and exclude names of a job (and the
// data sets an operation has recorded), kept as named records under the
// path records of the volume's File History Database, so that the rule
// stacks of the history lookups search it like backup rules.
//
// Files (base file number 0, in the history database's directory):
//   TMPBLX 35 index, key 8 bytes (path index, name index), extension 0, 0x13
//   TMPBLC 34 data, variable, 20, extension 1048, 0x17
//
// DBBACKUP_LIST record (276 bytes):
//   0 u8 unused   1 u8 rehashed   4 u32 path index   8 u32 name index
//   12 u8 wildcard   13 u8 inherited   16 u8 included (1 include, 0 exclude)
//   18 name, NUL-terminated (at most 256 characters)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct PathName;

inline constexpr int16_t kBackupListFile = 34;
inline constexpr int16_t kBackupListKey = 35;
inline constexpr uint16_t kBackupListNameOffset = 18;
inline constexpr uint16_t kBackupListNameSize = 258;
inline constexpr uint16_t kBackupListRecordLength = 276;
inline constexpr char kBackupListDisplayName[] = "Backup List Database";
inline constexpr char kBackupListLockPrefix[] = "TMPBL";

struct DbBackupListRecord {
  uint8_t unused;
  uint8_t rehashed;
  uint8_t pad2[2];
  uint32_t path_index;
  uint32_t name_index;
  uint8_t wildcard;
  uint8_t inherited;
  uint8_t pad14[2];
  uint8_t included;
  uint8_t pad17;
  char name[kBackupListNameSize];
};
static_assert(std::is_trivially_copyable_v<DbBackupListRecord>);
static_assert(sizeof(DbBackupListRecord) == kBackupListRecordLength);
static_assert(offsetof(DbBackupListRecord, path_index) == 4);
static_assert(offsetof(DbBackupListRecord, name_index) == 8);
static_assert(offsetof(DbBackupListRecord, wildcard) == 12);
static_assert(offsetof(DbBackupListRecord, inherited) == 13);
static_assert(offsetof(DbBackupListRecord, included) == 16);
static_assert(offsetof(DbBackupListRecord, name) == kBackupListNameOffset);

struct BackupListDatabase : Database {};

BackupListDatabase* BLDB_New(PathName* directory, const char* version, uint16_t base,
                             const char* extension, Status* status);
const DatabaseFileDef* BLDB_FileDefinitions(Database* db);

DbTable* BLDB_NewListTable(Database* db, int16_t key_number);
void BLDB_InitListTable(DbTable* table, Database* db, int16_t key_number);
DbBackupListRecord BLDB_GetRecord(const DbTable* table);

// One name of an inclusion (included 1) or exclusion list under the path
// records of `paths` (a DBPATH table of the history database): wildcard and
// inherited both set when the last component holds '*' or '?'.
Status BLDB_AddListName(DbTable* list, DbTable* paths, PathName* full_path, uint8_t included);
// A recorded data set: included, wildcard and inherited all 0.
Status BLDB_AddRecordedDataSet(DbTable* list, DbTable* paths, PathName* full_path);

int BLDB_TypeName(DbTable* table, std::FILE* out);
int BLDB_Dump(DbTable* table, std::FILE* out);
Status BLDB_UpdateKey(DbTable* table, DBKEY* key);
void BLDB_BuildKey(DbTable* table, DBKEY* key, const DbDataFile* file);

}  // namespace orv
