// The dump form shared by the record types of the System Control Database.
//
// A dump prints one field a line: a newline, two blanks, the label, blanks
// up to the record type's label column (the length of its longest label), a
// colon, two blanks and the value. Booleans print as "TRUE" or "FALSE";
// times (32-bit seconds) as local time, by default "%m/%d/%y %H:%M:%S";
// durations in seconds as "hh:mm:ss"; byte counts held in doubles as "%.0lf".
// Fixed-width texts are read up to their NUL and never past their field.
// Passwords are kept scrambled in the records; a dump shows only as many
// '*' as the password has characters, never the clear or scrambled bytes.
//
//   RecordDump dump(out, 20);
//   dump.BlankLine();
//   dump.Text("Library name", record + 0, 17);
//   dump.Bool("Is Active", record[25]);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orv {

inline constexpr const char* kDumpTimeFormat = "%m/%d/%y %H:%M:%S";

// "TRUE" for any non-zero byte, else "FALSE".
const char* DB_BoolText(uint8_t value);

// The text of a fixed-width field: up to its NUL, at most `width` bytes.
std::string_view DB_FieldText(const uint8_t* field, size_t width);

// A 32-bit time shown in local time with a strftime format (the time is read
// as unsigned seconds since 1970). Empty when the format gives nothing.
std::string DB_TimeText(uint32_t seconds, const char* format = kDumpTimeFormat);

// "%02d:%02d:%02d" of hours, minutes and seconds of a duration.
std::string DB_DurationText(uint32_t seconds);

// As many '*' as the password held in a 129-byte scrambled field has
// characters. The clear text exists only for the count and is wiped.
std::string DB_MaskedPassword(const uint8_t* scrambled);

class RecordDump {
 public:
  RecordDump(std::FILE* out, int label_column) : out_(out), column_(label_column) {}

  // An empty line (the library settings records and some others begin so).
  void BlankLine();
  // One field line with the value as given.
  void Line(std::string_view label, std::string_view value);
  // One field line with a printf-formatted value.
  void Format(std::string_view label, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  void Text(std::string_view label, const uint8_t* field, size_t width) {
    Line(label, DB_FieldText(field, width));
  }
  void Bool(std::string_view label, uint8_t value) { Line(label, DB_BoolText(value)); }
  void Unsigned(std::string_view label, uint64_t value);
  void Signed(std::string_view label, int64_t value);
  void Time(std::string_view label, uint32_t seconds, const char* format = kDumpTimeFormat) {
    Line(label, DB_TimeText(seconds, format));
  }
  void Duration(std::string_view label, uint32_t seconds) {
    Line(label, DB_DurationText(seconds));
  }
  void ByteCount(std::string_view label, double count) { Format(label, "%.0lf", count); }
  void Password(std::string_view label, const uint8_t* scrambled) {
    Line(label, DB_MaskedPassword(scrambled));
  }

 private:
  std::FILE* out_;
  int column_;
};

}  // namespace orv
