// Fixture for the rotation tests: a fresh System Control Database with the
// library "LIB", the built message resource file as the message table, and a
// small driver that plays a job's rotation steps in the job controller's
// calling order (begin, current and alternate set, record the current set,
// day flags, finish) at given job times, one row per run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "database/messages/message_table.h"
#include "foundation/operation_id.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/rotation_recording.h"
#include "jobctl/rotation_schedule.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

inline constexpr uint16_t kFirstSet = 100;

struct RunOptions {
  uint16_t operation = kOpRotationJob;
  bool forced = false;
  bool named = false;
  const char* name = "";
  bool completed = true;
};

class RotationTest : public MediaDbTest {
 protected:
  void SetUp() override {
    MediaDbTest::SetUp();
    table_ = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(table_);
  }
  void TearDown() override {
    APBU_DeleteRotation(schedule_);
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(table_);
    MediaDbTest::TearDown();
  }

  static DbMediaLibRecord Library(uint8_t type) {
    DbMediaLibRecord lib{};
    DB_SetFieldText(lib.library_name, "LIB");
    lib.rotation_type = type;
    lib.first_media_set = kFirstSet;
    lib.last_media_set = kFirstSet;
    lib.is_active = 1;
    lib.last_auto_completed = 1;
    return lib;
  }
  // Rotation at hh:mm on the days of `days`; every block backs up fully.
  static DbRotationRecord Rotation(uint8_t days, int hour, int minute) {
    DbRotationRecord rot{};
    DB_SetFieldText(rot.library_name, "LIB");
    rot.rotation_days = days;
    rot.rotation_hour = static_cast<uint8_t>(hour);
    rot.rotation_minute = static_cast<uint8_t>(minute);
    rot.media_sets_on_site = 32;
    rot.backup_days_kept = 7 * 86400;
    for (auto& block : rot.operations) block.operation = kOpBackupFull;
    return rot;
  }

  void WriteLibrary(const DbMediaLibRecord& lib) {
    DbTable* t = DB_NewMediaLibTable(db_, kScdTypeCodeKey);
    std::memcpy(t->record->buffer, lib.library_name, sizeof(lib.library_name));
    if (!DB_FindRecord(t, DB_FindKey, nullptr).ok()) DB_ResetTableRecord(t);
    DB_PutMediaLib(t, lib);
    EXPECT_TRUE(DB_WriteTableRecord(t).ok());
    DB_DeleteTable(t);
  }
  void WriteRotation(const DbRotationRecord& rot) {
    DbTable* t = DB_NewRotationTable(db_, kScdTypeCodeKey);
    std::memcpy(t->record->buffer, rot.library_name, sizeof(rot.library_name));
    if (!DB_FindRecord(t, DB_FindKey, nullptr).ok()) DB_ResetTableRecord(t);
    DB_PutRotation(t, rot);
    EXPECT_TRUE(DB_WriteTableRecord(t).ok());
    DB_DeleteTable(t);
  }
  // Writes both records and opens the schedule.
  void Open(const DbMediaLibRecord& lib, const DbRotationRecord& rot) {
    WriteLibrary(lib);
    WriteRotation(rot);
    APBU_DeleteRotation(schedule_);
    schedule_ = nullptr;
    ASSERT_TRUE(APBU_OpenRotation(db_, &schedule_).ok());
    ASSERT_NE(schedule_, nullptr);
  }
  DbMediaLibRecord StoredLibrary() {
    DbTable* t = DB_NewMediaLibTable(db_, kScdTypeCodeKey);
    std::memcpy(t->record->buffer, "LIB", 4);
    EXPECT_TRUE(DB_FindRecord(t, DB_FindKey, nullptr).ok());
    DbMediaLibRecord lib = DB_GetMediaLib(t);
    DB_DeleteTable(t);
    return lib;
  }
  bool ReadSet(uint16_t id, DbMediaSetRecord* out) {
    DB_SelectKey(sets_, kMediaSetIdKey);
    DbMediaSetRecord key{};
    key.identifier = id;
    DB_PutMediaSet(sets_, key);
    if (!DB_FindRecord(sets_, DB_FindKey, nullptr).ok()) return false;
    *out = DB_GetMediaSet(sets_);
    return true;
  }
  // The part of a set's label after "LIB:", "-" for none, "?" for a set
  // without record.
  std::string Short(uint16_t id) {
    if (id == 0) return "-";
    DbMediaSetRecord set{};
    if (!ReadSet(id, &set)) {
      set.identifier = id;
      set.sequence = static_cast<int16_t>(APBU_RotationSetIndex(schedule_, id));
      if (schedule_->ops->set_label(schedule_, &set)) return "?";
    }
    std::string label(set.label, strnlen(set.label, sizeof(set.label)));
    return label.rfind("LIB:", 0) == 0 ? label.substr(4) : label;
  }

  // One job: returns "Www MM-DD HH:MM due=n cur=X alt=Y rec=Z state=0x..".
  std::string Run(const char* when, RunOptions options = {}) {
    const int32_t time = LocalTime(when);
    last_begin_ = APBU_BeginRotation(schedule_, time, options.operation, options.forced,
                                     options.named, options.name);
    const uint16_t current = APBU_RotationCurrentMediaSet(schedule_);
    const uint16_t alternate = APBU_RotationAlternateMediaSet(schedule_);
    last_current_ = current;
    last_alternate_ = alternate;
    OperationId id{};
    id.number = 42;
    last_record_ = APBU_RecordRotation(schedule_, &id, current);
    (void)APBU_RotationConfirmFlag(schedule_);
    last_finish_ = APBU_FinishRotation(schedule_, options.completed);
    const DbMediaLibRecord lib = StoredLibrary();
    char weekday[8];
    char stamp[32];
    DateTime dt;
    PTM_InitDateTime(&dt);
    PTM_SetDateTime(&dt, time);
    PTM_FormatDateTime(&dt, weekday, sizeof(weekday), "%a");
    PTM_FormatDateTime(&dt, stamp, sizeof(stamp), "%m-%d %H:%M");
    char row[200];
    std::snprintf(row, sizeof(row), "%s %s due=%u cur=%s alt=%s rec=%s state=0x%x", weekday,
                  stamp, schedule_->rotations_due, Short(current).c_str(), Short(alternate).c_str(),
                  Short(lib.current_media_set).c_str(), lib.rotation_state);
    return row;
  }

  MessageTable* table_ = nullptr;
  RotationSchedule* schedule_ = nullptr;
  uint16_t last_current_ = 0;
  uint16_t last_alternate_ = 0;
  Status last_begin_;
  Status last_record_;
  Status last_finish_;
};

}  // namespace orv::test
