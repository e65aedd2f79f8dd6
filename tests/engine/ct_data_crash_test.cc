// A data-file writer killed after each single write of an operation (a real
// child process ended by the write failpoint) leaves at most leaked space:
// blocks still tile the file, every free-space key names a free block of its
// size, the delete chain is acyclic and marked, the other records are intact,
// and the file keeps working without ever handing out a live record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/ct_data_files.h"
#include "platform/engine_file.h"
#include "tests/engine/ct_data_ops.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using test::Le16;
using test::Le32;
using Bytes = std::vector<uint8_t>;
using Records = std::map<uint32_t, Bytes>;  // live records by position

constexpr int16_t kFile = 1;

struct Scenario {
  const char* name;
  bool variable;
  uint16_t record_length;  // fixed: record length; variable: minimum length
  uint16_t extension;
  std::function<void(Records*)> build;  // fills the base file (open as kFile)
  std::string op;
  std::function<uint32_t(const Records&)> a;  // first argument of the operation
  uint32_t b;
  uint32_t writes;  // in-place writes of the whole operation
};

uint16_t ModeOf(bool variable) { return variable ? 0x106 : 0x102; }

Bytes Pattern(size_t length, uint8_t seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>((seed * 31 + i) % 0xFF);
  return b;
}

uint32_t AddVar(Records* live, uint32_t size, uint8_t seed) {
  uint32_t p = CT_NewVarRecord(kFile, size);
  Bytes data = Pattern(size, seed);
  EXPECT_EQ(CT_WriteVarRecord(kFile, p, data.data(), size), 0);
  (*live)[p] = data;
  return p;
}

uint32_t AddFixed(Records* live, uint8_t seed) {
  uint32_t p = CT_NewFixedRecord(kFile);
  Bytes data = Pattern(CT_GetFile(kFile)->header.record_length, seed);
  EXPECT_EQ(CT_WriteFixedRecord(kFile, p, data.data()), 0);
  (*live)[p] = data;
  return p;
}

uint32_t Nth(const Records& live, size_t n) { return std::next(live.begin(), n)->first; }

// Checks the raw variable-length file; returns its record blocks.
Records VerifyVar(const std::string& path, bool strict) {
  Bytes f = test::ReadAll(path);
  uint32_t end = Le32(f, 28);
  std::map<uint32_t, uint16_t> free_blocks;
  Records records;
  uint32_t at = 512;
  while (at <= end) {
    EXPECT_LE(at + 6, f.size());
    if (at + 6 > f.size()) break;
    uint16_t marker = Le16(f, at), space = Le16(f, at + 2), length = Le16(f, at + 4);
    uint32_t p = at + 6;
    if (marker == kCtRecordBlock) {
      EXPECT_LE(p + length, f.size());
      records[p] = Bytes(f.begin() + p, f.begin() + p + length);
    } else if (marker == kCtFreeBlock) {
      free_blocks[p] = space;
    } else {
      EXPECT_EQ(marker, kCtNodeBlock) << "unknown marker at " << at;
    }
    at = p + space;
  }
  EXPECT_EQ(at, end + 1) << "blocks do not tile the file";
  test::RawIndex raw = test::LoadIndex(path);
  std::set<uint32_t> listed;
  for (const auto& [key, p] : test::VerifyIndex(raw, 0, strict)) {
    EXPECT_TRUE(listed.insert(p).second) << "block listed twice: " << p;
    auto it = free_blocks.find(p);
    EXPECT_TRUE(it != free_blocks.end()) << "key names no free block: " << p;
    if (it != free_blocks.end()) {
      EXPECT_EQ((key[0] << 8) | key[1], it->second) << p;
    }
  }
  return records;
}

// Checks the raw fixed-length file; returns its active records.
Records VerifyFixed(const std::string& path) {
  Bytes f = test::ReadAll(path);
  uint16_t length = Le16(f, 4);
  uint32_t end = Le32(f, 28);
  uint32_t area = (length + 127u) / length * length;
  std::set<uint32_t> chain;
  for (uint32_t p = Le32(f, 24); p != 0; p = Le32(f, p + 1)) {
    EXPECT_TRUE(chain.insert(p).second) << "delete chain loops at " << p;
    if (chain.count(p) && chain.size() > 100000) break;
    EXPECT_TRUE(p >= area && p <= end && (p - area) % length == 0) << p;
    EXPECT_LT(p + 4, f.size());
    if (p + 4 >= f.size() || f[p] != 0xFF) {
      ADD_FAILURE() << "chain slot not marked: " << p;
      break;
    }
  }
  Records records;
  for (uint32_t p = area; p + length <= f.size() && p <= end; p += length) {
    if (f[p] != 0xFF) records[p] = Bytes(f.begin() + p, f.begin() + p + length);
  }
  return records;
}

class CtDataCrash : public test::CtEngineTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  std::string Create(const Scenario& s, const std::string& name) {
    std::string path = Path(name);
    EXPECT_EQ(CT_CreateDataFile(kFile, path.c_str(), s.record_length, s.extension,
                                ModeOf(s.variable)),
              0);
    return path;
  }

  // Random work on the reopened file; every live record must stay as it is.
  void Resume(const Scenario& s, Records live, std::mt19937& rng) {
    for (int i = 0; i < 40; ++i) {
      if (rng() % 3 != 0 || live.empty()) {
        if (s.variable) {
          AddVar(&live, rng() % 250 + 1, static_cast<uint8_t>(rng()));
        } else {
          AddFixed(&live, static_cast<uint8_t>(rng()));
        }
      } else {
        uint32_t p = Nth(live, rng() % live.size());
        EXPECT_EQ(s.variable ? CT_FreeVarRecord(kFile, p) : CT_DeleteFixedRecord(kFile, p), 0);
        live.erase(p);
      }
      for (const auto& [p, data] : live) {
        Bytes got(data.size());
        uint16_t error = s.variable
                             ? CT_ReadVarRecord(kFile, p, got.data(), static_cast<uint32_t>(got.size()))
                             : CT_ReadFixedRecord(kFile, p, got.data());
        ASSERT_EQ(error, 0) << p;
        ASSERT_EQ(got, data) << "live record overwritten at " << p;
      }
    }
  }
};

TEST_P(CtDataCrash, KilledAfterEveryWrite) {
  const Scenario& s = GetParam();
  Records base_live;
  std::string base = Create(s, "base.dat");
  s.build(&base_live);
  uint32_t a = s.a ? s.a(base_live) : 0;
  ASSERT_EQ(CT_CloseFile(kFile), 0);

  // The writes of the whole operation, counted in this process on a copy.
  std::string probe = Path("probe.dat");
  std::filesystem::copy_file(base, probe);
  std::filesystem::remove(probe + kCtUndoJournalSuffix);
  ASSERT_EQ(CT_OpenFile(kFile, probe.c_str(), ModeOf(s.variable)), 0);
  uint64_t before = platform::EngineWriteCount();
  ASSERT_EQ(test::RunDataOp(s.op, a, s.b), 0);
  uint64_t writes = platform::EngineWriteCount() - before;
  ASSERT_EQ(CT_CloseFile(kFile), 0);
  // The operation's own writes, each change of bytes the file had with its
  // old bytes journaled first, and the group's tag stored and cleared, the
  // journal's room made at its first use (ct_journal.h): every one of them
  // is a kill point below.
  EXPECT_GT(writes, s.writes);

  Records untouched = base_live;
  untouched.erase(a);  // the record a delete or free works on
  std::mt19937 rng(7);
  for (uint64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed after write " + std::to_string(k));
    std::string work = Path("work.dat");
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(work + kCtUndoJournalSuffix);  // as the probe's copy, none
    ASSERT_EQ(test::RunWithFailpoint("ct_data_child",
                                     {work, std::to_string(ModeOf(s.variable)), s.op,
                                      std::to_string(a), std::to_string(s.b)},
                                     k),
              platform::kEngineFailpointExitCode);
    Records found = s.variable ? VerifyVar(work, false) : VerifyFixed(work);
    for (const auto& [p, data] : untouched) {
      ASSERT_TRUE(found.count(p)) << "record lost at " << p;
      EXPECT_EQ(found[p], data) << p;
    }
    ASSERT_EQ(CT_OpenFile(kFile, work.c_str(), ModeOf(s.variable)), 0);
    Resume(s, untouched, rng);
    ASSERT_EQ(CT_CloseFile(kFile), 0);
    if (s.variable) {
      VerifyVar(work, k == writes);
    } else {
      VerifyFixed(work);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CtDataCrash,
    ::testing::Values(
        Scenario{"FixedNewFromChain", false, 40, 0,
                 [](Records* live) {
                   for (int i = 0; i < 5; ++i) AddFixed(live, static_cast<uint8_t>(i));
                   for (int i : {1, 3}) {
                     uint32_t p = Nth(*live, i == 1 ? 1 : 2);
                     EXPECT_EQ(CT_DeleteFixedRecord(kFile, p), 0);
                     live->erase(p);
                   }
                 },
                 "fixed-new", nullptr, 0, 2},  // header, record
        Scenario{"FixedDelete", false, 40, 0,
                 [](Records* live) {
                   for (int i = 0; i < 5; ++i) AddFixed(live, static_cast<uint8_t>(i));
                   uint32_t p = Nth(*live, 1);
                   EXPECT_EQ(CT_DeleteFixedRecord(kFile, p), 0);
                   live->erase(p);
                 },
                 "fixed-delete", [](const Records& live) { return Nth(live, 2); }, 0,
                 2},  // slot, header
        Scenario{"FixedNewWithGrowth", false, 40, 400,
                 [](Records* live) {
                   for (int i = 0; i < 6; ++i) AddFixed(live, static_cast<uint8_t>(i));
                 },
                 "fixed-new", nullptr, 0, 3},  // slot marks, header, record
        Scenario{"VarNewSplitAndJoin", true, 2, 0,
                 [](Records* live) {
                   uint32_t f = AddVar(live, 300, 1);
                   uint32_t g = AddVar(live, 100, 2);
                   AddVar(live, 100, 3);
                   for (uint32_t p : {f, g}) {
                     EXPECT_EQ(CT_FreeVarRecord(kFile, p), 0);
                     live->erase(p);
                   }
                 },
                 // Index leaf (taken), record header with data and split-off
                 // header, index leaf (joined block out), joined header, index
                 // leaf.
                 "var-new", [](const Records&) { return 150u; }, 150, 5},
        Scenario{"VarFreeJoin", true, 2, 0,
                 [](Records* live) {
                   AddVar(live, 100, 1);
                   uint32_t y = AddVar(live, 100, 2);
                   AddVar(live, 50, 3);
                   EXPECT_EQ(CT_FreeVarRecord(kFile, y), 0);
                   live->erase(y);
                 },
                 "var-free", [](const Records& live) { return Nth(live, 0); }, 0,
                 3},  // index leaf, header, index leaf
        Scenario{"VarFreeFirstMakesIndexRoot", true, 2, 0,
                 [](Records* live) {
                   AddVar(live, 100, 1);
                   AddVar(live, 100, 2);
                 },
                 // Block header, node block header, file header, node, file header.
                 "var-free", [](const Records& live) { return Nth(live, 0); }, 0, 5},
        Scenario{"VarNewByGrowth", true, 2, 0,
                 [](Records* live) { AddVar(live, 100, 1); },
                 // Block header, file header, record header with data.
                 "var-new", [](const Records&) { return 80u; }, 80, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
