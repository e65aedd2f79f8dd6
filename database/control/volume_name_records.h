// DBCENTRAL and DBMAIL_VOLUME: two volume names of the installation, each
// a single text record in data file 1 of the System Control Database found
// by key 13 with its constant (6 and 7). A missing record means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kCentralIdentifier = 6;
inline constexpr uint16_t kMailVolumeIdentifier = 7;
inline constexpr uint16_t kCentralRecordLength = 181;
inline constexpr uint16_t kMailVolumeRecordLength = 1024;

struct DbCentralRecord {
  char volume_name[181];
};
static_assert(std::is_trivially_copyable_v<DbCentralRecord>);
static_assert(sizeof(DbCentralRecord) == kCentralRecordLength);

struct DbMailVolumeRecord {
  char volume_path[1024];  // full name of the mail volume
};
static_assert(std::is_trivially_copyable_v<DbMailVolumeRecord>);
static_assert(sizeof(DbMailVolumeRecord) == kMailVolumeRecordLength);

void DB_InitCentralTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildCentralKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateCentralKey(DbTable* table, DBKEY* key);
int DB_PrintCentralRecord(DbTable* table, std::FILE* out);
int DB_PrintCentralTypeName(DbTable* table, std::FILE* out);

DbTable* DB_NewMailVolumeTable(Database* db, int16_t key_number);
void DB_InitMailVolumeTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildMailVolumeKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateMailVolumeKey(DbTable* table, DBKEY* key);
int DB_PrintMailVolumeRecord(DbTable* table, std::FILE* out);
int DB_PrintMailVolumeTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
