// Trimming of white space other than blanks, and bit counting.
#include <cstring>

#include "foundation/fs_helpers.h"

namespace orv {
namespace {

// White space of the C locale, the blank excepted.
bool IsNonBlankSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void OVCLIB_TrimLeft(char* text) {
  if (text == nullptr) return;
  size_t skip = 0;
  while (IsNonBlankSpace(text[skip])) ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void OVCLIB_TrimRight(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 1 && IsNonBlankSpace(text[length - 1])) text[--length] = '\0';
}

void OVCLIB_Trim(char* text) {
  OVCLIB_TrimLeft(text);
  OVCLIB_TrimRight(text);
}

int OVCLIB_CountBits16(uint16_t value) {
  int count = 0;
  for (; value != 0; value &= static_cast<uint16_t>(value - 1)) ++count;
  return count;
}

}  // namespace orv
