// CNetLocation: one NetLocation held by value, so that locations can be
// members of the administration program's classes. Methods forward to the
// location operations on the held record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adminlib/location_additions.h"
#include "runtime/location_ops.h"
#include "runtime/net_location.h"

namespace orv {

// Gives a location value semantics: it starts cleared, can be copied or assigned from another
// object or a bare record, and compares with == and !=. Parsing, building and the setters change
// the held record in place, and later reads and comparisons work on what they left there. Text,
// notation and case flag are therefore shared state, and a call such as SetContext succeeds only
// when an earlier one has left a suitable notation.
class CNetLocation {
 public:
  CNetLocation() { LOC_Clear(&location_); }
  CNetLocation(const CNetLocation& other) { LOC_Copy(&other.location_, &location_); }
  explicit CNetLocation(const NetLocation& other) { LOC_Copy(&other, &location_); }
  CNetLocation& operator=(const CNetLocation& other) { return *this = other.location_; }
  // Both assignments end here, so the address test covers a = a as well as a = *a.Get(), and
  // LOC_Copy is not given the same record twice.
  CNetLocation& operator=(const NetLocation& other) {
    if (&other != &location_) LOC_Copy(&other, &location_);
    return *this;
  }
  ~CNetLocation() { location_.notation = kLocNone; }

  // The pointer stays owned by this object and is valid only while it lives; writes through it
  // change the object directly.
  NetLocation* Get() { return &location_; }
  const NetLocation* Get() const { return &location_; }

  int Compare(const CNetLocation& other) const { return LOC_Compare(&location_, &other.location_); }
  bool operator==(const CNetLocation& other) const { return Compare(other) == 0; }
  bool operator!=(const CNetLocation& other) const { return Compare(other) != 0; }
  // Points at the live buffer, so a later change shows through it. A drive's label is not seen, as
  // it lies behind the terminator.
  const char* GetText() const { return location_.text; }
  void GetNameSpace(char* out, size_t size) const { LOC_NameSpace(&location_, out, size); }
  int SetNameSpace(const char* text) { return LOC_SetNameSpace(&location_, text); }
  void DisplayText(char* out, size_t size) const { LOC_DisplayText(&location_, out, size); }
  bool IsSet() const { return location_.notation != kLocNone; }
  void GetServer(char* out, size_t size) const { LOC_Server(&location_, out, size); }
  char* TextWithoutContext(char* out, size_t size) const {
    return LOC_TextWithoutContext(&location_, out, size);
  }
  int CompareServer(const char* text) const { return LOC_CompareServer(&location_, text); }
  int Build(const char* a, const char* b, const char* c, uint32_t notation) {
    return LOC_Build(&location_, a, b, c, notation);
  }
  void SetCaseFlag(uint8_t flag) { location_.case_flag = flag; }
  // Resets less than the constructor's text-and-flag setup may suggest: the case flag and the
  // bytes behind the first character keep their values.
  void Clear() {
    location_.text[0] = '\0';
    location_.notation = kLocNone;
  }
  int FormatDrive(char letter, const char* label) {
    return LOC_FormatDrive(&location_, letter, label);
  }
  int SetServer(const char* text) { return LOC_SetServer(&location_, text); }
  int SetVolume(const char* text) { return LOC_SetVolume(&location_, text); }
  uint32_t Parse(const char* text) { return LOC_Parse(&location_, text); }
  uint32_t Split(const char* text) { return LOC_Split(&location_, text); }
  int SetContext(const char* text) { return LOC_SetContext(&location_, text); }
  int CompareText(const char* text) const { return LOC_CompareText(&location_, text); }
  size_t Length() const { return LOC_Length(&location_); }
  // Only a result of exactly 1 counts as the same location.
  bool SameLocation(const CNetLocation& other) const {
    return LOC_SameLocation(&location_, &other.location_) == 1;
  }
  void GetContext(char* out, size_t size) const { LOC_GetContext(&location_, out, size); }
  uint32_t GetNotation() const { return location_.notation; }
  void GetVolume(char* out, size_t size) const { LOC_Volume(&location_, out, size); }
  int ComparePathName(const char* text) const { return OVCLIB_ComparePathName(&location_, text); }
  const char* AfterServer() const { return LOC_AfterServer(&location_); }

 private:
  NetLocation location_;
};

}  // namespace orv
