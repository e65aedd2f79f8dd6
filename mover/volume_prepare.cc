// Preparing the mounted medium before the data moves: rewinding, the
// checkpoint cleaning, and the media and session records brought up to date
// with what the medium holds.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_key.h"
#include "database/core/record_codec.h"
#include "foundation/date_time.h"
#include "foundation/status_routing.h"
#include "mover/volume_handling.h"
#include "mover/worker_app.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"
#include "service/job_status_display.h"

namespace orv {

namespace {

constexpr size_t kOptionVerification = 4;
constexpr uint32_t kVerifyLevelTwice = 3;
constexpr size_t kPassCounterAt = 4;

struct SessionWalk {
  MdVolume* volume;
  uint16_t media_id;
  Status listing_failure;  // the first failed listing of the medium's sessions
};

}  // namespace

int APBU_MatchMediaSession(MdDataSession* session, void* name) {
  if (MD_DataSessionState(session) == kDataSessionDiscarded) return 0;
  const char* session_name = MD_DataSessionName(session);
  return session_name != nullptr && strcasecmp(session_name, static_cast<const char*>(name)) == 0
             ? 1
             : 0;
}

Status DB_UpdateLinkedVolume(DbTable* sessions, uint32_t* stop, uint16_t media_id) {
  const DbSessionRecord session = DB_GetSession(sessions);
  Database* db = sessions->record->database;
  DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
  DbVolumeRecord volume{};
  volume.identifier = session.volume_id;
  DB_PutVolume(volumes, volume);
  if (DB_FindRecord(volumes, DB_FindKey, nullptr).ok()) {
    volume = DB_GetVolume(volumes);
    volume.state |= kVolumeMediaForgotten;
    DB_PutVolume(volumes, volume);
    Status dropped = DB_WriteTableRecord(volumes);
  }
  DB_DeleteTable(volumes);
  return DB_DeleteTableRecord(sessions);
}

Status APBU_MatchSessionRecord(DbTable* sessions, uint32_t* stop, void* context) {
  auto* walk = static_cast<SessionWalk*>(context);
  const DbSessionRecord record = DB_GetSession(sessions);
  if (record.media_id != walk->media_id) {
    *stop = 1;
    return nullptr;
  }
  char name[kSessionLabelSize + 1] = {};
  std::memcpy(name, record.label, kSessionLabelSize);
  MdDataSession* found = nullptr;
  Status listed = MD_ForEachDataSession(walk->volume, &APBU_MatchMediaSession, name, &found);
  if (found != nullptr) MD_CloseDataSession(found);
  if (!listed.ok()) {
    // Without a whole listing nothing is known to be gone: nothing is
    // deleted, from here on.
    walk->listing_failure = std::move(listed);
    *stop = 1;
    return nullptr;
  }
  if (found != nullptr) return nullptr;
  return DB_UpdateLinkedVolume(sessions, stop, walk->media_id);
}

Status APBU_ReconcileSessionRecords(MdVolume* volume, Database* db, uint16_t media_id) {
  SessionWalk walk{volume, media_id, nullptr};
  Status status = DB_WalkSessionsOfMedium(db, media_id, &APBU_MatchSessionRecord, &walk);
  if (!walk.listing_failure.ok()) {
    (void)EH_ReportStatus(STATUS_GetReporter(), std::move(walk.listing_failure));
  }
  return status;
}

Status APBU_RecordVolumeStatistics(WorkerApp* app, DbTable* media) {
  MdVolumeFigures figures{};
  Status status = MD_VolumeStatistics(app->volume, &figures);
  if (!status.ok()) return status;
  Database* db = media->record->database;
  status = DB_LockDatabase(db);
  if (!status.ok()) return status;

  DbMediaRecord record = DB_GetMedia(media);
  const uint8_t needs_cleaning = record.needs_ckpt_cleaned != 0 ? 1 : 0;
  const uint32_t last_clean = record.last_clean_time;
  status = DB_FindRecord(media, DB_FindKey, nullptr);
  if (status.ok()) {
    record = DB_GetMedia(media);
    record.needs_ckpt_cleaned = needs_cleaning;
    record.last_clean_time = last_clean;
    record.total_space = figures.total_space;
    record.ckpt_space = figures.checkpoint_space;
    record.save_space = figures.save_space;
    record.free_space = figures.free_space;
    // A request without a bar code (none was read this time) keeps the one
    // the medium has.
    if (app->work.bar_code[0] != '\0') DB_SetFieldText(record.bar_code, app->work.bar_code);
    DB_PutMedia(media, record);
    status = DB_WriteTableRecord(media);
  }

  if (status.ok()) status = APBU_ReconcileSessionRecords(app->volume, db, record.identifier);
  Status unlocked = DB_UnlockDatabase(db);
  return status;
}

namespace {

// The names of the medium's sessions that the control database records.
struct RecordedNames {
  uint16_t media_id;
  std::vector<std::string> names;
};

Status TakeRecordedName(DbTable* sessions, uint32_t* stop, void* context) {
  auto* recorded = static_cast<RecordedNames*>(context);
  const DbSessionRecord record = DB_GetSession(sessions);
  if (record.media_id != recorded->media_id) {
    *stop = 1;
    return nullptr;
  }
  recorded->names.emplace_back(record.label, strnlen(record.label, kSessionLabelSize));
  return nullptr;
}

int IsRecorded(const char* name, void* context) {
  for (const std::string& recorded : static_cast<RecordedNames*>(context)->names) {
    if (strcasecmp(recorded.c_str(), name) == 0) return 1;
  }
  return 0;
}

// Whether the medium's checkpoint sessions have expired was decided once,
// by the job controller at the job's start: it purged the records of the
// expired ones (and marked their volumes for maintenance, which takes their
// versions out of the histories). The medium gives up exactly those, as far
// as they lie at its end; a session the control database still records
// stays, however old it has grown since the job began.
Status PositionBehindRecordedSessions(MdVolume* volume, DbTable* media) {
  RecordedNames recorded{DB_GetMedia(media).identifier, {}};
  Status status = DB_WalkSessionsOfMedium(media->record->database, recorded.media_id,
                                          &TakeRecordedName, &recorded);
  if (!status.ok()) return status;
  return MD_PositionKeeping(volume, &IsRecorded, &recorded);
}

// The medium's record gets "Is Suspect" (all statuses of the lock and the
// write dropped): the job controller chooses another medium for the work.
void MarkSuspect(DbTable* media) {
  Database* db = media->record->database;
  DbMediaRecord record = DB_GetMedia(media);
  record.is_suspect = 1;
  DB_PutMedia(media, record);
  Status locked = DB_LockDatabase(db);
  if (locked.ok()) Status dropped = DB_WriteTableRecord(media);
  Status unlocked = DB_UnlockDatabase(db);
}

}  // namespace

Status APBU_PrepareRequestVolume(WorkerApp* app, DbTable* media) {
  MdVolume* volume = app->volume;
  if (volume == nullptr) return nullptr;
  // A medium whose closed sessions no longer read (cut short or damaged
  // since they were written) takes nothing more, whatever its state. The
  // worker's own volume is held against its image once.
  if (volume->checked == 0) {
    Status status = MD_CheckVolume(volume);
    if (!status.ok()) {
      MarkSuspect(media);
      return status;
    }
  }
  if (MD_VolumeState(volume) == kVolumeInUse) return nullptr;
  JobStatusDisplay* display = app->display->display;

  SPUI_SetStatusMessage(display, kLineCloseVolume, 0);
  Status status = MD_CloseVolume(volume);
  if (!status.ok()) {
    MarkSuspect(media);
    return status;
  }

  DbMediaRecord record = DB_GetMedia(media);
  if (MD_AtEndOfData(volume)) {
    record.needs_ckpt_cleaned = 0;
  } else if (record.needs_ckpt_cleaned != 0) {
    SPUI_SetStatusMessage(display, kLineClean, 0);
    // Tests hold a worker here, between the job's start and the positioning.
    platform::FailpointPause("position-medium");
    status = PositionBehindRecordedSessions(volume, media);
    if (!status.ok()) return status;
    record.needs_ckpt_cleaned = 0;
    if (app->context.start_time != nullptr) {
      record.last_clean_time = static_cast<uint32_t>(app->context.start_time->time);
    }
  }
  DB_PutMedia(media, record);

  status = APBU_RecordVolumeStatistics(app, media);
  if (!status.ok()) return status;

  if ((MD_VolumeKind(volume) & 0xF000) == 0x2000) {
    uint8_t* statistics = MD_VolumeStatisticsBlock(volume);
    const uint32_t step =
        LoadLe32(app->work.job_options + kOptionVerification) == kVerifyLevelTwice ? 2 : 1;
    StoreLe32(statistics + kPassCounterAt, LoadLe32(statistics + kPassCounterAt) + step);
  }
  return nullptr;
}

}  // namespace orv
