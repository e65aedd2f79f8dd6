/*
 * Gives each CDateTime a record of its own and keeps its two forms in step: the setters recompute
 * the time from the broken-down fields, and Refresh recomputes the fields from the time.
 */
#include "adminlib/date_time_wrapper.h"

#include <ctime>

namespace orv {

CDateTime::CDateTime() : record_(PTM_NewDateTime()) {}

CDateTime::CDateTime(const CDateTime& other) : record_(PTM_NewDateTime()) {
  *record_ = *other.record_;
}

CDateTime& CDateTime::operator=(const CDateTime& other) {
  if (this != &other) *record_ = *other.record_;
  return *this;
}

CDateTime::~CDateTime() { PTM_DeleteDateTime(record_); }

bool CDateTime::IsLeapYear() const {
  // GetYear counts from 1900, so 2000 arrives as 100 and must be shifted before the 400-year rule
  // can apply.
  const int year = GetYear() + 1900;
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

void CDateTime::SetDay(int day) {
  record_->local.tm_mday = day;
  Normalize();
}

void CDateTime::SetMonth(int month) {
  record_->local.tm_mon = month;
  Normalize();
}

void CDateTime::Normalize() {
  // Works on a copy, so that the input does not alias the record being rewritten.
  std::tm broken_down = record_->local;
  PTM_MakeTime(record_, &broken_down);  // daylight saving left to the library
}

void CDateTime::Refresh() {
  const std::time_t time = record_->time;
  localtime_r(&time, &record_->local);
}

}  // namespace orv
