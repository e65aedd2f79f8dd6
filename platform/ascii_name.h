// Names of computers, accounts and services compare without regard to
// ASCII letter case (other bytes compare as they are).
#pragma once

#include <string_view>

namespace orv::platform {

inline bool AsciiSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace orv::platform
