// GFS rotation: seven daily sets, then weekly, monthly, quarterly and yearly
// sets in the numbers the rotation record configures. For a date five level
// rules are tried from the yearly down to the daily one; the first rule that
// finds a backup of its level due gives the media set, and a date on which
// no rule is due is no rotation day.
#include <cstdio>
#include <cstring>

#include "database/core/db_table.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "jobctl/gfs_rotation.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/rotation_recording.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr int32_t kDaySeconds = 86400;
// A quarterly mark recurs within a year whenever it exists at all, so the
// walk back to the last mark looks no further than this.
constexpr int kQuarterMarkSearchDays = 400;
constexpr uint32_t kDayNameText = 0x410000;
constexpr uint32_t kWeekText = 0x410008;
constexpr uint32_t kMonthText = 0x410009;
constexpr uint32_t kQuarterText = 0x410016;
constexpr uint32_t kYearText = 0x410017;

// Last day of each month of a common year, counted from 1 January.
constexpr int kCommonYearMonthEnd[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

struct SetTime {
  bool present;
  uint32_t time;  // "Last Rotation Time"
};

// What every rule reads for one evaluation.
struct Gfs {
  RotationSchedule* schedule;
  DbRotationRecord rot;
  int w, mo, q, y, top;
  int r;              // rotation time, minutes of the day
  int quarter_month;  // month within the quarter, 0 to 2
  uint16_t state_set;
  SetTime sets[kRotationMaxSets + 1];
};

struct Level {
  int base;
  int count;
};

bool Due(long n, bool before, bool after) {
  return n >= 2 || (n == 1 && (before || after)) || (n <= 0 && before && after);
}

bool IsLastDayOfMonth(const DateTime* t) { return t->local.tm_mday == PTM_LastDayOfMonth(t); }
bool IsLastDayOfYear(const DateTime* t) { return t->local.tm_yday == PTM_LastDayOfYear(t); }
long DayKey(const DateTime* t) { return t->local.tm_year * 400L + t->local.tm_yday; }
int MonthDay(int month, int day) { return month * 32 + day; }
int MonthDay(const DateTime* t) { return MonthDay(t->local.tm_mon, t->local.tm_mday); }

// The month and day that day `d` (1 to 365) of a common year names.
int CommonYearMonthDay(int d) {
  if (d <= 0) return MonthDay(0, 0);
  for (int m = 0; m < 12; ++m) {
    if (d <= kCommonYearMonthEnd[m]) return MonthDay(m, d - (m == 0 ? 0 : kCommonYearMonthEnd[m - 1]));
  }
  return MonthDay(11, 31);
}

Status LoadSets(Gfs* g) {
  std::memset(g->sets, 0, sizeof(g->sets));
  DbTable* table = DB_NewMediaSetTable(g->schedule->database, kMediaSetIdKey);
  Status status = DB_ForEachRecord(table, 0, nullptr, [g](DbTable* t, uint32_t*) {
    const DbMediaSetRecord set = DB_GetMediaSet(t);
    if (set.sequence >= 1 && set.sequence <= g->top) {
      g->sets[set.sequence] = {true, set.last_rotation_time};
    }
    return Status();
  });
  DB_DeleteTable(table);
  return status;
}

Gfs Prepare(RotationSchedule* schedule, Status* status) {
  Gfs g{};
  g.schedule = schedule;
  g.rot = APBU_RotationSettings(schedule);
  g.w = g.rot.number_of_weeks;
  g.mo = g.rot.number_of_months;
  g.q = g.rot.number_of_quarters;
  g.y = g.rot.number_of_years;
  g.top = 7 + g.w + g.mo + g.q + g.y;
  if (g.top > kRotationMaxSets) g.top = kRotationMaxSets;
  g.r = g.rot.rotation_hour * 60 + g.rot.rotation_minute;
  g.quarter_month = g.rot.quarterly_backup_month % 3;
  g.state_set = APBU_RotationStateMediaSet(schedule);
  *status = LoadSets(&g);
  return g;
}

// The newest rotation among the sets above `base`; the earliest time when
// there is none.
DateTime LastOfLevel(const Gfs& g, int base) {
  uint32_t newest = 0;
  for (int s = base + 1; s <= g.top; ++s) {
    if (g.sets[s].present && g.sets[s].time > newest) newest = g.sets[s].time;
  }
  DateTime t;
  PTM_InitDateTime(&t);
  PTM_SetDateTime(&t, static_cast<int32_t>(newest));
  return t;
}

// The set of the level rotated longest ago (a missing set counts as never
// rotated; ties go to the lower sequence).
Status OldestOfLevel(Gfs* g, Level level, uint16_t* set) {
  int oldest = 0;
  uint32_t oldest_time = 0;
  for (int s = level.base + level.count; s > level.base; --s) {
    if (s > g->top) continue;
    uint32_t time = 0;
    if (g->sets[s].present) {
      time = g->sets[s].time;
    } else {
      DbMediaSetRecord composed{};
      composed.sequence = static_cast<int16_t>(s);
      composed.identifier = APBU_RotationSetFromIndex(g->schedule, static_cast<uint16_t>(s));
      Status status = g->schedule->ops->set_label(g->schedule, &composed);
      if (status) return status;
    }
    if (oldest == 0 || time <= oldest_time) {
      oldest = s;
      oldest_time = time;
    }
  }
  *set = APBU_RotationSetFromIndex(g->schedule, static_cast<uint16_t>(oldest));
  return nullptr;
}

// A set picked by formula; the state set gives way to the next of its level.
uint16_t NextSetRule(const Gfs& g, Level level, int sequence) {
  uint16_t set = APBU_RotationSetFromIndex(g.schedule, static_cast<uint16_t>(sequence));
  if (set != 0 && set == g.state_set) {
    const int next = sequence >= level.base + level.count ? level.base + 1 : sequence + 1;
    set = APBU_RotationSetFromIndex(g.schedule, static_cast<uint16_t>(next));
  }
  return set;
}

// Each rule: true when due; *set is the set it picks (0 when picking failed).
using Rule = bool (*)(Gfs* g, const DateTime* c, uint16_t* set, Status* failure);

bool PickOldest(Gfs* g, Level level, uint16_t* set, Status* failure) {
  *failure = OldestOfLevel(g, level, set);
  if (*failure) *set = 0;
  return true;
}

bool YearlyRule(Gfs* g, const DateTime* c, uint16_t* set, Status* failure) {
  const Level level{7 + g->w + g->mo + g->q, g->y};
  const DateTime l = LastOfLevel(*g, level.base);
  const int lm = APBU_MinuteOfDay(&l);
  const int cm = APBU_MinuteOfDay(c);
  const long n = c->local.tm_year - l.local.tm_year;
  const int d = g->rot.yearly_backup_day;
  bool before;
  bool after;
  if (d < 366) {
    // The day names a month and day of a common year; 29 February lies
    // between 28 February and 1 March.
    const int mark = CommonYearMonthDay(d);
    before = MonthDay(&l) < mark || (MonthDay(&l) == mark && lm < g->r);
    after = MonthDay(c) > mark || (MonthDay(c) == mark && g->r <= cm);
  } else {
    before = !IsLastDayOfYear(&l) || lm < g->r;
    after = IsLastDayOfYear(c) && g->r <= cm;
  }
  if (!Due(n, before, after)) return false;
  return PickOldest(g, level, set, failure);
}

bool QuarterlyRule(Gfs* g, const DateTime* c, uint16_t* set, Status* failure) {
  const Level level{7 + g->w + g->mo, g->q};
  const DateTime l = LastOfLevel(*g, level.base);
  const int lm = APBU_MinuteOfDay(&l);
  const int cm = APBU_MinuteOfDay(c);
  const int qday = g->rot.quarterly_backup_day;
  DateTime d = *c;
  bool found = false;
  for (int i = 0; i < kQuarterMarkSearchDays && d.time > l.time; ++i) {
    const bool month = (d.local.tm_mon - g->quarter_month) % 3 == 0;
    const bool day = qday == 0 ? IsLastDayOfMonth(&d) : d.local.tm_mday == qday;
    const long dk = DayKey(&d);
    const bool moment = (dk > DayKey(&l) && dk < DayKey(c)) || (dk == DayKey(c) && g->r <= cm) ||
                        (dk == DayKey(&l) && lm < g->r);
    if (month && day && moment) {
      found = true;
      break;
    }
    PTM_AddSeconds(&d, -kDaySeconds);
  }
  if (!found) return false;
  if (g->q == 4) {
    const int quarter = ((d.local.tm_mon - g->quarter_month + 12) % 12) / 3;
    *set = NextSetRule(*g, level, g->w + g->mo + quarter + 8);
    return true;
  }
  return PickOldest(g, level, set, failure);
}

bool MonthlyRule(Gfs* g, const DateTime* c, uint16_t* set, Status* failure) {
  const Level level{7 + g->w, g->mo};
  const DateTime l = LastOfLevel(*g, level.base);
  const int lm = APBU_MinuteOfDay(&l);
  const int cm = APBU_MinuteOfDay(c);
  const long n = (c->local.tm_year - l.local.tm_year) * 12L + c->local.tm_mon - l.local.tm_mon;
  const int md = g->rot.monthly_backup_day;
  bool before;
  bool after;
  if (md == 0) {
    before = !IsLastDayOfMonth(&l) || lm < g->r;
    after = IsLastDayOfMonth(c) && g->r <= cm;
  } else {
    before = l.local.tm_mday < md || (l.local.tm_mday == md && lm < g->r);
    after = c->local.tm_mday > md || (c->local.tm_mday == md && g->r <= cm);
  }
  if (!Due(n, before, after)) return false;
  const int month = after ? c->local.tm_mon : (c->local.tm_mon + 11) % 12;
  if (g->mo == 12) {
    *set = NextSetRule(*g, level, g->w + month + 8);
    return true;
  }
  if (g->mo == 3 && g->q != 0) {
    *set = NextSetRule(*g, level, g->w + ((3 - g->quarter_month) + month) % 3 + 8);
    return true;
  }
  return PickOldest(g, level, set, failure);
}

bool WeeklyRule(Gfs* g, const DateTime* c, uint16_t* set, Status* failure) {
  const Level level{7, g->w};
  const DateTime l = LastOfLevel(*g, level.base);
  const int lm = APBU_MinuteOfDay(&l);
  const int cm = APBU_MinuteOfDay(c);
  const long days = (static_cast<long>(c->time) - l.time) / kDaySeconds;
  const long weeks = days / 7;
  const int rd = APBU_LowestBit32(g->rot.rotation_days) - 1;
  const int cw = c->local.tm_wday;
  const int lw = l.local.tm_wday;
  bool due;
  if (weeks >= 2) {
    due = true;
  } else if (weeks == 1) {
    due = !(lw == rd && lm >= g->r && cm < g->r);
  } else {
    const bool before = lw < rd || (lw == rd && lm < g->r);
    const bool after = cw > rd || (cw == rd && g->r <= cm);
    due = (cw < lw || (cw == lw && days > 0)) ? (before || after) : (before && after);
  }
  if (!due) return false;
  if (g->w != 5) return PickOldest(g, level, set, failure);
  int d = c->local.tm_mday;
  bool shift;
  if (cw == rd) {
    shift = cm < g->r;
  } else {
    const int k = 6 - ((d - 1) % 7);
    shift = (cw < rd && rd < cw + k) || rd < cw + k - 7;
  }
  if (shift) {
    DateTime week_before = *c;
    PTM_AddSeconds(&week_before, -7 * kDaySeconds);
    d = week_before.local.tm_mday;
  }
  *set = NextSetRule(*g, level, (d - 1) / 7 + 8);
  return true;
}

bool DailyRule(Gfs* g, const DateTime* c, uint16_t* set, Status*) {
  const DateTime l = LastOfLevel(*g, 0);
  const int lm = APBU_MinuteOfDay(&l);
  const int cm = APBU_MinuteOfDay(c);
  long days = (static_cast<long>(c->time) - l.time) / kDaySeconds;
  if (days == 0 && l.local.tm_mday != c->local.tm_mday) days = 1;
  bool due;
  if (days >= 2) {
    due = true;
  } else if (days == 1) {
    due = lm < g->r || g->r <= cm;
  } else {
    due = lm < g->r && g->r <= cm;
  }
  if (!due) return false;
  const int weekday = cm < g->r ? (c->local.tm_wday + 6) % 7 : c->local.tm_wday;
  int sequence = weekday + 1;
  if (APBU_RotationSetFromIndex(g->schedule, static_cast<uint16_t>(sequence)) == g->state_set) {
    sequence = sequence % 7 + 1;
  }
  *set = APBU_RotationSetFromIndex(g->schedule, static_cast<uint16_t>(sequence));
  return true;
}

// Runs the chain for date `c`: whether a rule is due and the set it picks
// (daily set 1 when none is due or a due rule could not pick one).
bool Evaluate(RotationSchedule* schedule, const DateTime* c, uint16_t* set) {
  *set = APBU_RotationSetFromIndex(schedule, 1);
  Status status;
  Gfs g = Prepare(schedule, &status);
  if (status) {
    EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    return false;
  }
  struct Step {
    bool enabled;
    Rule rule;
  };
  const Step chain[] = {{g.y > 0, YearlyRule},
                        {g.q > 0, QuarterlyRule},
                        {g.mo > 0, MonthlyRule},
                        {g.w > 0, WeeklyRule},
                        {true, DailyRule}};
  for (const Step& step : chain) {
    if (!step.enabled) continue;
    uint16_t picked = 0;
    Status failure;
    if (!step.rule(&g, c, &picked, &failure)) continue;
    if (failure) {
      EH_ReportStatus(STATUS_GetReporter(), std::move(failure));
    } else if (picked != 0) {
      *set = picked;
    }
    return true;
  }
  return false;
}

Status Record(RotationSchedule* schedule, const OperationId* operation_id, uint16_t set) {
  return APBU_RecordRotationWith(schedule, operation_id, set, APBU_GfsStateUpdate);
}

bool IsRotationDay(RotationSchedule* schedule, const DateTime* date) {
  uint16_t set = 0;
  return Evaluate(schedule, date, &set);
}

bool IsNearLineSet(RotationSchedule*, uint16_t) { return false; }

bool RetiresMedia(RotationSchedule* schedule, uint16_t set) {
  if (!APBU_IsRotationOperation(schedule->job_operation)) return false;
  const DbRotationRecord rot = APBU_RotationSettings(schedule);
  const int s = APBU_RotationSetIndex(schedule, set);
  const int weekly = 7 + rot.number_of_weeks;
  const int monthly = weekly + rot.number_of_months;
  const int quarterly = monthly + rot.number_of_quarters;
  const int yearly = quarterly + rot.number_of_years;
  if (s > 7 && s <= weekly) return rot.retire_weekly != 0;
  if (s > weekly && s <= monthly) return rot.retire_monthly != 0;
  if (s > monthly && s <= quarterly) return rot.retire_quarterly != 0;
  if (s > quarterly && s <= yearly) return rot.retire_yearly != 0;
  return false;
}

Status SetLabel(RotationSchedule* schedule, DbMediaSetRecord* set) {
  char label[kSetLabelLength + 1];
  if (schedule->named != 0) {
    APBU_SetLabelText(set, schedule->set_name);
    return nullptr;
  }
  const DbRotationRecord rot = APBU_RotationSettings(schedule);
  const int s = set->sequence;
  const int w = rot.number_of_weeks;
  const int mo = rot.number_of_months;
  const int q = rot.number_of_quarters;
  const int y = rot.number_of_years;
  uint32_t text_id = 0;
  int number = -1;  // -1: the label has no number
  if (s >= 1 && s <= 7) {
    text_id = kDayNameText + s;
  } else if (s > 7 && s <= 7 + w) {
    text_id = kWeekText;
    number = s - 7;
  } else if (s > 7 + w && s <= 7 + w + mo) {
    text_id = mo == 12 ? kMonthText + (s - 7 - w) : kMonthText;
    if (mo != 12) number = s - 7 - w;
  } else if (s > 7 + w + mo && s <= 7 + w + mo + q) {
    text_id = kQuarterText;
    number = s - 7 - w - mo;
  } else if (s > 7 + w + mo + q && s <= 7 + w + mo + q + y) {
    text_id = kYearText;
    number = s - 7 - w - mo - q;
  } else {
    return nullptr;
  }
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kResourceText, text_id, &data, &length);
  if (status) return status;
  const char* library = APBU_RotationLibraryName(schedule);
  const auto* text = static_cast<const char*>(data);
  if (number < 0) {
    std::snprintf(label, sizeof(label), "%s:%s", library, text);
  } else {
    std::snprintf(label, sizeof(label), "%s:%s%d", library, text, number);
  }
  MEM_Free(data);
  APBU_SetLabelText(set, label);
  return nullptr;
}

uint16_t MediaSetOfJob(RotationSchedule* schedule) {
  const DateTime* c = schedule->first_due.time < schedule->job_time.time ? &schedule->job_time
                                                                         : &schedule->first_due;
  uint16_t set = 0;
  (void)Evaluate(schedule, c, &set);
  return set;
}

uint16_t OperationOfDay(RotationSchedule* schedule, uint16_t set) {
  return APBU_OperationOfDayWith(schedule, set, true);
}

constexpr RotationOps kGfsOps = {APBU_DestroyRotation, Record,        IsRotationDay,
                                 IsNearLineSet,        RetiresMedia,  APBU_IsOffSiteSet,
                                 SetLabel,             MediaSetOfJob, OperationOfDay};

}  // namespace

uint32_t APBU_GfsStateUpdate(uint32_t, int sequence, int) {
  return 1U << ((sequence - 1) & 31);
}

RotationSchedule* APBU_NewGfsRotation(SystemControlDatabase* database, DbTable* library,
                                      DbTable* rotation) {
  return APBU_ConstructRotation(&kGfsOps, database, library, rotation);
}

}  // namespace orv
