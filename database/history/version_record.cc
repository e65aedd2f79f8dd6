#include "database/history/version_record.h"

#include <algorithm>
#include <memory>
#include <set>

#include "engine/ct_engine.h"
#include "database/history/data_set_record.h"
#include "database/check/db_check.h"
#include "database/history/history_db_check.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "database/core/record_codec.h"
#include "database/control/session_record.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbVersionRecord;
  io(offsetof(T, session_id), r.session_id);
  io(offsetof(T, media_field), r.media_field);
  io(offsetof(T, time), r.time);
  io(offsetof(T, value), r.value);
  io(offsetof(T, next), r.next);
}

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

// Reads the version at `position`. *gone tells a record that is not there:
// the engine's answer that the position holds none, or a deleted slot (the
// engine reads a deleted fixed-length slot like any other). A gone record
// gives *gone = true and status 0; other failures are returned.
Status ReadVersionAt(DbDataFile* file, uint32_t position, bool* gone) {
  *gone = false;
  bool deleted = false;
  Status status = DB_ReadRecordJudged(file, position, &deleted);
  if (status) {
    if (!DB_IsRecordGone(status.get())) return status;
    *gone = true;
    return nullptr;
  }
  if (deleted) {
    file->has_record = 0;
    *gone = true;
  }
  return nullptr;
}

uint32_t& ChainHead(DbDataSetRecord& r, DbVersionChain chain) {
  return chain == DbVersionChain::kSave ? r.first_save : r.first_checkpoint;
}

// Reads the head of one chain of the working data set. When its record is
// gone the chain is emptied (`clear` takes the record's fields of that
// chain) after the repair was reported, and the data set written.
template <class Clear>
Status RepairChainHead(DbTable* data_sets, DbDataFile* version, uint32_t head,
                       uint32_t* head_time, Clear clear) {
  *head_time = 0;
  if (head == 0) return nullptr;
  bool gone = false;
  Status status = ReadVersionAt(version, head, &gone);
  if (status) return status;
  if (!gone) {
    *head_time = DB_GetVersion(version).time;
    return nullptr;
  }
  Status result = DB_ReportChainRepair(data_sets);
  DbDataSetRecord r = DB_GetDataSet(data_sets);
  clear(r);
  DB_PutDataSet(data_sets, r);
  STATUS_Chain(&result, DB_WriteTableRecord(data_sets));
  return result;
}

// Whether the check keeps `v`, a version a chain reaches before any it
// keeps: a deletion marker there is kept, a version of a session only while
// its session exists.
Status KeptAtHead(DbTable* sessions, const DbVersionRecord& v, bool* kept) {
  *kept = true;
  if (DB_IsDeletionMarker(v)) return nullptr;
  uint32_t bit = 0;
  uint32_t missing = 0;
  Status status =
      DB_GetSessionRotationBit(sessions, v.session_id, DB_VersionMediaId(v), &bit, &missing);
  *kept = missing == 0;
  return status;
}

// The time of the first version of the chain at `head` that the check
// keeps, 0 when it keeps none. The versions before it are removed by the
// walk, so this is the chain's newest time once the check is done: taking
// it instead of the head's, the check leaves the rotation bits that a check
// of its own result finds again, and a check run again after it was killed
// leaves what one whole check leaves.
Status FirstKeptTime(DbTable* sessions, Database* db, uint32_t head, uint32_t* time) {
  *time = 0;
  DbDataFilePtr version(DB_NewVersionDataFile(db));
  // A chain that closes on itself ends where it comes back.
  std::set<uint32_t> seen;
  for (uint32_t position = head; position != 0 && seen.insert(position).second;) {
    bool gone = false;
    Status status = ReadVersionAt(version.get(), position, &gone);
    if (status || gone) return status;
    const DbVersionRecord v = DB_GetVersion(version.get());
    bool kept = false;
    status = KeptAtHead(sessions, v, &kept);
    if (status) return status;
    if (kept) {
      *time = v.time;
      return nullptr;
    }
    position = v.next;
  }
  return nullptr;
}

}  // namespace

void DB_DecodeVersion(const uint8_t* bytes, DbVersionRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeVersion(const DbVersionRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbVersionRecord DB_GetVersion(const DbDataFile* file) {
  DbVersionRecord record;
  DB_DecodeVersion(file->buffer, &record);
  return record;
}

void DB_PutVersion(DbDataFile* file, const DbVersionRecord& record) {
  DB_EncodeVersion(record, file->buffer);
}

DbDataFile* DB_NewVersionDataFile(Database* history) {
  return DB_NewDataFile(history, false, kHistoryVersionFile, kVersionRecordLength);
}

Status DB_PushDataSetVersion(DbTable* data_sets, DbVersionChain chain, DbDataFile* version) {
  DbDataSetRecord r = DB_GetDataSet(data_sets);
  uint32_t& head = ChainHead(r, chain);
  DbVersionRecord v = DB_GetVersion(version);
  v.next = head;
  DB_PutVersion(version, v);
  DB_ReleaseRecord(version);  // always a new record
  Status status = DB_WriteRecord(version);
  if (status) return status;
  head = version->position;
  DB_PutDataSet(data_sets, r);
  return DB_WriteTableRecord(data_sets);
}

Status DB_WalkVersionChains(DbTable* data_sets, uint32_t first_head, uint32_t second_head,
                            DbVersionCallback callback, uint32_t* stop_flag, void* context) {
  Database* db = data_sets->record->database;
  DbDataFilePtr versions[2];
  bool active[2] = {false, false};
  const uint32_t heads[2] = {first_head, second_head};
  for (int i = 0; i < 2; ++i) {
    if (heads[i] == 0) continue;
    versions[i].reset(DB_NewVersionDataFile(db));
    bool gone = false;
    Status status = ReadVersionAt(versions[i].get(), heads[i], &gone);
    if (status) return status;
    if (gone) return STATUS_New(kDbRecordReadFailed, nullptr, "%lu%hu%s%s", heads[i],
                                static_cast<uint16_t>(DB_DataFileNumber(versions[i].get())),
                                DB_DisplayName(db), DB_DirectoryText(db));
    active[i] = true;
  }

  Status status;
  while (!status && (active[0] || active[1])) {
    int at = active[0] ? 0 : 1;
    if (active[0] && active[1] &&
        DB_GetVersion(versions[1].get()).time > DB_GetVersion(versions[0].get()).time) {
      at = 1;
    }
    DbDataFile* version = versions[at].get();
    status = callback(data_sets, version, stop_flag, context);
    if (status || (stop_flag != nullptr && *stop_flag != 0)) break;

    DbVersionRecord v = DB_GetVersion(version);
    if (v.next == 0) {
      active[at] = false;
      continue;
    }
    const uint32_t current = version->position;
    bool gone = false;
    status = ReadVersionAt(version, v.next, &gone);
    if (status) break;
    if (!gone) continue;
    // The link leads nowhere: the chain ends at the version before it
    // (unless that one was removed meanwhile).
    status = DB_ReportChainRepair(data_sets);
    bool current_gone = false;
    if (!ReadVersionAt(version, current, &current_gone) && !current_gone) {
      v = DB_GetVersion(version);
      v.next = 0;
      DB_PutVersion(version, v);
      (void)DB_WriteRecord(version);
    }
    active[at] = false;
  }
  return status;
}

Status DB_ReportChainRepair(DbTable* data_sets) {
  if (data_sets->error_callback == nullptr) return nullptr;
  auto* history = static_cast<FileHistoryDatabase*>(data_sets->record->database);
  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), history->name_space);
  Status made = DB_DataSetFullPath(data_sets, path.get());
  const char* text = made ? "" : PATH_Text(path.get());
  Status report = STATUS_New(kDbVersionChainRepaired, nullptr, "%s", text);
  return data_sets->error_callback(data_sets->error_argument, std::move(report), data_sets,
                                   data_sets->current_key);
}

Status DB_RepairCheckpointChainHead(DbTable* data_sets, DbDataFile* version,
                                    uint32_t* head_time) {
  return RepairChainHead(data_sets, version, DB_GetDataSet(data_sets).first_checkpoint, head_time,
                         [](DbDataSetRecord& r) {
                           r.checkpoint_time = 0;
                           r.first_checkpoint = 0;
                         });
}

Status DB_RepairSaveChainHead(DbTable* data_sets, DbDataFile* version, uint32_t* head_time) {
  return RepairChainHead(data_sets, version, DB_GetDataSet(data_sets).first_save, head_time,
                         [](DbDataSetRecord& r) {
                           r.save_time = 0;
                           r.first_save = 0;
                           r.save_rotation_bits = 0;
                         });
}

Status DB_CheckVersionChains(DbTable* data_sets, bool save_chain, DbMarkSessionCallback mark,
                             DbCheck* mark_argument) {
  Database* db = data_sets->record->database;
  DbDataFilePtr version(DB_NewVersionDataFile(db));
  uint32_t checkpoint_time = 0;
  uint32_t save_time = 0;
  Status status = DB_RepairCheckpointChainHead(data_sets, version.get(), &checkpoint_time);
  if (status) return status;
  status = DB_RepairSaveChainHead(data_sets, version.get(), &save_time);
  if (status) return status;

  DbDataSetRecord r = DB_GetDataSet(data_sets);
  const uint32_t head = save_chain ? r.first_save : r.first_checkpoint;
  if (head == 0) return nullptr;

  // The sessions live in the control database's files; both databases share
  // base file number 0, so the history database's object reaches them.
  TablePtr sessions(DB_NewSessionTable(db, kSessionMediaKey));
  sessions->error_callback = data_sets->error_callback;
  sessions->error_argument = data_sets->error_argument;
  // The rotation bits (the save chain's) follow the newest version that
  // either chain keeps, which is not the head when the walk removes it.
  if (save_chain) {
    status = FirstKeptTime(sessions.get(), db, r.first_save, &save_time);
    if (!status) status = FirstKeptTime(sessions.get(), db, r.first_checkpoint, &checkpoint_time);
    if (status) return status;
  }
  DbDataFilePtr previous(DB_NewVersionDataFile(db));
  DbVersionCheckState state = {};
  state.sessions = sessions.get();
  state.previous = previous.get();
  state.newest_time = std::max(checkpoint_time, save_time);
  state.chain_time = save_chain ? r.save_time : r.checkpoint_time;
  state.head = head;
  state.mark = mark;
  state.mark_argument = mark_argument;
  status = DB_WalkVersionChains(data_sets, head, 0, DB_CheckVersionPairCallback, nullptr, &state);

  r = DB_GetDataSet(data_sets);
  if (save_chain) {
    r.save_time = state.chain_time;
    r.first_save = state.head;
    if (r.save_rotation_bits != state.rotation_bits) {
      r.save_rotation_bits = state.rotation_bits;
      state.dirty = 1;
    }
  } else {
    r.checkpoint_time = state.chain_time;
    r.first_checkpoint = state.head;
  }
  DB_PutDataSet(data_sets, r);
  if (!status && state.dirty != 0) status = DB_WriteTableRecord(data_sets);
  return status;
}

Status DB_GetSessionRotationBit(DbTable* sessions, uint16_t session_id, uint16_t media_id,
                                uint32_t* bit, uint32_t* missing) {
  uint8_t* record = sessions->record->buffer;
  StoreLe16(record + offsetof(DbSessionRecord, identifier), session_id);
  StoreLe16(record + offsetof(DbSessionRecord, media_id), media_id);
  Status status = DB_FindRecord(sessions, DB_FindKey, nullptr);
  if (!status) {
    *bit = LoadLe32(sessions->record->buffer + offsetof(DbSessionRecord, rotation_bit));
    *missing = 0;
    return nullptr;
  }
  if (status.code() == kDbNotFound) {
    *bit = 0;
    *missing = 1;
    return nullptr;
  }
  return status;
}

Status DB_CheckVersionPairCallback(DbTable* data_sets, DbDataFile* version, uint32_t*,
                                   void* context) {
  auto* state = static_cast<DbVersionCheckState*>(context);
  const DbVersionRecord v = DB_GetVersion(version);
  const bool kept_any = state->previous->has_record != 0;

  bool remove = false;
  if (DB_IsDeletionMarker(v)) {
    remove = kept_any && DB_IsDeletionMarker(DB_GetVersion(state->previous));
  } else {
    uint32_t bit = 0;
    uint32_t missing = 0;
    Status status = DB_GetSessionRotationBit(state->sessions, v.session_id,
                                             DB_VersionMediaId(v), &bit, &missing);
    if (status) return status;
    if (missing != 0) {
      // The session's versions are gone with it from the medium. Where a
      // rotation of the volume's media set purged it (the records of the
      // volume and the medium say so), taking them out is that rotation's
      // work, said once after the walk; otherwise a problem the check
      // corrects, and counts (reported before it is made).
      DbCheck* check = state->mark_argument;
      if (check != nullptr && DB_SessionPurgedByRotation(check, DB_VersionMediaId(v))) {
        ++check->purged_versions;
      } else if (check != nullptr) {
        char path[kPathDefaultCapacity + 1];
        DB_CheckDataSetPathText(check, data_sets, path, sizeof(path));
        status = DB_ReportVersionOfMissingSession(check, path, v.session_id, DB_VersionMediaId(v));
        if (status) return status;
      }
      remove = true;
    } else {
      if (state->mark != nullptr) {
        status = state->mark(state->mark_argument, v.session_id);
        if (status) return status;
      }
      if (v.time == state->newest_time) state->rotation_bits |= bit;
    }
  }

  // Until a version is kept, the chain's time follows the version at hand.
  if (!kept_any && state->chain_time != v.time) {
    state->chain_time = v.time;
    state->dirty = 1;
  }

  if (!remove) {
    DB_CopyRecord(version, state->previous);
    return nullptr;
  }
  // A link past the removed version to a record that is gone would be left
  // dangling (the walk cannot cut it once the version is deleted): link to
  // the end instead. The walk reports the break when it meets it.
  uint32_t next = v.next == version->position ? 0 : v.next;  // a link to itself ends it
  if (next != 0) {
    DbDataFilePtr probe(DB_NewVersionDataFile(version->database));
    bool gone = false;
    if (!ReadVersionAt(probe.get(), next, &gone) && gone) next = 0;
  }
  // The chain is linked past the version before its slot is freed, so that
  // no link leads to a free slot; the data set (the head) is written when
  // the walk is done, in the same write group as the rest of its check.
  if (!kept_any) {
    state->head = next;
    state->dirty = 1;
  } else {
    DbVersionRecord previous = DB_GetVersion(state->previous);
    previous.next = next;
    DB_PutVersion(state->previous, previous);
    Status status = DB_WriteRecord(state->previous);
    if (status) return status;
  }
  return DB_DeleteRecord(version);
}

}  // namespace orv
