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

// Reads or writes exactly `length` bytes of the host's file at `position`,
// through the mapping or with pread and pwrite; false on failure or a short
// read, as platform::EngineReadAt and EngineWriteAt answer.
bool ReadPlain(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);
bool WritePlain(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// The engine's reads and writes. A read of a file that no one else can
// write (kept), or that this process is writing in a group, is a plain
// copy; any other read checks the header's change count around its copy, so
// that it never meets a group of another process half made (ct_journal.h).
// A write goes into the host's write group (ct_journal.h). False with the error
// word set on failure.
bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);
bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// The host's file was cut back to `size` bytes: the mapping no longer
// serves bytes past it.
void CacheTruncated(CtFileBlock* host, uint64_t size);

// Pages of the kept files' mappings held now (0 when no file is kept), for
// tests.
uint32_t CachedPageCount();

}  // namespace orv::ct
