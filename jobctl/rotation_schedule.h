// The rotation schedule of a media library as one job sees it.
//
// A RotationSchedule reads the library's DBMEDIA_LIB and DBROTATION records,
// works out at the start of a job how many scheduled rotations fell due
// since the last one and which media set the job writes, answers the
// operation of the day, records the rotation once a medium is chosen and, at
// the end of a rotation job, retires the media of sets due for retirement.
// Two classes share it, chosen by "Rotation type": Tower of Hanoi (1) and
// GFS (2); each fills the operation table.
//
// Calling order for one job:
//   APBU_BeginRotation; APBU_RotationCurrentMediaSet and
//   APBU_RotationAlternateMediaSet into the media manager; media preparation
//   (operation of the day, near-line sets, new-medium labels); RecordRotation
//   with the chosen set (0 for a named set still to be created); the day
//   flags; the planners; APBU_FinishRotation.
#pragma once

#include <cstdint>

#include "database/control/media_lib_record.h"
#include "database/control/media_set_record.h"
#include "database/control/rotation_record.h"
#include "foundation/date_time.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct SystemControlDatabase;
struct RotationSchedule;
struct OperationId;

inline constexpr int kRotationSetNameSize = 34;  // 33 characters and the terminator
inline constexpr int kRotationMaxSets = 32;
inline constexpr int kSetLabelLength = 32;       // labels are cut to this many characters

struct RotationOps {
  void (*destroy)(RotationSchedule* schedule);
  Status (*record_rotation)(RotationSchedule* schedule, const OperationId* operation_id,
                            uint16_t set);
  bool (*is_rotation_day)(RotationSchedule* schedule, const DateTime* date);
  bool (*is_near_line_set)(RotationSchedule* schedule, uint16_t set);
  bool (*retires_media)(RotationSchedule* schedule, uint16_t set);
  bool (*is_off_site_set)(RotationSchedule* schedule, uint16_t set);
  // Gives the media-set record its label (the record's sequence is set).
  Status (*set_label)(RotationSchedule* schedule, DbMediaSetRecord* set);
  uint16_t (*media_set_of_job)(RotationSchedule* schedule);
  uint16_t (*operation_of_day)(RotationSchedule* schedule, uint16_t set);
};

struct RotationSchedule {
  const RotationOps* ops;
  SystemControlDatabase* database;
  DbTable* library;             // DBMEDIA_LIB, on the library's record; owned
  DbTable* rotation;            // DBROTATION, on the library's record; owned
  DateTime last_rotation;       // "Last rotation time" at the job's start
  uint16_t job_media_set;       // MediaSetOfJob at the job's start
  DateTime first_due;           // first scheduled rotation after the last one
  uint16_t rotations_due;
  uint32_t recorded;
  uint32_t resuming;
  uint32_t new_set;             // a 0x1101 job moved to a set other than the state set
  uint32_t near_line_set;
  uint16_t operation;           // OperationOfDay of the recorded set
  uint16_t job_operation;
  DateTime job_time;
  uint32_t named;
  uint32_t forced;
  char set_name[kRotationSetNameSize];
  uint16_t last_set_added;
};

// Reads the first DBMEDIA_LIB and DBROTATION records and makes the schedule
// of the library's rotation type. A type other than 1 or 2 is RM-6; a read
// failure is returned. On failure both tables are released and *schedule is
// left as it was.
Status APBU_OpenRotation(SystemControlDatabase* database, RotationSchedule** schedule);
RotationSchedule* APBU_NewHanoiRotation(SystemControlDatabase* database, DbTable* library,
                                        DbTable* rotation);
RotationSchedule* APBU_NewGfsRotation(SystemControlDatabase* database, DbTable* library,
                                      DbTable* rotation);
// Allocates and clears a schedule of the class `ops`, taking both tables over.
RotationSchedule* APBU_ConstructRotation(const RotationOps* ops, SystemControlDatabase* database,
                                         DbTable* library, DbTable* rotation);
// Destroys and frees any schedule (null is ignored).
void APBU_DeleteRotation(RotationSchedule* schedule);

// Starts a job: resets the per-job fields, counts the rotations due up to
// `job_time` and chooses the job's set. A clock earlier than the last
// rotation is reported (RM-1) and leaves nothing due. A library without any
// day on which a rotation falls ends the count with RM-5, which is returned.
Status APBU_BeginRotation(RotationSchedule* schedule, int32_t job_time, uint16_t operation,
                          bool forced, bool named, const char* set_name);

// The next scheduled rotation after *t: the rotation time of day on the
// next rotation day within eight days. RM-5 when there is none (t is then
// left on the last day searched).
Status APBU_NextRotationTime(RotationSchedule* schedule, DateTime* t);

uint16_t APBU_RotationCurrentMediaSet(RotationSchedule* schedule);
uint16_t APBU_RotationAlternateMediaSet(RotationSchedule* schedule);
// The set of the lowest set bit of the rotation state (bits 0 to 31), or 0.
uint16_t APBU_RotationStateMediaSet(RotationSchedule* schedule);
bool APBU_RotationResumesSet(RotationSchedule* schedule, uint16_t set);
// The set's place in the rotation (1 to 32), 0 outside it.
uint16_t APBU_RotationSetIndex(RotationSchedule* schedule, uint16_t set);
uint16_t APBU_RotationSetFromIndex(RotationSchedule* schedule, uint16_t index);
// The identifier of the first set whose label is the job's set name, or 0.
uint16_t APBU_RotationNamedMediaSet(RotationSchedule* schedule);

// The day flags of a rotation job (0 for any other job): one byte of the
// rotation block when the job moved to a new set, else of the job day's block.
uint8_t APBU_RotationConfirmFlag(RotationSchedule* schedule);
uint8_t APBU_RotationMigrateFlag(RotationSchedule* schedule);
uint8_t APBU_RotationFullyProtectedFlag(RotationSchedule* schedule);
uint8_t APBU_RotationWhenArchivedFlag(RotationSchedule* schedule);
uint8_t APBU_RotationEjectFlag(RotationSchedule* schedule);

// Shared pieces of the two classes.
void APBU_DestroyRotation(RotationSchedule* schedule);
bool APBU_IsOffSiteSet(RotationSchedule* schedule, uint16_t set);
DbMediaLibRecord APBU_RotationLibrary(const RotationSchedule* schedule);
DbRotationRecord APBU_RotationSettings(const RotationSchedule* schedule);
// The library name of the System Control Database (for labels).
const char* APBU_RotationLibraryName(const RotationSchedule* schedule);
// Stores `text`, cut to kSetLabelLength characters, as the set's label.
void APBU_SetLabelText(DbMediaSetRecord* set, const char* text);
// 1-based position of the lowest set bit among bits 0 to 31; 0 for none.
int APBU_LowestBit32(uint32_t value);
// The operation block of a weekday (0 to 6) or the rotation's own (7).
RotationOperations APBU_RotationBlock(const RotationSchedule* schedule, int block);
// The minutes of the day of a date-time.
inline int APBU_MinuteOfDay(const DateTime* t) { return t->local.tm_hour * 60 + t->local.tm_min; }

}  // namespace orv
