// Retiring media, purging their checkpoint sessions and the two session
// walks these use.
#include <string>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/core/record_dump.h"
#include "database/control/session_record.h"
#include "database/control/volume_record.h"
#include "foundation/status_routing.h"

namespace orv {
namespace {

// Operation codes whose sessions are never purged: archives and the
// operations that keep what they wrote.
bool IsKeptOperation(uint16_t op_code) {
  // The list mixes bases: 10, 9 and 8 are decimal, the others hexadecimal. A code that is not
  // listed passes this test, but the purge callback applies further conditions before it deletes.
  switch (op_code) {
    case 0x1102: case 0x1103: case 0x110C: case 10: case 9: case 8:
      return true;
    default:
      return false;
  }
}

std::string LabelOf(const DbMediaRecord& medium) {
  return std::string(
      DB_FieldText(reinterpret_cast<const uint8_t*>(medium.label), sizeof(medium.label)));
}

// Sets "Was Media Retired" on the session's volume; every failure is dropped.
void MarkVolumeRetired(Database* db, int16_t volume_id) {
  // The search takes its key from the working record, so the id is put there first. After a hit
  // the record is read again, and the bit is OR-ed in so that the volume's other state bits
  // survive.
  DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
  DbVolumeRecord volume{};
  volume.identifier = volume_id;
  DB_PutVolume(volumes, volume);
  if (DB_FindRecord(volumes, DB_FindKey, nullptr).ok()) {
    volume = DB_GetVolume(volumes);
    volume.state |= kVolumeMediaRetired;
    DB_PutVolume(volumes, volume);
    (void)DB_WriteTableRecord(volumes);
  }
  DB_DeleteTable(volumes);
}

}  // namespace

Status DB_WalkSessionsOfMedium(Database* db, uint16_t media_id, DbRecordCallback callback,
                               void* context) {
  // Ending at the first foreign session is right only because this key keeps one medium's sessions
  // together. A callback for this walk must therefore compare the media id before it changes
  // anything.
  DbTable* sessions = DB_NewSessionTable(db, kSessionMediaKey);
  DbSessionRecord start{};
  start.media_id = media_id;
  start.identifier = 0;
  DB_PutSession(sessions, start);
  uint32_t stop = 0;
  Status status = DB_ForEachRecord(sessions, 3, callback, &stop, context);
  DB_DeleteTable(sessions);
  return status;
}

Status DB_ClearMediumSuspect(DbTable* table) {
  DbMediaRecord medium = DB_GetMedia(table);
  if (medium.is_suspect == 0) return nullptr;
  medium.is_suspect = 0;
  DB_PutMedia(table, medium);
  return DB_WriteTableRecord(table);
}

Status DB_RetireMedium(DbTable* table) {
  DbMediaRecord medium = DB_GetMedia(table);
  if (medium.is_retired != 0) return nullptr;
  medium.is_retired = 1;
  DB_PutMedia(table, medium);
  // The flag is written before anything else happens: if this write fails, no retirement is
  // reported and no session is touched.
  Status status = DB_WriteTableRecord(table);
  if (status) return status;
  EH_ReportStatus(STATUS_GetReporter(),
                  STATUS_New(kDbMediumRetired, nullptr, "%s", LabelOf(medium)));
  // The context can live on the stack because the walk is over before this method returns.
  DbClearRotationContext context{medium.identifier};
  return DB_WalkSessionsOfMedium(table->record->database, medium.identifier,
                              DB_ClearSessionRotationCallback, &context);
}

Status DB_ClearSessionRotationCallback(DbTable* sessions, uint32_t* stop, void* context) {
  const auto* walk = static_cast<const DbClearRotationContext*>(context);
  DbSessionRecord session = DB_GetSession(sessions);
  // This test comes before the change, so the first session of the next medium is left as it is.
  if (session.media_id != walk->media_id) {
    *stop = 1;
    return nullptr;
  }
  session.rotation_bit = 0;
  DB_PutSession(sessions, session);
  // A failed session write is returned before the volume is marked, whereas a failure to mark the
  // volume does not reach the caller.
  Status status = DB_WriteTableRecord(sessions);
  if (status) return status;
  MarkVolumeRetired(sessions->record->database, session.volume_id);
  return nullptr;
}

// *deleted is set to 1 by the callback but not cleared here, so the caller must zero it
// beforehand.
Status DB_PurgeMediumCheckpoints(DbTable* table, int32_t now, int32_t age, uint32_t* deleted) {
  DbMediaRecord medium = DB_GetMedia(table);
  // The flag has to be in the table's buffer before the walk, because the callback decodes the
  // medium from there and deletes nothing while the flag is 0.
  if (medium.needs_ckpt_cleaned == 0 && medium.ckpt_space != 0) {
    medium.needs_ckpt_cleaned = 1;
    DB_PutMedia(table, medium);
    Status status = DB_WriteTableRecord(table);
    if (status) return status;
  }
  if (medium.ckpt_space == 0) return nullptr;
  DbPurgeCheckpointContext context{table, now, age, deleted};
  return DB_WalkSessionsOfMedium(table->record->database, medium.identifier,
                              DB_PurgeCheckpointSessionCallback, &context);
}

Status DB_PurgeCheckpointSessionCallback(DbTable* sessions, uint32_t* stop, void* context) {
  const auto* walk = static_cast<const DbPurgeCheckpointContext*>(context);
  const DbMediaRecord medium = DB_GetMedia(walk->media);
  const DbSessionRecord session = DB_GetSession(sessions);
  if (session.media_id != medium.identifier) {
    *stop = 1;
    return nullptr;
  }
  // Times are signed 32-bit seconds; the sum is taken without overflow.
  const bool expired = int64_t{static_cast<int32_t>(medium.last_update_time)} + walk->age <
                       int64_t{walk->now};
  // Age is counted from the medium's last update, not from the session's own time, so the sessions
  // of one medium expire together. With an update at 1000 and an age of 500, they are kept at 1500
  // and expired from 1501 on. Returning nullptr without setting the stop flag skips this session
  // only.
  if (IsKeptOperation(session.op_code) || session.is_trapped != 0 ||
      medium.overwrite_type == kOverwriteWriteOnce || medium.needs_ckpt_cleaned == 0 ||
      !DB_IsCheckpointOperation(medium.last_operation) || !expired) {
    return nullptr;
  }
  Status status = DB_DeleteTableRecord(sessions);
  *walk->deleted = 1;
  // The failure is reported with the session's ids attached and then dropped, so one session that
  // cannot be deleted does not keep the walk from the rest.
  if (status) {
    STATUS_Chain(&status, STATUS_New(kDbSessionPurgeFailed, nullptr, "%hu%hu%hu",
                                     session.media_id, session.volume_id, session.identifier));
    EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  }
  return nullptr;
}

}  // namespace orv
