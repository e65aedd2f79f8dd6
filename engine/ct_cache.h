// The byte cache of files this process alone may write.
//
// A host file whose handle denies writing to every other opener (the update
// mode of the database bracket, or an exclusive opening) cannot change under
// this process: no other process, and no other handle of this one, can write
// it while the handle is open. Its bytes are then kept in memory as they were
// read or written, in pages, so that headers, nodes and records are read from
// the file once per opening. Every write still goes to the file at once, in
// the order the engine makes it, and then into the pages it touches; a write
// that fails drops them. Pages are dropped when the handle is closed (the end
// of the bracket), when the file is closed virtually, on the fatal path and
// when the tables are released, so nothing kept outlives the opening it was
// read under.
//
// A file opened shared (the normal mode of every database) is never kept:
// each read goes to the file, so readers see what the last writer wrote.
#pragma once

#include <cstdint>

#include "engine/ct_engine.h"

namespace orv::ct {

// Gives a host's new handle its caching rule from the mode it was opened
// with (created files are shared with everybody: never kept).
void CacheAttach(CtFileBlock* host, uint16_t mode, bool created);
// Drops a host's pages and stops keeping it; called before its handle closes.
void CacheForget(CtFileBlock* host);
// Drops every page of every file.
void CacheDropAll();

// Reads or writes exactly `length` bytes of the host's file at `position`,
// through the cache when the host is kept. False on failure or a short read,
// as platform::EngineReadAt and EngineWriteAt answer.
bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length);
bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length);

// Pages held now, for tests.
uint32_t CachedPageCount();

}  // namespace orv::ct
