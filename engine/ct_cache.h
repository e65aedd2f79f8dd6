// How the engine reaches the bytes of its files.
//
// Every open host file is read through a shared mapping of it (see
// platform::EngineMapping): a read is a copy from the system's pages, with
// no system call, and sees what any writer wrote last, as a pread would.
// Writes of bytes the file already has go through the mapping too; writes
// that make the file longer, and every access the mapping cannot serve, go to
// the file with pread and pwrite. Every write reaches the system's pages at
// once, in the order the engine makes it, so another process and a crash see
// exactly what they would with pwrite.
//
// A host file whose handle denies writing to every other opener (the update
// mode of the database bracket, or an exclusive opening) cannot change under
// this process: it is "kept", which lets the engine trust a node it has
// checked once without reading it again against a half-made write. A file
// opened shared is not kept. When a handle is closed, its mapping waits for
// the next opening under the same file number, which takes it on if it opens
// the same file; mappings go on the fatal path and when the tables are
// released.
#pragma once

#include <cstdint>

#include "engine/ct_engine.h"

namespace orv::ct {

// Gives a host's new handle its rule from the mode it was opened with
// (created files are shared with everybody: never kept) and a new opening
// number, which ends what was remembered of the file's earlier openings.
void CacheAttach(CtFileBlock* host, uint16_t mode, bool created);
// Stops keeping a host and sets its mapping aside; called before its handle
// closes.
void CacheForget(CtFileBlock* host);
// Unmaps every file, so that the next access looks at the files afresh.
void CacheDropAll();

// Reads or writes exactly `length` bytes of the host's file at `position`.
// False on failure or a short read, as platform::EngineReadAt and
// EngineWriteAt answer.
bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);
bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// Bytes that a range shows only while a rewrite of it is in flight: a value
// no whole state of the range holds at `offset`. Length 0: no mark.
struct InFlightMark {
  uint32_t offset = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // Whether a copy of the range shows the mark.
  bool ShownBy(const uint8_t* copy) const;
};

// Writes bytes that readers in other processes may be copying meanwhile, as
// WriteAt does; when they may be (the file is not held alone) and the
// mapping holds them, the rewrite goes in place so that a copy caught in the
// middle shows `mark` until the last byte of the new bytes is in.
bool WriteGuardedAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length,
                    InFlightMark mark);

// Writes a whole index node: WriteGuardedAt with the in-flight mark in its
// entry count (kNodeInFlight).
bool WriteNodeAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// The entry count field (offset 8 of a node) while a rewrite is in flight:
// -1, a value no whole node holds.
inline constexpr uint32_t kNodeCountOffset = 8;
inline constexpr uint8_t kNodeInFlight[2] = {0xFF, 0xFF};

// Reads bytes that another process may be rewriting meanwhile. A copy can be
// caught half rewritten and may even look whole, so it is trusted when a
// second copy, made after it, is byte for byte the same and shows no mark: a
// rewrite that overlapped the first copy has either finished before the
// second, which then differs, or is still under way, and the second shows
// the mark. Until then the bytes are copied again after short pauses. Bytes
// whose copies still differ after about a second fail the read (error 36,
// the file not taken as damaged); bytes that keep the mark were left half
// written (or hold the mark's value): the last copy is given, the mark in
// it. A kept host cannot change under this process: one copy. `buffer` gets
// the settled copy; false with the error word set on failure.
bool ReadSettled(CtFileBlock* host, uint32_t position, uint8_t* buffer, uint32_t length,
                 InFlightMark mark);
// The same when `buffer` already holds a first copy of the bytes.
bool SettleCopy(CtFileBlock* host, uint32_t position, uint8_t* buffer, uint32_t length,
                InFlightMark mark);

// Pages of the kept files' mappings held now (0 when no file is kept), for
// tests.
uint32_t CachedPageCount();

}  // namespace orv::ct
