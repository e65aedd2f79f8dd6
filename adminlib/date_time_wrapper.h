// CDateTime: an owning wrapper of one DateTime record with accessors for the
// broken-down fields and setters that keep the record consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adminlib/packed_time.h"
#include "foundation/date_time.h"
#include "mover/sidf_fields.h"

namespace orv {

class CDateTime {
 public:
  // Default format of the one-argument Format.
  static constexpr const char* kDefaultFormat = "%Y-%m-%d %H:%M:%S";

  CDateTime();  // the floor time
  CDateTime(const CDateTime& other);
  CDateTime& operator=(const CDateTime& other);
  virtual ~CDateTime();

  DateTime* GetDateTime() const { return record_; }
  void CopyTo(DateTime* out) const { *out = *record_; }
  int32_t GetTime() const { return record_->time; }
  // The record's time minus the other time.
  int32_t CompareTime(int32_t time) const { return record_->time - time; }
  int32_t Difference(const CDateTime& other) const { return record_->time - other.GetTime(); }
  int CompareDay(const CDateTime& other) const { return PTM_CompareDay(record_, other.record_); }
  int CompareTimeOfDay(const CDateTime& other) const {
    return PTM_CompareTimeOfDay(record_, other.record_);
  }

  int GetSecond() const { return record_->local.tm_sec; }
  int GetMinute() const { return record_->local.tm_min; }
  int GetHour() const { return record_->local.tm_hour; }
  int GetDay() const { return record_->local.tm_mday; }
  int GetMonth() const { return record_->local.tm_mon; }    // 0-11
  int GetYear() const { return record_->local.tm_year; }    // since 1900
  int GetWeekday() const { return record_->local.tm_wday; }
  int GetDayOfYear() const { return record_->local.tm_yday; }
  bool IsLeapYear() const;
  int LastDayOfMonth() const { return PTM_LastDayOfMonth(record_); }
  bool IsLastDayOfMonth() const { return GetDay() == LastDayOfMonth(); }
  bool IsDaylightSaving() const { return PTM_IsDaylightSaving(record_); }

  void SetTime(int32_t time) { PTM_SetDateTime(record_, time); }
  void SetToNow() { PTM_SetToNow(record_); }
  // Store the field and recompute the time from the broken-down time, which
  // also normalises the fields.
  void SetDay(int day);
  void SetMonth(int month);
  void Normalize();
  // The broken-down time again from the time.
  void Refresh();
  // Step by the difference, so that daylight-saving changes are corrected.
  void SetHour(int hour) { AddSeconds((hour - GetHour()) * 3600); }
  void SetMinute(int minute) { AddSeconds((minute - GetMinute()) * 60); }
  void SetSecond(int second) { AddSeconds(second - GetSecond()); }
  void AddSeconds(int32_t seconds) { PTM_AddSeconds(record_, seconds); }
  void MakeTime(const std::tm* broken_down) { PTM_MakeTime(record_, broken_down); }

  PackedTimestamp Pack() const { return PTM_PackTimestamp(record_); }
  int32_t Unpack(PackedTimestamp packed) { return PTM_UnpackTimestamp(record_, packed); }
  uint32_t PackDos() const { return PTM_PackDosTime(record_); }
  void SetFromDos(uint32_t value) { PTM_SetFromDosTime(record_, value); }
  // The 12-byte SIDF date-time stamp, and the time set back from one.
  void ToSidf(uint8_t out[kSidfDateTimeLength]) const { SIDF_FromDateTime(*record_, out); }
  void SetFromSidf(const uint8_t value[kSidfDateTimeLength]) { SIDF_ToTime(record_, value); }

  char* Format(char* buffer, uint16_t size, const char* format) const {
    return PTM_FormatDateTime(record_, buffer, size, format);
  }
  char* Format(char* buffer, uint16_t size) const { return Format(buffer, size, kDefaultFormat); }
  Status Parse(std::string_view text, std::string_view default_time = {}) {
    return PTM_ParseDateTime(record_, text, default_time);
  }
  Status ParseDate(std::tm* broken_down, std::string_view text) const {
    return PTM_ParseDate(record_, broken_down, text);
  }
  Status ParseTime(std::tm* broken_down, std::string_view text) const {
    return PTM_ParseTime(record_, broken_down, text);
  }

 private:
  DateTime* record_;
};

}  // namespace orv
