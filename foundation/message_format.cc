// Formatting message texts with a status's stored arguments.
//
// Message texts come from the resource file and are never handed to printf as
// formats. Each conversion of a text is parsed whole (flags, width,
// precision, length modifier, letter) and checked against the type of the
// stored argument of its position; a conversion that fits is formatted with a
// format built only from the characters checked here and the argument in its
// own C type ('l' means 32 bits). A conversion that does not fit, or has no
// argument left, is copied as it stands.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/error_report.h"

namespace orv {
namespace {

// Width and precision beyond this add nothing that a report could hold.
constexpr int kMaxField = 4096;

enum class Modifier { kNone, kShort, kChar, kLong, kOther };

struct Conversion {
  size_t length = 0;      // characters from the '%' on that belong to it
  char flags[6] = {};     // distinct flags in the order met
  bool star = false;      // '*' width or precision: takes an argument of its own
  bool has_width = false;
  int width = 0;
  bool has_precision = false;
  int precision = 0;
  Modifier modifier = Modifier::kNone;
  char letter = '\0';     // 0 when no letter ends the conversion
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int ReadNumber(const char* text, size_t* i) {
  int value = 0;
  while (IsDigit(text[*i])) {
    if (value <= kMaxField) value = value * 10 + (text[*i] - '0');
    ++*i;
  }
  return value > kMaxField ? kMaxField : value;
}

// Parses the conversion at `text` (text[0] == '%', not a "%%" pair).
Conversion Parse(const char* text) {
  Conversion c;
  size_t i = 1;
  size_t flag_count = 0;
  for (; IsFlag(text[i]); ++i) {
    if (std::strchr(c.flags, text[i]) == nullptr && flag_count < 5) c.flags[flag_count++] = text[i];
  }
  if (text[i] == '*') {
    c.star = true;
    ++i;
  } else if (IsDigit(text[i])) {
    c.has_width = true;
    c.width = ReadNumber(text, &i);
  }
  if (text[i] == '.') {
    ++i;
    c.has_precision = true;
    if (text[i] == '*') {
      c.star = true;
      ++i;
    } else {
      c.precision = ReadNumber(text, &i);
    }
  }
  switch (text[i]) {
    case 'h':
      ++i;
      c.modifier = Modifier::kShort;
      if (text[i] == 'h') {
        ++i;
        c.modifier = Modifier::kChar;
      }
      break;
    case 'l':
      ++i;
      c.modifier = Modifier::kLong;
      if (text[i] == 'l') {
        ++i;
        c.modifier = Modifier::kOther;
      }
      break;
    case 'L': case 'q': case 'j': case 'z': case 't':
      ++i;
      c.modifier = Modifier::kOther;
      break;
    default:
      break;
  }
  if (IsLetter(text[i])) {
    c.letter = text[i];
    ++i;
  }
  c.length = i;
  return c;
}

bool FlagsWithin(const Conversion& c, const char* allowed) {
  for (const char* f = c.flags; *f != '\0'; ++f) {
    if (std::strchr(allowed, *f) == nullptr) return false;
  }
  return true;
}

// Whether a text conversion fits a stored argument of the given format letter.
bool Fits(const Conversion& c, char argument_letter) {
  if (c.star || c.letter == '\0') return false;
  const char letter = c.letter;
  const bool integer = std::strchr("diouxX", letter) != nullptr;
  switch (argument_letter) {
    case 'c': case 'd': case 'h':
      if (letter == 'c') {
        return c.modifier == Modifier::kNone && !c.has_precision && FlagsWithin(c, "-");
      }
      if (!integer) return false;
      if (c.modifier != Modifier::kNone && c.modifier != Modifier::kShort &&
          c.modifier != Modifier::kChar) {
        return false;
      }
      return FlagsWithin(c, std::strchr("oxX", letter) != nullptr ? "-+ #0" : "-+ 0");
    case 'l':
      if (!integer || c.modifier != Modifier::kLong) return false;
      return FlagsWithin(c, std::strchr("oxX", letter) != nullptr ? "-+ #0" : "-+ 0");
    case 'g':
      if (std::strchr("eEfgG", letter) == nullptr || c.modifier != Modifier::kNone) return false;
      return FlagsWithin(c, "-+ #0");
    case 's':
      return letter == 's' && c.modifier == Modifier::kNone && FlagsWithin(c, "-");
    default:
      return false;
  }
}

// A bounded output: everything past size - 1 characters is cut.
class Output {
 public:
  Output(char* buffer, size_t size) : buffer_(buffer), size_(size) {
    if (size_ != 0) buffer_[0] = '\0';
  }

  void Append(const char* text, size_t length) {
    if (size_ == 0) return;
    size_t room = size_ - 1 - used_;
    if (length > room) length = room;
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
    buffer_[used_] = '\0';
  }

  // Formats one value with a format assembled from checked characters.
  template <class T>
  void Format(const char* format, const Conversion& c, T value) {
    if (size_ == 0) return;
    size_t room = size_ - used_;
    if (room <= 1) return;
    int written;
    if (c.has_width && c.has_precision) {
      written = std::snprintf(buffer_ + used_, room, format, c.width, c.precision, value);
    } else if (c.has_width) {
      written = std::snprintf(buffer_ + used_, room, format, c.width, value);
    } else if (c.has_precision) {
      written = std::snprintf(buffer_ + used_, room, format, c.precision, value);
    } else {
      written = std::snprintf(buffer_ + used_, room, format, value);
    }
    if (written < 0) {
      buffer_[used_] = '\0';
      return;
    }
    used_ += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t used_ = 0;
};

// Formats one fitting conversion from its argument.
void FormatConversion(Output* out, const Conversion& c, const StatusArgument& argument) {
  // '%', flags, '*', ".*", "hh", letter, terminator.
  char format[16];
  size_t n = 0;
  format[n++] = '%';
  for (const char* f = c.flags; *f != '\0'; ++f) format[n++] = *f;
  if (c.has_width) format[n++] = '*';
  if (c.has_precision) {
    format[n++] = '.';
    format[n++] = '*';
  }
  if (c.modifier == Modifier::kShort) format[n++] = 'h';
  if (c.modifier == Modifier::kChar) {
    format[n++] = 'h';
    format[n++] = 'h';
  }
  format[n++] = c.letter;
  format[n] = '\0';

  switch (c.letter) {
    case 'd': case 'i':
      out->Format(format, c, static_cast<int>(static_cast<int32_t>(argument.value)));
      break;
    case 'o': case 'u': case 'x': case 'X':
      out->Format(format, c, static_cast<unsigned>(argument.value));
      break;
    case 'c': {
      const unsigned char ch = static_cast<unsigned char>(argument.value);
      // A NUL character would end the text here; it shows as nothing.
      if (ch != 0 || c.has_width) out->Format(format, c, static_cast<int>(ch != 0 ? ch : ' '));
      break;
    }
    case 's':
      out->Format(format, c, argument.text != nullptr ? argument.text : "");
      break;
    default:  // e E f g G
      out->Format(format, c, argument.real);
      break;
  }
}

}  // namespace

bool EH_ArgumentsMatch(const StatusObject* status, const char* text) {
  const char* format = status->format != nullptr ? status->format : "";
  const char* f = std::strchr(format, '%');
  const char* t = text;
  while (true) {
    // The text's next conversion; "%%" pairs are skipped.
    while ((t = std::strchr(t, '%')) != nullptr && t[1] == '%') t += 2;
    if (t == nullptr || f == nullptr) return t == nullptr && f == nullptr;
    const Conversion c = Parse(t);
    if (!Fits(c, f[1])) return false;
    t += c.length;
    f = f[1] == '\0' ? nullptr : std::strchr(f + 2, '%');
  }
}

std::string EH_ArgumentList(const StatusObject* status) {
  std::string list;
  const char* format = status->format;
  if (format == nullptr || *format == '\0') return list;
  const char* piece = format;
  while (*piece != '\0') {
    const char* next = std::strchr(piece + 1, '%');
    size_t length = next != nullptr ? static_cast<size_t>(next - piece) : std::strlen(piece);
    list += '<';
    list.append(piece, length);
    list += "> ";
    piece += length;
  }
  return list;
}

void EH_FormatWithArguments(const StatusObject* status, const char* text, char* buffer,
                            size_t size) {
  Output out(buffer, size);
  if (text == nullptr) return;
  if (status->not_formatted != 0 || status->arguments == nullptr || status->argument_count == 0) {
    out.Append(text, std::strlen(text));
    return;
  }
  uint32_t next_argument = 0;
  const char* p = text;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out.Append(p, std::strlen(p));
      break;
    }
    out.Append(p, static_cast<size_t>(percent - p));
    if (percent[1] == '%') {
      out.Append("%", 1);
      p = percent + 2;
      continue;
    }
    const Conversion c = Parse(percent);
    const uint32_t index = next_argument++;
    if (index < status->argument_count && Fits(c, status->arguments[index].letter)) {
      FormatConversion(&out, c, status->arguments[index]);
    } else {
      out.Append(percent, c.length);
    }
    p = percent + c.length;
  }
}

}  // namespace orv
