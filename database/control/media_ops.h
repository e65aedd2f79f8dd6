// Operations on media records (DBMEDIA tables): retiring a medium, purging
// its expired checkpoint sessions, its usage rules, the media filters and the
// check of a medium.
//
// Each takes a DBMEDIA table whose working record holds the medium. Writes
// are made inside the database's update bracket, which the caller opens.
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct DbCheck;

// DB-38: a medium was retired ("%s": its label); reported at once.
inline constexpr StatusCode kDbMediumRetired = MakeStatusCode(kModuleDb, 38);
// DB-34: a checkpoint session could not be deleted ("%hu%hu%hu": media id,
// volume id, session id); reported at once.
inline constexpr StatusCode kDbSessionPurgeFailed = MakeStatusCode(kModuleDb, 34);

// Walks the DBSESSION records along key 10 from the medium's session 0: the
// callback sees the medium's sessions in order and sets its stop flag at the
// first record of another medium.
Status DB_WalkSessionsOfMedium(Database* db, uint16_t media_id, DbRecordCallback callback,
                               void* context);

// When "Is Suspect" is set: clears it and writes the record; otherwise 0.
Status DB_ClearMediumSuspect(DbTable* table);

// Retires the medium: sets "Is Retired", writes it, reports DB-38 and takes
// its sessions out of the rotation (their volumes get "Was Media Retired").
// A medium already retired is left alone.
Status DB_RetireMedium(DbTable* table);

// Marks a medium holding checkpoints as needing cleaning and deletes its
// checkpoint sessions that are older than `age` seconds at `now`. Sets
// *deleted to 1 when a deletion was tried.
Status DB_PurgeMediumCheckpoints(DbTable* table, int32_t now, int32_t age, uint32_t* deleted);

// False for an append-only medium; otherwise false only when the current
// library's DBARCHIVE record says "Separate archives". A record that cannot
// be read counts as not separate.
bool DB_MediumAllowsMixedUsage(DbTable* table);

// True when the last operation left checkpoints on a medium that may hold
// them next to saves and that has checkpoint space in use.
bool DB_MediumHasCleanableCheckpoints(DbTable* table);

// True for the ten operation codes whose sessions are cleanable checkpoints.
bool DB_IsCheckpointOperation(uint16_t operation);

bool DB_IsMediumInSet(DbTable* table, uint16_t media_set_id);

// Filters added to a DBMEDIA table (priority in brackets).
void DB_FilterMediaSidnaTag(DbTable* table);                   // 10: prefix "{SIDNA}"
void DB_FilterMediaSidxpTag(DbTable* table);                   // 10: prefix "{SIDXP}"
void DB_FilterMediaNotRetired(DbTable* table);                 // 20
void DB_FilterMediaBySet(DbTable* table, uint16_t media_set);  // 30
void DB_FilterMediaLabelled(DbTable* table);                   // 50: no labelling needed

// The check operation of DBMEDIA: the default check, then the medium's media
// set must exist (a fatal report entry otherwise); a medium of a rotation
// set (identifier below 0x8000) whose set has sequence 0 is retired.
Status DB_CheckMediaRecord(DbTable* table, DbCheck* check, uint32_t* repaired);

// Walk callbacks over DBSESSION tables along key 10, starting at the
// medium's first session; both stop at the first session of another medium.
struct DbClearRotationContext {
  uint16_t media_id;
};
// Clears the session's "Rotation Bit", writes it and marks its volume
// "Was Media Retired" (that write's failure is dropped).
Status DB_ClearSessionRotationCallback(DbTable* sessions, uint32_t* stop, void* context);

struct DbPurgeCheckpointContext {
  DbTable* media;     // the medium's table
  int32_t now;
  int32_t age;
  uint32_t* deleted;
};
// Deletes an expired checkpoint session of the medium; a failed deletion is
// reported (DB-34) and the walk goes on.
Status DB_PurgeCheckpointSessionCallback(DbTable* sessions, uint32_t* stop, void* context);

}  // namespace orv
