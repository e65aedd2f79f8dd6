// Version records of a file history database and the two version chains of
// a data set.
//
// A data set (data_set_record.h) heads two singly linked chains of 16-byte
// version records in the fixed-length data file 22, newest first: the saves
// and the checkpoints. Each version names the session (and its medium) that
// holds it and the data size written; a version whose session identifier and
// size are both 0 is a deletion marker, the time at which the data set was
// found deleted (an empty file that a transfer wrote names its session).
//
// A chain link that leads to a record that is gone is cut where it breaks
// (the version before it becomes the end of the chain) and the repair is
// reported as DB-64 through the data-set table's error callback, before it
// is made. The database check walks each chain and removes versions whose
// session has no record (each a problem found and corrected in its
// report) and deletion markers that follow another marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "database/core/db_data_file.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;
struct DbCheck;

inline constexpr uint16_t kVersionRecordLength = 16;
// Bits 0 to 14 of the second field: the medium of the version's session.
inline constexpr uint16_t kVersionMediaIdMask = 0x7FFF;
// Bit 15 of the second field belongs to the data mover; lookups mask it off.
inline constexpr uint16_t kVersionMoverFlag = 0x8000;

struct DbVersionRecord {
  uint16_t session_id;   // 0 in a deletion marker
  uint16_t media_field;  // media identifier (bits 0-14), data mover's flag (bit 15)
  uint32_t time;         // seconds since 1970
  uint32_t value;        // the data size written; 0 in a deletion marker
  uint32_t next;         // position of the next older version, 0 at the end
};
static_assert(std::is_trivially_copyable_v<DbVersionRecord>);
static_assert(sizeof(DbVersionRecord) == kVersionRecordLength);
static_assert(offsetof(DbVersionRecord, session_id) == 0);
static_assert(offsetof(DbVersionRecord, media_field) == 2);
static_assert(offsetof(DbVersionRecord, time) == 4);
static_assert(offsetof(DbVersionRecord, value) == 8);
static_assert(offsetof(DbVersionRecord, next) == 12);

// The stored form (kVersionRecordLength bytes) and back.
void DB_DecodeVersion(const uint8_t* bytes, DbVersionRecord* record);
void DB_EncodeVersion(const DbVersionRecord& record, uint8_t* bytes);
// The record held by a version data-file object, and back into it.
DbVersionRecord DB_GetVersion(const DbDataFile* file);
void DB_PutVersion(DbDataFile* file, const DbVersionRecord& record);

inline bool DB_IsDeletionMarker(const DbVersionRecord& record) {
  return record.session_id == 0 && record.value == 0;
}
inline uint16_t DB_VersionMediaId(const DbVersionRecord& record) {
  return static_cast<uint16_t>(record.media_field & kVersionMediaIdMask);
}

// A data-file object of the version file of the history database: fixed
// length, 16 bytes, no record.
DbDataFile* DB_NewVersionDataFile(Database* history);

// The two chains of a data set.
enum class DbVersionChain : uint8_t { kSave, kCheckpoint };

// Writes the version held by `version` as a new record whose next is the
// chain's current head, makes it the head of the data-set table's working
// record and writes the data set.
Status DB_PushDataSetVersion(DbTable* data_sets, DbVersionChain chain, DbDataFile* version);

// Called for each version of a walk, newest first, with the object holding
// it; `stop` is the walk's stop flag (null when the walk has none). The
// callback may delete or rewrite its version; the walk goes on from the
// next link held in the object's buffer.
using DbVersionCallback = Status (*)(DbTable* data_sets, DbDataFile* version, uint32_t* stop,
                                     void* context);

// Walks the chains that start at `first_head` and `second_head` (0: no
// chain) together, newest first; with equal times the first chain's version
// comes first. A link to a record that is gone ends its chain: the repair is
// reported (DB_ReportChainRepair, its status chained into the result) and the
// version before the break gets next 0. The walk ends at the end of both
// chains, at the first status, or when `stop_flag` (when given) is set.
Status DB_WalkVersionChains(DbTable* data_sets, uint32_t first_head, uint32_t second_head,
                            DbVersionCallback callback, uint32_t* stop_flag, void* context);

// Reports a repaired chain of the working data set through the table's error
// callback as DB-64 with the data set's full path; 0 without a callback.
Status DB_ReportChainRepair(DbTable* data_sets);

// The session-marking callback of the check (DB_MarkSession).
using DbMarkSessionCallback = Status (*)(DbCheck* check, uint16_t session);

// Checks one chain of the working data set (the save chain when
// `save_chain`): first repairs both chain heads, then walks the chain with
// DB_CheckVersionPairCallback, stores the chain's head and time (and for the
// save chain the rotation bits) and writes the data set when they changed.
// The newest time of the rotation bits is that of the newest version either
// chain keeps (a head the walk removes does not count), so that a check of
// the check's own result finds the same bits.
Status DB_CheckVersionChains(DbTable* data_sets, bool save_chain, DbMarkSessionCallback mark,
                             DbCheck* mark_argument);

// Head repairs: when the chain's head record is gone, the repair is reported
// and the chain is emptied (time, head and, for saves, the rotation bits are
// cleared) and the data set written. `*head_time` is the head's time, 0 when
// the chain has no head (any more).
Status DB_RepairCheckpointChainHead(DbTable* data_sets, DbDataFile* version,
                                    uint32_t* head_time);
Status DB_RepairSaveChainHead(DbTable* data_sets, DbDataFile* version, uint32_t* head_time);

// Looks the session up by media identifier and session identifier (key 10).
// Found: *bit = its rotation bit, *missing = 0. Absent: *bit = 0, *missing =
// 1, result 0. Other failures are returned.
Status DB_GetSessionRotationBit(DbTable* sessions, uint16_t session_id, uint16_t media_id,
                                uint32_t* bit, uint32_t* missing);

// What the check's walk of one chain carries from version to version.
struct DbVersionCheckState {
  DbTable* sessions;           // DBSESSION table, key 10
  DbDataFile* previous;        // the last version kept, no record before the first
  uint32_t dirty;              // the data set must be written
  uint32_t newest_time;        // the later of the two chain heads' times
  uint32_t chain_time;         // the chain's time as the walk leaves it
  uint32_t head;               // the chain's head as the walk leaves it
  uint32_t rotation_bits;      // of the sessions of the versions of the newest time
  DbMarkSessionCallback mark;  // null: sessions are not marked
  DbCheck* mark_argument;
};

// One version of the check's walk (context: a DbVersionCheckState): removes
// a deletion marker that follows another marker and a version whose session
// is missing (the chain is linked past it before its slot is freed); marks
// the session of each version kept and collects the rotation bits of the
// versions of the newest time.
Status DB_CheckVersionPairCallback(DbTable* data_sets, DbDataFile* version, uint32_t* stop,
                                   void* context);

}  // namespace orv
