// Test support for the record engine: an engine fixture, raw file access and
// structural verifiers that read the files' bytes directly (independently of
// the engine's own code).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// Runs a test program with ORV_FAILPOINT_WRITES=failpoint (0: none) and
// returns its exit code, -1 when it did not exit normally or ran too long.
inline int RunWithFailpoint(const std::string& program, const std::vector<std::string>& args,
                            uint64_t failpoint) {
  ChildOptions options;
  options.env = {"ORV_FAILPOINT_WRITES=" + std::to_string(failpoint)};
  std::vector<std::string> argv{TestProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, options);
  if (!child.started() || child.Wait() < 0 || !WIFEXITED(child.raw_status())) return -1;
  return WEXITSTATUS(child.raw_status());
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytesAt(const std::string& path, uint32_t at, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A number from the environment (the fuzzers' ORV_FUZZ_ROUNDS and
// ORV_FUZZ_SEED), or `fallback` when it is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The corruption fuzzers' damage: writes every file back as it was, with 1
// to 8 random bit flips in one of them. Half of the flips land in the first
// 1024 bytes, the headers, where one byte says the most.
inline void FlipBitsInOneFile(const std::vector<std::string>& paths,
                              const std::vector<std::vector<uint8_t>>& pristine,
                              std::mt19937_64& random) {
  const size_t target = random() % paths.size();
  std::vector<uint8_t> bytes = pristine[target];
  const int flips = 1 + static_cast<int>(random() % 8);
  for (int f = 0; f < flips; ++f) {
    const size_t span = random() % 2 == 0 ? std::min<size_t>(bytes.size(), 1024) : bytes.size();
    bytes[random() % span] ^= static_cast<uint8_t>(1u << (random() % 8));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    std::filesystem::resize_file(paths[i], pristine[i].size());
    WriteBytesAt(paths[i], 0, i == target ? bytes : pristine[i]);
  }
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Initialises the engine as the programs do (3 buffers, 132 numbers, 4
// sectors: 512-byte nodes) in a scratch directory.
class CtEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
  }
  void TearDown() override {
    CT_CloseAll();
    CT_ReleaseTables();
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }

  ScratchDir dir_;
};

// A raw index node as stored.
struct RawNode {
  uint32_t right, left;
  int16_t count;
  uint16_t bytes;
  uint8_t leaf, member;
  std::vector<std::vector<uint8_t>> keys;  // key values of the entries
  std::vector<uint32_t> pointers;          // child or record positions
  std::vector<uint8_t> high;               // leaves: the high key
};

struct RawIndex {
  std::vector<uint8_t> file;
  uint32_t header_at;  // 64 x member
  uint16_t key_length, leaf_capacity;
  bool dups;

  uint32_t Root() const { return Le32(file, header_at + 40); }

  RawNode Node(uint32_t at) const {
    RawNode n;
    n.right = Le32(file, at);
    n.left = Le32(file, at + 4);
    n.count = static_cast<int16_t>(Le16(file, at + 8));
    n.bytes = Le16(file, at + 10);
    n.leaf = file.at(at + 12);
    n.member = file.at(at + 13);
    bool dup_leaf = n.leaf && dups;
    uint32_t entry = dup_leaf ? key_length : key_length + 4u;
    uint32_t offset = dup_leaf ? 0 : 4;
    for (int i = 0; i < n.count; ++i) {
      uint32_t e = at + 14 + i * entry;
      n.keys.emplace_back(file.begin() + e + offset, file.begin() + e + offset + key_length);
      n.pointers.push_back(dup_leaf ? Be32(&file.at(e + key_length - 4)) : Le32(file, e));
    }
    if (n.leaf) {
      uint32_t h = at + 14 + (leaf_capacity - 1u) * entry + offset;
      n.high.assign(file.begin() + h, file.begin() + h + key_length);
    }
    return n;
  }
};

inline RawIndex LoadIndex(const std::string& path, uint16_t member = 0) {
  RawIndex r;
  r.file = ReadAll(path);
  r.header_at = 64u * member;
  r.key_length = Le16(r.file, r.header_at + 58);
  r.leaf_capacity = Le16(r.file, r.header_at + 54);
  r.dups = r.file.at(r.header_at + 18) != 0;
  return r;
}

// Checks the tree's structure level by level and returns the leaf entries in
// walk order (key, record position). Type-0 keys. Left links may be let off
// for files a killed writer left with one link still pending.
inline std::vector<std::pair<std::vector<uint8_t>, uint32_t>> VerifyIndex(
    const RawIndex& r, uint16_t member, bool check_left_links = true) {
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> out;
  uint32_t root = r.Root();
  if (root == 0) return out;
  std::vector<uint8_t> all_ff(r.key_length, 0xFF);
  uint32_t level_start = root;
  std::set<uint32_t> seen;
  for (int depth = 0;; ++depth) {
    EXPECT_LT(depth, 20) << "tree too deep";
    if (depth >= 20) return out;
    RawNode first = r.Node(level_start);
    bool leaf_level = first.leaf != 0;
    uint32_t at = level_start;
    uint32_t prev = 0;
    std::vector<uint8_t> prev_bound;  // upper bound of the node to the left
    uint32_t next_level = 0;
    while (at != 0) {
      if (!seen.insert(at).second) {
        ADD_FAILURE() << "node " << at << " reached twice";
        break;  // a cycle of links: the walk would never end
      }
      RawNode n = r.Node(at);
      EXPECT_EQ(n.member, member) << at;
      EXPECT_EQ(n.leaf != 0, leaf_level) << at;
      EXPECT_GE(n.count, 0) << at;
      uint32_t entry = (n.leaf && r.dups) ? r.key_length : r.key_length + 4u;
      EXPECT_EQ(n.bytes, n.count * entry) << at;
      for (size_t i = 1; i < n.keys.size(); ++i) EXPECT_LT(n.keys[i - 1], n.keys[i]) << at;
      if (!n.keys.empty() && !prev_bound.empty()) {
        EXPECT_LT(prev_bound, n.keys.front()) << at;
      }
      if (leaf_level) {
        if (check_left_links) {
          EXPECT_EQ(n.left, prev) << "left link of " << at;
        }
        for (auto& k : n.keys) EXPECT_LE(k, n.high) << at;
        if (!prev_bound.empty()) {
          EXPECT_LT(prev_bound, n.high) << at;
        }
        prev_bound = n.high;
        for (int i = 0; i < n.count; ++i) out.emplace_back(n.keys[i], n.pointers[i]);
      } else {
        EXPECT_EQ(n.left, 0u) << at;
        EXPECT_GT(n.count, 0) << at;
        if (next_level == 0 && n.count > 0) next_level = n.pointers[0];
        // Each child's keys lie at or below its entry's key.
        for (int i = 0; i < n.count; ++i) {
          RawNode c = r.Node(n.pointers[i]);
          std::vector<uint8_t> bound = c.leaf ? c.high : c.keys.back();
          EXPECT_LE(bound, n.keys[i]) << "child " << n.pointers[i] << " of " << at;
        }
        if (n.count > 0) prev_bound = n.keys.back();
      }
      if (n.right == 0 && (leaf_level || !n.keys.empty())) {
        EXPECT_EQ(leaf_level ? n.high : n.keys.back(), all_ff) << "rightmost bound at " << at;
      }
      prev = at;
      at = n.right;
    }
    if (leaf_level) break;
    level_start = next_level;
  }
  return out;
}

}  // namespace orv::test
