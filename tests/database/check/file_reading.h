// A reading of a record-engine data file's bytes made without the engine,
// for the database check's tests: what it finds out of step, against which
// the check's verdict is held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ct_file_header.h"
#include "tests/engine/ct_test_support.h"

namespace orv::test {

// What a reading of a data file's bytes finds wrong: an end past the file's
// bytes, bytes past both ends, an active count that is not the slots less the delete chain, free
// blocks and free-space entries that do not match, record blocks without a
// record.
inline std::vector<std::string> ProblemsOf(const std::string& host_path) {
  std::vector<std::string> problems;
  const std::vector<uint8_t> bytes = ReadAll(host_path);
  if (bytes.size() < 64) return {"no header"};
  const uint16_t type = Le16(bytes, 10);
  const uint16_t length = Le16(bytes, 4);
  const uint16_t node = Le16(bytes, 2);
  const uint32_t end = Le32(bytes, 28);
  if (uint64_t{end} + 1 > bytes.size()) return {"end past the file's bytes"};
  if (uint64_t{std::max(end, Le32(bytes, 32))} + 1 < bytes.size()) {
    problems.push_back("bytes past the ends");
  }
  if (type == kCtFixedDataFile) {
    const uint32_t first = (127 + length) / length * length;
    const uint32_t slots = end >= first ? (end + 1 - first) / length : 0;
    uint32_t chain = 0;
    for (uint32_t at = Le32(bytes, 24); at != 0 && chain <= slots; at = Le32(bytes, at + 1)) {
      if (uint64_t{at} + 5 > bytes.size()) {
        problems.push_back("delete chain leaves the file");
        break;
      }
      ++chain;
    }
    if (Le32(bytes, 20) != slots - chain) problems.push_back("active count");
  } else if (type == kCtVarDataFile) {
    std::set<std::pair<uint32_t, uint32_t>> free_blocks;  // space, position
    for (uint64_t at = node; at + 6 <= uint64_t{end} + 1;) {
      const uint16_t marker = Le16(bytes, at);
      const uint16_t space = Le16(bytes, at + 2);
      if (marker == 0xFDFD) free_blocks.emplace(space, static_cast<uint32_t>(at + 6));
      if (marker == 0xFAFA && Le16(bytes, at + 4) == 0) problems.push_back("empty record block");
      if (marker != 0xFDFD && marker != 0xFAFA && marker != 0xFBFB) {
        problems.push_back("unknown block");
        break;
      }
      at += 6 + space;
    }
    std::set<std::pair<uint32_t, uint32_t>> listed;
    for (const auto& [key, position] : VerifyIndex(LoadIndex(host_path), 0)) {
      listed.emplace(uint32_t{key[0]} << 8 | key[1], position);
    }
    if (listed != free_blocks) problems.push_back("free space unlisted or listed wrongly");
  }
  return problems;
}

}  // namespace orv::test
