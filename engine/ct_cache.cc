#include "engine/ct_cache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/engine_file.h"

namespace orv::ct {
namespace {

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPageSize = 1u << kPageShift;
constexpr uint32_t kPageMask = kPageSize - 1;
// 16 MiB at most; past that the least recently used page goes.
constexpr size_t kMaxPages = 4096;
// Slots of the direct-mapped table in front of the map (a power of two).
constexpr uint32_t kFrontSlots = 1024;

struct Page {
  uint64_t id;     // host file number << 32 | page number
  uint32_t valid;  // bytes of the page that the file holds (less in its last page)
  Page* newer;
  Page* older;
  uint8_t bytes[kPageSize];
};

struct Cache {
  std::unordered_map<uint64_t, std::unique_ptr<Page>> pages;
  std::vector<std::unique_ptr<Page>> spare;
  Page* newest = nullptr;
  Page* oldest = nullptr;
  // The page last found for each slot, so that most look-ups skip the map.
  Page* front[kFrontSlots] = {};
};

uint32_t FrontSlot(uint64_t id) {
  return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 54) & (kFrontSlots - 1);
}

Cache g_cache;
inline Cache& C() { return g_cache; }

uint64_t PageId(const CtFileBlock* host, uint64_t number) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(host->file_number)) << 32) | number;
}

void Unlink(Cache& c, Page* p) {
  (p->newer != nullptr ? p->newer->older : c.newest) = p->older;
  (p->older != nullptr ? p->older->newer : c.oldest) = p->newer;
  p->newer = p->older = nullptr;
}

void PushNewest(Cache& c, Page* p) {
  p->newer = nullptr;
  p->older = c.newest;
  (c.newest != nullptr ? c.newest->newer : c.oldest) = p;
  c.newest = p;
}

void Drop(Cache& c, Page* p) {
  Unlink(c, p);
  Page*& slot = c.front[FrontSlot(p->id)];
  if (slot == p) slot = nullptr;
  auto it = c.pages.find(p->id);
  c.spare.push_back(std::move(it->second));
  c.pages.erase(it);
}

Page* Find(Cache& c, uint64_t id) {
  Page*& slot = c.front[FrontSlot(id)];
  Page* p = slot;
  if (p == nullptr || p->id != id) {
    auto it = c.pages.find(id);
    if (it == c.pages.end()) return nullptr;
    p = slot = it->second.get();
  }
  if (p != c.newest) {
    Unlink(c, p);
    PushNewest(c, p);
  }
  return p;
}

// Reads a page from the file; null on a read error.
Page* Load(Cache& c, CtFileBlock* host, uint64_t number) {
  std::unique_ptr<Page> page;
  if (!c.spare.empty()) {
    page = std::move(c.spare.back());
    c.spare.pop_back();
  } else {
    page = std::make_unique<Page>();
  }
  int64_t got = platform::EngineReadUpTo(host->handle, number << kPageShift, page->bytes, kPageSize);
  if (got < 0) {
    c.spare.push_back(std::move(page));
    return nullptr;
  }
  if (c.pages.size() >= kMaxPages) Drop(c, c.oldest);
  page->id = PageId(host, number);
  page->valid = static_cast<uint32_t>(got);
  Page* p = page.get();
  c.pages.emplace(p->id, std::move(page));
  PushNewest(c, p);
  return p;
}

}  // namespace

void CacheAttach(CtFileBlock* host, uint16_t mode, bool created) {
  host->cached = !created && (mode & kCtModeShared) == 0;
}

void CacheForget(CtFileBlock* host) {
  bool was_cached = host->cached;
  host->cached = false;
  Cache& c = C();
  if (!was_cached || c.pages.empty()) return;
  const uint64_t owner = PageId(host, 0);
  for (Page* p = c.oldest; p != nullptr;) {
    Page* next = p->newer;
    if ((p->id & ~uint64_t{0xFFFFFFFF}) == owner) Drop(c, p);
    p = next;
  }
}

void CacheDropAll() {
  Cache& c = C();
  while (c.oldest != nullptr) Drop(c, c.oldest);
  c.spare.clear();
}

bool ReadAt(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  if (!host->cached) return platform::EngineReadAt(host->handle, position, buffer, length);
  Cache& c = C();
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t at = position;
  const uint64_t end = at + length;
  while (at < end) {
    const uint64_t number = at >> kPageShift;
    const uint32_t offset = static_cast<uint32_t>(at & kPageMask);
    Page* p = Find(c, PageId(host, number));
    if (p == nullptr && (p = Load(c, host, number)) == nullptr) return false;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(end - at, kPageSize - offset));
    if (offset + take > p->valid) {  // the file ends first: a short read, not kept
      Drop(c, p);
      return false;
    }
    std::memcpy(out, p->bytes + offset, take);
    out += take;
    at += take;
  }
  return true;
}

bool WriteAt(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  const bool ok = platform::EngineWriteAt(host->handle, position, data, length);
  Cache& c = C();
  if (!host->cached || c.pages.empty() || length == 0) return ok;
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t start = position;
  const uint64_t end = start + length;
  for (uint64_t number = start >> kPageShift; number <= (end - 1) >> kPageShift; ++number) {
    Page* p = Find(c, PageId(host, number));
    if (p == nullptr) continue;
    const uint64_t page_start = number << kPageShift;
    const uint32_t from = static_cast<uint32_t>(std::max(start, page_start) - page_start);
    const uint32_t to = static_cast<uint32_t>(std::min(end, page_start + kPageSize) - page_start);
    // A failed write may have changed part of the range; a write past the
    // page's end leaves a gap it does not know. Either way the page goes.
    if (!ok || from > p->valid) {
      Drop(c, p);
      continue;
    }
    std::memcpy(p->bytes + from, in + (page_start + from - start), to - from);
    p->valid = std::max(p->valid, to);
  }
  return ok;
}

uint32_t CachedPageCount() { return static_cast<uint32_t>(C().pages.size()); }

}  // namespace orv::ct
