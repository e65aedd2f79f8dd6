/*
 * Orders two texts by the first pair of bytes that differ, taken as unsigned values, so bytes
 * above 0x7F sort after ASCII whatever the sign of char.
 */
#include "runtime/text_compare.h"

namespace orv {

int MBS_CompareNames(std::string_view a, std::string_view b, bool case_sensitive) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (!case_sensitive) {
      ca = MBS_FoldCase(ca);
      cb = MBS_FoldCase(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // One name is a prefix of the other here: "AB" against "ABC" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

int MBS_CompareBounded(const char* a, const char* b, size_t n, bool case_sensitive) {
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    if (!case_sensitive) {
      ca = MBS_FoldCase(static_cast<unsigned char>(ca));
      cb = MBS_FoldCase(static_cast<unsigned char>(cb));
    }
    if (ca != cb) return ca - cb;
    // Both texts end here, so nothing past the terminators is read.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace orv
