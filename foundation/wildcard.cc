// Wildcard matching and pattern weights.
#include "foundation/fs_helpers.h"

namespace orv {
namespace {

unsigned char Upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// The first position from `name` holding `c` in either case, or null.
const char* FindEitherCase(const char* name, char c) {
  for (; *name != '\0'; ++name)
    if (Upper(*name) == Upper(c)) return name;
  return nullptr;
}

}  // namespace

bool OVCLIB_WildcardMatch(const char* name, const char* pattern) {
  if (name == nullptr || pattern == nullptr) return false;
  // The literal run up to the first '*' must match the start of the name.
  while (*pattern != '\0' && *pattern != '*') {
    if (*name == '\0') return false;
    if (*pattern != '?' && Upper(*pattern) != Upper(*name)) return false;
    ++pattern;
    ++name;
  }
  if (*pattern == '\0') return *name == '\0';

  while (*pattern == '*') ++pattern;
  if (*pattern == '\0') return true;  // a trailing '*' takes any rest

  // Try each place where the rest of the pattern could begin. A literal
  // character narrows the candidates to its occurrences.
  for (const char* candidate = name; *candidate != '\0'; ++candidate) {
    if (*pattern != '?') {
      candidate = FindEitherCase(candidate, *pattern);
      if (candidate == nullptr) return false;
    }
    if (OVCLIB_WildcardMatch(candidate, pattern)) return true;
  }
  return false;
}

uint16_t OVCLIB_PatternWeight(const char* pattern) {
  if (pattern == nullptr) return 0;
  unsigned stars = 0, questions = 0, literals = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '*') ++stars;
    else if (*p == '?') ++questions;
    else ++literals;
  }
  if (stars == 0) return static_cast<uint16_t>(256 - questions);
  return static_cast<uint16_t>(literals);
}

}  // namespace orv
