// Groups of writes that a killed writer leaves whole or not at all, and how
// readers in other processes see every group whole or not at all.
//
// Every change of an engine file is made in a group of writes (one engine
// operation, or a few that the database layer joins). Before a write
// changes bytes the file held when the group began, their old bytes go to
// the file's undo journal, a side file named after it (kCtUndoJournalSuffix),
// once per place and group. The group's first such write stores the group's
// tag, a non-zero number, in the header's word at offset 36 (0 at rest) and
// makes the change count at offset 44 odd; the end of the group stores 0 as
// the tag and makes the count even again. A tag left in the header tells
// that a writer died inside a group: the next opening for writing checks
// that the journal is that group's and whole, puts its old bytes back,
// newest first, and cuts the file back to its size at the group's start, so
// the group's changes are undone as a whole. A journal missing or not whole
// is damage (kCtJournalDamaged): nothing of it is applied.
//
// Readers in other processes copy bytes without a lock, the way a sequence
// lock is read: the tag and the change count before the copy, the copy, both
// again after; a copy that saw no group is kept, any other is made again.
// A reader that finds a group's tag (a group under way, or one a dead writer
// left) does not wait for it: it copies the file's bytes, then puts over
// them the old bytes the journal holds (an entry is counted before the
// bytes it keeps change), and keeps the copy when the tag and the count are
// still those it saw first; a follower of a joined group whose leader no
// longer holds the tag has committed, and its bytes are taken as they stand.
// The reader keeps the journal (and the leader, when it has no opening of
// its own of it) open for the file's opening, so that this opens nothing.
// Only where the journal does not tell (no tag, or a tag cleared with the
// count still odd; bytes past the file's size at the group's start; a
// journal not whole as the reader saw it) does a reader try the file's write
// lock (platform::EngineLockWrites). The writer holds it exclusively: for
// each group, or, while its file is kept (no one else can write it), from
// its first group until its handle closes. So a reader that gets the lock
// shared knows no live writer is inside a group; one that does not waits for
// the group to end, never longer. The kernel drops a dead writer's lock; a
// reader then reads the journal's old bytes over what the dead writer left.
#pragma once

#include <cstdint>

#include "engine/ct_internal.h"

namespace orv::ct {

inline constexpr uint32_t kUndoTagOffset = 36;
inline constexpr uint32_t kChangeCountOffset = 44;

// Enters (or nests) the write group of the block's host. A group of a file
// that others may read takes the file's write lock. Returns the error word
// (37 when the lock cannot be taken).
uint16_t GroupBegin(CtFileBlock* block);
// Leaves the group; the outermost end commits it (the tag is cleared, the
// change count made even) and lets the lock go unless the file is kept.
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
// first, and the tag and count words are kept in bytes written over the
// header. False with the error word set on failure.
bool GroupWrite(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// Reads bytes of a file that another process may be writing (see above).
// False with the error word set on failure.
bool ReadShared(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);

// The header's tag and change count as one word. A reader that makes
// several reads of a file takes it before the first and after the last:
// the count only grows, so an equal word tells that no group of another
// process ran in between and the reads saw one state of the file. False
// when the header cannot be read.
bool ChangeMark(CtFileBlock* host, uint64_t* mark);

// Times a reader found a group under way that its journal did not tell and
// had to wait or read under the lock (for tests).
uint64_t BusyReads();

// The host's file size as this process last knew it while it could not
// change under it (kept), or afresh; false on failure.
bool KnownSize(CtFileBlock* host, uint64_t* size);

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
