#include "engine/ct_validate.h"

#include <cstring>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_node.h"

namespace orv::ct {
namespace {

constexpr int kKeyRoom = kCtMaxKeyLength + 4;

// The node space, capacities and fill limit must be what the node size, key
// length and duplicates flag give, as at creation.
uint16_t CheckGeometry(const CtFileHeader& h) {
  if (h.node_size < kCtNodeHeaderSize) return kCtNodeTooSmall;
  if (h.duplicates > 1) return kCtBadFileType;
  CtFileHeader expect{};
  uint16_t error = CtSetIndexGeometry(&expect, h.node_size, h.key_length, h.duplicates != 0);
  if (error != 0) return error;
  if (h.node_space != expect.node_space || h.leaf_capacity != expect.leaf_capacity ||
      h.nonleaf_capacity != expect.nonleaf_capacity ||
      h.leaf_fill_limit != expect.leaf_fill_limit) {
    return kCtBadFileType;
  }
  return 0;
}

// Bytes before the first record or node of a host file.
uint32_t HeaderArea(const CtFileHeader& h) {
  switch (h.file_type) {
    case kCtFixedDataFile:
      return CtFixedHeaderArea(h.record_length);
    case kCtIndexFile:
      return CtIndexHeaderArea(h.member_count, h.node_size);
    default:
      return h.node_size;
  }
}

bool AllZero(const CtFileHeader& h) {
  uint8_t bytes[kCtHeaderSize];
  EncodeCtFileHeader(h, bytes);
  for (uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

// The upper bound of a node: a leaf's high key, a non-leaf's last entry
// (none while it is empty).
const uint8_t* UpperBound(CtNodeBuffer* b) {
  if (b->layout != Layout::kNonLeaf) return HighKey(b);
  return b->node.count > 0 ? KeyAt(b, b->node.count) : nullptr;
}

// The first node position of the host's file.
uint32_t FirstNode(const CtFileHeader& h) {
  return h.file_type == kCtVarDataFile ? h.node_size + 6u : HeaderArea(h);
}

bool LinkOk(CtFileBlock* index, uint32_t link) { return link == 0 || NodePositionOk(index, link); }

}  // namespace

uint16_t CheckHostHeader(const CtFileHeader& h, uint16_t engine_node_size) {
  if (h.file_type > kCtVarDataFile) return kCtBadFileType;
  if (h.node_size > engine_node_size) return kCtNodeSizeTooLarge;
  if (h.version != kCtVersion) return kCtBadVersion;
  if (h.key_length > kCtMaxKeyLength) return kCtKeyTooLong;
  if (h.update_byte == 'c') return kCtUpdateByteC;
  if (h.member_count > kCtMaxMembers || h.member_number != 0) return kCtBadMember;
  if (h.update_byte != 0) return kCtNotClosedProperly;
  if (h.key_type > 1) return kCtBadKeyType;
  if (h.file_type != kCtIndexFile && h.member_count != 0) return kCtBadMember;
  if (h.file_type == kCtFixedDataFile) {
    if (h.record_length < 5) return kCtRecordTooShort;
  } else {
    // A variable-length file's free-space index has 6-byte keys with duplicates.
    if (h.file_type == kCtVarDataFile &&
        (h.key_length != 6 || h.duplicates != 1 || h.key_type != 0)) {
      return kCtBadFileType;
    }
    if (uint16_t error = CheckGeometry(h); error != 0) return error;
  }
  // New records and nodes go after the logical end: it never lies inside
  // the header area.
  if (uint64_t{h.logical_end} + 1 < HeaderArea(h)) return kCtBadFileType;
  return 0;
}

uint16_t CheckMemberHeader(const CtFileHeader& host, const CtFileHeader& m, uint16_t k) {
  if (AllZero(m)) return 0;
  if (m.version != kCtVersion) return kCtBadVersion;
  if (m.file_type != kCtIndexFile) return kCtBadFileType;
  if (m.member_number != k || m.member_count != 0xFFFF) return kCtBadMember;
  if (m.node_size != host.node_size) return kCtBadFileType;
  if (m.update_byte != 0) return kCtNotClosedProperly;
  if (m.key_length > kCtMaxKeyLength) return kCtKeyTooLong;
  if (m.key_type > 1) return kCtBadKeyType;
  return CheckGeometry(m);
}

bool SameShape(const CtFileHeader& was, const CtFileHeader& now) {
  if (now.file_type != was.file_type || now.node_size != was.node_size ||
      now.record_length != was.record_length || now.key_type != was.key_type ||
      now.duplicates != was.duplicates || now.key_length != was.key_length ||
      now.member_count != was.member_count || now.member_number != was.member_number ||
      now.node_space != was.node_space || now.leaf_capacity != was.leaf_capacity ||
      now.nonleaf_capacity != was.nonleaf_capacity ||
      now.leaf_fill_limit != was.leaf_fill_limit || now.version != was.version ||
      now.update_byte != was.update_byte) {
    return false;
  }
  // Member headers carry no ends of their own; a member reserved but never
  // defined has an all-zero header and no shape to keep.
  // (A header with a version is not all zero: most are told at once.)
  if (was.member_number != 0 || (was.version == 0 && AllZero(was))) return true;
  return uint64_t{now.logical_end} + 1 >= HeaderArea(was);
}

uint16_t Damage(const CtFileBlock* block) {
  E().damaged_file = Host(const_cast<CtFileBlock*>(block))->file_number;
  return Fail(kCtReadFailed);
}

uint16_t DamageFatal(const CtFileBlock* block, int16_t code) {
  if (E().fatal_on_damage) {
    E().fatal_file = Host(const_cast<CtFileBlock*>(block))->file_number;
    Fatal(code);
  }
  return Damage(block);
}

bool NodePositionOk(CtFileBlock* index, uint32_t position) {
  CtFileBlock* host = Host(index);
  const uint16_t node_size = host->header.node_size;
  if (node_size == 0 || position < FirstNode(host->header)) return false;
  if (host->header.file_type == kCtIndexFile &&
      (position - HeaderArea(host->header)) % node_size != 0) {
    return false;
  }
  const uint64_t last = uint64_t{position} + node_size - 1;
  if (last > host->header.logical_end) {
    // Another process may have grown the file since the header was read; it
    // writes the new end before it links a new node anywhere.
    if (CT_ReadHeader(host) != 0) return false;
    if (last > host->header.logical_end) return false;
  }
  return true;
}

uint16_t CheckNode(CtFileBlock* index, CtNodeBuffer* b) {
  const NodeHeader& n = b->node;
  if (n.member != index->header.member_number) return DamageFatal(index, kCtFatalMemberOnRead);
  if (n.leaf > 1) return Damage(index);
  const bool leaf = b->layout != Layout::kNonLeaf;
  const int most = leaf ? b->capacity - 1 : b->capacity;
  if (n.count < 0 || n.count > most) return Damage(index);
  if (n.bytes_used != n.count * b->entry_size) return Damage(index);
  if (!LinkOk(index, n.right)) return Damage(index);
  if (leaf && !LinkOk(index, n.left)) return Damage(index);
  for (int i = 1; i <= n.count; ++i) {
    // A child 0 is left to the descent, which has fatal codes of its own.
    if (!leaf && !LinkOk(index, ChildAt(b, i))) return Damage(index);
    if (i > 1) {
      int order = CompareKeys(index, KeyAt(b, i - 1), KeyAt(b, i));
      // Stored leaf values are unique; bounds in a non-leaf never go down.
      if (leaf ? order >= 0 : order > 0) return Damage(index);
    }
  }
  if (leaf && n.count > 0 && CompareKeys(index, KeyAt(b, n.count), HighKey(b)) > 0) {
    return Damage(index);
  }
  return 0;
}

uint32_t NodeLimit(const CtFileBlock* index) {
  const CtFileHeader& h = Host(const_cast<CtFileBlock*>(index))->header;
  if (h.node_size == 0) return 0;
  return (uint64_t{h.logical_end} + 1) / h.node_size + 1;
}

bool StepCount::Take(CtFileBlock* index) {
  if (++steps <= NodeLimit(index)) return true;
  Damage(index);
  return false;
}

CtNodeBuffer* FetchSibling(CtFileBlock* index, const CtNodeBuffer* from, uint32_t position,
                           bool rightwards, StepCount* count) {
  // The buffer of `from` may be reused by the fetch: keep what is compared.
  uint8_t bound[kKeyRoom];
  const bool from_leaf = from->layout != Layout::kNonLeaf;
  const uint8_t* from_bound = UpperBound(const_cast<CtNodeBuffer*>(from));
  if (from_bound != nullptr) std::memcpy(bound, from_bound, from->key_length);
  if (!count->Take(index)) return nullptr;
  CtNodeBuffer* to = FetchNode(index, position);
  if (to == nullptr) return nullptr;
  const bool to_leaf = to->layout != Layout::kNonLeaf;
  const uint8_t* to_bound = UpperBound(to);
  bool ok = to_leaf == from_leaf;
  if (ok && from_bound != nullptr && to_bound != nullptr) {
    int order = CompareKeys(index, to_bound, bound);
    ok = rightwards ? order > 0 : order < 0;
  }
  if (!ok) {
    DiscardNode(to);
    Damage(index);
    return nullptr;
  }
  return to;
}

}  // namespace orv::ct

namespace orv {

uint16_t CT_CheckIndexBounds(int16_t file) {
  using namespace ct;
  Begin();
  CtFileBlock* index = IndexBlock(file);
  if (index == nullptr || CT_ReadHeader(index) != 0) return E().error;
  const uint16_t key_length = index->header.key_length;
  // A node's buffer may be reused by the next fetch: each node's entries are
  // copied out before its children are fetched.
  std::vector<uint8_t> entries;
  StepCount level_steps;
  StepCount child_steps;
  uint32_t level = index->header.root;
  while (level != 0) {
    uint32_t below = 0;  // the first child of the level's first node
    for (uint32_t at = level; at != 0;) {
      if (!level_steps.Take(index)) return E().error;
      CtNodeBuffer* node = FetchNode(index, at);
      if (node == nullptr) return E().error;
      if (node->layout != Layout::kNonLeaf) return 0;  // the leaves: nothing below
      const int count = node->node.count;
      const uint16_t entry_size = node->entry_size;
      entries.assign(node->entries, node->entries + size_t{entry_size} * count);
      at = node->node.right;
      for (int n = 1; n <= count; ++n) {
        const uint8_t* entry = entries.data() + size_t{entry_size} * (n - 1);
        const uint32_t child_position = LoadLe32(entry);
        if (below == 0) below = child_position;
        if (child_position == 0 || !child_steps.Take(index)) return Damage(index);
        CtNodeBuffer* child = FetchNode(index, child_position);
        if (child == nullptr) return E().error;
        // A split gives the parent the separator that became the left
        // node's bound, and bounds never change after: they stay equal.
        const uint8_t* bound = UpperBound(child);
        if (bound == nullptr || std::memcmp(bound, entry + 4, key_length) != 0) {
          return Damage(index);
        }
      }
    }
    level = below;
  }
  return 0;
}

}  // namespace orv
