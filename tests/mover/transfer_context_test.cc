// The transfer context: entries and their name lists in order, read back one
// at a time.
#include "mover/transfer_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mover/mover_codes.h"

namespace orv {
namespace {

// A name buffer holding one name: u16 size, u16 bytes in use from offset 2,
// then the entry bytes (here only the name text stands for them).
std::vector<uint8_t> NameList(const std::string& text) {
  // Six bytes precede the text and a zero follows it. "A" gives 8 bytes in all, so size is 8 and
  // in_use is 6, both stored low byte first.
  std::vector<uint8_t> list(6 + text.size() + 1, 0);
  const uint32_t size = static_cast<uint32_t>(list.size());
  const uint32_t in_use = size - 2;
  list[0] = static_cast<uint8_t>(size);
  list[1] = static_cast<uint8_t>(size >> 8);
  list[2] = static_cast<uint8_t>(in_use);
  list[3] = static_cast<uint8_t>(in_use >> 8);
  list[4] = 1;
  std::copy(text.begin(), text.end(), list.begin() + 6);
  return list;
}

// Owning the context through unique_ptr frees it even when an ASSERT leaves the test early.
struct ContextDeleter {
  void operator()(TransferContext* context) const { SI_DeleteContext(context); }
};
using ContextPtr = std::unique_ptr<TransferContext, ContextDeleter>;

// Multiplying by 37 makes the number run from one digit to five over 2100 entries, so list lengths
// vary from 61 to 65 bytes and a wrong stream position shows up.
std::string NameOf(uint32_t i) {
  return "SYS:DIR\\" + std::string(40, 'd') + "\\FILE" + std::to_string(i * 37);
}

TEST(TransferContextTest, EntriesAcrossTheBlocksComeBackInOrder) {
  ContextPtr context(SI_NewContext());
  // Past the 32 KB buffer, the 500-entry block, two of the 1024-entry
  // chunks and several growths of the name stream.
  constexpr uint32_t kEntries = 2100;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const std::vector<uint8_t> names = NameList(NameOf(i));
    TransferScanValues scan{0x10000 + i, i * 3, static_cast<uint8_t>(i % 2)};
    // Block and offset are derived from i so that a mixed-up entry is noticed: entry 5 gets block
    // 101, offset 1000 and the fallback flag.
    ASSERT_TRUE(SI_AddEntry(context.get(), scan, names.data(), 100 + i / 4, (i % 4) * 1000,
                            i % 5 == 0).ok());
  }
  EXPECT_EQ(SI_EntryCount(context.get()), kEntries);
  // Confirms that the names really outgrew the buffer; otherwise the loop below would not cover
  // that case.
  EXPECT_GT(context->stream.end, kSiStreamBufferSize);

  // A null pointer is accepted on the first read and then set to the context's single current
  // entry. Later reads reuse that slot, so its previous contents are lost.
  TransferEntry* entry = nullptr;
  for (uint32_t i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(SI_GetEntry(context.get(), &entry, i).ok()) << i;
    ASSERT_EQ(entry, &context->current);
    EXPECT_EQ(entry->index, i);
    EXPECT_EQ(entry->block_number, 100 + i / 4);
    EXPECT_EQ(entry->offset, (i % 4) * 1000);
    EXPECT_EQ(entry->date_time3, 0x10000 + i);
    EXPECT_EQ(entry->scan_value4, i * 3);
    EXPECT_EQ(entry->parent, i % 2);
    EXPECT_EQ(entry->fallback_open, i % 5 == 0 ? 1u : 0u);
    const std::vector<uint8_t> expected = NameList(NameOf(i));
    EXPECT_EQ(entry->name_length, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(entry->name, entry->name + entry->name_length), expected);
  }

  // Entries stored back on either side of a chunk's end stay where they are.
  for (uint32_t i : {1023u, 1024u, 1025u}) {
    ASSERT_TRUE(SI_GetEntry(context.get(), &entry, i).ok());
    entry->mark = 7000 + i;
    ASSERT_TRUE(SI_PutEntry(context.get(), entry).ok());
  }
  // Entries 1022 and 1026 were not stored back, so their zero marks show that the writes did not
  // spill onto neighbours.
  for (uint32_t i = 1022; i <= 1026; ++i) {
    ASSERT_TRUE(SI_GetEntry(context.get(), &entry, i).ok());
    EXPECT_EQ(entry->index, i);
    EXPECT_EQ(entry->mark, i >= 1023 && i <= 1025 ? 7000 + i : 0u) << i;
    EXPECT_EQ(entry->block_number, 100 + i / 4);
  }
}

TEST(TransferContextTest, WalkEndAndForeignEntryPointer) {
  ContextPtr context(SI_NewContext());
  const std::vector<uint8_t> names = NameList("A");
  ASSERT_TRUE(SI_AddEntry(context.get(), {1, 2, 0}, names.data(), 7, 8, 0).ok());
  TransferEntry* entry = nullptr;
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 0).ok());
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 0).ok());
  // Index 1 is just past the only entry. The failed read must leave entry 0 in the current slot,
  // hence block 7 below.
  EXPECT_EQ(SI_GetEntry(context.get(), &entry, 1).code(), kSiEnd);
  EXPECT_EQ(context->current.block_number, 7u);

  TransferEntry other{};
  // A pointer that is neither null nor the context's own slot is refused, although index 0 exists,
  // and is left unchanged.
  TransferEntry* foreign = &other;
  EXPECT_EQ(SI_GetEntry(context.get(), &foreign, 0).code(), kSiNotCurrent);
  EXPECT_EQ(foreign, &other);
}

TEST(TransferContextTest, MarkIsWrittenBackAndReadAgain) {
  ContextPtr context(SI_NewContext());
  for (uint32_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> names = NameList("N" + std::to_string(i));
    ASSERT_TRUE(SI_AddEntry(context.get(), {0, 0, 0}, names.data(), i, 0, 0).ok());
  }
  TransferEntry* entry = nullptr;
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 1).ok());
  entry->mark = 1;
  ASSERT_TRUE(SI_PutEntry(context.get(), entry).ok());
  // Loading entry 2 overwrites the current slot, so the mark seen on entry 1 afterwards must come
  // from storage.
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 2).ok());
  EXPECT_EQ(entry->mark, 0u);
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 1).ok());
  EXPECT_EQ(entry->mark, 1u);
  // Reading moved the stream; the next name list still goes to the end.
  const std::vector<uint8_t> names = NameList("LAST");
  ASSERT_TRUE(SI_AddEntry(context.get(), {0, 0, 0}, names.data(), 9, 0, 0).ok());
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 3).ok());
  EXPECT_EQ(std::vector<uint8_t>(entry->name, entry->name + entry->name_length), names);
  // Entry 2's list lies just before the appended one; reading it again shows that the append did
  // not overwrite it. The text starts at byte 6.
  ASSERT_TRUE(SI_GetEntry(context.get(), &entry, 2).ok());
  EXPECT_EQ(entry->name[6], 'N');
  EXPECT_EQ(entry->name[7], '2');
}

TEST(TransferContextTest, NameListLongerThanTheNameBufferIsRefused) {
  struct Case { uint32_t in_use; StatusCode code; };
  // The stored length is in_use plus its 2 leading bytes: 4094 gives 4096, which is accepted, and
  // 4095 gives 4097, one too many.
  const Case cases[] = {{4094, 0}, {4095, kSiNamesTooLong}, {0xFFFF, kSiNamesTooLong}};
  for (const Case& c : cases) {
    ContextPtr context(SI_NewContext());
    // The first two bytes keep the filler, so the size field is nonsense here and the length has
    // to come from the in-use field.
    std::vector<uint8_t> names(c.in_use + 2, 'x');
    names[2] = static_cast<uint8_t>(c.in_use);
    names[3] = static_cast<uint8_t>(c.in_use >> 8);
    Status added = SI_AddEntry(context.get(), {0, 0, 0}, names.data(), 1, 0, 0);
    EXPECT_EQ(added.code(), c.code) << c.in_use;
    // A refused list must leave neither an entry nor bytes in the stream.
    EXPECT_EQ(SI_EntryCount(context.get()), c.code == 0 ? 1u : 0u);
    EXPECT_EQ(context->stream.end, c.code == 0 ? c.in_use + 2 : 0u);
  }
}

}  // namespace
}  // namespace orv
