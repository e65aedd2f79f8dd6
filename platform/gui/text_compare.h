// Case-blind text comparison of the list controls: sorted insertion and
// prefix search ignore letter case, as the list and combo boxes did.
#pragma once

#include <strings.h>

#include <string>

namespace orv::gui {

inline bool StartsWithCaseBlind(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

inline bool EqualsCaseBlind(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The index after the last of `count` texts (read by `text_at`) that sorts
// at or before `text`, so that equal texts keep their order of insertion.
template <typename TextAt>
int SortedInsertIndex(int count, const std::string& text, TextAt text_at) {
  int index = 0;
  while (index < count && strcasecmp(text_at(index).c_str(), text.c_str()) <= 0) ++index;
  return index;
}

// The first of `count` texts after `start_after` (-1 or out of range: from
// the start), wrapping round, that `match` accepts; -1 when none.
template <typename Match>
int FindWrapping(int count, int start_after, Match match) {
  if (count == 0) return -1;
  int first = (start_after < -1 || start_after >= count) ? 0 : start_after + 1;
  for (int n = 0; n < count; ++n) {
    int i = (first + n) % count;
    if (match(i)) return i;
  }
  return -1;
}

}  // namespace orv::gui
