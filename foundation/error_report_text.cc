// Text blocks of the error report: texts cut into lines of a fixed width,
// broken between words or after '/', '\', '-' and ','.
#include <cstring>

#include "foundation/error_report.h"

namespace orv {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBreakAfter(char c) { return c == '/' || c == '\\' || c == '-' || c == ','; }

// Length of the word at `text`: up to the next white space, or up to and
// including the next break character.
int WordLength(const char* text) {
  int n = 0;
  while (text[n] != '\0' && !IsWhite(text[n])) {
    if (IsBreakAfter(text[n++])) break;
  }
  return n;
}

const char* SkipBlanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// Whether the line just cut from `text` (ending where `rest` begins) ended at
// a line break of the text: the break is the last character it consumed.
bool EndedAtLineBreak(const char* text, const char* rest) {
  return rest > text && (rest[-1] == '\r' || rest[-1] == '\n');
}

// A numbered item: a digit followed by '.'.
bool IsDigitDot(const char* line) { return line[0] >= '0' && line[0] <= '9' && line[1] == '.'; }

}  // namespace

const char* EH_NextLine(const char* text, char* line, int width, int* length) {
  int n = 0;
  const char* p = text != nullptr ? SkipBlanks(text) : "";
  while (n < width && *p != '\0') {
    const char c = *p;
    if (c == '\t') {
      ++p;
      const int next_stop = (n / 4 + 1) * 4;
      if (next_stop >= width) break;
      while (n < next_stop) line[n++] = ' ';
    } else if (c == '\r' || c == '\n') {
      ++p;
      break;
    } else if (c == ' ') {
      line[n++] = ' ';
      ++p;
    } else {
      const int word = WordLength(p);
      const int room = width - n;
      if (word <= room) {
        std::memcpy(line + n, p, static_cast<size_t>(word));
        n += word;
        p += word;
      } else if (word > width) {
        // Longer than a whole line: fill this one, go on with the rest.
        std::memcpy(line + n, p, static_cast<size_t>(room));
        n += room;
        p += room;
      } else {
        break;
      }
    }
  }
  while (n > 0 && line[n - 1] == ' ') --n;
  line[n] = '\0';
  if (length != nullptr) *length = n;
  return *SkipBlanks(p) == '\0' ? nullptr : p;
}

void EH_PrintTextBlock(std::FILE* out, const char* text, const char* heading) {
  if (text == nullptr || *text == '\0') return;
  char line[kTextBlockWidth + 1];
  int length = 0;
  const char* rest = EH_NextLine(text, line, kTextBlockWidth, &length);

  if (heading != nullptr && *heading != '\0') {
    std::fprintf(out, "\n%-16.16s%s", heading, line);
    while (rest != nullptr) {
      rest = EH_NextLine(rest, line, kTextBlockWidth, &length);
      std::fprintf(out, "\n%-16.16s%s", "", line);
    }
    return;
  }

  // The compact form keeps the whole text on one line; "<r>" marks where the
  // text broke its line or where a numbered item begins.
  std::fprintf(out, "\n%s%s", heading == nullptr ? "@ERRDESC = " : "", line);
  const char* start = text;
  while (rest != nullptr) {
    const bool after_break = EndedAtLineBreak(start, rest);
    start = rest;
    rest = EH_NextLine(start, line, kTextBlockWidth, &length);
    const bool numbered = IsDigitDot(line);
    std::fprintf(out, "%s%s", after_break || numbered ? "<r>" : " ", line);
  }
}

}  // namespace orv
