// Tower of Hanoi rotation: the library's rotation state is a binary counter
// and the set of a rotation is the position of the bit the next increment
// sets, so set A serves every second rotation, B every fourth, and so on up
// to the planned number of sets.
#include <cstdio>

#include "database/control/library_settings_records.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "jobctl/hanoi_rotation.h"
#include "jobctl/rotation_recording.h"

namespace orv {
namespace {

// Bits 0 to n - 1 set, for n from 0 to 32.
uint32_t LowMask(int n) {
  if (n <= 0) return 0;
  if (n >= 32) return 0xFFFFFFFFU;
  return (1U << n) - 1;
}

Status Record(RotationSchedule* schedule, const OperationId* operation_id, uint16_t set) {
  return APBU_RecordRotationWith(schedule, operation_id, set, APBU_HanoiStateUpdate);
}

bool IsRotationDay(RotationSchedule* schedule, const DateTime* date) {
  return DB_IsRotationDay(schedule->rotation, date->local.tm_wday);
}

bool IsNearLineSet(RotationSchedule* schedule, uint16_t set) {
  DbTable* archive = DB_NewArchiveTable(schedule->database, kScdTypeCodeKey);
  bool near_line = false;
  if (!DB_FindRecord(archive, DB_FirstKey, DB_NextKey)) {
    DbArchiveRecord record{};
    DB_DecodeArchive(archive->record->buffer, &record);
    const uint16_t index = APBU_RotationSetIndex(schedule, set);
    near_line = record.near_line_sets != 0 && index >= 1 && index <= record.near_line_sets;
  }
  DB_DeleteTable(archive);
  return near_line;
}

bool RetiresMedia(RotationSchedule*, uint16_t) { return false; }

Status SetLabel(RotationSchedule* schedule, DbMediaSetRecord* set) {
  if (schedule->named != 0) {
    APBU_SetLabelText(set, schedule->set_name);
    return nullptr;
  }
  char label[kSetLabelLength + 1];
  APBU_HanoiLabel(APBU_RotationLibraryName(schedule), set->sequence, label, sizeof(label));
  APBU_SetLabelText(set, label);
  return nullptr;
}

uint16_t MediaSetOfJob(RotationSchedule* schedule) {
  const uint16_t index = APBU_HanoiNextIndex(APBU_RotationLibrary(schedule).rotation_state,
                                             APBU_RotationSettings(schedule).planned_media_sets);
  return APBU_RotationSetFromIndex(schedule, index);
}

uint16_t OperationOfDay(RotationSchedule* schedule, uint16_t set) {
  return APBU_OperationOfDayWith(schedule, set, false);
}

constexpr RotationOps kHanoiOps = {APBU_DestroyRotation, Record,        IsRotationDay,
                                   IsNearLineSet,        RetiresMedia,  APBU_IsOffSiteSet,
                                   SetLabel,             MediaSetOfJob, OperationOfDay};

}  // namespace

uint16_t APBU_HanoiNextIndex(uint32_t state, int planned) {
  int index = APBU_LowestBit32(state + 1U);
  if (index == 0 || index > planned) index = planned;
  return index >= 1 && index <= kRotationMaxSets ? static_cast<uint16_t>(index) : 0;
}

uint32_t APBU_HanoiStateUpdate(uint32_t state, int sequence, int active_sets) {
  uint32_t t = state;
  if (sequence >= 1 && sequence <= 32) {
    t &= ~LowMask(sequence);
    t |= 1U << (sequence - 1);
  }
  t &= LowMask(active_sets);
  return t == 0 ? 1 : t;
}

void APBU_HanoiLabel(const char* library, int sequence, char* buffer, size_t size) {
  const int q = sequence - 1;
  if (sequence <= 26) {
    std::snprintf(buffer, size, "%s:%c", library, 'A' + (q < 0 ? 0 : q) % 26);
  } else {
    std::snprintf(buffer, size, "%s:%c%c", library, 'A' + q / 26, 'A' + q % 26);
  }
}

RotationSchedule* APBU_NewHanoiRotation(SystemControlDatabase* database, DbTable* library,
                                        DbTable* rotation) {
  return APBU_ConstructRotation(&kHanoiOps, database, library, rotation);
}

}  // namespace orv
