// The request's volume: finding and reserving the drive, checking the
// medium's label against the identity the controller expects, initialising
// a blank medium, and, before the data moves, rewinding, positioning or
// cleaning the medium and bringing its media and session records up to date.
#pragma once

#include <cstdint>

#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

struct Database;
struct DbTable;
struct WorkerApp;

// The media table is the request's DBMEDIA table (key 11), the device table
// its DBDEVICE table (key 14).
Status APBU_MountRequestVolume(WorkerApp* app, DbTable* media, DbTable* devices);
Status APBU_InitialiseVolume(WorkerApp* app, DbTable* media, DbTable* devices);
// `media` holds the operation's current DBMEDIA record.
Status APBU_PrepareRequestVolume(WorkerApp* app, DbTable* media);
Status APBU_RecordVolumeStatistics(WorkerApp* app, DbTable* media);

// Step 3 of the statistics: every DBSESSION record of the medium whose data
// session is gone from the medium is deleted and its volume flagged "Was
// Media Forgotten". Only a whole listing of the medium's data sessions
// counts: after a failed one nothing more is deleted (the failure is
// reported).
Status APBU_ReconcileSessionRecords(MdVolume* volume, Database* db, uint16_t media_id);

// Walk callbacks of the record update and the device search.
Status APBU_MatchSessionRecord(DbTable* sessions, uint32_t* stop, void* context);
int APBU_MatchMediaSession(MdDataSession* session, void* name);
Status DB_UpdateLinkedVolume(DbTable* sessions, uint32_t* stop, uint16_t media_id);
Status DB_MatchDeviceLogicalName(DbTable* devices, uint32_t* found, void* name);

}  // namespace orv
