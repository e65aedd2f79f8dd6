// The records a backup leaves (sessions, media, the volume DATA: and the
// checkpoint chains of its history), read in the test's own process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/data_set_record.h"
#include "database/history/version_record.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv::test {

// The records a backup leaves, read in this process.
struct BackupRecords {
  std::vector<DbSessionRecord> sessions;
  std::vector<DbMediaRecord> media;
  DbVolumeRecord volume{};
  // Per history data set: the session of each checkpoint version, newest first.
  std::vector<std::vector<uint16_t>> checkpoints;
};

inline PathName* SystemDirectory(const std::string& host) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(host).c_str());
  return path;
}

// `history_directory`: the host directory of the volume's history database (by
// default the installation's history/).
inline void ReadRecords(const std::string& installation, const std::string& owner,
                        BackupRecords* out, const std::string& history_directory = "") {
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  Status status;
  SystemControlDatabase* scd = DB_NewSystemControlDatabase(
      SystemDirectory(installation), kScdCurrentVersion, 0, kScdExtension, &status);
  ASSERT_NE(scd, nullptr);
  ASSERT_TRUE(DB_OpenDatabase(scd).ok());
  // Every record of a table, in the order of its key.
  auto each = [](DbTable* table, const std::function<void(DbTable*)>& take) {
    uint32_t stop = 0;
    EXPECT_TRUE(DB_ForEachRecord(table, 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
                  take(t);
                  return Status();
                }).ok());
    DB_DeleteTable(table);
  };
  each(DB_NewSessionTable(scd, kSessionIdKey),
       [&](DbTable* t) { out->sessions.push_back(DB_GetSession(t)); });
  each(DB_NewMediaTable(scd, kMediaIdKey), [&](DbTable* t) { out->media.push_back(DB_GetMedia(t)); });
  each(DB_NewVolumeTable(scd, kVolumeIdKey), [&](DbTable* t) {
    const DbVolumeRecord v = DB_GetVolume(t);
    if (std::string(v.resource_name) == "DATA:") out->volume = v;
  });
  EXPECT_TRUE(DB_CloseDatabase(scd).ok());
  DB_DeleteDatabase(scd);

  FileHistoryDatabase* history = HM_NewHistoryDatabase(
      SystemDirectory(history_directory.empty() ? installation + "/history" : history_directory), owner.c_str(), kHistoryCurrentVersion, ".OVC",
      &status);
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(DB_OpenDatabase(history).ok());
  DbDataFilePtr versions(DB_NewVersionDataFile(history));
  each(DB_NewDataSetTable(history, kHistoryDataSetKey), [&](DbTable* t) {
    const DbDataSetRecord r = DB_GetDataSet(t);
    std::vector<uint16_t> chain;
    for (uint32_t at = r.first_checkpoint; at != 0 && chain.size() < 10;) {
      if (DB_ReadRecord(versions.get(), at)) break;
      const DbVersionRecord v = DB_GetVersion(versions.get());
      chain.push_back(v.session_id);
      at = v.next;
    }
    out->checkpoints.push_back(chain);
  });
  versions.reset();
  EXPECT_TRUE(DB_CloseDatabase(history).ok());
  DB_DeleteDatabase(history);
  CT_CloseAll();
  CT_ReleaseTables();
}

}  // namespace orv::test
