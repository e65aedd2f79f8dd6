// Name comparison with the system's case rule: byte-wise, and without regard
// to case by folding ASCII letters to lower case (C locale), as the run-time's
// case-insensitive comparisons do. Orders are negative, zero or positive.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv {

inline unsigned char MBS_FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares two names whole; the shorter sorts first when one is a prefix.
int MBS_CompareNames(std::string_view a, std::string_view b, bool case_sensitive);

// Compares at most n bytes of two NUL-terminated texts, as strncmp does.
int MBS_CompareBounded(const char* a, const char* b, size_t n, bool case_sensitive);

}  // namespace orv
