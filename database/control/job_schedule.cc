#include "database/control/job_schedule.h"

#include <climits>
#include <ctime>

#include "database/core/db_data_file.h"
#include "database/control/job_record.h"

namespace orv {
namespace {

constexpr uint8_t kAllWeekdays = 0x7F;
// A timed job gives up after this many steps without reaching an allowed
// weekday (a week of one-minute steps); its interval then keeps landing on
// barred days.
constexpr int kMaxTimedSteps = 7 * 24 * 60;

bool IsAllowed(const DbJobRecord& job, int weekday) {
  return (job.bad_days & (1u << weekday)) == 0;
}

// t lies before now: the two differ and now - t is not negative (32-bit).
bool IsEarlier(const DateTime& t, const DateTime& now) {
  return t.time != now.time &&
         static_cast<int32_t>(static_cast<uint32_t>(now.time) - static_cast<uint32_t>(t.time)) >=
             0;
}

// Lets the C library normalise a changed broken-down local time.
void Normalise(DateTime* t, std::tm broken_down) { PTM_MakeTime(t, &broken_down); }

void SkipBarredDays(DateTime* t, const DbJobRecord& job) {
  while (!IsAllowed(job, t->local.tm_wday)) PTM_AddSeconds(t, 86400);
}

bool StepTimed(DateTime* t, const DbJobRecord& job) {
  for (int step = 0; step < kMaxTimedSteps; ++step) {
    PTM_AddSeconds(t, static_cast<int32_t>(job.time_interval));
    if (IsAllowed(job, t->local.tm_wday)) return true;
  }
  return false;
}

// One step of a monthly (k 1) or quarterly (k 3) job.
void StepMonths(DateTime* t, const DbJobRecord& job, int k) {
  const int expected = (t->local.tm_mon + k) % 12;
  std::tm next = t->local;
  next.tm_mon += k;
  Normalise(t, next);
  if (job.days != static_cast<unsigned>(next.tm_mday)) {
    next = t->local;
    next.tm_mday = job.days;
    Normalise(t, next);
  }
  if (t->local.tm_mon != expected) {
    // The day lies beyond the end of the expected month: take its last day.
    next = t->local;
    next.tm_mday = 1;
    Normalise(t, next);
    next = t->local;
    next.tm_mon = expected;
    Normalise(t, next);
    next = t->local;
    next.tm_mday = PTM_LastDayOfMonth(t);
    Normalise(t, next);
  }
  SkipBarredDays(t, job);
}

void StepYear(DateTime* t, const DbJobRecord& job) {
  std::tm next = t->local;
  next.tm_year += 1;
  Normalise(t, next);
  if (job.days != static_cast<unsigned>(t->local.tm_yday)) {
    next = t->local;
    next.tm_mon = 0;
    next.tm_mday = job.days + 1;  // "Day" counts from 0 for 1 January
    Normalise(t, next);
  }
  SkipBarredDays(t, job);
}

bool IsDatePeriod(uint8_t period) {
  return period >= kJobPeriodTimed && period <= kJobPeriodYearly;
}

struct NextDueWalk {
  DbTable* table;  // receives the chosen job
  const DateTime* now;
};

Status KeepEarliestJobCallback(DbTable* clone, uint32_t*, void* context) {
  const auto* walk = static_cast<const NextDueWalk*>(context);
  DbJobRecord job = DB_GetJob(clone);
  if (job.previous_job != 0 || job.is_automatic == 0 || job.state == kJobInactive) {
    return nullptr;
  }
  if (job.state == kJobSubmitted || job.state == kJobDone) {
    if (job.period == kJobPeriodNone || job.repeat_times == 1) return nullptr;
    DB_AdvanceJobSchedule(clone, walk->now);
    job = DB_GetJob(clone);
  }
  const DbJobRecord chosen = DB_GetJob(walk->table);
  if (chosen.identifier == 0 || job.next_time < chosen.next_time) {
    DB_CopyRecord(clone->record, walk->table->record);
  }
  return nullptr;
}

}  // namespace

bool DB_IsJobAllowedDay(DbTable* table, int weekday) {
  return IsAllowed(DB_GetJob(table), weekday);
}

void DB_AdvanceJobSchedule(DbTable* table, const DateTime* now) {
  DbJobRecord job = DB_GetJob(table);
  // Schedules that could never end leave the record as it is.
  if (IsDatePeriod(job.period) && (job.bad_days & kAllWeekdays) == kAllWeekdays) return;
  if (job.period == kJobPeriodTimed &&
      (job.time_interval == 0 || job.time_interval > static_cast<uint32_t>(INT32_MAX))) {
    return;
  }
  DateTime t;
  PTM_InitDateTime(&t);
  PTM_SetDateTime(&t, static_cast<int32_t>(job.next_time));
  while (IsEarlier(t, *now)) {
    const int32_t before = t.time;
    switch (job.period) {
      case kJobPeriodTimed:
        if (!StepTimed(&t, job)) return;
        break;
      case kJobPeriodMonthly:
        StepMonths(&t, job, 1);
        break;
      case kJobPeriodQuarterly:
        StepMonths(&t, job, 3);
        break;
      case kJobPeriodYearly:
        StepYear(&t, job);
        break;
      default:
        t = *now;
        break;
    }
    // A step that does not move forward (a date the library cannot
    // represent) would never end.
    if (IsDatePeriod(job.period) && t.time <= before) return;
  }
  job.next_time = static_cast<uint32_t>(t.time);
  DB_PutJob(table, job);
}

Status DB_FindNextDueJob(DbTable* table, const DateTime* now) {
  DbTable* clone = DB_CloneTable(table);
  table->record->length = kJobRecordLength;
  DB_FillRecord(table->record, 0);
  NextDueWalk walk{table, now};
  Status status = DB_ForEachRecord(clone, 0, KeepEarliestJobCallback, nullptr, &walk);
  DB_DeleteTable(clone);
  if (status) return status;
  const DbJobRecord chosen = DB_GetJob(table);
  if (chosen.identifier == 0) return STATUS_New(kDbNoJobDue, nullptr, "");
  if (chosen.state == kJobSubmitted || chosen.state == kJobDone) {
    return STATUS_New(kDbJobStillRunning, nullptr, "");
  }
  return nullptr;
}

}  // namespace orv
