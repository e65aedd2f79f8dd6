/*
 * Converts engine file headers between memory and their 64 bytes on disk, and works out the sizes
 * that follow from node, key and record lengths. Encoding and decoding mirror each other offset by
 * offset, so a field changed in one must change in the other. The size functions touch no file:
 * creation code uses them to fill a header and place the first record or node.
 */
#include "engine/ct_file_header.h"

#include <cstring>

#include "runtime/byte_order.h"

namespace orv {


// Storing each field at a fixed offset in little-endian order makes the bytes independent of the
// machine's own order. Reserved fields are carried along, so a header that is read and written
// back keeps them.
void EncodeCtFileHeader(const CtFileHeader& h, uint8_t out[kCtHeaderSize]) {
  std::memset(out, 0, kCtHeaderSize);
  StoreLe16(out + 0, h.version);
  StoreLe16(out + 2, h.node_size);
  StoreLe16(out + 4, h.record_length);
  StoreLe16(out + 6, h.extension_size);
  StoreLe16(out + 8, h.mode);
  StoreLe16(out + 10, h.file_type);
  std::memcpy(out + 12, h.reserved12, 4);
  out[16] = h.update_byte;
  out[17] = h.key_type;
  out[18] = h.duplicates;
  out[19] = h.reserved19;
  StoreLe32(out + 20, h.active_records);
  StoreLe32(out + 24, h.delete_chain);
  StoreLe32(out + 28, h.logical_end);
  StoreLe32(out + 32, h.physical_end);
  StoreLe32(out + 36, h.undo_tag);
  StoreLe32(out + 40, h.root);
  StoreLe32(out + 44, h.change_count);
  StoreLe16(out + 48, h.reserved48);
  StoreLe16(out + 50, h.leaf_fill_limit);
  StoreLe16(out + 52, h.node_space);
  StoreLe16(out + 54, h.leaf_capacity);
  StoreLe16(out + 56, h.nonleaf_capacity);
  StoreLe16(out + 58, h.key_length);
  StoreLe16(out + 60, h.member_count);
  StoreLe16(out + 62, h.member_number);
}

// Takes any 64 bytes without judging them; CT_OpenFile runs its header checks on the result before
// using it.
CtFileHeader DecodeCtFileHeader(const uint8_t in[kCtHeaderSize]) {
  CtFileHeader h{};
  h.version = LoadLe16(in + 0);
  h.node_size = LoadLe16(in + 2);
  h.record_length = LoadLe16(in + 4);
  h.extension_size = LoadLe16(in + 6);
  h.mode = LoadLe16(in + 8);
  h.file_type = LoadLe16(in + 10);
  std::memcpy(h.reserved12, in + 12, 4);
  h.update_byte = in[16];
  h.key_type = in[17];
  h.duplicates = in[18];
  h.reserved19 = in[19];
  h.active_records = LoadLe32(in + 20);
  h.delete_chain = LoadLe32(in + 24);
  h.logical_end = LoadLe32(in + 28);
  h.physical_end = LoadLe32(in + 32);
  h.undo_tag = LoadLe32(in + 36);
  h.root = LoadLe32(in + 40);
  h.change_count = LoadLe32(in + 44);
  h.reserved48 = LoadLe16(in + 48);
  h.leaf_fill_limit = LoadLe16(in + 50);
  h.node_space = LoadLe16(in + 52);
  h.leaf_capacity = LoadLe16(in + 54);
  h.nonleaf_capacity = LoadLe16(in + 56);
  h.key_length = LoadLe16(in + 58);
  h.member_count = LoadLe16(in + 60);
  h.member_number = LoadLe16(in + 62);
  return h;
}

uint16_t CtSetIndexGeometry(CtFileHeader* h, uint16_t node_size, uint16_t key_length,
                            bool duplicates) {
  // For 512-byte nodes the space is 498 bytes. A 6-byte key with duplicates gives 498 / 10 = 49
  // non-leaf entries, 498 / 6 = 83 leaf entries and a fill limit of 82 * 6 = 492.
  uint32_t space = node_size - kCtNodeHeaderSize;
  uint32_t nonleaf = space / (key_length + 4u);
  // On any error the header is left unchanged. This test comes first, so an overlong key in a
  // small node reports 20, not 45.
  if (nonleaf < 3) return 20;
  if (key_length > kCtMaxKeyLength) return 45;
  // A key must have a byte to compare, and a duplicates key room for the
  // record position in its last 4 bytes.
  if (key_length == 0 || (duplicates && key_length < 4)) return 45;
  uint32_t leaf;
  uint32_t fill;
  if (duplicates) {
    leaf = space / key_length;
    fill = (leaf - 1) * key_length;
  } else {
    leaf = nonleaf;
    // Without duplicates a leaf entry also carries a 4-byte position. A 10-byte key in a 512-byte
    // node gives 35 entries and a limit of 35 * 14 - 10 = 480.
    fill = leaf * (key_length + 4u) - key_length;
  }
  h->node_size = node_size;
  h->node_space = static_cast<uint16_t>(space);
  h->nonleaf_capacity = static_cast<uint16_t>(nonleaf);
  h->leaf_capacity = static_cast<uint16_t>(leaf);
  h->leaf_fill_limit = static_cast<uint16_t>(fill);
  h->key_length = key_length;
  return 0;
}

uint32_t CtFixedHeaderArea(uint16_t record_length) {
  // Rounds 128 up to a multiple of the record length, which must not be 0: length 100 gives 200,
  // length 5 gives 130.
  return (127u + record_length) / record_length * record_length;
}

uint32_t CtIndexHeaderArea(uint16_t members, uint16_t node_size) {
  // The host's header and one per member, rounded up to whole nodes: 8 members need 576 bytes,
  // which is 1024 with 512-byte nodes.
  uint32_t bytes = (members + 1u) * kCtHeaderSize;
  return (bytes + node_size - 1) / node_size * node_size;
}

}  // namespace orv
