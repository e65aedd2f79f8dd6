// B-tree searches and walks. Each step re-reads the nodes it visits, and the
// backward walk checks that a left neighbour links back to the leaf it came
// from, so a reader passes over a split another process makes meanwhile.
//
// The scan position of an index is a cursor: the leaf where the last search
// stood and the key value it stood on (a key of that leaf, or the value
// searched for when the leaf did not hold it). A split only moves keys to a
// new node on the right, and nodes are never merged or freed, so every key
// not below that value stays in that leaf or in one reached from it by right
// links. A walk's next step (the next key, or the first value above or below
// the one found last) therefore starts in that leaf, read again, and finds
// its place by the value, without a descent from the root; it neither skips
// nor repeats a key when another process splits leaves in between.
#include <cstring>

#include "engine/ct_btree.h"
#include "engine/ct_node.h"
#include "engine/ct_validate.h"
#include "platform/clock.h"

namespace orv {

using ct::CtNodeBuffer;
using ct::Fail;
using ct::Found;
using ct::NodeSearch;

namespace {

constexpr int kPrevKeyRetries = 10;

// The caller's buffer for the key found, and its size.
struct OutKey {
  uint8_t* key;
  uint16_t size;
};

uint32_t Nothing(CtFileBlock* index, OutKey out, bool clear_scan) {
  if (out.key != nullptr && out.size > 0) out.key[0] = 0;
  if (clear_scan && index != nullptr) {
    index->scan_node = 0;
    index->scan_entry = 0;
  }
  return 0;
}

// Copies a key of the index into the caller's buffer; a key longer than the
// buffer means the file is not what the caller made it as: damaged.
bool CopyOut(CtFileBlock* index, const uint8_t* key, OutKey out) {
  if (out.key == nullptr) return true;
  if (index->header.key_length > out.size) {
    ct::Damage(index);
    return false;
  }
  std::memcpy(out.key, key, index->header.key_length);
  return true;
}

// Takes leaf entry n as the scan position, copies its key out and returns its
// record position.
uint32_t Take(CtFileBlock* index, CtNodeBuffer* leaf, int n, OutKey out) {
  if (!CopyOut(index, ct::KeyAt(leaf, n), out)) {
    ct::DiscardNode(leaf);
    return Nothing(index, out, false);
  }
  index->scan_node = leaf->position;
  index->scan_entry = static_cast<uint16_t>(n);
  std::memcpy(index->scan_key, ct::KeyAt(leaf, n), leaf->key_length);
  index->scan_after = n < leaf->node.count ? ct::RecordAt(leaf, n + 1) : 0;
  index->scan_before = n > 1 ? ct::RecordAt(leaf, n - 1) : 0;
  uint32_t position = ct::RecordAt(leaf, n);
  ct::DiscardNode(leaf);
  return position;
}

// The first entry of the first non-empty leaf from `leaf` rightwards.
uint32_t FirstFrom(CtFileBlock* index, CtNodeBuffer* leaf, OutKey out) {
  ct::StepCount steps;
  while (leaf->node.count <= 0) {
    uint32_t right = leaf->node.right;
    if (right == 0) return Nothing(index, out, true);
    leaf = ct::FetchSibling(index, leaf, right, true, &steps);
    if (leaf == nullptr) return Nothing(index, out, false);
  }
  return Take(index, leaf, 1, out);
}

// Entry n of the leaf, or when n is past its last entry the first entry of
// the nearest non-empty leaf to its right.
uint32_t TakeFrom(CtFileBlock* index, CtNodeBuffer* leaf, int n, OutKey out) {
  if (n <= leaf->node.count) return Take(index, leaf, n, out);
  uint32_t right = leaf->node.right;
  if (right == 0) return Nothing(index, out, true);
  ct::StepCount steps;
  leaf = ct::FetchSibling(index, leaf, right, true, &steps);
  if (leaf == nullptr) return Nothing(index, out, false);
  return FirstFrom(index, leaf, out);
}

// Entry n of the leaf, or when n is below 1 the last entry of the nearest
// non-empty leaf to its left. A left neighbour that does not link back to
// the leaf it was reached from was split meanwhile: *moved is set and the
// caller starts again.
uint32_t TakeBefore(CtFileBlock* index, CtNodeBuffer* leaf, int n, OutKey out, bool* moved) {
  if (n > leaf->node.count) n = leaf->node.count;
  if (n >= 1) return Take(index, leaf, n, out);
  ct::StepCount steps;
  for (;;) {
    uint32_t here = leaf->position;
    uint32_t left = leaf->node.left;
    if (left == 0) {
      ct::DiscardNode(leaf);
      return Nothing(index, out, true);
    }
    leaf = ct::FetchSibling(index, leaf, left, false, &steps);
    if (leaf == nullptr) return Nothing(index, out, false);
    if (leaf->node.right != here) {
      ct::DiscardNode(leaf);
      *moved = true;
      return 0;
    }
    if (leaf->node.count < 0) ct::Fatal(kCtFatalNegativeCountWalk);
    if (leaf->node.count > 0) return Take(index, leaf, leaf->node.count, out);
  }
}

// The index block of a walk from the root, with the root (read again from
// the header) in *root; null when there is nothing to walk, with the outcome
// in the key and the scan position as Nothing leaves them.
CtFileBlock* RootOf(int16_t file, OutKey out, uint32_t* root) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) {
    Nothing(nullptr, out, false);
    return nullptr;
  }
  if (CT_ReadHeader(index) != 0) {
    Nothing(index, out, false);
    return nullptr;
  }
  *root = index->header.root;
  if (*root == 0) {
    Nothing(index, out, true);
    return nullptr;
  }
  return index;
}

// A search for a value above (below) a key must answer one above (below) it:
// a damaged index that answers otherwise would let a walk built on these
// searches go round for ever.
uint32_t Beyond(CtFileBlock* index, const uint8_t* key, OutKey out, uint32_t position,
                bool above, bool or_equal) {
  if (position == 0) return position;
  int order = ct::CompareKeys(index, index->scan_key, key);
  if (above ? (order > 0 || (or_equal && order == 0)) : order < 0) return position;
  ct::Damage(index);
  return Nothing(index, out, false);
}

// The leaf for `key` and the search's result in it: from the scan position
// when `key` is the value it stands on, else by a descent from the root.
uint16_t Locate(CtFileBlock* index, const uint8_t* key, char leaf_mode, CtNodeBuffer** leaf,
                NodeSearch* s) {
  *leaf = nullptr;
  if (index->scan_node != 0 &&
      CompareKeyBytes(index->scan_key, key, index->header.key_length) == 0) {
    CtNodeBuffer* b = ct::FetchNode(index, index->scan_node);
    if (b == nullptr) return ct::E().error;
    if (b->layout != ct::Layout::kNonLeaf) {
      // The value still at the entry the scan position names: the leaf's
      // search would find it there (its entries are in order and below its
      // high key, as the fetch checked).
      const int n = index->scan_entry;
      if (n >= 1 && n <= b->node.count &&
          CompareKeyBytes(ct::KeyAt(b, n), key, index->header.key_length) == 0) {
        b->current = n;
        *leaf = b;
        *s = NodeSearch{Found::kEntry, n, 0};
        return 0;
      }
      return ct::SettleInLeaves(index, b, key, leaf_mode, kCtFatalDescentNoNode, leaf, s);
    }
    ct::DiscardNode(b);
  }
  return ct::Descend(index, key, leaf_mode, false, kCtFatalDescentNoEntry, kCtFatalDescentNoNode,
                     leaf, s);
}

// The searches for the first value above or the last value below a key take
// the neighbouring entry from the leaf as read in the same search. Reading
// the leaf again for the step by entry number would let a split or insertion
// made by a writer in another process in between shift the entry numbers, so
// that the step repeats or skips a value.
//
// The first value above `key` (or the value itself when or_equal and present).
// `key` is a copy of the engine's own (the caller's may be the out key).
uint32_t Above(CtFileBlock* index, const uint8_t* key, OutKey out, bool or_equal) {
  CtNodeBuffer* leaf = nullptr;
  NodeSearch s{};
  if (Locate(index, key, 'S', &leaf, &s) != 0) return Nothing(index, out, false);
  if (leaf == nullptr || s.kind != Found::kEntry) {
    if (leaf != nullptr) ct::DiscardNode(leaf);
    return Nothing(index, out, true);
  }
  uint32_t position = or_equal || s.last_cmp != 0 ? Take(index, leaf, s.entry, out)
                                                  : TakeFrom(index, leaf, s.entry + 1, out);
  return Beyond(index, key, out, position, true, or_equal);
}

// The last value below `key` (or the value itself when or_equal and present).
uint32_t Below(CtFileBlock* index, const uint8_t* key, OutKey out, bool or_equal) {
  for (int attempt = 0; attempt < kPrevKeyRetries; ++attempt) {
    // The writer that split the leaf links the left neighbour back at once:
    // give it the time to, more as the tries go on.
    if (attempt > 0) platform::CurrentClock().SleepMillis(attempt < 3 ? 0 : attempt);
    CtNodeBuffer* leaf = nullptr;
    NodeSearch s{};
    if (Locate(index, key, 'E', &leaf, &s) != 0) return Nothing(index, out, false);
    if (leaf == nullptr) return Nothing(index, out, true);
    if (leaf->node.count < 0) ct::Fatal(kCtFatalNegativeCountWalk);
    if (s.kind == Found::kEntry && s.last_cmp == 0 && or_equal) {
      uint32_t position = Take(index, leaf, s.entry, OutKey{nullptr, 0});
      if (!CopyOut(index, key, out)) return Nothing(index, out, false);
      return position;
    }
    bool moved = false;
    uint32_t position = TakeBefore(index, leaf, s.entry - 1, out, &moved);
    if (!moved) return Beyond(index, key, out, position, false, false);
  }
  Fail(kCtWalkInconsistent);
  return Nothing(index, out, false);
}

uint32_t FindAbove(int16_t file, const uint8_t* key_in, OutKey out, bool or_equal) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out, false);
  uint8_t key[kCtKeyBufferSize];
  std::memcpy(key, key_in, index->header.key_length);
  return Above(index, key, out, or_equal);
}

uint32_t FindBelow(int16_t file, const uint8_t* key_in, OutKey out, bool or_equal) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out, false);
  uint8_t key[kCtKeyBufferSize];
  std::memcpy(key, key_in, index->header.key_length);
  return Below(index, key, out, or_equal);
}

// The step from the scan position: the first value above (or the last below)
// the one it stands on.
uint32_t Step(int16_t file, OutKey out, bool forward) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out, false);
  if (index->scan_node == 0) return Nothing(index, out, true);
  uint8_t from[kCtKeyBufferSize];
  std::memcpy(from, index->scan_key, index->header.key_length);
  return forward ? Above(index, from, out, false) : Below(index, from, out, false);
}

}  // namespace

uint32_t CT_FindKeyEqual(int16_t file, const uint8_t* key) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return 0;
  CtNodeBuffer* leaf = nullptr;
  NodeSearch s{};
  if (Locate(index, key, 'E', &leaf, &s) != 0) return 0;
  if (leaf == nullptr) return Nothing(index, OutKey{nullptr, 0}, true);
  if (s.kind == Found::kEntry && s.last_cmp == 0) {
    return Take(index, leaf, s.entry, OutKey{nullptr, 0});
  }
  // Not there: the scan position stands on the first entry above the value,
  // or on the value itself past the leaf's last entry.
  if (s.entry >= 1 && s.entry <= leaf->node.count) {
    Take(index, leaf, s.entry, OutKey{nullptr, 0});
  } else {
    index->scan_node = leaf->position;
    index->scan_entry = static_cast<uint16_t>(s.entry);
    std::memcpy(index->scan_key, key, index->header.key_length);
    index->scan_after = 0;
    index->scan_before = 0;
    ct::DiscardNode(leaf);
  }
  return 0;
}

uint32_t CT_FindKeyGreaterOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key,
                                  uint16_t out_size) {
  return FindAbove(file, key, OutKey{out_key, out_size}, true);
}

uint32_t CT_FindKeyGreater(int16_t file, const uint8_t* key, uint8_t* out_key,
                           uint16_t out_size) {
  return FindAbove(file, key, OutKey{out_key, out_size}, false);
}

uint32_t CT_FindKeyLess(int16_t file, const uint8_t* key, uint8_t* out_key, uint16_t out_size) {
  return FindBelow(file, key, OutKey{out_key, out_size}, false);
}

uint32_t CT_FindKeyLessOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key,
                               uint16_t out_size) {
  return FindBelow(file, key, OutKey{out_key, out_size}, true);
}

uint32_t CT_NextKey(int16_t file, uint8_t* out_key, uint16_t out_size) {
  return Step(file, OutKey{out_key, out_size}, true);
}

uint32_t CT_PrevKey(int16_t file, uint8_t* out_key, uint16_t out_size) {
  return Step(file, OutKey{out_key, out_size}, false);
}

uint32_t CT_ScanAheadPosition(int16_t file, bool backward) {
#ifndef NDEBUG
  ct::AssertOwnerThread();
#endif
  if (!ct::InTable(file)) return 0;
  const CtFileBlock& index = ct::E().files[file];
  if (index.state != kCtOpen || index.scan_node == 0) return 0;
  return backward ? index.scan_before : index.scan_after;
}

uint32_t CT_FirstKey(int16_t file, uint8_t* out_key, uint16_t out_size) {
  const OutKey out{out_key, out_size};
  uint32_t position = 0;
  CtFileBlock* index = RootOf(file, out, &position);
  if (index == nullptr) return 0;
  ct::StepCount steps;
  for (;;) {
    if (!steps.Take(index)) return Nothing(index, out, false);
    CtNodeBuffer* b = ct::FetchNode(index, position);
    if (b == nullptr) return Nothing(index, out, false);
    if (b->layout != ct::Layout::kNonLeaf) return FirstFrom(index, b, out);
    position = b->node.count > 0 ? ct::ChildAt(b, 1) : 0;
    ct::DiscardNode(b);
    if (position == 0) {
      ct::DamageFatal(index, kCtFatalNoFirstChild);
      return Nothing(index, out, false);
    }
  }
}

uint32_t CT_LastKey(int16_t file, uint8_t* out_key, uint16_t out_size) {
  const OutKey out{out_key, out_size};
  uint32_t position = 0;
  CtFileBlock* index = RootOf(file, out, &position);
  if (index == nullptr) return 0;
  ct::StepCount steps;
  for (;;) {
    if (!steps.Take(index)) return Nothing(index, out, false);
    CtNodeBuffer* b = ct::FetchNode(index, position);
    if (b == nullptr) return Nothing(index, out, false);
    while (b->node.right != 0) {
      b = ct::FetchSibling(index, b, b->node.right, true, &steps);
      if (b == nullptr) return Nothing(index, out, false);
    }
    if (b->layout != ct::Layout::kNonLeaf) {
      while (b->node.count <= 0) {
        uint32_t left = b->node.left;
        if (left == 0) {
          ct::DiscardNode(b);
          return Nothing(index, out, true);
        }
        b = ct::FetchSibling(index, b, left, false, &steps);
        if (b == nullptr) return Nothing(index, out, false);
      }
      return Take(index, b, b->node.count, out);
    }
    position = b->node.count > 0 ? ct::ChildAt(b, b->node.count) : 0;
    ct::DiscardNode(b);
    if (position == 0) {
      ct::DamageFatal(index, kCtFatalNoLastChild);
      return Nothing(index, out, false);
    }
  }
}

}  // namespace orv
