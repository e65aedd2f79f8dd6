// State and helpers shared by the record engine's modules (not for callers
// outside the engine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "platform/thread.h"

namespace orv::ct {

// How the entries of a node are laid out.
enum class Layout : uint8_t {
  kLeaf,     // u32 record position (LE), then the key
  kLeafDup,  // the key alone; its last 4 bytes are the position (BE)
  kNonLeaf,  // u32 child position (LE), then the key
};

// The 14-byte header at the start of every node.
struct NodeHeader {
  uint32_t right;
  uint32_t left;
  int16_t count;
  uint16_t bytes_used;
  uint8_t leaf;
  uint8_t member;
};

inline constexpr uint32_t kNoNode = 0xFFFFFFFF;

struct CtNodeBuffer {
  uint32_t position;      // kNoNode when empty
  int16_t file;           // -1 when empty
  uint16_t stamp;
  uint16_t key_length;
  uint16_t capacity;
  uint16_t fill_limit;
  uint16_t key_offset;    // offset of the key inside an entry
  uint16_t entry_size;
  char changed;           // 'y' or 'n'
  uint8_t* entries;       // memory + 14
  uint8_t* memory;        // node size + 68 bytes
  Layout layout;
  int current;            // current entry number
  NodeHeader node;
  // While the node's file is kept (ct_cache.h), what the buffer holds as
  // last fetched: the node, the opening of its file and the engine's write
  // count then. Unchanged since, it is what the file holds.
  uint32_t kept_position;  // 0: nothing kept
  int16_t kept_file;
  uint32_t kept_opening;
  uint64_t kept_writes;
};

// The space last taken at the end of a file for a new slot, block or node,
// until the first write into it. Should that write fail (a full disk), the
// header's ends and count go back, so that header and file agree.
struct FreshSpace {
  int16_t host = -1;         // -1: none pending
  uint32_t first = 0;        // first byte of the new space
  uint32_t last = 0;         // last byte
  uint32_t logical_end = 0;  // the ends before the growth
  uint32_t physical_end = 0;
  bool counted = false;      // a fixed-length record was counted for it
};

struct Engine {
  bool initialised = false;
  uint16_t version = kCtVersion;
  uint16_t error = 0;
  uint32_t last_errno = 0;
  bool last_share_conflict = false;
  CtFatalHook fatal_hook = nullptr;
  bool in_fatal_hook = false;
  CtProcessEndHook process_end = nullptr;
  bool fatal_on_damage = true;   // false: damage with a fatal code answers 36
  int16_t damaged_file = -1;     // host number of the last file found damaged
  int16_t fatal_file = -1;       // host number of the file a fatal stop met (-1: not known)
  // Whether the current operation could neither open nor make the undo
  // journal of a file, the file's name (kept apart: a failed opening frees
  // the file's block) and the system's error number of the opening.
  bool journal_failed = false;
  std::string journal_file;
  uint32_t journal_errno = 0;
  // Whether the current operation could not write a file's bytes, that
  // file's name (kept: a file that could not be made is taken out of the
  // table again) and the system's error number of the write (ENOSPC).
  bool write_failed = false;
  char write_failed_name[kCtMaxFileName + 1] = {};
  uint32_t write_errno = 0;
  platform::ThreadId owner = 0;  // the thread that made the tables
  uint16_t file_counter = 0;
  uint16_t buffer_counter = 0;
  int open_handles = 0;
  uint16_t node_size = 0;
  int buffer_count = 0;
  int file_count = 0;
  CtFileBlock* files = nullptr;
  CtNodeBuffer* buffers = nullptr;
  uint8_t* node_memory = nullptr;
  std::vector<uint32_t> path;  // insertion path: non-leaf nodes passed through
  std::vector<uint8_t> block_image;  // a block of a variable-length file, read or written
  uint64_t writes = 0;         // writes this process made to engine files
  FreshSpace fresh;
};

extern Engine g_engine;
inline Engine& E() { return g_engine; }

// Sets the error word and returns the value.
inline uint16_t Fail(uint16_t error) {
  E().error = error;
  return error;
}
// Every public operation starts here: the error word is cleared. A debug
// build checks that the engine is used from the thread that made its tables
// (it takes no lock of its own).
void AssertOwnerThread();
inline uint16_t Begin() {
#ifndef NDEBUG
  AssertOwnerThread();
#endif
  E().error = 0;
  E().journal_failed = false;
  E().write_failed = false;
  return 0;
}

[[noreturn]] void Fatal(int16_t code);

inline CtFileBlock* Host(CtFileBlock* block) { return &E().files[block->host_number]; }

inline bool InTable(int n) { return n >= 0 && n < E().file_count; }

// Handles (ct_handles.cc).
inline bool Permanent(const CtFileBlock* host) {
  return (host->header.mode & kCtModePermanent) != 0;
}
// Gives a non-permanent host the next file use stamp.
void StampFile(CtFileBlock* host);
// Opens (or creates) a file's handle, making room among the non-permanent
// handles first. kNoEngineHandle on failure, the reason kept for the caller.
platform::EngineHandle OsOpen(const char* name, uint16_t mode, bool create);
// Closes the least recently used non-permanent host virtually.
bool VirtualClose();
// Closes the handle of an open host (node buffers untouched); false when the
// system refuses.
bool CloseHandle(CtFileBlock* host);

// New space (ct_io.cc). Notes the space [first, last] of the host just
// taken, with the ends the header had before (and whether a record was
// counted for it), once the header showing it is written.
void NoteFreshSpace(CtFileBlock* host, uint32_t first, uint32_t last, uint32_t logical_end,
                    uint32_t physical_end, bool counted);
// After a write at `position` of the host: the first write into the fresh
// space ends the note; when it failed, the header goes back first.
void AfterWrite(CtFileBlock* host, uint32_t position, bool ok);

// Writes record bytes in the host's write group (ct_journal.h), as
// CT_ReadWriteAt writes. Returns the error word.
uint16_t WriteRecordBytes(CtFileBlock* block, uint32_t position, const void* data,
                          uint32_t length);

// Forgets the header bytes remembered per file (ct_io.cc), when opening
// numbers come round or the engine lets go of its files.
void ForgetHeaderMemos();

// Node buffers (ct_node_buffers.cc).
void DropNodeBuffers(int16_t first_file, int16_t last_file);

}  // namespace orv::ct
