/*
 * Sets up and tears down the tables of the record engine, keeps its hooks and failure notes, and
 * ends the process on a fatal stop. The state sits in one Engine object that the functions here
 * reach through E(). CT_Init sizes the node buffers and file blocks that the file operations work
 * on, and makes the calling thread the owner; CT_ReleaseTables gives them back, after which
 * CT_Init may run again. The short functions near the end read or set single fields of that
 * object, so their answers hold only until a later operation changes them.
 */
#include "engine/ct_engine.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "engine/ct_cache.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "platform/process_end.h"
#include "runtime/memory.h"

namespace orv {
namespace ct {

Engine g_engine;

void Fatal(int16_t code) {
  Engine& e = E();
  // Whatever the hook does, it reads the files afresh.
  CacheDropAll();
  // The flag is set before the hook runs and is not cleared here. A hook that itself meets a fatal
  // state comes back into this function, skips both hooks and goes straight to the end of the
  // process instead of recursing.
  if (!e.in_fatal_hook) {
    e.in_fatal_hook = true;
    if (e.fatal_hook != nullptr) {
      e.fatal_hook(code);
    } else {
      // Never a silent end: without a hook to report it, the code and the
      // file are said here.
      const char* file = CT_FatalFileName();
      std::fprintf(stderr, "record engine: fatal state %d in %s; the program ends\n", code,
                   file != nullptr ? file : "a file not known");
      std::fflush(stderr);
    }
    if (e.process_end != nullptr) e.process_end();
  }
  // The process cannot go on with the engine in this state. It ends at once
  // with the fatal code, never 0, so that its parent sees the failure; no
  // static destructor runs under threads that may still work.
  platform::EndProcessNow(code);
}

void AssertOwnerThread() {
  const Engine& e = E();
  // Owner 0 means that no thread has claimed the engine, so any thread passes. With NDEBUG the
  // assert vanishes, and the cast below keeps e from being reported as unused.
  assert(e.owner == 0 || e.owner == platform::CurrentThreadId());
  (void)e;
}

}  // namespace ct

using ct::E;
using ct::Engine;

uint16_t CT_Init(int16_t buffers, int16_t files, int16_t sectors) {
  Engine& e = E();
  e.version = kCtVersion;
  e.error = 0;
  if (buffers < 3 || sectors < 1 || files < 0) return ct::Fail(kCtBadInitArgs);
  if (e.initialised) return ct::Fail(kCtAlreadyInitialised);
  // Node sizes are 16-bit in the headers.
  if (static_cast<uint32_t>(sectors) * 128u > 0xFF00u) return ct::Fail(kCtBadInitArgs);

  // With 4 sectors a node has 512 bytes, and 3 buffers then take (512 + 68) * 3 = 1740 bytes of
  // node memory. The limit above admits up to 510 sectors, 65280 bytes.
  uint32_t node_size = static_cast<uint32_t>(sectors) * 128u;
  uint32_t buffer_bytes = sizeof(ct::CtNodeBuffer) * static_cast<uint32_t>(buffers);
  // A table for no files still gets one block, so that the request is not for 0 bytes; file_count
  // stays 0 and the block is not used.
  uint32_t file_bytes = sizeof(CtFileBlock) * static_cast<uint32_t>(files == 0 ? 1 : files);
  uint32_t memory_bytes = (node_size + 68u) * static_cast<uint32_t>(buffers);
  auto* buffer_table = static_cast<ct::CtNodeBuffer*>(MEM_TryAlloc(buffer_bytes));
  auto* file_table = static_cast<CtFileBlock*>(MEM_TryAlloc(file_bytes));
  auto* memory = static_cast<uint8_t*>(MEM_TryAlloc(memory_bytes));
  // Nothing of the engine's tables is assigned before the three requests have succeeded, so a
  // failure leaves the engine uninitialised and CT_Init can be called again.
  if (buffer_table == nullptr || file_table == nullptr || memory == nullptr) {
    MEM_Free(buffer_table);
    MEM_Free(file_table);
    MEM_Free(memory);
    return ct::Fail(kCtNoMemory);
  }
  std::memset(buffer_table, 0, buffer_bytes);
  std::memset(file_table, 0, file_bytes);
  std::memset(memory, 0, memory_bytes);

  e.node_size = static_cast<uint16_t>(node_size);
  e.buffer_count = buffers;
  e.file_count = files;
  e.buffers = buffer_table;
  e.files = file_table;
  e.node_memory = memory;
  e.file_counter = 0;
  e.buffer_counter = 0;
  e.open_handles = 0;
  e.path.clear();
  e.path.reserve(16);
  for (int i = 0; i < buffers; ++i) {
    ct::CtNodeBuffer& b = buffer_table[i];
    b.position = ct::kNoNode;
    b.file = -1;
    b.changed = 'n';
    b.stamp = 0;
    // Each buffer owns one slice of the shared block: with 512-byte nodes, buffer 2 starts at byte
    // 1160. Its entries begin 14 bytes in, after the node header.
    b.memory = memory + static_cast<size_t>(i) * (node_size + 68u);
    b.entries = b.memory + kCtNodeHeaderSize;
  }
  for (int i = 0; i < files; ++i) {
    file_table[i].state = kCtFree;
    file_table[i].stamp = 0;
    file_table[i].handle = platform::kNoEngineHandle;
    file_table[i].file_number = static_cast<int16_t>(i);
    file_table[i].host_number = static_cast<int16_t>(i);
  }
  e.owner = platform::CurrentThreadId();
  e.damaged_file = -1;
  e.initialised = true;
  return 0;
}

void CT_ReleaseTables() {
  Engine& e = E();
  // Cached data and journal state are dropped while the file blocks still exist; the tables are
  // freed only after the handles in them are closed.
  ct::CacheDropAll();
  ct::JournalForgetAll();
  // Handles still open would outlive their blocks; close them.
  for (int i = 0; i < e.file_count; ++i) {
    if (e.files[i].handle != platform::kNoEngineHandle) {
      platform::EngineClose(e.files[i].handle);
    }
  }
  MEM_Free(e.buffers);
  MEM_Free(e.files);
  MEM_Free(e.node_memory);
  e.buffers = nullptr;
  e.files = nullptr;
  e.node_memory = nullptr;
  e.buffer_count = 0;
  e.file_count = 0;
  e.node_size = 0;
  e.open_handles = 0;
  e.owner = 0;
  e.initialised = false;
}

void CT_SetFatalHook(CtFatalHook hook) { E().fatal_hook = hook; }
bool CT_InFatalHook() { return E().in_fatal_hook; }
void CT_SetProcessEndHook(CtProcessEndHook hook) { E().process_end = hook; }
bool CT_SetFatalOnDamage(bool fatal) {
  // The former setting goes back to the caller, who can restore it after a stretch of work that
  // must survive damage.
  bool was = E().fatal_on_damage;
  E().fatal_on_damage = fatal;
  return was;
}
int16_t CT_DamagedFile() { return E().damaged_file; }
const char* CT_FatalFileName() {
  const Engine& e = E();
  // Callable in a fatal stop at any stage: a file number outside the table, released tables or an
  // empty name give null.
  if (e.fatal_file < 0 || e.fatal_file >= e.file_count || e.files == nullptr) return nullptr;
  const CtFileBlock& block = e.files[e.fatal_file];
  return block.name[0] != '\0' ? block.name : nullptr;
}
void CT_ClearDamagedFile() { E().damaged_file = -1; }
void CT_Fatal(int16_t code) { ct::Fatal(code); }
uint16_t CT_ErrorWord() { return E().error; }
uint32_t CT_LastSystemErrno() { return E().last_errno; }
bool CT_LastOpenShareConflict() { return E().last_share_conflict; }
bool CT_JournalFailure(const char** file_name, uint32_t* system_errno) {
  const Engine& e = E();
  // Both out parameters are left untouched when the answer is false, so the caller must test it
  // first.
  if (!e.journal_failed) return false;
  *file_name = e.journal_file.c_str();
  *system_errno = e.journal_errno;
  return true;
}
bool CT_WriteFailure(const char** file_name, uint32_t* system_errno) {
  const Engine& e = E();
  if (!e.write_failed) return false;
  *file_name = e.write_failed_name;
  *system_errno = e.write_errno;
  return true;
}
uint16_t CT_NodeSize() { return E().node_size; }

}  // namespace orv
