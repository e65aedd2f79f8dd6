// The installation registry: the administration program's own small
// database beside its executable, listing the registered installations
// (number, name, state, directory as a full path name) and one remembered
// login (user name and scrambled password).
//
// File set of version "1.0a" (relative numbers):
//
//   59 IRDT  variable-length data: installation records and the login record
//   60 IRNX  index, key 4 bytes (number, most significant byte first), duplicates
//      61    member 1, key 4 bytes (always 00 00 00 01): the login record
//
// InstallationRecord (stored length: path length + 137, at most 1161):
//   0 u32 number   4 u16 state   6 name[128]   134 path (NUL-terminated),
//   followed by two zero bytes.
// RememberedLogin (386 bytes): 0 user name[257]   257 scrambled password[129].
// Record fields are little-endian. The login record never enters index 60,
// so walks by installation number never meet it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

inline constexpr int16_t kRegistryDataFile = 59;
inline constexpr int16_t kRegistryNumberKey = 60;
inline constexpr int16_t kRegistryLoginKey = 61;
inline constexpr uint16_t kRegistryKeyLength = 4;
inline constexpr const char* kRegistryVersion = "1.0a";
inline constexpr const char* kRegistryExtension = ".ORG";
inline constexpr const char* kRegistryName = "Installation Registry";
inline constexpr const char* kRegistryLockPrefix = "TMPIR";

inline constexpr size_t kInstallNameSize = 128;
inline constexpr size_t kInstallPathOffset = 134;
inline constexpr size_t kInstallMaxPath = 1024;
// The stored length is the path's length plus this (the terminator and two
// zero bytes after the fixed part).
inline constexpr size_t kInstallRecordExtra = 137;
inline constexpr uint16_t kInstallMaxRecord = kInstallMaxPath + kInstallRecordExtra;
inline constexpr size_t kLoginUserSize = 257;
inline constexpr size_t kLoginPasswordOffset = 257;
inline constexpr uint16_t kLoginRecordLength = 386;
inline constexpr uint32_t kLoginKeyValue = 1;

// Installation states.
inline constexpr uint16_t kInstallRegistered = 2;
inline constexpr uint16_t kInstallHidden = 3;   // left out of listings
inline constexpr uint16_t kInstallNoTable = 4;  // the state of no table

// The registry's database object over `directory` (taken over); nothing is
// opened. Null, with the status, when it cannot be constructed.
Database* DB_NewRegistryDatabase(PathName* directory, Status* status);
// Opens the registry, creating it when its files do not exist yet.
Status INSTREG_OpenOrCreate(Database* db);

uint32_t INSTREG_SwapBytes32(uint32_t value);

// Tables over the working record (data file 59).
void INSTREG_InitInstallationTable(DbTable* table, Database* db, int16_t current_key);
void INSTREG_InitLoginTable(DbTable* table, Database* db, int16_t current_key);

// Accessors of a table's working record; nothing (or none) without a table.
uint32_t INSTREG_GetNumber(const DbTable* table);
void INSTREG_SetNumber(DbTable* table, uint32_t number);
uint16_t INSTREG_GetState(const DbTable* table);  // 4 without a table
void INSTREG_SetState(DbTable* table, uint16_t state);
void INSTREG_GetName(const DbTable* table, char* out, size_t size);
void INSTREG_SetName(DbTable* table, const char* name);
void INSTREG_GetPath(const DbTable* table, char* out, size_t size);
// Sets the path (at most 1024 characters, longer is cut) and the record length.
void INSTREG_SetPath(DbTable* table, const char* path);
// The user name (out of `user_size`) and the password unscrambled (`password`
// holds 129 bytes).
void INSTREG_GetLogin(const DbTable* table, char* user, size_t user_size, char* password);
// At most 256 characters of the user name with its terminator, and the
// password scrambled.
void INSTREG_SetLogin(DbTable* table, const char* user, const char* password);

// Registry operations (each opens and closes the files, or runs in an
// update bracket when it changes something).
struct InstallationEntry {
  uint32_t number;
  uint16_t state;
  std::string name;
  std::string path;
};
// The last number by key 60 plus 1; 1 for an empty registry.
Status INSTREG_NextNumber(Database* db, uint32_t* number);
// The installations by number, those in state 3 left out.
Status INSTREG_List(Database* db, std::vector<InstallationEntry>* entries);
// Finds an installation by number (DB-1 when none).
Status INSTREG_Find(Database* db, uint32_t number, InstallationEntry* entry);
// Writes an installation record (new when `number` is not registered).
Status INSTREG_Write(Database* db, const InstallationEntry& entry);
Status INSTREG_Delete(Database* db, uint32_t number);
// The remembered login; none leaves both outputs empty, with no status.
Status INSTREG_ReadLogin(Database* db, char* user, size_t user_size, char* password);
// Replaces the remembered login, or writes it when there is none.
Status INSTREG_WriteLogin(Database* db, const char* user, const char* password);

int INSTREG_PrintInstallationRecord(DbTable* table, std::FILE* out);
int INSTREG_PrintLoginRecord(DbTable* table, std::FILE* out);

}  // namespace orv
