/*
 * Decides whether a session was recorded to its end by counting its files in the volume's history.
 * The volume record leads to the history database, each data set there has its version chains
 * searched for the session, and a path lookup then tells files from directories. The control
 * database is made the process's current one meanwhile, and the former one is put back before
 * returning.
 */
#include "tools/common/session_recording.h"

#include <cstring>

#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "mover/history_manager.h"

namespace orv::tools {
namespace {

// The versions of one session of one medium among a data set's chains.
struct SessionVersions {
  uint16_t session = 0;
  uint16_t medium = 0;
  bool found = false;
};

// Called for the versions in a data set's chains. Session and medium must both match, and a
// deletion marker does not count as a saved version. One match is enough, so it asks the walk to
// stop.
Status FindSessionVersion(DbTable*, DbDataFile* version, uint32_t* stop, void* context) {
  auto* wanted = static_cast<SessionVersions*>(context);
  const DbVersionRecord record = DB_GetVersion(version);
  if (!DB_IsDeletionMarker(record) && record.session_id == wanted->session &&
      DB_VersionMediaId(record) == wanted->medium) {
    wanted->found = true;
    if (stop != nullptr) *stop = 1;
  }
  return Status();
}

}  // namespace

bool HistoryNamesEveryFile(SystemControlDatabase* db, const DbSessionRecord& session) {
  SystemControlDatabase* was = DB_SetProcessControlDatabase(db);
  DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
  DbVolumeRecord key{};
  key.identifier = session.volume_id;
  DB_PutVolume(volumes, key);
  Status status = DB_FindRecord(volumes, DB_FindKey, nullptr);
  FileHistoryDatabase* history = nullptr;
  if (!status) history = HM_NewVolumeHistory(volumes, kScdExtension, &status);
  if (history != nullptr) {
    HM_SetNameSpace(history, DB_GetVolume(volumes).tracking_name_space);
    status = DB_OpenDatabase(history);
  }
  // The volume table has served its purpose: the history and its name space were taken from it
  // above.
  DB_DeleteTable(volumes);
  uint32_t named = 0;
  if (history != nullptr && !status) {
    DbTable* data_sets = DB_NewDataSetTable(history, kHistoryDataSetKey);
    DbTable* paths = DB_NewPathTable(history, kHistoryPathKey);
    uint32_t stop = 0;
    status = DB_ForEachRecord(data_sets, 0, &stop, [&](DbTable* t, uint32_t*) -> Status {
      const DbDataSetRecord record = DB_GetDataSet(t);
      SessionVersions wanted{session.identifier, session.media_id, false};
      uint32_t found = 0;
      Status walk = DB_WalkVersionChains(t, record.first_save, record.first_checkpoint,
                                         FindSessionVersion, &found, &wanted);
      // A walk that failed hands its error on, which makes the whole answer false; a data set
      // without a version in this session is passed over.
      if (walk || !wanted.found) return walk;
      char name[kDataSetNameSize] = {};
      // At most one byte less than the buffer is copied into zeroed memory, so the name is
      // terminated even when it fills its field.
      std::memcpy(name, record.name, strnlen(record.name, sizeof name - 1));
      DB_ResetTableRecord(paths);
      DB_SetPathParentIndex(paths, record.path_index);
      DB_SetPathText(paths, name);
      // Looks for a path record with the data set's name under the same parent. Finding one means
      // a directory, which is not counted; only "not found" marks a file, and other errors are
      // returned.
      Status directory = DB_FindByHashedName(paths, false);
      if (directory.code() == kDbNotFound) {
        ++named;
        return Status();
      }
      return directory;
    });
    DB_DeleteTable(paths);
    DB_DeleteTable(data_sets);
    (void)DB_CloseDatabase(history);
  }
  DB_DeleteDatabase(history);
  DB_SetProcessControlDatabase(was);
  // With 5 files in the record, 4 named gives false and 5 gives true; a record that counts no
  // files is satisfied by a readable history.
  return !status && named >= session.files;
}


bool RecordingCutShort(SystemControlDatabase* db, const DbSessionRecord& session) {
  // The end time is tested first, so the history is opened only for a record without one. A
  // history that cannot be read then counts as cut short.
  return session.end_time == 0 && !HistoryNamesEveryFile(db, session);
}

}  // namespace orv::tools
