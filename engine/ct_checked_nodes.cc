/*
 * Keeps a direct-mapped table of node images. RememberCheckedNode overwrites whatever its slot
 * held, and IsCheckedNode answers true only when the slot's tags and every byte match. The table
 * is built by the first remember, so lookups before that simply miss.
 */
#include "engine/ct_checked_nodes.h"

#include <cstring>
#include <memory>

#include "engine/ct_internal.h"

namespace orv::ct {
namespace {

// Bytes of images kept at most.
constexpr size_t kTableBytes = size_t{8} << 20;

struct Slot {
  uint32_t opening;      // 0: empty
  uint32_t position;
  uint32_t logical_end;  // the file's logical end when the node passed
  int16_t file;          // the index (member) it was checked as
  uint16_t size;
};

struct Table {
  std::unique_ptr<Slot[]> slots;
  std::unique_ptr<uint8_t[]> images;
  uint32_t mask = 0;
  uint16_t image_size = 0;
};

Table g_table;

uint32_t SlotOf(const Table& t, int16_t file, uint32_t position) {
  // The cast to unsigned keeps a negative file number from spreading sign bits; file 3, position
  // 0x400 gives 0x300000400.
  const uint64_t key = (uint64_t{static_cast<uint16_t>(file)} << 32) | position;
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & t.mask;
}

// Makes the table for the engine's node size on first use.
bool Ready(Table& t) {
  const uint16_t size = E().node_size;
  if (t.slots != nullptr && t.image_size == size) return true;
  if (size == 0) return false;
  // The count stays a power of two, as the mask needs: 512-byte nodes give 16384 slots, exactly 8
  // MiB.
  uint32_t count = 64;
  while (size_t{count} * 2 * size <= kTableBytes) count *= 2;
  t.slots = std::make_unique<Slot[]>(count);  // zeroed: every slot empty
  t.images.reset(new uint8_t[size_t{count} * size]);
  t.mask = count - 1;
  t.image_size = size;
  return true;
}

}  // namespace

bool IsCheckedNode(const CtFileBlock* index, uint32_t position, const uint8_t* bytes) {
  Table& t = g_table;
  if (t.slots == nullptr) return false;
  const CtFileBlock* host = Host(const_cast<CtFileBlock*>(index));
  const uint32_t i = SlotOf(t, index->file_number, position);
  const Slot& s = t.slots[i];
  // A forgotten host has opening 0, which would otherwise match an empty slot. Opening and node
  // size come from the host, the file number from the index itself.
  return s.opening != 0 && s.opening == host->opening && s.position == position &&
         s.file == index->file_number && s.size == host->header.node_size &&
         host->header.logical_end >= s.logical_end &&
         std::memcmp(t.images.get() + size_t{i} * t.image_size, bytes, s.size) == 0;
}

void RememberCheckedNode(const CtFileBlock* index, uint32_t position, const uint8_t* bytes) {
  Table& t = g_table;
  const CtFileBlock* host = Host(const_cast<CtFileBlock*>(index));
  const uint16_t size = host->header.node_size;
  // A node larger than image_size would run into the next slot's image.
  if (host->opening == 0 || !Ready(t) || size > t.image_size) return;
  const uint32_t i = SlotOf(t, index->file_number, position);
  t.slots[i] = Slot{host->opening, position, host->header.logical_end, index->file_number, size};
  std::memcpy(t.images.get() + size_t{i} * t.image_size, bytes, size);
}

void ForgetCheckedNodes() { g_table = Table{}; }

}  // namespace orv::ct
