/*
 * Turns numbers into text in layers: the size text starts from the counted noun, which starts from
 * the grouped digits.
 */
#include "tools/common/amounts.h"

#include <cstdio>

namespace orv::tools {

std::string GroupedDigits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1234567, before indexes 1 and 4.
    if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Counted(uint64_t n, const std::string& singular, const std::string& plural) {
  return GroupedDigits(n) + " " + (n == 1 ? singular : plural);
}

std::string BytesText(uint64_t bytes) {
  std::string text = Counted(bytes, "byte", "bytes");
  static const char* const kUnits[] = {"MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (size < 1.0) return text;
  size_t unit = 0;
  // Stops at TiB, so the largest input reads 16777216.0 TiB, which fits the buffer.
  while (size >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    size /= 1024.0;
    ++unit;
  }
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, " (%.1f %s)", size, kUnits[unit]);
  return text + rounded;
}

}  // namespace orv::tools
