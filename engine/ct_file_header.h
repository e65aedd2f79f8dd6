// The 64-byte header at offset 0 of every record engine file (and, in an
// index file, one more per member index at offset 64 x member number).
//
// CtFileHeader is the in-memory image; EncodeCtFileHeader/DecodeCtFileHeader
// convert it to and from the little-endian bytes on disk field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orv {

inline constexpr uint16_t kCtVersion = 97;
inline constexpr uint32_t kCtHeaderSize = 64;
inline constexpr uint16_t kCtMaxKeyLength = 64;
inline constexpr uint16_t kCtMaxMembers = 31;
inline constexpr uint16_t kCtNodeHeaderSize = 14;

// File types (header offset 10).
inline constexpr uint16_t kCtFixedDataFile = 0;
inline constexpr uint16_t kCtIndexFile = 1;
inline constexpr uint16_t kCtVarDataFile = 2;

// Mode word bits.
inline constexpr uint16_t kCtModeShared = 0x001;     // others may read and write
inline constexpr uint16_t kCtModePermanent = 0x002;  // handle stays open while the file is
inline constexpr uint16_t kCtModeVariable = 0x004;   // variable-length data file
inline constexpr uint16_t kCtModeReadOnly = 0x010;
inline constexpr uint16_t kCtModeDenyWrite = 0x100;  // others may only read (without 0x001)

struct CtFileHeader {
  uint16_t version;           // 0: kCtVersion
  uint16_t node_size;         // 2: 0 in fixed-length data files
  uint16_t record_length;     // 4
  uint16_t extension_size;    // 6: growth ahead of need (0xFFFF in members)
  uint16_t mode;              // 8: last mode that could write (0xFFFF in members)
  uint16_t file_type;         // 10
  uint8_t reserved12[4];      // 12
  uint8_t update_byte;        // 16: always 0 in files this engine writes
  uint8_t key_type;           // 17: 0 bytes first to last, 1 last to first
  uint8_t duplicates;         // 18
  uint8_t reserved19;         // 19
  uint32_t active_records;    // 20: fixed-length data files
  uint32_t delete_chain;      // 24: first free slot, 0 when none
  uint32_t logical_end;       // 28: last byte in use
  uint32_t physical_end;      // 32: last byte the file has been grown to
  uint32_t undo_tag;          // 36: tag of the write group under way, 0 at rest (ct_journal.h)
  uint32_t root;              // 40: index root (free-space index in variable files)
  uint32_t change_count;      // 44: write groups begun and ended, odd while one runs (ct_journal.h)
  uint16_t reserved48;        // 48
  uint16_t leaf_fill_limit;   // 50
  uint16_t node_space;        // 52: node size - 14
  uint16_t leaf_capacity;     // 54: entries, high-key slot included
  uint16_t nonleaf_capacity;  // 56
  uint16_t key_length;        // 58
  uint16_t member_count;      // 60: 0xFFFF in member headers
  uint16_t member_number;     // 62
};

static_assert(std::is_trivially_copyable_v<CtFileHeader>);
static_assert(sizeof(CtFileHeader) == kCtHeaderSize);
static_assert(offsetof(CtFileHeader, version) == 0);
static_assert(offsetof(CtFileHeader, node_size) == 2);
static_assert(offsetof(CtFileHeader, record_length) == 4);
static_assert(offsetof(CtFileHeader, extension_size) == 6);
static_assert(offsetof(CtFileHeader, mode) == 8);
static_assert(offsetof(CtFileHeader, file_type) == 10);
static_assert(offsetof(CtFileHeader, reserved12) == 12);
static_assert(offsetof(CtFileHeader, update_byte) == 16);
static_assert(offsetof(CtFileHeader, key_type) == 17);
static_assert(offsetof(CtFileHeader, duplicates) == 18);
static_assert(offsetof(CtFileHeader, reserved19) == 19);
static_assert(offsetof(CtFileHeader, active_records) == 20);
static_assert(offsetof(CtFileHeader, delete_chain) == 24);
static_assert(offsetof(CtFileHeader, logical_end) == 28);
static_assert(offsetof(CtFileHeader, physical_end) == 32);
static_assert(offsetof(CtFileHeader, undo_tag) == 36);
static_assert(offsetof(CtFileHeader, root) == 40);
static_assert(offsetof(CtFileHeader, change_count) == 44);
static_assert(offsetof(CtFileHeader, reserved48) == 48);
static_assert(offsetof(CtFileHeader, leaf_fill_limit) == 50);
static_assert(offsetof(CtFileHeader, node_space) == 52);
static_assert(offsetof(CtFileHeader, leaf_capacity) == 54);
static_assert(offsetof(CtFileHeader, nonleaf_capacity) == 56);
static_assert(offsetof(CtFileHeader, key_length) == 58);
static_assert(offsetof(CtFileHeader, member_count) == 60);
static_assert(offsetof(CtFileHeader, member_number) == 62);

void EncodeCtFileHeader(const CtFileHeader& header, uint8_t out[kCtHeaderSize]);
CtFileHeader DecodeCtFileHeader(const uint8_t in[kCtHeaderSize]);

// Fills node_space, the capacities and the leaf fill limit of an index (or
// of a variable-length file's free-space index: key length 6, duplicates)
// from the node size. Returns 0 or the engine error: 20 when a node holds
// fewer than 3 non-leaf entries, 45 for a key above 64 bytes, of 0 bytes, or
// of fewer than 4 bytes with duplicates.
uint16_t CtSetIndexGeometry(CtFileHeader* header, uint16_t node_size, uint16_t key_length,
                            bool duplicates);

// Bytes before the first record or node (the header area).
uint32_t CtFixedHeaderArea(uint16_t record_length);
uint32_t CtIndexHeaderArea(uint16_t members, uint16_t node_size);

}  // namespace orv
