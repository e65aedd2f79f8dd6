// Version texts of databases and the process's engine file-number table.
#include <cstring>

#include "database/core/database.h"
#include "database/core/database_internal.h"

namespace orv {
namespace {

// The character at `i`, or `fallback` past the end of the text.
char At(const char* text, size_t i, char fallback) {
  if (text == nullptr) return fallback;
  for (size_t k = 0; k < i; ++k) {
    if (text[k] == '\0') return fallback;
  }
  return text[i] != '\0' ? text[i] : fallback;
}

// The first four characters as compared: "2.0z" stands for "2.0c".
void ComparableForm(const char* version, char out[4]) {
  for (size_t i = 0; i < 4; ++i) out[i] = At(version, i, '\0');
  if (std::memcmp(out, "2.0z", 4) == 0) std::memcpy(out, "2.0c", 4);
}

bool g_numbers_in_use[kDbFileNumberCount] = {};

}  // namespace

uint16_t DB_EncodeVersion(const char* version) {
  const unsigned major = static_cast<unsigned>(At(version, 0, '0') - '0');
  const unsigned minor = static_cast<unsigned>(At(version, 2, '0') - '0');
  const unsigned letter = static_cast<unsigned>(At(version, 3, 'a') - 'a');
  const unsigned s_flag = At(version, 4, '\0') == 'S' ? 32u : 0u;
  return static_cast<uint16_t>(major * 2048u | (minor & 31u) * 64u | s_flag | (letter & 31u));
}

char* DB_VersionText(uint16_t code, char* text) {
  text[0] = static_cast<char>('0' + (code >> 11));
  text[1] = '.';
  text[2] = static_cast<char>('0' + ((code >> 6) & 31));
  text[3] = static_cast<char>('a' + (code & 31));
  size_t end = 4;
  if ((code & 32) != 0) text[end++] = 'S';
  text[end] = '\0';
  return text;
}

int DB_CompareVersions(const char* a, const char* b) {
  char left[4];
  char right[4];
  ComparableForm(a, left);
  ComparableForm(b, right);
  return std::memcmp(left, right, 4);
}

bool DB_FileNumberInUse(int number) {
  return number >= 0 && number < kDbFileNumberCount && g_numbers_in_use[number];
}

namespace db_internal {

bool ReserveFileNumbers(uint16_t base, uint16_t lowest, uint16_t span, uint16_t* base_out) {
  if (base != kDbAllocateBase) {
    // A fixed base marks its numbers; those past the table are refused by the
    // engine when the file is opened.
    for (int n = base + lowest; n < base + lowest + span && n < kDbFileNumberCount; ++n) {
      g_numbers_in_use[n] = true;
    }
    *base_out = base;
    return true;
  }
  int run = 0;
  for (int n = kDbFirstDynamicNumber; n < kDbFileNumberCount; ++n) {
    run = g_numbers_in_use[n] ? 0 : run + 1;
    if (run == span) {
      const int start = n - span + 1;
      for (int k = start; k <= n; ++k) g_numbers_in_use[k] = true;
      *base_out = static_cast<uint16_t>(start - lowest);
      return true;
    }
  }
  return false;
}

void ReleaseFileNumbers(uint16_t base, uint16_t lowest, uint16_t span) {
  const int start = base + lowest;
  if (start < kDbFirstDynamicNumber) return;  // fixed numbers stay marked
  for (int n = start; n < start + span && n < kDbFileNumberCount; ++n) {
    g_numbers_in_use[n] = false;
  }
}

}  // namespace db_internal
}  // namespace orv
