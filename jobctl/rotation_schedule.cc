/*
 * Decides when a library rotates and which media set a job uses, leaving the rules that differ by
 * rotation type to the schedule's ops table. A schedule is opened from the library and rotation
 * records and owns both tables until it is deleted. APBU_BeginRotation must run for each job
 * before the set is asked for, since it fills the job fields and counts the rotations due; the
 * choice between the state's set and the job's set then follows from those and from the library
 * record.
 */
#include "jobctl/rotation_schedule.h"

#include <cstring>

#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/rotation_recording.h"

namespace orv {
namespace {

// A rotation day lies at most this many days after the day a search starts.
constexpr int kRotationSearchDays = 8;
constexpr int32_t kDaySeconds = 86400;
// The stamp format gives 17 characters and a terminator, which fits.
constexpr uint16_t kDateTextSize = 25;

Status ReadFirst(DbTable* table) { return DB_FindRecord(table, DB_FirstKey, DB_NextKey); }

void FormatStamp(const DateTime* t, char* buffer) {
  PTM_FormatDateTime(t, buffer, kDateTextSize, "%m/%d/%y %H:%M:%S");
}

// Copies the block to bytes and picks one by offset, so it works only for fields that are one byte
// wide. Block 7 is used once the record step has marked the set as new, otherwise the block of the
// job's weekday.
uint8_t DayFlag(RotationSchedule* schedule, size_t offset) {
  if (!APBU_IsRotationOperation(schedule->job_operation)) return 0;
  const int block = schedule->new_set != 0 ? 7 : schedule->job_time.local.tm_wday;
  const RotationOperations ops = APBU_RotationBlock(schedule, block);
  uint8_t bytes[sizeof(RotationOperations)];
  std::memcpy(bytes, &ops, sizeof(ops));
  return bytes[offset];
}

}  // namespace

// Decodes the table's working record into a copy. A change to the copy reaches the table only
// through DB_PutMediaLib.
DbMediaLibRecord APBU_RotationLibrary(const RotationSchedule* schedule) {
  return DB_GetMediaLib(schedule->library);
}

DbRotationRecord APBU_RotationSettings(const RotationSchedule* schedule) {
  return DB_GetRotation(schedule->rotation);
}

const char* APBU_RotationLibraryName(const RotationSchedule* schedule) {
  return schedule->database != nullptr ? schedule->database->current_library : "";
}

// A block without stored bytes gives all zeros: operation 0 and no flags.
RotationOperations APBU_RotationBlock(const RotationSchedule* schedule, int block) {
  RotationOperations ops{};
  const uint8_t* bytes = DB_RotationDayOps(schedule->rotation, block);
  if (bytes != nullptr) DB_DecodeRotationOperations(bytes, &ops);
  return ops;
}

void APBU_SetLabelText(DbMediaSetRecord* set, const char* text) {
  char label[kSetLabelLength + 1] = {};
  if (text != nullptr) std::strncpy(label, text, kSetLabelLength);
  DB_SetFieldText(set->label, label);
}

// Bits are counted from 1 so that 0 can mean no bit is set: 1 gives 1, 12 (binary 1100) gives 3.
int APBU_LowestBit32(uint32_t value) {
  for (int bit = 0; bit < 32; ++bit) {
    if ((value >> bit) & 1U) return bit + 1;
  }
  return 0;
}

// On success the schedule takes over both tables. On a failed read or an unknown type they are
// deleted here and `*schedule` is not touched.
Status APBU_OpenRotation(SystemControlDatabase* database, RotationSchedule** schedule) {
  DbTable* library = DB_NewMediaLibTable(database, kScdTypeCodeKey);
  DbTable* rotation = DB_NewRotationTable(database, kScdTypeCodeKey);
  Status status = ReadFirst(library);
  if (!status) status = ReadFirst(rotation);
  if (!status) {
    const DbMediaLibRecord lib = DB_GetMediaLib(library);
    if (lib.rotation_type == kRotationTowerOfHanoi) {
      *schedule = APBU_NewHanoiRotation(database, library, rotation);
      return nullptr;
    }
    if (lib.rotation_type == kRotationGfs) {
      *schedule = APBU_NewGfsRotation(database, library, rotation);
      return nullptr;
    }
    char name[sizeof(lib.library_name) + 1] = {};
    std::memcpy(name, lib.library_name, sizeof(lib.library_name));
    status = STATUS_New(kRmUnknownRotationType, nullptr, "%s%lu", name,
                        static_cast<uint32_t>(lib.rotation_type));
  }
  DB_DeleteTable(library);
  DB_DeleteTable(rotation);
  return status;
}

RotationSchedule* APBU_ConstructRotation(const RotationOps* ops, SystemControlDatabase* database,
                                         DbTable* library, DbTable* rotation) {
  auto* schedule = new RotationSchedule{};
  schedule->ops = ops;
  schedule->database = database;
  schedule->library = library;
  schedule->rotation = rotation;
  PTM_InitDateTime(&schedule->last_rotation);
  PTM_InitDateTime(&schedule->first_due);
  PTM_InitDateTime(&schedule->job_time);
  return schedule;
}

// Releases what the schedule holds but not the schedule itself, which APBU_DeleteRotation frees
// after the class's destroy.
void APBU_DestroyRotation(RotationSchedule* schedule) {
  DB_DeleteTable(schedule->library);
  DB_DeleteTable(schedule->rotation);
  schedule->library = nullptr;
  schedule->rotation = nullptr;
  PTM_DestroyDateTime(&schedule->last_rotation);
  PTM_DestroyDateTime(&schedule->first_due);
  PTM_DestroyDateTime(&schedule->job_time);
}

void APBU_DeleteRotation(RotationSchedule* schedule) {
  if (schedule == nullptr) return;
  schedule->ops->destroy(schedule);
  delete schedule;
}

// A set outside the rotation has index 0 and counts as off site. With 3 sets on site, index 3 is
// on site and index 4 is not.
bool APBU_IsOffSiteSet(RotationSchedule* schedule, uint16_t set) {
  const uint16_t index = APBU_RotationSetIndex(schedule, set);
  return index == 0 || index > APBU_RotationSettings(schedule).media_sets_on_site;
}

// first_media_set is the identifier just before the set of index 1: if it is 100, set 101 has
// index 1. The 16-bit difference is read as signed, so set 99 gives -1 and therefore 0, the answer
// for a set outside the rotation.
uint16_t APBU_RotationSetIndex(RotationSchedule* schedule, uint16_t set) {
  const auto index =
      static_cast<int16_t>(static_cast<uint16_t>(set - APBU_RotationLibrary(schedule).first_media_set));
  return index < 0 || index > kRotationMaxSets ? 0 : static_cast<uint16_t>(index);
}

uint16_t APBU_RotationSetFromIndex(RotationSchedule* schedule, uint16_t index) {
  if (index < 1 || index > kRotationMaxSets) return 0;
  return static_cast<uint16_t>(APBU_RotationLibrary(schedule).first_media_set + index);
}

// The lowest bit set in the rotation state is the index of the set: state 4 gives index 3. A state
// of 0 gives set 0, which callers replace with a default.
uint16_t APBU_RotationStateMediaSet(RotationSchedule* schedule) {
  const int bit = APBU_LowestBit32(APBU_RotationLibrary(schedule).rotation_state);
  return APBU_RotationSetFromIndex(schedule, static_cast<uint16_t>(bit));
}

// True only for a rotation job whose predecessor left the completed mark at 0, and only for the
// library's current set.
bool APBU_RotationResumesSet(RotationSchedule* schedule, uint16_t set) {
  const DbMediaLibRecord lib = APBU_RotationLibrary(schedule);
  return schedule->job_operation == kOpRotationJob && lib.last_auto_completed == 0 &&
         lib.current_media_set == set;
}

// Gives 0 when no label matches or the walk fails first. APBU_AddNamedMediaSet takes 0 as a
// request for a fresh identifier.
uint16_t APBU_RotationNamedMediaSet(RotationSchedule* schedule) {
  DbTable* sets = DB_NewMediaSetTable(schedule->database, kMediaSetIdKey);
  uint16_t found = 0;
  uint32_t stop_flag = 0;
  Status status = DB_ForEachRecord(sets, 1, &stop_flag, [&](DbTable* t, uint32_t* stop) {
    const DbMediaSetRecord set = DB_GetMediaSet(t);
    if (std::strncmp(set.label, schedule->set_name, sizeof(set.label)) == 0) {
      found = set.identifier;
      *stop = 1;
    }
    return Status();
  });
  (void)status;
  DB_DeleteTable(sets);
  return found;
}

Status APBU_NextRotationTime(RotationSchedule* schedule, DateTime* t) {
  const DbRotationRecord rot = APBU_RotationSettings(schedule);
  const int hour = rot.rotation_hour;
  const int minute = rot.rotation_minute;
  // A time in the rotation minute itself already counts as past. With rotation at 22:00, 21:59
  // stays on the same day and 22:00 moves to the next, so repeated calls go forward.
  if (hour * 60 + minute <= APBU_MinuteOfDay(t)) PTM_AddSeconds(t, kDaySeconds);
  // From 09:20:45 to 22:00 this adds 13 hours, then takes off 20 minutes and 45 seconds. Each step
  // reads the local time that the step before it left.
  PTM_AddSeconds(t, (hour - t->local.tm_hour) * 3600);
  PTM_AddSeconds(t, (minute - t->local.tm_min) * 60);
  PTM_AddSeconds(t, -t->local.tm_sec);
  int searched = 1;
  while (!schedule->ops->is_rotation_day(schedule, t)) {
    // Eight days are tested in all, the first included. On failure `t` has already been moved and
    // is not put back.
    if (searched++ >= kRotationSearchDays) {
      return STATUS_New(kRmNoRotationDay, nullptr, "%s", APBU_RotationLibraryName(schedule));
    }
    PTM_AddSeconds(t, kDaySeconds);
  }
  // Exactly the rotation time of day, whatever the daylight-saving steps did.
  std::tm day = t->local;
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = 0;
  // -1 leaves it to the time conversion to work out whether daylight saving applies on that day.
  day.tm_isdst = -1;
  PTM_MakeTime(t, &day);
  return nullptr;
}

Status APBU_BeginRotation(RotationSchedule* schedule, int32_t job_time, uint16_t operation,
                          bool forced, bool named, const char* set_name) {
  schedule->job_media_set = 0;
  schedule->recorded = 0;
  schedule->rotations_due = 0;
  schedule->job_operation = operation;
  schedule->forced = forced ? 1 : 0;
  schedule->named = named ? 1 : 0;
  std::memset(schedule->set_name, 0, sizeof(schedule->set_name));
  // The buffer was just zeroed and its last byte is never copied to, so the name stays terminated
  // even when it is cut.
  if (set_name != nullptr) std::strncpy(schedule->set_name, set_name, kRotationSetNameSize - 1);

  PTM_SetDateTime(&schedule->job_time, job_time);
  const DbMediaLibRecord lib = APBU_RotationLibrary(schedule);
  PTM_SetDateTime(&schedule->last_rotation, static_cast<int32_t>(lib.last_rotation_time));

  Status status;
  if (lib.last_rotation_time == 0) {
    schedule->first_due = schedule->job_time;
    schedule->rotations_due = 1;
    // A library that was never rotated must still have a rotation day.
    DateTime probe = schedule->job_time;
    // The search runs on a copy, because only its status matters here and job_time must keep its
    // value.
    status = APBU_NextRotationTime(schedule, &probe);
  } else {
    DateTime t = schedule->last_rotation;
    status = APBU_NextRotationTime(schedule, &t);
    schedule->first_due = t;
    // With the clock behind the last rotation no rotation is counted as due. The condition is
    // reported, but it does not make the call fail.
    if (schedule->job_time.time < schedule->last_rotation.time) {
      char last[kDateTextSize];
      char now[kDateTextSize];
      FormatStamp(&schedule->last_rotation, last);
      FormatStamp(&schedule->job_time, now);
      Status clock = STATUS_NewWithFile(kRmClockBeforeRotation, nullptr, "%s%s", last, now);
      EH_ReportStatus(STATUS_GetReporter(), std::move(clock));
    } else {
      // Each step moves t forward; a step that does not (a time beyond the
      // 32-bit range) ends the count as well as a missing rotation day does.
      while (!status && t.time <= schedule->job_time.time) {
        // With daily rotation at 22:00, a last rotation on Monday at 22:00 and a job on Thursday
        // at 23:00, the count is 3: Tuesday, Wednesday and Thursday.
        schedule->rotations_due++;
        const int32_t before = t.time;
        status = APBU_NextRotationTime(schedule, &t);
        if (t.time <= before) break;
      }
    }
  }
  // Asked last, so that the class can use the job time, first due time and count filled in above.
  // It runs even when the search for a rotation day failed.
  schedule->job_media_set = schedule->ops->media_set_of_job(schedule);
  return status;
}

// Stays on the state's set unless a rotation is due or forced. A set to be resumed comes first,
// even when rotations are due. Set 0 falls back to the set of index 1.
uint16_t APBU_RotationCurrentMediaSet(RotationSchedule* schedule) {
  if (schedule->named != 0) return APBU_RotationNamedMediaSet(schedule);
  const uint16_t state = APBU_RotationStateMediaSet(schedule);
  uint16_t set = state;
  if (!APBU_RotationResumesSet(schedule, state) &&
      APBU_IsRotationOperation(schedule->job_operation) &&
      (schedule->rotations_due > 0 || schedule->forced != 0)) {
    set = schedule->job_media_set;
  }
  return set != 0 ? set : static_cast<uint16_t>(APBU_RotationLibrary(schedule).first_media_set + 1);
}

// The other choice: with state set 103, job set 104 and a rotation due, the current set is 104 and
// this gives 103; with none due they change places. A resumed or named set is the same in both.
uint16_t APBU_RotationAlternateMediaSet(RotationSchedule* schedule) {
  if (schedule->named != 0) return APBU_RotationNamedMediaSet(schedule);
  const uint16_t state = APBU_RotationStateMediaSet(schedule);
  uint16_t set = state;
  if (!APBU_RotationResumesSet(schedule, state) &&
      APBU_IsRotationOperation(schedule->job_operation) && schedule->rotations_due == 0 &&
      schedule->forced == 0) {
    set = schedule->job_media_set;
  }
  return set != 0 ? set : static_cast<uint16_t>(APBU_RotationLibrary(schedule).first_media_set + 1);
}

// This and the flags below give 0 for a job that is not a rotation operation, whatever the day's
// block says.
uint8_t APBU_RotationConfirmFlag(RotationSchedule* schedule) {
  return DayFlag(schedule, offsetof(RotationOperations, confirm_on_disk));
}
uint8_t APBU_RotationMigrateFlag(RotationSchedule* schedule) {
  return DayFlag(schedule, offsetof(RotationOperations, perform_migration));
}
uint8_t APBU_RotationFullyProtectedFlag(RotationSchedule* schedule) {
  return DayFlag(schedule, offsetof(RotationOperations, backup_fully_protected));
}
uint8_t APBU_RotationWhenArchivedFlag(RotationSchedule* schedule) {
  return DayFlag(schedule, offsetof(RotationOperations, backup_when_archived));
}
uint8_t APBU_RotationEjectFlag(RotationSchedule* schedule) {
  return DayFlag(schedule, offsetof(RotationOperations, eject_media));
}

}  // namespace orv
