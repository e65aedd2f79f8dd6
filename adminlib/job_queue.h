// The installation's job queue database, shared with the installation's
// job-queue service: one queue record (the installation's name and the
// queue state word) and one entry record per queued job.
//
// File set (variable-length data file 62 holding both record kinds):
//   62 JQDT data     63 JQNX key 2 bytes: 00 01 (the queue record)
//   64 JQIX key 21 bytes: the operation identifier text at 231
//   65 JQTX key 4 bytes: the entry time at 112, big-endian
// No key admits duplicates; an all-zero value is still written.
//
// JobQueueRecord (1348 bytes, little-endian fields):
//   0 u16 key value 1   2 u16   4 u32   8 name[128]   136 text[128]
//   264 u16 queue state   266 server name[49]   315 text[1025]
//   1340 u32 entry count   1344 u32
// JobEntryRecord (460 bytes):
//   0 name[49]   49 creator[51]   100 u32 start time   104 u32 creation time
//   108 u16 state   110 2 bytes   112 u32 entry time   116 u16 flags
//   118 short text[13]   131 text[100]   231 identifier[21]   252 identifier[21]
//   273 1 byte   274 u16 kind   276 u16 operation code   278 u16 result
//   280 text[49]   329 text[76]   405 text[49]   454 u8   455 u8   456 u8 flag
//   457 3 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "foundation/operation_id.h"
#include "runtime/status.h"

namespace orv {

struct PathName;

inline constexpr uint32_t kModuleJobq = 0x6B;
inline constexpr StatusCode kJobqNotRemoved = MakeStatusCode(kModuleJobq, 2);
inline constexpr StatusCode kJobqNameRead = MakeStatusCode(kModuleJobq, 13);
inline constexpr StatusCode kJobqNameWrite = MakeStatusCode(kModuleJobq, 14);
inline constexpr StatusCode kJobqCheck = MakeStatusCode(kModuleJobq, 18);
inline constexpr StatusCode kJobqOpen = MakeStatusCode(kModuleJobq, 19);
inline constexpr StatusCode kJobqCountRead = MakeStatusCode(kModuleJobq, 21);
inline constexpr StatusCode kJobqStateRead = MakeStatusCode(kModuleJobq, 23);
inline constexpr StatusCode kJobqStateWrite = MakeStatusCode(kModuleJobq, 24);
inline constexpr StatusCode kJobqNotOpen = MakeStatusCode(kModuleJobq, 25);
inline constexpr StatusCode kJobqExclusive = MakeStatusCode(kModuleJobq, 34);
inline constexpr StatusCode kJobqList = MakeStatusCode(kModuleJobq, 45);
inline constexpr StatusCode kJobqNoMarker = MakeStatusCode(kModuleJobq, 56);
inline constexpr StatusCode kJobqMarkerPresent = MakeStatusCode(kModuleJobq, 66);
inline constexpr StatusCode kJobqEntryBuild = MakeStatusCode(kModuleJobq, 72);

inline constexpr int16_t kJobqDataFile = 62;
inline constexpr int16_t kJobqQueueKey = 63;
inline constexpr int16_t kJobqIdentifierKey = 64;
inline constexpr int16_t kJobqEntryTimeKey = 65;
inline constexpr uint16_t kJobqQueueKeyLength = 2;
inline constexpr uint16_t kJobqIdentifierKeyLength = 21;
inline constexpr uint16_t kJobqEntryTimeKeyLength = 4;
inline constexpr uint16_t kJobQueueRecordSize = 1348;
inline constexpr uint16_t kJobEntryRecordSize = 460;

inline constexpr const char* kJobqVersion = "1.0a";
inline constexpr const char* kJobqExtension = ".OJQ";
inline constexpr const char* kJobqName = "Job Queue";
inline constexpr const char* kJobqLockPrefix = "TMPJQ";
inline constexpr const char* kJobqSubdirectory = "JOBS";
// The job-queue service keeps this file in the installation directory while
// its queue is in use: the database may then not be removed.
inline constexpr const char* kJobqMarkerFile = "JOBQ.RUN";
inline constexpr const char* kJobqSecondPath = "JOBQTEMP";
inline constexpr const char* kJobqCreatorSeparator = "\\";
inline constexpr const char* kJobqCreationFormat = "%m/%d/%Y %H:%M:%S";
inline constexpr const char* kJobqDefaultShortText = "";
inline constexpr const char* kJobqDefaultText = "";

// 1980-01-01 20:45:14: no start time.
inline constexpr uint32_t kJobqNoStartTime = 315607514;
// Bit of the queue's state word that lets the queue start work; an
// administration program clears it while it edits the configuration.
inline constexpr uint16_t kJobqRunBit = 2;
inline constexpr uint16_t kJobqNewResult = 0xFFF6;
// The longest wait for an installation path reply (NETIPC-24 after it).
inline constexpr uint32_t kJobqPathReplyWaitMs = 30000;
inline constexpr size_t kJobqPathMost = 1024;  // bytes of a reported path

// Field offsets of the two records.
namespace jobq {
inline constexpr size_t kQueueName = 8, kQueueState = 264, kQueueServer = 266,
                        kQueueCount = 1340;
inline constexpr size_t kName = 0, kCreator = 49, kStart = 100, kCreated = 104, kState = 108,
                        kEntryTime = 112, kFlags = 116, kShortText = 118, kText = 131,
                        kIdentifier = 231, kSecondIdentifier = 252, kKind = 274,
                        kOperation = 276, kResult = 278, kText1 = 280, kText2 = 329,
                        kText3 = 405, kCount1 = 454, kCount2 = 455, kFlag = 456, kTail = 457;
}  // namespace jobq

struct JobQueueApi {
  uint32_t open = 0;
  PathName* path = nullptr;  // capacity 1024
  uint32_t lock_hooks[4] = {};
  uint32_t settings[2] = {};
  PathName* second_path = nullptr;
  Database* db = nullptr;
  std::string server_name;  // at most 48 characters
};

struct JobEntry {
  char name[49];
  char creator[50];
  uint32_t start_time;
  uint32_t creation_time;
  uint16_t state;
  uint8_t unused1[2];
  uint32_t entry_time;
  uint16_t flags;
  char short_text[13];
  char text[101];
  OperationId identifier;
  OperationId second_identifier;
  uint8_t unused2;
  uint16_t kind;
  uint16_t operation;
  uint16_t result;
  char text1[49];
  char text2[76];
  char text3[49];
  uint8_t count1;
  uint8_t count2;
  uint8_t flag;
  uint8_t tail[3];
  PathName* path;  // owned, capacity 1024
};

using JobEntryList = std::vector<std::unique_ptr<JobEntry, void (*)(JobEntry*)>>;

// The job queue database object over a directory (taken over).
Database* DB_NewJobQueueDatabase(PathName* directory, Status* status);

[[nodiscard]] JobQueueApi* JOBQ_New();
void JOBQ_Delete(JobQueueApi* api);
void JOBQ_Init(JobQueueApi* api);
Status JOBQ_Open(JobQueueApi* api, const char* path);
void JOBQ_Close(JobQueueApi* api);
Status JOBQ_GetName(JobQueueApi* api, char* name, size_t size);
Status JOBQ_SetName(JobQueueApi* api, const char* name);
Status JOBQ_GetQueueState(JobQueueApi* api, uint16_t* state);
Status JOBQ_SetQueueState(JobQueueApi* api, uint16_t state);
Status JOBQ_GetEntryCount(JobQueueApi* api, uint32_t* count);
// Every entry in identifier order; as many as the table holds, whatever
// the stored count says.
Status JOBQ_ListEntries(JobQueueApi* api, JobEntryList* entries);
const char* JOBQ_GetServerName(const JobQueueApi* api);
void JOBQ_SetServerName(JobQueueApi* api, const char* name);

[[nodiscard]] JobEntry* JOBQ_NewEntry(uint16_t kind);
void JOBQ_InitEntry(JobEntry* entry, uint16_t kind);
void JOBQ_DeleteEntry(JobEntry* entry);
int JOBQ_EntryDisplayState(const JobEntry* entry);
void JOBQ_CheckStartTime(JobEntry* entry);
void JOBQ_SetEntryStartTime(JobEntry* entry, uint32_t time);
Status JOBQ_EntryFromRecord(const uint8_t* record, JobEntry** entry);

Status JOBQ_RemoveDatabase(JobQueueApi* api);

struct PathQuery {
  std::vector<std::string> servers;   // 48 characters each at most
  std::vector<PathName*> paths;       // owned, sorted by PATH_CompareFull, distinct
};
void JOBQ_InitPathQuery(PathQuery* query);
Status JOBQ_QueryServerPaths(PathQuery* query);
void JOBQ_FreePathQuery(PathQuery* query);
// Checks a received InstallationPathReply: type 24 and a terminated path of
// at most 1024 bytes inside the message. NETIPC-21/JOBQ codes otherwise.
Status JOBQ_ReadPathReply(const uint8_t* message, uint16_t length, std::string* path);

// Record tables over the working record.
DbTable* JOBQ_NewQueueTable(Database* db, int16_t current_key);
DbTable* JOBQ_NewEntryTable(Database* db, int16_t current_key);
int JOBQ_PrintQueueRecord(DbTable* table, std::FILE* out);
int JOBQ_PrintEntryRecord(DbTable* table, std::FILE* out);

}  // namespace orv
