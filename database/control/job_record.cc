/*
 * Converts job records between the table's buffer and DbJobRecord, supplies the job identifier key
 * and prints a job as readable text. Reading accepts a record shorter than the full length and
 * fills it with zeros, while DB_PutJob stores the full length. The key functions and the dump are
 * reached by the generic table code through kMethods, and the small naming helpers turn stored
 * codes into the dump's words.
 */
#include "database/control/job_record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "foundation/operation_id.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Used for decoding and encoding alike, with struct offsets as buffer offsets. Reserved bytes are
// included so that they survive a read followed by a write.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbJobRecord;
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, label), r.label);
  io(offsetof(T, queue_job_number), r.queue_job_number);
  io(offsetof(T, queue_job_moment), r.queue_job_moment);
  io(offsetof(T, previous_job), r.previous_job);
  io(offsetof(T, next_job), r.next_job);
  io(offsetof(T, last_time), r.last_time);
  io(offsetof(T, next_time), r.next_time);
  io(offsetof(T, time_interval), r.time_interval);
  io(offsetof(T, service_type), r.service_type);
  io(offsetof(T, reserved68), r.reserved68);
  io(offsetof(T, repeat_times), r.repeat_times);
  io(offsetof(T, priority), r.priority);
  io(offsetof(T, days), r.days);
  io(offsetof(T, is_automatic), r.is_automatic);
  io(offsetof(T, state), r.state);
  io(offsetof(T, period), r.period);
  io(offsetof(T, bad_days), r.bad_days);
  io(offsetof(T, command_file), r.command_file);
}

constexpr DbRecordMethods kMethods = {DB_PrintJobTypeName, DB_PrintJobRecord, DB_UpdateJobKey,
                                      DB_BuildJobKey, DB_DefaultCheckRecord};

// An unlisted value gives "UNKNOWN" instead of failing, so a damaged record can still be dumped;
// the two helpers below do the same.
const char* StateName(uint8_t state) {
  switch (state) {
    case kJobInactive: return "INACTIVE";
    case kJobIdle: return "IDLE";
    case kJobSubmitted: return "SUBMITTED";
    case kJobDone: return "DONE";
    default: return "UNKNOWN";
  }
}

const char* PeriodName(uint8_t period) {
  switch (period) {
    case kJobPeriodNone: return "NONE";
    case kJobPeriodTimed: return "TIMED";
    case kJobPeriodMonthly: return "MONTHLY";
    case kJobPeriodQuarterly: return "QUARTERLY";
    case kJobPeriodYearly: return "YEARLY";
    default: return "UNKNOWN";
  }
}

const char* ServiceTypeName(uint32_t type) {
  switch (type) {
    case kJobServiceBackup: return "BACKUP";
    case kJobServiceRestore: return "RESTORE";
    case kJobServiceUtility: return "UTILITY";
    default: return "UNKNOWN";
  }
}

// The weekday names of the set bits 0 (Sunday) to 6, or "NONE".
std::string WeekdayMask(uint16_t mask) {
  static constexpr const char* kNames[7] = {"SUN  ", "MON  ", "TUE  ", "WED  ",
                                            "THR  ", "FRI  ", "SAT  "};
  if (mask == 0) return "NONE";
  std::string text;
  for (int day = 0; day < 7; ++day) {
    // A mask of 0x3E has bits 1 to 5 set and gives MON to FRI. Bits above 6 are ignored, so a mask
    // with only such bits gives an empty text, not "NONE".
    if ((mask & (1u << day)) != 0) text += kNames[day];
  }
  return text;
}

// Priorities 1 (high) to 10 (low) are stored negated; 0 is none.
std::string PriorityText(uint16_t stored) {
  // The cast restores the sign before negating: a stored 0xFFFB is -5 and prints as 5. A stored 3
  // becomes -3 and prints as "UNKNOWN", while 0 is printed as a number.
  const int priority = -static_cast<int16_t>(stored);
  if (priority < 0 || priority > 10) return "UNKNOWN";
  char text[32];
  std::snprintf(text, sizeof(text), "%-2d (1=HIGH, 10=LOW)", priority);
  return text;
}

}  // namespace

void DB_DecodeJob(const uint8_t* bytes, uint16_t length, DbJobRecord* record) {
  uint8_t full[kJobRecordLength] = {};
  // The decoder reads all fields, so a short record is first copied into a zeroed full-size
  // buffer; its missing fields become 0. Bytes beyond kJobRecordLength are ignored.
  std::memcpy(full, bytes, std::min<size_t>(length, kJobRecordLength));
  LeDecoder io{full};
  Fields(io, *record);
}

void DB_EncodeJob(const DbJobRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbJobRecord DB_GetJob(const DbTable* table) {
  DbJobRecord record;
  DB_DecodeJob(table->record->buffer, table->record->length, &record);
  return record;
}

void DB_PutJob(DbTable* table, const DbJobRecord& record) {
  DB_EncodeJob(record, table->record->buffer);
  // A record that was read short grows to the full length here, with zeros in the fields it
  // lacked.
  table->record->length = kJobRecordLength;
}

void DB_InitJobTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kJobIdKey, 4, false, false)});
  DB_InitTable(table, &kMethods, keys, DB_NewDataFile(db, true, kScdJobFile, kJobRecordLength),
               key_number);
}

void DB_BuildJobKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kJobIdKey) {
    DB_ClearKeyValue(key);
    // The record holds the identifier with its low byte first, the key with its high byte first,
    // so comparing keys byte by byte gives numeric order. Identifier 258 is 02 01 00 00 in the
    // record and 00 00 01 02 in the key.
    StoreBe32(key->value, LoadLe32(file->buffer + offsetof(DbJobRecord, identifier)));
  }
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateJobKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kJobIdKey);
}

int DB_PrintJobTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBJOB", out);
  return 0;
}

int DB_PrintJobRecord(DbTable* table, std::FILE* out) {
  const DbJobRecord r = DB_GetJob(table);
  // Names every label printed below; a new line needs its label here too.
  RecordDump dump(out, DB_LabelColumn({"Identifier", "Label", "Previous Job", "Next Job",
                                       "Queue Job", "State", "Period", "Days", "Bad Days",
                                       "Repeat Times", "Last Time", "Next Time", "Time Interval",
                                       "Day", "Is Automatic", "Service Type", "Priority",
                                       "Command File"}));
  dump.Unsigned("Identifier", r.identifier);
  dump.Text("Label", reinterpret_cast<const uint8_t*>(r.label), sizeof(r.label));
  dump.Unsigned("Previous Job", r.previous_job);
  dump.Unsigned("Next Job", r.next_job);
  // Only the number and moment of the queue job are stored, so the other parts of the identifier
  // are zero and just its base form is printed.
  OperationId queue{r.queue_job_number, r.queue_job_moment, 0, {0, 0, 0}};
  char queue_text[kOperationIdBaseLength + 1];
  ORV_FormatOperationIdBase(&queue, queue_text);
  dump.Line("Queue Job", queue_text);
  dump.Line("State", StateName(r.state));
  dump.Line("Period", PeriodName(r.period));
  dump.Line("Days", WeekdayMask(r.days));
  dump.Line("Bad Days", WeekdayMask(r.bad_days));
  dump.Unsigned("Repeat Times", r.repeat_times);
  dump.Time("Last Time", r.last_time);
  dump.Time("Next Time", r.next_time);
  dump.Format("Time Interval", "%lu (seconds)", static_cast<unsigned long>(r.time_interval));
  // Prints the same field as "Days", but as the raw number: Monday to Friday shows 62 here.
  dump.Format("Day", "%u", static_cast<unsigned>(r.days));
  dump.Bool("Is Automatic", r.is_automatic);
  dump.Line("Service Type", ServiceTypeName(r.service_type));
  dump.Line("Priority", PriorityText(r.priority));
  dump.Text("Command File", reinterpret_cast<const uint8_t*>(r.command_file),
            sizeof(r.command_file));
  return 0;
}

}  // namespace orv
