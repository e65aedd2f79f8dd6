// Index nodes inside the record engine: node buffers, entry access and the
// search of one node. Used by the B-tree operations and the free-space index
// of variable-length data files.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/ct_internal.h"
#include "runtime/byte_order.h"
#include "runtime/key_bytes.h"

namespace orv::ct {

inline constexpr uint8_t kNodeBlockMarkerLo = 0xFB;  // 0xFBFB: node block of a variable file

// Reads node `position` of index `index` into a node buffer (every fetch
// reads the file again). Null on a read failure (error word set).
CtNodeBuffer* FetchNode(CtFileBlock* index, uint32_t position);

// Takes a new node at the end of the index's file (the header is re-read and
// written with the new end) in an empty, changed buffer. Null on failure.
CtNodeBuffer* NewNode(CtFileBlock* index, bool leaf);

// Writes the node to its file and frees the buffer. Returns the error word.
uint16_t WriteNode(CtFileBlock* index, CtNodeBuffer* buffer);

// Frees a buffer without writing it (after a failure part-way).
void DiscardNode(CtNodeBuffer* buffer);

// Entry access; entry numbers count from 1.
inline uint8_t* EntryAt(CtNodeBuffer* b, int n) { return b->entries + (n - 1) * b->entry_size; }
inline uint8_t* KeyAt(CtNodeBuffer* b, int n) { return EntryAt(b, n) + b->key_offset; }
inline uint8_t* HighKey(CtNodeBuffer* b) { return KeyAt(b, b->capacity); }
// The child of a non-leaf entry (fatal 209 on a leaf).
uint32_t ChildAt(CtNodeBuffer* b, int n);
void SetChild(CtNodeBuffer* b, int n, uint32_t child);
// The record position of a leaf entry.
inline uint32_t RecordAt(CtNodeBuffer* b, int n) {
  if (b->layout == Layout::kLeafDup) return LoadBe32(KeyAt(b, n) + b->key_length - 4);
  return LoadLe32(EntryAt(b, n));
}
// Opens a gap at entry n and fills it (pointer ignored in duplicates leaves).
void InsertEntry(CtNodeBuffer* b, int n, uint32_t pointer, const uint8_t* key);
void RemoveEntry(CtNodeBuffer* b, int n);
// Stamps the buffer and marks it changed.
void MarkChanged(CtNodeBuffer* b);

// Compares two key values by the index's key type (fatal 210 if unknown).
int CompareKeysSlow(const CtFileBlock* index, const uint8_t* a, const uint8_t* b);
inline int CompareKeys(const CtFileBlock* index, const uint8_t* a, const uint8_t* b) {
  // Type 0, the common one, is memcmp's order (unsigned bytes, first to last).
  if (index->header.key_type == 0) return CompareKeyBytes(a, b, index->header.key_length);
  return CompareKeysSlow(index, a, b);
}

enum class Found : uint8_t { kEntry, kGoRight, kNotHere };
struct NodeSearch {
  Found kind;
  int entry;     // entry found, or where the search stopped
  int last_cmp;  // sign of (key - entry) at the last comparison
};

// Searches one node: mode 'E' exact, 'S' scan, 'L' locate.
NodeSearch SearchNode(const CtFileBlock* index, CtNodeBuffer* b, const uint8_t* key, char mode);

// The index block of a file number: its host, a member, or a variable-length
// file (its free-space index); error 48 for fixed-length data files.
CtFileBlock* IndexBlock(int16_t file);

// Descends from the root (re-read from the header) to the leaf for `key`:
// non-leaf nodes in mode 'L', the leaf in `leaf_mode`, following right links
// while a node says so. With keep_path the non-leaf nodes passed through are
// recorded in the engine's insertion path. *leaf is null for an empty index.
// Returns the error word.
uint16_t Descend(CtFileBlock* index, const uint8_t* key, char leaf_mode, bool keep_path,
                 int16_t fatal_no_entry, int16_t fatal_no_node, CtNodeBuffer** leaf,
                 NodeSearch* result);

struct StepCount;

// From `leaf`, searches it in `leaf_mode` and follows right links while a
// leaf says the key lies further right; the steps are counted in `count` (a
// count of its own when null), so a cycle of links ends as damage. Returns
// the error word.
uint16_t SettleInLeaves(CtFileBlock* index, CtNodeBuffer* leaf, const uint8_t* key,
                        char leaf_mode, int16_t fatal_no_node, CtNodeBuffer** found,
                        NodeSearch* result, StepCount* count = nullptr);

}  // namespace orv::ct
