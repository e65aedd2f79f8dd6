// Groups of writes that a killed writer leaves whole or not at all, and the
// exclusion of readers in other processes while a group is under way.
//
// Every change of an engine file is made in a group of writes (one engine
// operation, or a few that the database layer joins). Before a write
// changes bytes the file already holds, their old bytes go to the file's
// undo journal, a side file named after it (kCtUndoJournalSuffix); the first such
// write of a group then stores the group's tag, a non-zero number, in the
// header's word at offset 36 (reserved, 0 at rest), and the end of the
// group stores 0 there again. A tag left in the header tells that a writer
// died inside a group: the next opening for writing puts the journal's old
// bytes back, newest first, and clears the tag, so the group's changes are
// undone as a whole; no stored byte ever holds a mark in place of a record.
//
// While a group is under way its writer holds the file's write lock
// (platform::EngineLockWrites) exclusively, and a reader in another process
// holds it shared around each copy of bytes it reads, so a reader sees every
// group whole or not at all. The kernel drops the lock of a dead writer; a
// reader that then finds a tag in the header reads the old bytes from the
// journal over what the dead writer left.
#pragma once

#include <cstdint>

#include "engine/ct_internal.h"

namespace orv::ct {

inline constexpr uint32_t kUndoTagOffset = 36;

// Enters (or nests) the write group of the block's host. A group of a file
// that others may read takes the file's write lock. Returns the error word
// (37 when the lock cannot be taken).
uint16_t GroupBegin(CtFileBlock* block);
// Leaves the group; the outermost end commits it (the tag is cleared) and
// lets the lock go.
void GroupEnd(CtFileBlock* block);
// Whether this process has a group of the host under way.
bool InGroup(const CtFileBlock* host);

// The group of one operation, for its whole scope.
class WriteGroup {
 public:
  explicit WriteGroup(CtFileBlock* block) : block_(block) {
    ok_ = block_ != nullptr && GroupBegin(block_) == 0;
  }
  ~WriteGroup() {
    if (ok_) GroupEnd(block_);
  }
  WriteGroup(const WriteGroup&) = delete;
  WriteGroup& operator=(const WriteGroup&) = delete;
  bool ok() const { return ok_; }

 private:
  CtFileBlock* block_;
  bool ok_ = false;
};

// Writes bytes of the host's file inside its group (a write outside any
// group makes a group of its own): old bytes the file holds are journaled
// first, and the tag word is kept in bytes written over the header. False
// with the error word set on failure.
bool GroupWrite(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// Reads bytes of a file that another process may be writing: under the
// shared write lock, with the old bytes of a dead writer's group read from
// its journal. False with the error word set on failure.
bool ReadLocked(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);

// At an opening: a file opened for writing has a dead writer's group undone
// (UndoLeftGroup) and, once its header is known, a file shorter than its
// logical end made as long as its physical end (SettleShortFile); a file
// opened otherwise with a group left is read as one that others write
// (never kept), so that its reads take the journal's old bytes.
uint16_t UndoLeftGroup(CtFileBlock* host, bool writable);
uint16_t SettleShortFile(CtFileBlock* host);

// Forgets the host's journal handle and group state (its handle closes).
void JournalForget(CtFileBlock* host);
// Closes every journal handle (the tables are released).
void JournalForgetAll();

}  // namespace orv::ct
