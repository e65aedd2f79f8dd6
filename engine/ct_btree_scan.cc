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

namespace orv {

using ct::CtNodeBuffer;
using ct::Fail;
using ct::Found;
using ct::NodeSearch;

namespace {

constexpr int kPrevKeyRetries = 10;

uint32_t Nothing(CtFileBlock* index, uint8_t* out_key, bool clear_scan) {
  if (out_key != nullptr) out_key[0] = 0;
  if (clear_scan && index != nullptr) {
    index->scan_node = 0;
    index->scan_entry = 0;
  }
  return 0;
}

// Takes leaf entry n as the scan position, copies its key out and returns its
// record position.
uint32_t Take(CtFileBlock* index, CtNodeBuffer* leaf, int n, uint8_t* out_key) {
  index->scan_node = leaf->position;
  index->scan_entry = static_cast<uint16_t>(n);
  std::memcpy(index->scan_key, ct::KeyAt(leaf, n), leaf->key_length);
  if (out_key != nullptr) std::memcpy(out_key, ct::KeyAt(leaf, n), leaf->key_length);
  uint32_t position = ct::RecordAt(leaf, n);
  ct::DiscardNode(leaf);
  return position;
}

// The first entry of the first non-empty leaf from `leaf` rightwards.
uint32_t FirstFrom(CtFileBlock* index, CtNodeBuffer* leaf, uint8_t* out_key) {
  while (leaf->node.count <= 0) {
    uint32_t right = leaf->node.right;
    if (right == 0) return Nothing(index, out_key, true);
    leaf = ct::FetchNode(index, right);
    if (leaf == nullptr) return Nothing(index, out_key, false);
  }
  return Take(index, leaf, 1, out_key);
}

// Entry n of the leaf, or when n is past its last entry the first entry of
// the nearest non-empty leaf to its right.
uint32_t TakeFrom(CtFileBlock* index, CtNodeBuffer* leaf, int n, uint8_t* out_key) {
  if (n <= leaf->node.count) return Take(index, leaf, n, out_key);
  uint32_t right = leaf->node.right;
  if (right == 0) return Nothing(index, out_key, true);
  leaf = ct::FetchNode(index, right);
  if (leaf == nullptr) return Nothing(index, out_key, false);
  return FirstFrom(index, leaf, out_key);
}

// Entry n of the leaf, or when n is below 1 the last entry of the nearest
// non-empty leaf to its left. A left neighbour that does not link back to
// the leaf it was reached from was split meanwhile: *moved is set and the
// caller starts again.
uint32_t TakeBefore(CtFileBlock* index, CtNodeBuffer* leaf, int n, uint8_t* out_key,
                    bool* moved) {
  if (n > leaf->node.count) n = leaf->node.count;
  if (n >= 1) return Take(index, leaf, n, out_key);
  for (;;) {
    uint32_t here = leaf->position;
    uint32_t left = leaf->node.left;
    if (left == 0) return Nothing(index, out_key, true);
    leaf = ct::FetchNode(index, left);
    if (leaf == nullptr) return Nothing(index, out_key, false);
    if (leaf->node.right != here) {
      *moved = true;
      return 0;
    }
    if (leaf->node.count < 0) ct::Fatal(kCtFatalNegativeCountWalk);
    if (leaf->node.count > 0) return Take(index, leaf, leaf->node.count, out_key);
  }
}

// The index block of a walk from the root, with the root (read again from
// the header) in *root; null when there is nothing to walk, with the outcome
// in the key and the scan position as Nothing leaves them.
CtFileBlock* RootOf(int16_t file, uint8_t* out_key, uint32_t* root) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) {
    Nothing(nullptr, out_key, false);
    return nullptr;
  }
  if (CT_ReadHeader(index) != 0) {
    Nothing(index, out_key, false);
    return nullptr;
  }
  *root = index->header.root;
  if (*root == 0) {
    Nothing(index, out_key, true);
    return nullptr;
  }
  return index;
}

// The leaf for `key` and the search's result in it: from the scan position
// when `key` is the value it stands on, else by a descent from the root.
uint16_t Locate(CtFileBlock* index, const uint8_t* key, char leaf_mode, CtNodeBuffer** leaf,
                NodeSearch* s) {
  *leaf = nullptr;
  if (index->scan_node != 0 &&
      std::memcmp(index->scan_key, key, index->header.key_length) == 0) {
    CtNodeBuffer* b = ct::FetchNode(index, index->scan_node);
    if (b == nullptr) return ct::E().error;
    if (b->layout != ct::Layout::kNonLeaf) {
      return ct::SettleInLeaves(index, b, key, leaf_mode, kCtFatalDescentNoNode, leaf, s);
    }
    ct::DiscardNode(b);
  }
  return ct::Descend(index, key, leaf_mode, false, kCtFatalDescentNoEntry, kCtFatalDescentNoNode,
                     leaf, s);
}

// The searches for the first value above or the last value below a key take
// the neighbouring entry from the leaf as read in the same descent. Reading
// the leaf again for the step (as a separate next- or previous-key would)
// lets a split or insertion made by a writer in another process in between
// shift the entry numbers, so that the step repeats or skips a value.
//
// The first value above `key` (or the value itself when or_equal and present).
uint32_t Above(CtFileBlock* index, const uint8_t* key, uint8_t* out_key, bool or_equal) {
  CtNodeBuffer* leaf = nullptr;
  NodeSearch s{};
  if (Locate(index, key, 'S', &leaf, &s) != 0) return Nothing(index, out_key, false);
  if (leaf == nullptr || s.kind != Found::kEntry) return Nothing(index, out_key, true);
  if (or_equal || s.last_cmp != 0) return Take(index, leaf, s.entry, out_key);
  return TakeFrom(index, leaf, s.entry + 1, out_key);
}

// The last value below `key` (or the value itself when or_equal and present).
uint32_t Below(CtFileBlock* index, const uint8_t* key, uint8_t* out_key, bool or_equal) {
  for (int attempt = 0; attempt < kPrevKeyRetries; ++attempt) {
    CtNodeBuffer* leaf = nullptr;
    NodeSearch s{};
    if (Locate(index, key, 'E', &leaf, &s) != 0) return Nothing(index, out_key, false);
    if (leaf == nullptr) return Nothing(index, out_key, true);
    if (leaf->node.count < 0) ct::Fatal(kCtFatalNegativeCountWalk);
    if (s.kind == Found::kEntry && s.last_cmp == 0 && or_equal) {
      uint32_t position = Take(index, leaf, s.entry, nullptr);
      std::memcpy(out_key, key, index->header.key_length);
      return position;
    }
    bool moved = false;
    uint32_t position = TakeBefore(index, leaf, s.entry - 1, out_key, &moved);
    if (!moved) return position;
  }
  Fail(kCtWalkInconsistent);
  return Nothing(index, out_key, false);
}

uint32_t FindAbove(int16_t file, const uint8_t* key, uint8_t* out_key, bool or_equal) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out_key, false);
  return Above(index, key, out_key, or_equal);
}

uint32_t FindBelow(int16_t file, const uint8_t* key, uint8_t* out_key, bool or_equal) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out_key, false);
  return Below(index, key, out_key, or_equal);
}

// The step from the scan position: the first value above (or the last below)
// the one it stands on.
uint32_t Step(int16_t file, uint8_t* out_key, bool forward) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return Nothing(nullptr, out_key, false);
  if (index->scan_node == 0) return Nothing(index, out_key, true);
  uint8_t from[kCtMaxKeyLength];
  std::memcpy(from, index->scan_key, index->header.key_length);
  return forward ? Above(index, from, out_key, false) : Below(index, from, out_key, false);
}

}  // namespace

uint32_t CT_FindKeyEqual(int16_t file, const uint8_t* key) {
  ct::Begin();
  CtFileBlock* index = ct::IndexBlock(file);
  if (index == nullptr) return 0;
  CtNodeBuffer* leaf = nullptr;
  NodeSearch s{};
  if (Locate(index, key, 'E', &leaf, &s) != 0) return 0;
  if (leaf == nullptr) return Nothing(index, nullptr, true);
  if (s.kind == Found::kEntry && s.last_cmp == 0) return Take(index, leaf, s.entry, nullptr);
  // Not there: the scan position stands on the first entry above the value,
  // or on the value itself past the leaf's last entry.
  if (s.entry >= 1 && s.entry <= leaf->node.count) {
    Take(index, leaf, s.entry, nullptr);
  } else {
    index->scan_node = leaf->position;
    index->scan_entry = static_cast<uint16_t>(s.entry);
    std::memcpy(index->scan_key, key, index->header.key_length);
    ct::DiscardNode(leaf);
  }
  return 0;
}

uint32_t CT_FindKeyGreaterOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key) {
  return FindAbove(file, key, out_key, true);
}

uint32_t CT_FindKeyGreater(int16_t file, const uint8_t* key, uint8_t* out_key) {
  return FindAbove(file, key, out_key, false);
}

uint32_t CT_FindKeyLess(int16_t file, const uint8_t* key, uint8_t* out_key) {
  return FindBelow(file, key, out_key, false);
}

uint32_t CT_FindKeyLessOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key) {
  return FindBelow(file, key, out_key, true);
}

uint32_t CT_NextKey(int16_t file, uint8_t* out_key) { return Step(file, out_key, true); }

uint32_t CT_PrevKey(int16_t file, uint8_t* out_key) { return Step(file, out_key, false); }

uint32_t CT_FirstKey(int16_t file, uint8_t* out_key) {
  uint32_t position = 0;
  CtFileBlock* index = RootOf(file, out_key, &position);
  if (index == nullptr) return 0;
  for (;;) {
    CtNodeBuffer* b = ct::FetchNode(index, position);
    if (b == nullptr) return Nothing(index, out_key, false);
    if (b->layout != ct::Layout::kNonLeaf) return FirstFrom(index, b, out_key);
    if (b->node.count <= 0) ct::Fatal(kCtFatalNoFirstChild);
    position = ct::ChildAt(b, 1);
    if (position == 0) ct::Fatal(kCtFatalNoFirstChild);
  }
}

uint32_t CT_LastKey(int16_t file, uint8_t* out_key) {
  uint32_t position = 0;
  CtFileBlock* index = RootOf(file, out_key, &position);
  if (index == nullptr) return 0;
  for (;;) {
    CtNodeBuffer* b = ct::FetchNode(index, position);
    if (b == nullptr) return Nothing(index, out_key, false);
    while (b->node.right != 0) {
      b = ct::FetchNode(index, b->node.right);
      if (b == nullptr) return Nothing(index, out_key, false);
    }
    if (b->layout != ct::Layout::kNonLeaf) {
      while (b->node.count <= 0) {
        uint32_t left = b->node.left;
        if (left == 0) return Nothing(index, out_key, true);
        b = ct::FetchNode(index, left);
        if (b == nullptr) return Nothing(index, out_key, false);
      }
      return Take(index, b, b->node.count, out_key);
    }
    if (b->node.count <= 0) ct::Fatal(kCtFatalNoLastChild);
    position = ct::ChildAt(b, b->node.count);
    if (position == 0) ct::Fatal(kCtFatalNoLastChild);
  }
}

}  // namespace orv
