// Byte-wise forms of the run-time's multibyte string functions. In the C
// locale every character is one byte and collation is byte order.
#include <cstring>

#include "foundation/fs_helpers.h"

namespace orv {
namespace {

int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

int OVCLIB_MbsNbColl(const char* a, const char* b, size_t count) {
  return std::strncmp(a, b, count);
}

int OVCLIB_MbsNbIColl(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int ca = Lower(static_cast<unsigned char>(a[i]));
    int cb = Lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

int OVCLIB_MbsNbCmp(const char* a, const char* b, size_t count) {
  return std::strncmp(a, b, count);
}

int OVCLIB_MbsColl(const char* a, const char* b) { return std::strcmp(a, b); }

char* OVCLIB_MbsNbCat(char* target, const char* source, size_t count) {
  return std::strncat(target, source, count);
}

char* OVCLIB_MbsNbCpy(char* target, const char* source, size_t count) {
  return std::strncpy(target, source, count);
}

const char* OVCLIB_MbsChr(const char* text, unsigned int character) {
  return std::strchr(text, static_cast<int>(character & 0xFF));
}

}  // namespace orv
