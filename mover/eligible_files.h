// The Eligible File Database of a volume: the candidates of a migration,
// one DBELF record per file, written by the program that selects them. The
// data mover creates the database when it is missing, and after a migration
// pass walks its records (smallest file first), marks in the volume's File
// History Database what became of each file at the target, and deletes the
// records.
//
// Files (in the history database's directory, extension ".MIG"):
//   TMPEDBNX 53 index, key 53 (size), members 54 (last access time) and 55
//            (access ratio); every key is the u32 value big-endian followed
//            by the record position, so equal values keep record order
//   TMPEDBDT 52 data, variable length, fixed part 24, at most 1,048
//
// DBELF record (little-endian):
//   0 u32 Dpndx: path index of the file's directory in the history
//   4 u32 size   8 u32 last access time   12 u32 access ratio
//   16 u32 migrate time   20 u8 is phantom   24 the file's full name, NUL
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct FileHistoryDatabase;
struct PathName;
struct ScanEntry;
struct DateTime;
struct TargetServiceSession;

inline constexpr uint32_t kModuleHsm = 0x5C;
// "%s": an eligible file without a history record (reported, not returned).
inline constexpr StatusCode kHsmNoHistoryRecord = MakeStatusCode(kModuleHsm, 0x23);

inline constexpr int16_t kEligibleDataFile = 52;
inline constexpr int16_t kEligibleSizeKey = 53;
inline constexpr int16_t kEligibleAccessKey = 54;
inline constexpr int16_t kEligibleRatioKey = 55;
inline constexpr uint16_t kEligibleFixedLength = 24;
inline constexpr uint16_t kEligibleMaxLength = 1048;
inline constexpr uint16_t kEligibleNameSize = kEligibleMaxLength - kEligibleFixedLength;
inline constexpr char kEligibleDisplayName[] = "Eligible File Database";
inline constexpr char kEligibleLockPrefix[] = "TMPED";
inline constexpr char kEligibleExtension[] = ".MIG";
inline constexpr char kEligibleVersion[] = "4.0a";

struct DbEligibleRecord {
  uint32_t directory_index;  // "Dpndx"
  uint32_t size;
  uint32_t last_access_time;
  uint32_t access_ratio;
  uint32_t migrate_time;
  uint8_t is_phantom;
  uint8_t pad21[3];
  char name[kEligibleNameSize];
};
static_assert(std::is_trivially_copyable_v<DbEligibleRecord>);
static_assert(sizeof(DbEligibleRecord) == kEligibleMaxLength);
static_assert(offsetof(DbEligibleRecord, size) == 4);
static_assert(offsetof(DbEligibleRecord, last_access_time) == 8);
static_assert(offsetof(DbEligibleRecord, access_ratio) == 12);
static_assert(offsetof(DbEligibleRecord, migrate_time) == 16);
static_assert(offsetof(DbEligibleRecord, is_phantom) == 20);
static_assert(offsetof(DbEligibleRecord, name) == kEligibleFixedLength);

struct EligibleFileDatabase : Database {};

// The stored form and back. Decoding reads the name within `length` bytes
// and always ends it; encoding returns the stored length (24 + name + NUL).
void HSM_DecodeEligible(const uint8_t* bytes, uint16_t length, DbEligibleRecord* record);
uint16_t HSM_EncodeEligible(const DbEligibleRecord& record, uint8_t* bytes);
DbEligibleRecord HSM_GetEligible(const DbTable* table);
void HSM_PutEligible(DbTable* table, const DbEligibleRecord& record);

// `directory` is taken over in every case; null with *status when the
// object cannot be constructed.
EligibleFileDatabase* HSM_NewEligibleDatabase(PathName* directory, const char* version,
                                              uint16_t base, const char* extension,
                                              Status* status);
const DatabaseFileDef* HSM_EligibleFileDefinitions(Database* db);
// A DBELF table on key 53, 54 or 55 (free with DB_DeleteTable).
DbTable* HSM_NewEligibleTable(Database* db, int16_t key_number);
void HSM_InitEligibleTable(DbTable* table, Database* db, int16_t key_number);

// Record-type operations.
int HSM_PrintEligibleTypeName(DbTable* table, std::FILE* out);
int HSM_PrintEligibleRecord(DbTable* table, std::FILE* out);
Status HSM_UpdateEligibleKey(DbTable* table, DBKEY* key);
void HSM_BuildEligibleKey(DbTable* table, DBKEY* key, const DbDataFile* file);

// Brings the history up to date from every eligible record and empties the
// eligible database. Does nothing (success) unless every file of both
// databases is open and the eligible database is inside an update.
Status HSM_UpdateHistoryFromEligible(EligibleFileDatabase* eligible, FileHistoryDatabase* history,
                                     TargetServiceSession* session);
// True when the scanned data set is a migration stub: no data, a prefixed
// session, the target service's word that it wrote the stub
// (OVSM_EntryIsOwnStub), and a FID-116 time of 01:23:44 or DOS seconds
// field 31.
bool HSM_IsPhantom(ScanEntry* entry);
// True for the stub writer's mark: a FID-116 time of 01:23:44 local time.
bool HSM_IsPhantomStamp(const DateTime* modified);

}  // namespace orv
