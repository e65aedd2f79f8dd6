// B-tree insertion and deletion.
//
// Every insertion or deletion is one write group (ct_journal.h): a process
// killed part-way through a split leaves the index as it was before it. The
// writes keep an order that never lets a reader in another process meet a
// dangling pointer should it read between two of them: the new node first,
// then the old node (now linking to it), then the left link of the old
// right neighbour, then the parent.
#include "engine/ct_btree.h"

#include <cstring>

#include "runtime/byte_order.h"
#include "engine/ct_journal.h"
#include "engine/ct_node.h"
#include "engine/ct_validate.h"

namespace orv {

using ct::CtNodeBuffer;
using ct::E;
using ct::Fail;
using ct::Found;
using ct::NodeSearch;

namespace ct {

CtFileBlock* IndexBlock(int16_t file) {
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return nullptr;
  if (b->header.file_type == kCtFixedDataFile) {
    Fail(kCtWrongFileType);
    return nullptr;
  }
  // A member reserved but never defined has no key to search by.
  if (b->header.key_length == 0) {
    Fail(kCtBadMember);
    return nullptr;
  }
  return b;
}

// The caller's key with the record position in its last 4 bytes (most
// significant first) when the index has duplicates.
void MakeStoredKey(const CtFileBlock* index, const uint8_t* key, uint32_t position, uint8_t* out) {
  uint16_t length = index->header.key_length;
  std::memcpy(out, key, length);
  if (index->header.duplicates) StoreBe32(out + length - 4, position);
}

uint16_t Descend(CtFileBlock* index, const uint8_t* key, char leaf_mode, bool keep_path,
                 int16_t fatal_no_entry, int16_t fatal_no_node, CtNodeBuffer** leaf,
                 NodeSearch* result) {
  *leaf = nullptr;
  if (keep_path) E().path.clear();
  if (CT_ReadHeader(index) != 0) return E().error;
  uint32_t position = index->header.root;
  if (position == 0) return 0;
  StepCount count;
  if (!count.Take(index)) return E().error;
  CtNodeBuffer* b = FetchNode(index, position);
  for (;;) {
    if (b == nullptr) return E().error;
    bool right;
    if (b->layout == Layout::kNonLeaf) {
      NodeSearch s = SearchNode(index, b, key, 'L');
      if (s.kind == Found::kNotHere) {
        DiscardNode(b);
        return DamageFatal(index, fatal_no_entry);
      }
      right = s.kind == Found::kGoRight;
      if (right) {
        position = b->node.right;
      } else {
        if (keep_path) E().path.push_back(b->position);
        position = ChildAt(b, s.entry);
      }
    } else {
      return SettleInLeaves(index, b, key, leaf_mode, fatal_no_node, leaf, result, &count);
    }
    if (position == 0) {
      DiscardNode(b);
      return DamageFatal(index, fatal_no_node);
    }
    if (right) {
      b = FetchSibling(index, b, position, true, &count);
    } else {
      DiscardNode(b);
      b = count.Take(index) ? FetchNode(index, position) : nullptr;
    }
  }
}

uint16_t SettleInLeaves(CtFileBlock* index, CtNodeBuffer* b, const uint8_t* key, char leaf_mode,
                        int16_t fatal_no_node, CtNodeBuffer** leaf, NodeSearch* result,
                        StepCount* count) {
  StepCount own;
  if (count == nullptr) count = &own;
  for (;;) {
    NodeSearch s = SearchNode(index, b, key, leaf_mode);
    if (s.kind != Found::kGoRight) {
      *leaf = b;
      *result = s;
      return 0;
    }
    uint32_t position = b->node.right;
    if (position == 0) {
      DiscardNode(b);
      return DamageFatal(index, fatal_no_node);
    }
    b = FetchSibling(index, b, position, true, count);
    if (b == nullptr) return E().error;
  }
}

}  // namespace ct

namespace {

constexpr int kKeyRoom = kCtMaxKeyLength + 4;
constexpr int kMaxTopNodes = 128;

// Puts a new non-leaf root over the top level after its root split into
// `old_node` and `new_node`. Normally that level is just these two nodes and
// the root gets (separator -> old node) and (all 0xFF -> new node). A writer
// killed between writing a split root and writing the new root leaves a top
// level of more nodes linked to the right of the header's root; the new root
// then takes an entry for every node of the level, each with its upper bound,
// so that none of them falls out of the tree.
uint16_t MakeNewRoot(CtFileBlock* index, uint32_t old_node, uint32_t new_node,
                     const uint8_t* separator) {
  uint16_t key_length = index->header.key_length;
  uint32_t nodes[kMaxTopNodes];
  uint8_t bounds[kMaxTopNodes][kKeyRoom];
  int count = 0;
  if (CT_ReadHeader(index) != 0) return E().error;
  bool whole_level = true;
  bool has_old = false;
  for (uint32_t at = index->header.root; at != 0;) {
    if (count == kMaxTopNodes || count == index->header.nonleaf_capacity) {
      whole_level = false;
      break;
    }
    CtNodeBuffer* b = ct::FetchNode(index, at);
    if (b == nullptr) return E().error;
    const uint8_t* bound = b->layout != ct::Layout::kNonLeaf ? ct::HighKey(b)
                           : b->node.count > 0             ? ct::KeyAt(b, b->node.count)
                                                           : nullptr;
    if (bound == nullptr) {
      whole_level = false;
      break;
    }
    nodes[count] = at;
    std::memcpy(bounds[count], bound, key_length);
    has_old = has_old || at == old_node;
    ++count;
    at = b->node.right;
    ct::DiscardNode(b);
  }
  if (!whole_level || !has_old || count < 2) {
    count = 2;
    nodes[0] = old_node;
    std::memcpy(bounds[0], separator, key_length);
    nodes[1] = new_node;
  }
  std::memset(bounds[count - 1], 0xFF, key_length);  // the rightmost bound

  CtNodeBuffer* root = ct::NewNode(index, false);
  if (root == nullptr) return E().error;
  for (int i = 0; i < count; ++i) ct::InsertEntry(root, i + 1, nodes[i], bounds[i]);
  uint32_t root_node = root->position;
  if (ct::WriteNode(index, root) != 0) return E().error;
  if (CT_ReadHeader(index) != 0) return E().error;
  index->header.root = root_node;
  return CT_WriteHeader(index);
}

// Makes the first node of an empty index: a leaf root with one entry and the
// all-0xFF high key. Sets *made false when another writer made a root first.
uint16_t MakeRootLeaf(CtFileBlock* index, const uint8_t* key, uint32_t position, bool* made) {
  *made = false;
  CtNodeBuffer* b = ct::NewNode(index, true);
  if (b == nullptr) return E().error;
  if (index->header.root != 0) {  // the header was re-read while the node was made
    ct::DiscardNode(b);
    return 0;
  }
  uint32_t node = b->position;
  std::memset(ct::HighKey(b), 0xFF, b->key_length);
  ct::InsertEntry(b, 1, position, key);
  if (ct::WriteNode(index, b) != 0) return E().error;
  if (CT_ReadHeader(index) != 0) return E().error;
  index->header.root = node;
  if (CT_WriteHeader(index) != 0) return E().error;
  *made = true;
  return 0;
}

// Places (pointer, key) at the point the search gave and splits upwards as
// far as needed. `b` is the node to insert into, changed on return or freed.
uint16_t InsertAndSplit(CtFileBlock* index, CtNodeBuffer* b, NodeSearch s, uint32_t pointer,
                        const uint8_t* key_in) {
  uint8_t key[kKeyRoom];
  uint8_t high[kKeyRoom];
  uint8_t separator[kKeyRoom];
  std::memcpy(key, key_in, index->header.key_length);
  size_t level = E().path.size();  // parents still to visit, from the end

  for (;;) {
    bool leaf = b->layout != ct::Layout::kNonLeaf;
    int count = b->node.count;
    int new_count = count + 1;
    if (leaf) std::memcpy(high, ct::HighKey(b), b->key_length);
    int at;
    if (s.entry == 0 || s.entry > count) {
      at = count + 1;
    } else {
      if (s.last_cmp > 0) ct::Fatal(kCtFatalInsertPoint);
      at = s.entry;
    }
    ct::InsertEntry(b, at, pointer, key);
    ct::MarkChanged(b);
    if (b->node.bytes_used <= b->fill_limit) return ct::WriteNode(index, b);

    // Split: the old node keeps entries 1..half, the new one the rest.
    CtNodeBuffer* fresh = ct::NewNode(index, leaf);
    if (fresh == nullptr) {
      uint16_t error = E().error;
      ct::DiscardNode(b);
      return error;
    }
    int half = new_count / 2;
    std::memcpy(fresh->entries, ct::EntryAt(b, half + 1),
                static_cast<size_t>(new_count - half) * b->entry_size);
    fresh->node.count = static_cast<int16_t>(new_count - half);
    std::memcpy(separator, ct::KeyAt(b, half), b->key_length);
    b->node.count = static_cast<int16_t>(half);
    if (leaf) {
      std::memcpy(ct::HighKey(fresh), high, b->key_length);
      std::memcpy(ct::HighKey(b), separator, b->key_length);
      fresh->node.left = b->position;
    }
    fresh->node.right = b->node.right;
    b->node.right = fresh->position;
    uint32_t old_node = b->position;
    uint32_t new_node = fresh->position;
    uint32_t neighbour = fresh->node.right;
    if (ct::WriteNode(index, fresh) != 0) {
      ct::DiscardNode(b);
      return E().error;
    }
    if (ct::WriteNode(index, b) != 0) return E().error;
    if (leaf && neighbour != 0) {
      CtNodeBuffer* n = ct::FetchNode(index, neighbour);
      if (n == nullptr) return E().error;
      n->node.left = new_node;
      ct::MarkChanged(n);
      if (ct::WriteNode(index, n) != 0) return E().error;
    }

    if (level == 0) return MakeNewRoot(index, old_node, new_node, separator);

    // The parent: its entry for the old node now leads to the new node, and
    // (separator -> old node) goes in before it.
    uint32_t parent = E().path[--level];
    ct::StepCount steps;
    b = ct::FetchNode(index, parent);
    for (;;) {
      if (b == nullptr) return E().error;
      s = ct::SearchNode(index, b, separator, 'L');
      if (s.kind != Found::kGoRight) break;
      parent = b->node.right;
      if (parent == 0) {
        ct::DiscardNode(b);
        return ct::DamageFatal(index, kCtFatalInsertNoNode);
      }
      b = ct::FetchSibling(index, b, parent, true, &steps);
    }
    if (s.kind == Found::kNotHere) {
      ct::DiscardNode(b);
      return ct::DamageFatal(index, kCtFatalInsertNoEntry);
    }
    pointer = ct::ChildAt(b, s.entry);
    ct::SetChild(b, s.entry, new_node);
    std::memcpy(key, separator, index->header.key_length);
    s.last_cmp = 0;  // the new entry goes right before the one found
  }
}

}  // namespace

uint16_t CT_AddKey(int16_t file, const uint8_t* key, uint32_t position, int split_mode) {
  (void)split_mode;
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return E().error;
  if (position == 0) return Fail(kCtZeroKeyPosition);
  // A split's writes make one group: a killed writer never leaves a parent
  // short of its new child (ct_journal.h).
  ct::WriteGroup group(index);
  if (!group.ok()) return E().error;
  uint8_t stored[kKeyRoom];
  ct::MakeStoredKey(index, key, position, stored);

  for (int tries = 0; tries < 2; ++tries) {
    CtNodeBuffer* leaf = nullptr;
    NodeSearch s{};
    if (ct::Descend(index, stored, 'L', true, kCtFatalInsertNoEntry, kCtFatalInsertNoNode, &leaf,
                    &s) != 0) {
      return E().error;
    }
    if (leaf == nullptr) {
      bool made = false;
      if (MakeRootLeaf(index, stored, position, &made) != 0) return E().error;
      if (made) return 0;
      continue;  // another writer made the root; insert into it
    }
    if (s.kind == Found::kEntry && s.last_cmp == 0) return Fail(kCtKeyExists);
    if (InsertAndSplit(index, leaf, s, position, stored) != 0) return E().error;
    return 0;
  }
  return 0;
}

namespace {

// Finds the leaf entry holding exactly `stored`; 0 with *leaf null if none.
uint16_t FindForDelete(CtFileBlock* index, const uint8_t* stored, CtNodeBuffer** leaf, int* entry) {
  NodeSearch s{};
  if (ct::Descend(index, stored, 'L', false, kCtFatalDeleteNoEntry, kCtFatalDeleteNoNode, leaf,
                  &s) != 0) {
    return E().error;
  }
  if (*leaf != nullptr && (s.kind != Found::kEntry || s.last_cmp != 0)) *leaf = nullptr;
  *entry = s.entry;
  return 0;
}

}  // namespace

uint16_t CT_DeleteKey(int16_t file, const uint8_t* key, uint32_t position) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return E().error;
  ct::WriteGroup group(index);
  if (!group.ok()) return E().error;
  uint8_t stored[kKeyRoom];
  ct::MakeStoredKey(index, key, position, stored);
  CtNodeBuffer* leaf = nullptr;
  int entry = 0;
  if (FindForDelete(index, stored, &leaf, &entry) != 0) return E().error;
  if (leaf == nullptr) return Fail(kCtKeyNotFound);
  if (ct::RecordAt(leaf, entry) != position) return Fail(kCtKeyOtherPosition);
  ct::RemoveEntry(leaf, entry);
  ct::MarkChanged(leaf);
  return ct::WriteNode(index, leaf);
}

uint32_t CT_DeleteUniqueKey(int16_t file, const uint8_t* key) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return 0;
  if (index->header.duplicates) {
    Fail(kCtDeleteNeedsPosition);
    return 0;
  }
  ct::WriteGroup group(index);
  if (!group.ok()) return 0;
  CtNodeBuffer* leaf = nullptr;
  int entry = 0;
  if (FindForDelete(index, key, &leaf, &entry) != 0) return 0;
  if (leaf == nullptr) {
    Fail(kCtKeyNotFound);
    return 0;
  }
  uint32_t position = ct::RecordAt(leaf, entry);
  ct::RemoveEntry(leaf, entry);
  ct::MarkChanged(leaf);
  return ct::WriteNode(index, leaf) == 0 ? position : 0;
}

uint32_t CT_IndexEntryCount(int16_t file) {
  ct::Begin();
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return 0;
  if (b->header.file_type == kCtFixedDataFile) {
    Fail(kCtWrongFileType);
    return 0;
  }
  if (CT_ReadHeader(b) != 0) return 0;
  return b->header.active_records;
}

}  // namespace orv
