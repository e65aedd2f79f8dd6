#include "engine/ct_cache.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <vector>

#include "engine/ct_checked_nodes.h"
#include "engine/ct_data_files.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/engine_file.h"

namespace orv::ct {
namespace {

// The mapping of each host file, by file number; one with no valid bytes
// is kept from the number's last opening.
std::vector<platform::EngineMapping> g_mappings;
uint32_t g_openings = 0;

platform::EngineMapping& MappingOf(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= g_mappings.size()) g_mappings.resize(n + 1);
  return g_mappings[n];
}

// The mapped bytes [position, position + length) of the host's file, mapping
// it (again) when they lie past what the mapping knows; null when the file
// does not hold them or cannot be mapped.
const uint8_t* View(CtFileBlock* host, uint32_t position, uint32_t length) {
  platform::EngineMapping& m = MappingOf(host);
  const uint64_t end = uint64_t{position} + length;
  if (end <= m.valid) return m.base + position;
  if (host->handle == platform::kNoEngineHandle || !platform::EngineMapFile(host->handle, &m)) {
    return nullptr;
  }
  return end <= m.valid ? m.base + position : nullptr;
}

}  // namespace

void CacheAttach(CtFileBlock* host, uint16_t mode, bool created) {
  host->cached = !created && (mode & kCtModeShared) == 0;
  if (++g_openings == 0) {
    // After 2^32 openings the numbers come round: nothing remembered may
    // match an old one.
    ForgetCheckedNodes();
    ForgetHeaderMemos();
    g_openings = 1;
  }
  host->opening = g_openings;
}

void CacheForget(CtFileBlock* host) {
  host->cached = false;
  host->opening = 0;
  // The mapping stays for the file number's next opening, which uses it on
  // when it opens the same file (its pages stay mapped: the databases open
  // their files again for every update bracket); nothing is served from it
  // until that opening has looked at its file.
  if (static_cast<size_t>(host->file_number) < g_mappings.size()) {
    g_mappings[host->file_number].valid = 0;
  }
}

void CacheDropAll() {
  ++E().writes;
  for (platform::EngineMapping& m : g_mappings) platform::EngineUnmapFile(&m);
  g_mappings.clear();
  g_mappings.shrink_to_fit();
  ForgetCheckedNodes();
  ForgetHeaderMemos();
}

bool ReadPlain(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  if (const uint8_t* bytes = View(host, position, length)) {
    std::memcpy(buffer, bytes, length);
    return true;
  }
  return platform::EngineReadAt(host->handle, position, buffer, length);
}

bool WritePlain(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  ++E().writes;  // whatever it changes, no node buffer is known to match the file now
  platform::EngineMapping& m = MappingOf(host);
  const uint64_t end = uint64_t{position} + length;
  if (m.writable && end <= m.valid && length > 0) {
    platform::EngineWriteMapped(&m, position, data, length);
    return true;
  }
  const bool ok = platform::EngineWriteAt(host->handle, position, data, length);
  if (!ok) {
    Engine& e = E();
    e.write_errno = platform::CurrentErrno();
    e.write_failed = true;
    std::memcpy(e.write_failed_name, host->name, sizeof(e.write_failed_name));
  }
  // A write that made the file longer: the mapping shows the new bytes, or
  // is made again, larger, so that the writes that follow go through it.
  if (ok && m.base != nullptr && end > m.valid) {
    if (m.valid != 0 && end <= m.length) {
      m.valid = end;
    } else {
      (void)platform::EngineMapFile(host->handle, &m);
    }
  }
  return ok;
}

bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  if (host->cached || InGroup(host)) {
    if (ReadPlain(host, position, buffer, length)) return true;
    Fail(kCtReadFailed);
    return false;
  }
  return ReadShared(host, position, buffer, length);
}

void CacheTruncated(CtFileBlock* host, uint64_t size) {
  platform::EngineMapping& m = MappingOf(host);
  if (m.valid > size) m.valid = size;
}

bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  return GroupWrite(host, position, data, length);
}

}  // namespace orv::ct

namespace orv {

void CT_PrefetchRecord(int16_t file, uint32_t position) {
#ifndef NDEBUG
  ct::AssertOwnerThread();
#endif
  if (position == 0 || !ct::InTable(file)) return;
  CtFileBlock* block = &ct::E().files[file];
  if (block->state != kCtOpen) return;
  const CtFileBlock* host = ct::Host(block);
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= ct::g_mappings.size()) return;
  const platform::EngineMapping& m = ct::g_mappings[n];
  // A fixed-length record may cross a cache line; a variable-length one
  // begins with its block header, which is read first.
  const uint32_t length = block->header.file_type == kCtFixedDataFile
                              ? std::max<uint32_t>(block->header.record_length, 1)
                              : kCtBlockHeaderSize;
  const uint64_t end = uint64_t{position} + length;
  if (m.base == nullptr || end > m.valid) return;
  __builtin_prefetch(m.base + position);
  __builtin_prefetch(m.base + end - 1);
}

}  // namespace orv

namespace orv::ct {

uint32_t CachedPageCount() {
  const CtFileBlock* files = E().files;
  uint64_t pages = 0;
  for (size_t n = 0; n < g_mappings.size(); ++n) {
    if (files != nullptr && static_cast<int>(n) < E().file_count && files[n].cached) {
      pages += (g_mappings[n].valid + 4095) / 4096;
    }
  }
  return static_cast<uint32_t>(pages);
}

}  // namespace orv::ct
