// DBJOB: one defined job of the installation: its label and command file,
// its place in a chain of jobs, its schedule (a timed interval or a monthly,
// quarterly or yearly date, with days on which it must not run), its state
// in the job queue, its service type and priority.
//
// Records of 84 to 1108 bytes (written with 1108) in the variable-length
// data file 4 ("ASJB") of the System Control Database; key 19 the
// identifier (32 bits, big-endian). The schedule arithmetic is in
// database/job_schedule.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kJobRecordLength = 1108;
inline constexpr uint16_t kJobMinimumLength = 84;
inline constexpr int16_t kJobIdKey = 19;
inline constexpr uint16_t kJobLabelSize = 32;
inline constexpr uint16_t kJobCommandFileSize = 1024;

// Service types.
inline constexpr uint32_t kJobServiceBackup = 1;
inline constexpr uint32_t kJobServiceRestore = 2;
inline constexpr uint32_t kJobServiceUtility = 3;

// States.
inline constexpr uint8_t kJobInactive = 0;
inline constexpr uint8_t kJobIdle = 1;
inline constexpr uint8_t kJobSubmitted = 2;
inline constexpr uint8_t kJobDone = 3;

// Periods.
inline constexpr uint8_t kJobPeriodNone = 0;
inline constexpr uint8_t kJobPeriodTimed = 1;
inline constexpr uint8_t kJobPeriodMonthly = 2;
inline constexpr uint8_t kJobPeriodQuarterly = 3;
inline constexpr uint8_t kJobPeriodYearly = 4;

struct DbJobRecord {
  uint32_t identifier;
  char label[kJobLabelSize];
  uint32_t queue_job_number;     // the first 8 bytes of the queue entry's OperationId
  uint32_t queue_job_moment;
  uint32_t previous_job;         // 0: first of its chain
  uint32_t next_job;             // 0: none
  uint32_t last_time;
  uint32_t next_time;
  uint32_t time_interval;        // seconds, timed jobs
  uint32_t service_type;         // kJobService*
  uint8_t reserved68[4];
  uint32_t repeat_times;
  uint16_t priority;             // priority 1..10 stored negated; 0 none
  uint16_t days;                 // timed: weekday mask; monthly, quarterly: day
                                 // of month; yearly: day of year from 0
  uint8_t is_automatic;
  uint8_t state;                 // kJob*
  uint8_t period;                // kJobPeriod*
  uint8_t bad_days;              // weekdays on which the job must not run
  char command_file[kJobCommandFileSize];
};
static_assert(std::is_trivially_copyable_v<DbJobRecord>);
static_assert(sizeof(DbJobRecord) == kJobRecordLength);
static_assert(offsetof(DbJobRecord, label) == 4);
static_assert(offsetof(DbJobRecord, queue_job_number) == 36);
static_assert(offsetof(DbJobRecord, queue_job_moment) == 40);
static_assert(offsetof(DbJobRecord, previous_job) == 44);
static_assert(offsetof(DbJobRecord, next_job) == 48);
static_assert(offsetof(DbJobRecord, last_time) == 52);
static_assert(offsetof(DbJobRecord, next_time) == 56);
static_assert(offsetof(DbJobRecord, time_interval) == 60);
static_assert(offsetof(DbJobRecord, service_type) == 64);
static_assert(offsetof(DbJobRecord, reserved68) == 68);
static_assert(offsetof(DbJobRecord, repeat_times) == 72);
static_assert(offsetof(DbJobRecord, priority) == 76);
static_assert(offsetof(DbJobRecord, days) == 78);
static_assert(offsetof(DbJobRecord, is_automatic) == 80);
static_assert(offsetof(DbJobRecord, state) == 81);
static_assert(offsetof(DbJobRecord, period) == 82);
static_assert(offsetof(DbJobRecord, bad_days) == 83);
static_assert(offsetof(DbJobRecord, command_file) == 84);

// The stored form and back. Decoding reads `length` bytes (84 to 1108) and
// takes the rest as zero; encoding writes all kJobRecordLength bytes.
void DB_DecodeJob(const uint8_t* bytes, uint16_t length, DbJobRecord* record);
void DB_EncodeJob(const DbJobRecord& record, uint8_t* bytes);
// The table's working record; putting one makes it full length.
DbJobRecord DB_GetJob(const DbTable* table);
void DB_PutJob(DbTable* table, const DbJobRecord& record);

// Key 19 only (the type has no New function; callers hold the table).
void DB_InitJobTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildJobKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateJobKey(DbTable* table, DBKEY* key);
int DB_PrintJobRecord(DbTable* table, std::FILE* out);
int DB_PrintJobTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
