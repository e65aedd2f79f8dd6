/*
 * Formats record fields as text for the dumps. The free functions turn raw bytes, times, durations
 * and scrambled passwords into strings; the RecordDump methods for numbers go through Format,
 * which hands its result to Line, where the label is padded and written.
 */
#include "database/core/record_dump.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "foundation/password.h"

namespace orv {

const char* DB_BoolText(uint8_t value) { return value != 0 ? "TRUE" : "FALSE"; }

// The view points into the record itself, so it is valid only while those bytes stay unchanged.
std::string_view DB_FieldText(const uint8_t* field, size_t width) {
  const auto* text = reinterpret_cast<const char*>(field);
  const void* nul = std::memchr(text, '\0', width);
  return {text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                               : width};
}

std::string DB_TimeText(uint32_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[128];
  if (std::strftime(buffer, sizeof(buffer), format, &local) == 0) return {};
  return buffer;
}

// Hours are not wrapped into days: 3661 gives 01:01:01 and 360000 gives 100:00:00.
std::string DB_DurationText(uint32_t seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60,
                seconds % 60);
  return buffer;
}

std::string DB_MaskedPassword(const uint8_t* scrambled) {
  char clear[kPasswordStoredSize];
  PWD_Unscramble(scrambled, clear);
  const size_t length = std::strlen(clear);
  // Leave no clear text behind on the stack.
  volatile char* wipe = clear;
  // Writing through a volatile pointer keeps the compiler from dropping these stores, as the array
  // is not read again.
  for (size_t i = 0; i < sizeof(clear); ++i) wipe[i] = '\0';
  return std::string(length, '*');
}

void RecordDump::BlankLine() { std::fputc('\n', out_); }

void RecordDump::Line(std::string_view label, std::string_view value) {
  // A label longer than the column gets no padding and is still printed whole.
  const int pad = column_ > static_cast<int>(label.size())
                      ? column_ - static_cast<int>(label.size())
                      : 0;
  std::fprintf(out_, "\n  %.*s%*s:  %.*s", static_cast<int>(label.size()), label.data(), pad, "",
               static_cast<int>(value.size()), value.data());
}

void RecordDump::Format(std::string_view label, const char* format, ...) {
  // A formatted value longer than 511 characters is cut here.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Line(label, buffer);
}

void RecordDump::Unsigned(std::string_view label, uint64_t value) {
  Format(label, "%llu", static_cast<unsigned long long>(value));
}

void RecordDump::Signed(std::string_view label, int64_t value) {
  Format(label, "%lld", static_cast<long long>(value));
}

}  // namespace orv
