// The undo journal of a writer killed inside a group: a journal that is the
// group's and whole undoes it and cuts the file back to its size at the
// group's start; one missing or not whole (removed, random bytes, cut in
// half, another file's or another group's, its head changed in any field
// that it checks) is refused as damage that names the file, and nothing of
// it is applied.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "engine/ct_data_files.h"
#include "engine/ct_file_header.h"
#include "platform/engine_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"
#include "platform/vtl.h"
#include "runtime/byte_order.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using test::Le32;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kFile = 1;
constexpr uint16_t kMode = 0x102;
constexpr uint16_t kRecordLength = 40;
constexpr uint16_t kExtension = 400;  // growth ahead of need: a new record grows the file

class CtJournal : public test::CtEngineTest {
 protected:
  // A fixed-length file with `records` records, closed.
  std::string Make(const std::string& name, int records) {
    const std::string path = Path(name);
    EXPECT_EQ(CT_CreateDataFile(kFile, path.c_str(), kRecordLength, kExtension, kMode), 0);
    for (int i = 0; i < records; ++i) {
      const uint32_t p = CT_NewFixedRecord(kFile);
      Bytes data(kRecordLength, static_cast<uint8_t>(i + 1));
      EXPECT_EQ(CT_WriteFixedRecord(kFile, p, data.data()), 0);
    }
    EXPECT_EQ(CT_CloseFile(kFile), 0);
    return path;
  }

  // Copies `base` to `work` and kills a writer adding a record after its
  // write `k`; whether the group's tag was left in the header.
  bool KillAt(const std::string& base, const std::string& work, uint64_t k) {
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(work + kCtUndoJournalSuffix);
    const int code =
        test::RunWithFailpoint("ct_data_child", {work, std::to_string(kMode), "fixed-new"}, k);
    if (code == 0) return false;  // the operation made fewer writes
    EXPECT_EQ(code, platform::kEngineFailpointExitCode);
    return Le32(test::ReadAll(work), 36) != 0;
  }

  // The base with the new record's slot taken (the first group), made here.
  Bytes SlotTaken(const std::string& base) {
    const std::string copy = Path("taken.dat");
    std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(CT_OpenFile(kFile, copy.c_str(), kMode), 0);
    EXPECT_NE(CT_NewFixedRecord(kFile), 0u);
    EXPECT_EQ(CT_CloseFile(kFile), 0);
    return test::ReadAll(copy);
  }

  // The kill points of an added record that leave a group with at least one
  // entry of old bytes journaled.
  std::vector<uint64_t> KillsWithEntries(const std::string& base) {
    std::vector<uint64_t> kills;
    const std::string work = Path("probe.dat");
    for (uint64_t k = 1; k < 40; ++k) {
      if (KillAt(base, work, k) && Le32(test::ReadAll(work + kCtUndoJournalSuffix), 12) > 0) {
        kills.push_back(k);
      }
    }
    return kills;
  }
};

// Gives a journal's head the checksum of its bytes as they now stand.
void Reseal(Bytes* journal) {
  StoreLe32(journal->data() + 60, platform::VtlCrc32(journal->data(), 60));
}

// The file's bytes but its change count, which every group moves on.
Bytes ButCount(Bytes file) {
  EXPECT_EQ(Le32(file, 44) % 2, 0u);
  std::fill(file.begin() + 44, file.begin() + 48, 0);
  return file;
}

// Every kill point of an added record (a new slot, then its bytes: two
// groups) that leaves a group: the whole journal gives the file back as it
// was at the group's start, byte for byte (the base, or the base with the
// new slot taken), with its size at the group's start.
TEST_F(CtJournal, WholeJournalUndoesTheGroupAndCutsTheGrowth) {
  // As many records as leave the new slot to grow the file.
  std::string base;
  for (int records = 1; records < 40; ++records) {
    base = Make("base" + std::to_string(records) + ".dat", records);
    if (SlotTaken(base).size() > test::ReadAll(base).size()) break;
  }
  const Bytes before = ButCount(test::ReadAll(base));
  const Bytes slot_taken = ButCount(SlotTaken(base));
  ASSERT_GT(slot_taken.size(), before.size());
  int left = 0;
  for (uint64_t k = 1; k < 40; ++k) {
    SCOPED_TRACE("killed after write " + std::to_string(k));
    const std::string work = Path("work.dat");
    if (!KillAt(base, work, k)) continue;
    ++left;
    const uint64_t start = test::Le32(test::ReadAll(work + kCtUndoJournalSuffix), 24);
    ASSERT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), 0);
    ASSERT_EQ(CT_CloseFile(kFile), 0);
    const Bytes after = ButCount(test::ReadAll(work));
    EXPECT_EQ(after.size(), start);
    EXPECT_TRUE(after == before || after == slot_taken);
  }
  EXPECT_GT(left, 2);
}

// Bytes past a file's ends up to what one refused growth leaves
// (CT_MostBytesPastEnds) are a growth refused part-way: a group of writes
// journals them for its undo and cuts them when it commits. More are not
// the engine's (a file grown sparse far past its ends, say): the group
// neither journals nor cuts them, and a check names the file damaged.
// (Journaled and cut, 256 MiB went silently and left a journal as large.)
TEST_F(CtJournal, BytesPastTheEndsBeyondOneGrowthAreNeitherJournaledNorCut) {
  const std::string base = Make("base.dat", 3);
  const Bytes stored = test::ReadAll(base);
  ASSERT_GE(stored.size(), kCtHeaderSize);
  const CtFileHeader header = DecodeCtFileHeader(stored.data());
  const uint64_t ends = uint64_t{std::max(header.logical_end, header.physical_end)} + 1;
  ASSERT_EQ(stored.size(), ends);
  const uint64_t most = CT_MostBytesPastEnds(header);
  for (const uint64_t past : {most - 1, most, most + 1, uint64_t{1} << 20}) {
    SCOPED_TRACE(past);
    const std::string work = Path("past.dat");
    const std::string journal = work + kCtUndoJournalSuffix;
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(journal);
    std::filesystem::resize_file(work, ends + past);
    // A record written over, which moves neither end.
    ASSERT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), 0);
    const Bytes data(kRecordLength, 0x5A);
    ASSERT_EQ(CT_WriteFixedRecord(kFile, CtFixedHeaderArea(kRecordLength), data.data()), 0);
    ASSERT_EQ(CT_CloseFile(kFile), 0);
    if (past <= most) {
      EXPECT_EQ(std::filesystem::file_size(work), ends);
    } else {
      EXPECT_EQ(std::filesystem::file_size(work), ends + past);
      // Beyond the room a journal is given at its first use, it grows only
      // with what it holds.
      if (past > 8192 && std::filesystem::exists(journal)) {
        EXPECT_LT(std::filesystem::file_size(journal), past);
      }
    }
    const Bytes after = test::ReadAll(work);
    ASSERT_GE(after.size(), ends);
    EXPECT_TRUE(std::equal(data.begin(), data.end(),
                           after.begin() + CtFixedHeaderArea(kRecordLength)));
  }
}

// The journal's head and first entry as a killed writer leaves them, field
// by field; and the header's tag and odd change count.
TEST_F(CtJournal, HeadAndEntryLayout) {
  const std::string base = Make("base.dat", 9);
  const Bytes before = test::ReadAll(base);
  const std::string work = Path("work.dat");
  const std::vector<uint64_t> kills = KillsWithEntries(base);
  ASSERT_FALSE(kills.empty());
  ASSERT_TRUE(KillAt(base, work, kills.front()));
  const Bytes file = test::ReadAll(work);
  const Bytes j = test::ReadAll(work + kCtUndoJournalSuffix);
  ASSERT_GE(j.size(), 8192u);  // room made at its first use
  const uint8_t magic[] = {'O', 'R', 'V', 'J', 1, 0, 64, 0};
  EXPECT_TRUE(std::equal(magic, magic + 8, j.begin()));
  EXPECT_EQ(Le32(j, 8), Le32(file, 36));  // the group's tag, as the header holds it
  EXPECT_NE(Le32(j, 8), 0u);
  EXPECT_EQ(Le32(file, 44) % 2, 1u);     // the change count is odd
  EXPECT_GE(Le32(j, 12), 1u);            // entries
  EXPECT_EQ(Le32(j, 20), 0u);
  EXPECT_EQ(Le32(j, 24), before.size());  // the file's size at the group's start
  EXPECT_EQ(Le32(j, 28), 0u);
  const char name[] = "work.dat";
  EXPECT_TRUE(std::equal(name, name + 8, j.begin() + 32));
  EXPECT_TRUE(std::all_of(j.begin() + 40, j.begin() + 60, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Le32(j, 60), platform::VtlCrc32(j.data(), 60));
  // The first entry: "UNDO", the tag, position, length, checksum, old bytes.
  const uint8_t entry_magic[] = {'U', 'N', 'D', 'O'};
  EXPECT_TRUE(std::equal(entry_magic, entry_magic + 4, j.begin() + 64));
  EXPECT_EQ(Le32(j, 68), Le32(j, 8));
  const uint32_t position = Le32(j, 72);
  const uint32_t length = Le32(j, 76);
  ASSERT_LE(position + length, before.size());
  // The old bytes as the group found them, its tag and odd count already in
  // the header's words.
  Bytes old(before.begin() + position, before.begin() + position + length);
  for (uint32_t word : {36u, 44u}) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (word + i >= position && word + i < position + length) {
        old[word + i - position] = file[word + i];
      }
    }
  }
  EXPECT_TRUE(std::equal(j.begin() + 84, j.begin() + 84 + length, old.begin()));
}

// A file's journal stays open after the file closes, for its next opening;
// it is taken up again only while its name still leads to it. Removed from
// the disk meanwhile, the next group journals into a new file of that name,
// never into the removed one, which an undo after a crash would not find.
TEST_F(CtJournal, KeptJournalIsUsedOnlyWhileItsNameLeadsToIt) {
  const std::string base = Make("kept.dat", 3);  // its groups made the journal
  const std::string journal = base + kCtUndoJournalSuffix;
  ASSERT_GE(test::ReadAll(journal).size(), 64u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "journal removed" : "journal left in place");
    if (round == 0) {
      ASSERT_TRUE(std::filesystem::remove(journal));
    }
    ASSERT_EQ(CT_OpenFile(kFile, base.c_str(), kMode), 0);
    Bytes data(kRecordLength, 0x5A);
    ASSERT_EQ(CT_WriteFixedRecord(kFile, CtFixedHeaderArea(kRecordLength), data.data()), 0);
    // The group's head is in the journal the name leads to.
    const Bytes j = test::ReadAll(journal);
    ASSERT_GE(j.size(), 64u);
    const uint8_t magic[] = {'O', 'R', 'V', 'J'};
    EXPECT_TRUE(std::equal(magic, magic + 4, j.begin()));
    EXPECT_GE(Le32(j, 12), 1u);  // the group's entries
    EXPECT_EQ(CT_CloseFile(kFile), 0);
  }
}

// Each way a journal can be lost or spoilt is refused at the opening for
// writing, with the file named as the damaged one, and the file's bytes stay
// as the dead writer left them; once the journal is put back whole, the
// group is undone.
TEST_F(CtJournal, LostOrDamagedJournalIsRefusedAndNothingApplied) {
  const std::string base = Make("base.dat", 9);
  const std::string other = Make("other.dat", 9);
  const Bytes before = test::ReadAll(base);
  // Another file's journal, and one of another group of this file.
  const std::string other_work = Path("otherwork.dat");
  ASSERT_TRUE(KillAt(other, other_work, 3));
  const Bytes other_journal = test::ReadAll(other_work + kCtUndoJournalSuffix);
  const std::string earlier = Path("earlier.dat");
  ASSERT_TRUE(KillAt(base, earlier, 3));
  const Bytes earlier_journal = test::ReadAll(earlier + kCtUndoJournalSuffix);

  struct Case {
    const char* name;
    std::function<void(const std::string& journal, const Bytes& whole)> spoil;
  };
  auto write = [](const std::string& path, const Bytes& bytes) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const Case cases[] = {
      {"removed", [](const std::string& j, const Bytes&) { std::filesystem::remove(j); }},
      {"random bytes",
       [&](const std::string& j, const Bytes& whole) {
         std::mt19937 rng(5);
         Bytes noise(whole.size());
         for (auto& b : noise) b = static_cast<uint8_t>(rng());
         write(j, noise);
       }},
      {"cut in half",
       [&](const std::string& j, const Bytes& whole) {
         // The head and the first part of the entries the head counts.
         const uint32_t used = 64 + Le32(whole, 16);
         write(j, Bytes(whole.begin(), whole.begin() + used / 2));
       }},
      {"last entry cut short",
       [&](const std::string& j, const Bytes& whole) {
         const uint32_t used = 64 + Le32(whole, 16);
         write(j, Bytes(whole.begin(), whole.begin() + used - 1));
       }},
      {"an entry's byte changed",
       [&](const std::string& j, const Bytes& whole) {
         Bytes changed = whole;
         changed[64 + 20] ^= 0x01;
         write(j, changed);
       }},
      // The head's own checksum alone guards its size field: undone to a
      // wrong size, the file would be cut short and records lost.
      {"a byte of the head's size changed, its checksum kept",
       [&](const std::string& j, const Bytes& whole) {
         Bytes changed = whole;
         ASSERT_NE(changed[24], 0);
         --changed[24];
         write(j, changed);
       }},
      {"the head's entry count lowered by one, its checksum made anew",
       [&](const std::string& j, const Bytes& whole) {
         Bytes changed = whole;
         StoreLe32(changed.data() + 12, Le32(whole, 12) - 1);
         Reseal(&changed);
         write(j, changed);
       }},
      {"the head's file name changed, its checksum made anew",
       [&](const std::string& j, const Bytes& whole) {
         Bytes changed = whole;
         changed[32] ^= 0x20;  // "work.dat" becomes "Work.dat"
         Reseal(&changed);
         write(j, changed);
       }},
      {"another file's journal", [&](const std::string& j, const Bytes&) { write(j, other_journal); }},
      {"another group's journal",
       [&](const std::string& j, const Bytes&) { write(j, earlier_journal); }},
  };
  const Bytes slot_taken = SlotTaken(base);
  const std::vector<uint64_t> kills = KillsWithEntries(base);
  ASSERT_GE(kills.size(), 3u);
  for (uint64_t k : {kills.front(), kills[kills.size() / 2], kills.back()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", killed after write " + std::to_string(k));
      const std::string work = Path("work.dat");
      const std::string journal = work + kCtUndoJournalSuffix;
      ASSERT_TRUE(KillAt(base, work, k));
      const Bytes whole = test::ReadAll(journal);
      ASSERT_GT(Le32(whole, 12), 0u);  // the head counts an entry
      const Bytes left = test::ReadAll(work);
      c.spoil(journal, whole);
      CT_ClearDamagedFile();
      EXPECT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), kCtJournalDamaged);
      EXPECT_EQ(CT_DamagedFile(), kFile);
      EXPECT_TRUE(test::ReadAll(work) == left) << "journal applied in part";
      // A reader meets the same damage rather than bytes of half a group.
      EXPECT_EQ(CT_OpenFile(kFile, work.c_str(), kCtModeReadOnly | kCtModeShared),
                kCtJournalDamaged);
      write(journal, whole);
      ASSERT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), 0);
      ASSERT_EQ(CT_CloseFile(kFile), 0);
      const Bytes undone = ButCount(test::ReadAll(work));
      EXPECT_TRUE(undone == ButCount(before) || undone == ButCount(slot_taken));
    }
  }
}

// A file or journal that another name reaches too (a hard link, which
// whoever may add names where the databases lie can make to a file of
// someone else's that they may read and write) is never written, nor read
// as a journal: a group whose journal has another name is refused before
// a byte of either changes, naming the journal and why; a file with
// another name is not opened for writing (it is for reading); and a dead
// writer's journal with another name is no damage: the file and its
// journal are left as they are until the other name is gone, and then the
// group is undone.
TEST_F(CtJournal, AFileOrJournalThatOtherNamesReachIsNeverWritten) {
  const uint32_t other_names = platform::ToSystemErrno(platform::kOtherNamesErrno);
  const std::string elsewhere = Path("elsewhere");
  const auto link_elsewhere = [&](const std::string& path) {
    std::filesystem::remove(elsewhere);
    ASSERT_EQ(::link(path.c_str(), elsewhere.c_str()), 0);
  };
  const uint32_t first = CtFixedHeaderArea(kRecordLength);
  Bytes data(kRecordLength, 0x5A);

  {
    SCOPED_TRACE("a group whose journal has another name");
    const std::string file = Make("group.dat", 3);
    const std::string journal = file + kCtUndoJournalSuffix;
    link_elsewhere(journal);
    const Bytes file_before = test::ReadAll(file);
    const Bytes journal_before = test::ReadAll(journal);
    ASSERT_EQ(CT_OpenFile(kFile, file.c_str(), kMode), 0);
    EXPECT_EQ(CT_WriteFixedRecord(kFile, first, data.data()), kCtWriteFailed);
    const char* named = nullptr;
    uint32_t why = 0;
    ASSERT_TRUE(CT_JournalFailure(&named, &why));
    EXPECT_EQ(std::string(named) + kCtUndoJournalSuffix, journal);
    EXPECT_EQ(why, other_names);
    EXPECT_TRUE(platform::IsRefusedPlace(why));
    EXPECT_EQ(CT_CloseFile(kFile), 0);
    EXPECT_TRUE(test::ReadAll(file) == file_before);
    EXPECT_TRUE(test::ReadAll(elsewhere) == journal_before);
  }
  {
    SCOPED_TRACE("a file with another name");
    const std::string file = Make("linked.dat", 3);
    link_elsewhere(file);
    const Bytes before = test::ReadAll(file);
    EXPECT_EQ(CT_OpenFile(kFile, file.c_str(), kMode), kCtOpenFailed);
    EXPECT_EQ(CT_LastSystemErrno(), other_names);
    EXPECT_TRUE(test::ReadAll(elsewhere) == before);
    ASSERT_EQ(CT_OpenFile(kFile, file.c_str(), kCtModeReadOnly | kCtModeShared), 0);
    EXPECT_EQ(CT_CloseFile(kFile), 0);
  }
  {
    SCOPED_TRACE("a dead writer's journal with another name");
    const std::string base = Make("base.dat", 9);
    const std::vector<uint64_t> kills = KillsWithEntries(base);
    ASSERT_FALSE(kills.empty());
    const std::string work = Path("work.dat");
    const std::string journal = work + kCtUndoJournalSuffix;
    ASSERT_TRUE(KillAt(base, work, kills.front()));
    link_elsewhere(journal);
    const Bytes left = test::ReadAll(work);
    const Bytes journal_before = test::ReadAll(journal);
    CT_ClearDamagedFile();
    EXPECT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), kCtWriteFailed);
    EXPECT_EQ(CT_DamagedFile(), -1);
    const char* named = nullptr;
    uint32_t why = 0;
    ASSERT_TRUE(CT_JournalFailure(&named, &why));
    EXPECT_EQ(std::string(named), work);
    EXPECT_EQ(why, other_names);
    EXPECT_TRUE(test::ReadAll(work) == left);
    EXPECT_TRUE(test::ReadAll(elsewhere) == journal_before);
    // Once the journal is its one name's again, the group is undone.
    ASSERT_TRUE(std::filesystem::remove(elsewhere));
    ASSERT_EQ(CT_OpenFile(kFile, work.c_str(), kMode), 0);
    ASSERT_EQ(CT_CloseFile(kFile), 0);
    EXPECT_EQ(Le32(test::ReadAll(work), 36), 0u);
    EXPECT_EQ(test::ReadAll(work).size(), Le32(journal_before, 24));
  }
}

}  // namespace
}  // namespace orv
