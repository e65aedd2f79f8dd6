// DBTS: a target service whose volumes the installation serves, with its
// login.
//
// 544 bytes in data file 1 of the System Control Database, found by key 15:
// the identifier, 32 bits big-endian. The login password is stored in the
// 129-byte scrambled form; the dump shows it only as '*' characters and
// leaves the login user name out.
//
// The record's own check corrects "Restrict Concurrency": a target service
// restricts concurrency exactly when its agent's name contains the word
// WORKSTATION and not WINDOWS NT (in any letter case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;
struct DbCheck;

inline constexpr int16_t kTsKey = 15;
inline constexpr uint16_t kTsKeyLength = 4;
inline constexpr uint16_t kTsRecordLength = 544;

struct DbTsRecord {
  uint32_t identifier;
  char tsa_name[100];
  char ts_name[49];
  char login_user_name[257];
  uint8_t password[129];  // scrambled
  uint8_t restrict_concurrency;
  uint8_t use_default_login;
  uint8_t pad541[3];
};
static_assert(std::is_trivially_copyable_v<DbTsRecord>);
static_assert(sizeof(DbTsRecord) == kTsRecordLength);
static_assert(offsetof(DbTsRecord, tsa_name) == 4);
static_assert(offsetof(DbTsRecord, ts_name) == 104);
static_assert(offsetof(DbTsRecord, login_user_name) == 153);
static_assert(offsetof(DbTsRecord, password) == 410);
static_assert(offsetof(DbTsRecord, restrict_concurrency) == 539);
static_assert(offsetof(DbTsRecord, use_default_login) == 540);

void DB_DecodeTs(const uint8_t* bytes, DbTsRecord* record);
void DB_EncodeTs(const DbTsRecord& record, uint8_t* bytes);
DbTsRecord DB_GetTs(const DbTable* table);
void DB_PutTs(DbTable* table, const DbTsRecord& record);

DbTable* DB_NewTsTable(Database* db, int16_t key_number);
void DB_InitTsTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildTsKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateTsKey(DbTable* table, DBKEY* key);
int DB_PrintTsRecord(DbTable* table, std::FILE* out);
int DB_PrintTsTypeName(DbTable* table, std::FILE* out);
// The default check, then the correction of "Restrict Concurrency" (written
// and reported as class 19). *repaired stays 0.
Status DB_CheckTsRecord(DbTable* table, DbCheck* check, uint32_t* repaired);

// The first occurrence of `part` in `text` that starts on a character
// boundary of the current multibyte code page, or null.
const char* DB_FindText(const char* text, const char* part);
// Upper-cases the single-byte characters of a multibyte text in place.
void DB_UpperCaseText(char* text);

}  // namespace orv
