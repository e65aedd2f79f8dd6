#include "engine/ct_cache.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <vector>

#include "engine/ct_checked_nodes.h"
#include "engine/ct_data_files.h"
#include "engine/ct_internal.h"
#include "platform/clock.h"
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
}

bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  if (const uint8_t* bytes = View(host, position, length)) {
    std::memcpy(buffer, bytes, length);
    return true;
  }
  return platform::EngineReadAt(host->handle, position, buffer, length);
}

bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  ++E().writes;  // whatever it changes, no node buffer is known to match the file now
  platform::EngineMapping& m = MappingOf(host);
  const uint64_t end = uint64_t{position} + length;
  if (m.writable && end <= m.valid && length > 0) {
    platform::EngineWriteMapped(&m, position, data, length);
    return true;
  }
  const bool ok = platform::EngineWriteAt(host->handle, position, data, length);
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

bool InFlightMark::ShownBy(const uint8_t* copy) const {
  return length > 0 && std::memcmp(copy + offset, bytes, length) == 0;
}

bool WriteGuardedAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length,
                    InFlightMark mark) {
  // Only a handle that denies others reading as well (exclusive) has no
  // reader to mind. Bytes past what the mapping holds are new ones, reached
  // from nowhere yet.
  const bool alone = host->cached && (host->header.mode & kCtModeDenyWrite) == 0;
  platform::EngineMapping& m = MappingOf(host);
  if (alone || !m.writable || uint64_t{position} + length > m.valid || mark.length == 0 ||
      uint64_t{mark.offset} + mark.length > length) {
    return WriteAt(host, position, data, length);
  }
  ++E().writes;  // as WriteAt: no node buffer is known to match the file now
  platform::EngineRewriteMapped(&m, position, data, length, mark.offset, mark.bytes,
                                mark.length);
  return true;
}

bool WriteNodeAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  return WriteGuardedAt(host, position, data, length,
                        {kNodeCountOffset, kNodeInFlight, sizeof(kNodeInFlight)});
}

namespace {

// Pauses (ms) between the copies of bytes that another process is
// rewriting; about a second in all, then the read fails.
constexpr uint32_t kSettlePauses[] = {0, 0, 1, 1, 2, 5, 10, 20, 50, 100, 200, 500};

}  // namespace

bool SettleCopy(CtFileBlock* host, uint32_t position, uint8_t* buffer, uint32_t length,
                InFlightMark mark) {
  std::vector<uint8_t>& scratch = E().second_copy;
  if (scratch.size() < length) scratch.resize(length);
  uint8_t* again = scratch.data();
  for (size_t pause = 0;; ++pause) {
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!ReadAt(host, position, again, length)) {
      Fail(kCtReadFailed);
      return false;
    }
    const bool same = std::memcmp(buffer, again, length) == 0;
    if (same && !mark.ShownBy(again)) return true;
    if (pause == std::size(kSettlePauses)) {
      if (!same) {
        Fail(kCtReadFailed);
        return false;
      }
      return true;  // left half written: the caller sees the mark
    }
    platform::CurrentClock().SleepMillis(kSettlePauses[pause]);
    if (!ReadAt(host, position, buffer, length)) {
      Fail(kCtReadFailed);
      return false;
    }
  }
}

bool ReadSettled(CtFileBlock* host, uint32_t position, uint8_t* buffer, uint32_t length,
                 InFlightMark mark) {
  if (!ReadAt(host, position, buffer, length)) {
    Fail(kCtReadFailed);
    return false;
  }
  return host->cached || SettleCopy(host, position, buffer, length, mark);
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
