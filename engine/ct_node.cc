/*
 * Moves index nodes between engine files and a shared pool of memory buffers, and searches and
 * edits a node while it sits in one. A fetch reuses a buffer whose kept bytes still hold, or else
 * evicts the least recently stamped one, writes it back if changed, then reads and checks the
 * node. Edits touch only the buffer and its decoded header; the caller marks the buffer changed,
 * and the write encodes the header, stores the node and empties the buffer. A changed node must
 * therefore be written before it is fetched again or its file's buffers are dropped.
 */
#include "engine/ct_node.h"

#include <cstring>

#include "engine/ct_cache.h"
#include "engine/ct_checked_nodes.h"
#include "engine/ct_validate.h"

#include "runtime/byte_order.h"

namespace orv::ct {

namespace {

// Gives the next buffer use stamp; on wrap the stamps in use are lowered by
// (smallest non-zero stamp - 1) and the counter continues above the highest.
uint16_t NextBufferStamp() {
  Engine& e = E();
  // The stamp is 16 bits wide, and 0 is left to mean unstamped. At the wrap, stamps 3, 10 and
  // 65535 become 1, 8 and 65533 and the counter goes on at 65534; subtracting one amount from each
  // keeps their order.
  if (++e.buffer_counter == 0) {
    uint16_t smallest = 0;
    for (int i = 0; i < e.buffer_count; ++i) {
      uint16_t s = e.buffers[i].stamp;
      if (s != 0 && (smallest == 0 || s < smallest)) smallest = s;
    }
    uint16_t highest = 0;
    for (int i = 0; i < e.buffer_count; ++i) {
      uint16_t& s = e.buffers[i].stamp;
      if (s != 0) {
        s = static_cast<uint16_t>(s - (smallest - 1));
        if (s > highest) highest = s;
      }
    }
    e.buffer_counter = static_cast<uint16_t>(highest + 1);
  }
  return e.buffer_counter;
}

// The buffer with the lowest stamp (the later one among equals).
CtNodeBuffer* LeastRecent() {
  Engine& e = E();
  CtNodeBuffer* best = &e.buffers[0];
  for (int i = 1; i < e.buffer_count; ++i) {
    if (e.buffers[i].stamp <= best->stamp) best = &e.buffers[i];
  }
  return best;
}

void SetLayout(const CtFileBlock* index, CtNodeBuffer* b, bool leaf) {
  const CtFileHeader& h = index->header;
  b->key_length = h.key_length;
  if (!leaf) {
    b->layout = Layout::kNonLeaf;
    b->capacity = h.nonleaf_capacity;
    b->fill_limit = h.node_space;
  } else {
    b->layout = h.duplicates ? Layout::kLeafDup : Layout::kLeaf;
    b->capacity = h.leaf_capacity;
    b->fill_limit = h.leaf_fill_limit;
  }
  // A kLeafDup entry is the key alone; the other layouts put a 4-byte pointer before it. With a
  // key length of 10, entries take 10 bytes with the key at 0, or 14 bytes with the key at 4.
  b->entry_size = b->layout == Layout::kLeafDup ? h.key_length : h.key_length + 4;
  b->key_offset = b->layout == Layout::kLeafDup ? 0 : 4;
}

void EncodeNodeHeader(const NodeHeader& n, uint8_t* out) {
  StoreLe32(out + 0, n.right);
  StoreLe32(out + 4, n.left);
  StoreLe16(out + 8, static_cast<uint16_t>(n.count));
  StoreLe16(out + 10, n.bytes_used);
  out[12] = n.leaf;
  out[13] = n.member;
}

NodeHeader DecodeNodeHeader(const uint8_t* in) {
  NodeHeader n;
  n.right = LoadLe32(in + 0);
  n.left = LoadLe32(in + 4);
  n.count = static_cast<int16_t>(LoadLe16(in + 8));
  n.bytes_used = LoadLe16(in + 10);
  n.leaf = in[12];
  n.member = in[13];
  return n;
}

// Whether the buffer holds node `position` of `index` exactly as its kept
// file has it: fetched while no one else could write the file, with no
// write made by this process since and the buffer unchanged.
bool StillKept(const CtNodeBuffer& b, const CtFileBlock* index, uint32_t position) {
  const CtFileBlock* host = Host(const_cast<CtFileBlock*>(index));
  return b.kept_position == position && b.kept_file == index->file_number && host->cached &&
         b.kept_opening == host->opening && b.kept_writes == E().writes && b.changed != 'y';
}

// Position 0 marks no kept copy: FetchNode refuses node 0, so StillKept can't match it.
void Unkeep(CtNodeBuffer* b) { b->kept_position = 0; }

// Copies node `position` of the host's file into the buffer and decodes its
// header. False with the error word set when the read fails.
bool ReadNodeInto(CtFileBlock* host, const CtFileBlock* index, CtNodeBuffer* b,
                  uint32_t position) {
  if (!ReadAt(host, position, b->memory, host->header.node_size)) {
    Fail(kCtReadFailed);
    return false;
  }
  b->node = DecodeNodeHeader(b->memory);
  // The layout depends on the leaf byte just decoded, so the header has to be decoded first.
  SetLayout(index, b, b->node.leaf != 0);
  return true;
}

// Writes a changed buffer back before it is reused.
uint16_t FlushIfChanged(CtNodeBuffer* b) {
  if (b->changed != 'y') return 0;
  // The evicted node may belong to another index than the one being served, so the block comes
  // from the buffer's own file number.
  CtFileBlock* index = &E().files[b->file];
  return WriteNode(index, b);
}

}  // namespace

void DropNodeBuffers(int16_t first_file, int16_t last_file) {
  Engine& e = E();
  for (int i = 0; i < e.buffer_count; ++i) {
    CtNodeBuffer& b = e.buffers[i];
    if (b.file >= first_file && b.file <= last_file) {
      if (b.changed == 'y') Fatal(kCtFatalChangedOnClose);
      DiscardNode(&b);
    }
  }
}

// Empties the buffer without writing it, so unsaved changes are lost. The bytes and the kept
// fields stay, which lets FetchNode take the buffer up again through StillKept without a read.
void DiscardNode(CtNodeBuffer* b) {
  b->position = kNoNode;
  b->file = -1;
  b->changed = 'n';
}

// Call this after editing a node: FlushIfChanged writes back only marked buffers. The new stamp
// also makes the buffer a late choice for LeastRecent.
void MarkChanged(CtNodeBuffer* b) {
  Unkeep(b);
  b->changed = 'y';
  b->stamp = NextBufferStamp();
}


CtNodeBuffer* FetchNode(CtFileBlock* index, uint32_t position) {
  Engine& e = E();
  if (position == 0) Fatal(kCtFatalZeroNode);
  CtNodeBuffer* target = nullptr;
  for (int i = 0; i < e.buffer_count; ++i) {
    CtNodeBuffer& b = e.buffers[i];
    if (b.position == position && b.file == index->file_number) {
      // Reading the node again would overwrite changes that have not reached the file.
      if (b.changed == 'y') Fatal(kCtFatalChangedOnFetch);
      target = &b;
      break;
    }
  }
  if (target == nullptr) {
    for (int i = 0; i < e.buffer_count; ++i) {
      CtNodeBuffer& b = e.buffers[i];
      if (StillKept(b, index, position)) {
        // Read and checked under this opening, and nothing written since.
        b.position = position;
        b.file = index->file_number;
        b.current = 0;
        b.stamp = NextBufferStamp();
        return &b;
      }
    }
    target = LeastRecent();
    if (FlushIfChanged(target) != 0) return nullptr;
  }
  // Emptied before anything can fail, so that an error below leaves a buffer that names no node
  // rather than one with half-read bytes under its old position.
  DiscardNode(target);
  Unkeep(target);
  if (!NodePositionOk(index, position)) {
    Damage(index);
    return nullptr;
  }
  CtFileBlock* host = Host(index);
  if (!ReadNodeInto(host, index, target, position)) return nullptr;
  // The very bytes that passed before pass again.
  if (!IsCheckedNode(index, position, target->memory)) {
    if (CheckNode(index, target) != 0) return nullptr;
    RememberCheckedNode(index, position, target->memory);
  }
  target->position = position;
  target->file = index->file_number;
  target->current = 0;
  target->stamp = NextBufferStamp();
  // Only a host that is cached gives a copy that can be kept. The write count is noted after the
  // read, so a later change of it makes StillKept refuse the copy.
  if (host->cached) {
    target->kept_position = position;
    target->kept_file = index->file_number;
    target->kept_opening = host->opening;
    target->kept_writes = e.writes;
  }
  return target;
}

// Takes space at the file's end and returns an empty node for it in a buffer marked changed. The
// node's bytes reach the file only through WriteNode; null means failure.
CtNodeBuffer* NewNode(CtFileBlock* index, bool leaf) {
  Engine& e = E();
  if (CT_ReadHeader(index) != 0) return nullptr;
  CtFileBlock* host = Host(index);
  // Nodes have the size the file was made with (never above the engine's).
  uint16_t node_size = host->header.node_size;
  // Saved before the file is extended: a failed marker write puts these ends back, and
  // NoteFreshSpace needs the old ones.
  const uint32_t logical_end = host->header.logical_end;
  const uint32_t physical_end = host->header.physical_end;
  uint32_t position;
  if (host->header.file_type == kCtVarDataFile) {
    // A node of the free-space index is a block of the file itself.
    uint32_t block = CT_ExtendFile(host, node_size + 6u);
    if (block == 0) return nullptr;
    position = block + 6;
    uint8_t marker[6];
    StoreLe16(marker + 0, 0xFBFB);
    StoreLe16(marker + 2, node_size);
    StoreLe16(marker + 4, node_size);
    if (CT_ReadWriteAt(1, host, block, marker, 6) != 0) {
      // Nothing shows the new end yet.
      host->header.logical_end = logical_end;
      host->header.physical_end = physical_end;
      return nullptr;
    }
  } else {
    position = CT_ExtendFile(host, node_size);
    if (position == 0) return nullptr;
  }
  if (CT_WriteHeader(host) != 0) return nullptr;
  NoteFreshSpace(host, position, host->header.logical_end, logical_end, physical_end, false);
  CtNodeBuffer* b = LeastRecent();
  if (FlushIfChanged(b) != 0) return nullptr;
  Unkeep(b);
  // WriteNode stores the whole node, not just the entries in use, so bytes left by the buffer's
  // former node would otherwise reach the file.
  std::memset(b->memory, 0, e.node_size + 68u);
  b->node = NodeHeader{0, 0, 0, 0, static_cast<uint8_t>(leaf ? 1 : 0),
                       static_cast<uint8_t>(index->header.member_number)};
  SetLayout(index, b, leaf);
  b->position = position;
  b->file = index->file_number;
  b->current = 0;
  MarkChanged(b);
  return b;
}

// Returns 0 or the error word. The buffer is emptied in either case, so the caller must not go on
// using it as this node.
uint16_t WriteNode(CtFileBlock* index, CtNodeBuffer* b) {
  if (b->node.count < 0) Fatal(kCtFatalNegativeCountWrite);
  if (b->node.member != index->header.member_number) Fatal(kCtFatalMemberOnWrite);
  // Derived afresh from the count: 5 entries of 14 bytes give 70.
  b->node.bytes_used = static_cast<uint16_t>(b->node.count * b->entry_size);
  EncodeNodeHeader(b->node, b->memory);
  CtFileBlock* host = Host(index);
  // Copied because DiscardNode resets the buffer's position before AfterWrite needs it.
  const uint32_t position = b->position;
  bool ok = WriteAt(host, position, b->memory, host->header.node_size);
  // What the engine itself made passes as it is: the check guards against
  // bytes others wrote, and a node read back unchanged skips it.
  if (ok) RememberCheckedNode(index, position, b->memory);
  DiscardNode(b);
  if (!ok) Fail(kCtWriteFailed);
  AfterWrite(host, position, ok);
  return ok ? 0 : E().error;
}

uint32_t ChildAt(CtNodeBuffer* b, int n) {
  if (b->layout != Layout::kNonLeaf) Fatal(kCtFatalChildOfLeaf);
  return LoadLe32(EntryAt(b, n));
}

// Changes the buffer only; without MarkChanged the new child is not written back on eviction. The
// same holds for InsertEntry and RemoveEntry.
void SetChild(CtNodeBuffer* b, int n, uint32_t child) {
  if (b->layout != Layout::kNonLeaf) Fatal(kCtFatalChildOfLeaf);
  Unkeep(b);
  StoreLe32(EntryAt(b, n), child);
}

// Entries count from 1, and n may be count + 1 to append. The caller makes sure one more entry
// fits. The key must not point into the part of this node that is shifted, since it is copied
// after the move.
void InsertEntry(CtNodeBuffer* b, int n, uint32_t pointer, const uint8_t* key) {
  Unkeep(b);
  int count = b->node.count;
  uint8_t* at = EntryAt(b, n);
  // With 5 entries and n = 3, entries 3 to 5 move up one place; with n = 6 nothing moves.
  std::memmove(at + b->entry_size, at, static_cast<size_t>(count - n + 1) * b->entry_size);
  if (b->layout != Layout::kLeafDup) StoreLe32(at, pointer);
  std::memcpy(at + b->key_offset, key, b->key_length);
  b->node.count = static_cast<int16_t>(count + 1);
  b->node.bytes_used = static_cast<uint16_t>((count + 1) * b->entry_size);
}

void RemoveEntry(CtNodeBuffer* b, int n) {
  Unkeep(b);
  int count = b->node.count;
  uint8_t* at = EntryAt(b, n);
  // With 5 entries and n = 2, entries 3 to 5 move down over the removed one.
  std::memmove(at, at + b->entry_size, static_cast<size_t>(count - n) * b->entry_size);
  b->node.count = static_cast<int16_t>(count - 1);
  b->node.bytes_used = static_cast<uint16_t>((count - 1) * b->entry_size);
}

// Compares unsigned bytes, from the first for key type 0 and from the last for type 1. Keys 00 01
// and 01 00 thus give -1 under type 0 and 1 under type 1.
int CompareKeysSlow(const CtFileBlock* index, const uint8_t* a, const uint8_t* b) {
  uint16_t length = index->header.key_length;
  switch (index->header.key_type) {
    case 0:
      for (uint16_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    case 1:
      for (uint16_t i = length; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    default:
      Fatal(kCtFatalKeyType);
  }
}

// Finds the first entry whose key is not below the given one. Mode 'E' accepts only an equal key,
// and mode 'S' goes on to the right neighbour when this leaf has no such entry.
NodeSearch SearchNode(const CtFileBlock* index, CtNodeBuffer* b, const uint8_t* key, char mode) {
  int count = b->node.count;
  if (b->layout != Layout::kNonLeaf) {
    // A leaf is bounded by its high key, which may lie above its last entry; a non-leaf node is
    // bounded by its last key.
    if (CompareKeys(index, key, HighKey(b)) > 0) return {Found::kGoRight, 0, 1};
    if (mode == 'S' && count <= 0 && b->node.right != 0) return {Found::kGoRight, 0, 1};
  } else if (count > 0 && CompareKeys(index, key, KeyAt(b, count)) > 0) {
    return {Found::kGoRight, 0, 1};
  }
  if (count <= 0) return {Found::kNotHere, 0, 0};

  int lo = 1;
  int hi = count;
  int cmp = 0;
  // Halves the range until at most three entries are left to scan. With 10 entries the first probe
  // is 6; if the key is above it, 7 to 10 remain and 9 is next. A probe above the key stays in the
  // range, as it may be the answer.
  while (hi - lo + 1 >= 4) {
    int mid = lo + (hi - lo + 1) / 2;
    cmp = CompareKeys(index, key, KeyAt(b, mid));
    if (cmp > 0) {
      lo = mid + 1;
    } else if (cmp == 0) {
      b->current = mid;
      return {Found::kEntry, mid, 0};
    } else {
      hi = mid;
    }
    if (lo > hi) Fatal(kCtFatalSearchBounds);
  }
  for (int n = lo; n <= hi; ++n) {
    cmp = CompareKeys(index, key, KeyAt(b, n));
    if (cmp <= 0) {
      b->current = n;
      // With keys 10, 20 and 30, searching 15 stops at entry 2: mode 'E' reports it as not here,
      // with 2 as the place to insert, while other modes return the entry.
      if (mode == 'E' && cmp < 0) return {Found::kNotHere, n, cmp};
      return {Found::kEntry, n, cmp};
    }
  }
  if (mode == 'S' && b->node.right != 0) return {Found::kGoRight, 0, cmp};
  // The key is above each entry yet within the leaf's high key, so its place is after the last
  // one.
  b->current = count + 1;
  return {Found::kNotHere, count + 1, cmp};
}

}  // namespace orv::ct
