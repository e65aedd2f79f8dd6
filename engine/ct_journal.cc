#include "engine/ct_journal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "platform/clock.h"
#include "platform/engine_file.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"

namespace orv::ct {
namespace {

// An entry of the undo journal, little-endian: magic, tag of its group,
// position and length of the bytes, checksum of the four with the bytes,
// then the bytes as they were before the group wrote them. A group's
// entries follow one another from the journal's start; the first entry
// that is not of the group (another tag, a bad checksum, the end) ends it.
constexpr uint32_t kUndoMagic = 0x4F444E55;  // "UNDO"
constexpr uint32_t kEntryHead = 20;

struct Journal {
  int depth = 0;          // groups entered and not left
  bool locked = false;    // the write lock is held
  bool started = false;   // the tag is in the header
  uint32_t tag = 0;
  bool sized = false;     // the size below is known
  uint64_t size = 0;      // the file's size at the group's first write
  uint32_t next = 0;      // where the next entry goes
  platform::EngineHandle side = platform::kNoEngineHandle;
};

std::vector<Journal> g_journals;

Journal& Of(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= g_journals.size()) g_journals.resize(n + 1);
  return g_journals[n];
}

uint32_t Checksum(uint32_t tag, uint32_t position, const uint8_t* bytes, uint32_t length) {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 16777619u; };
  for (uint32_t word : {tag, position, length}) {
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(word >> (8 * i)));
  }
  for (uint32_t i = 0; i < length; ++i) mix(bytes[i]);
  return h;
}

uint32_t NewTag() {
  static uint64_t state = 0;
  if (state == 0) {
    // Tags of one process differ from one another; the address (placed
    // anew in every process) and the clock make those of two processes
    // differ too.
    const uint64_t here = reinterpret_cast<uintptr_t>(&here);
    state = platform::CurrentClock().MonotonicMillis() * 0x9E3779B97F4A7C15ull ^ here ^
            (here << 29);
    if (state == 0) state = 1;
  }
  for (;;) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto tag = static_cast<uint32_t>(state >> 16);
    if (tag != 0) return tag;
  }
}

std::string SideName(const CtFileBlock* host) { return std::string(host->name) + kCtUndoJournalSuffix; }

bool StoreTag(CtFileBlock* host, uint32_t tag) {
  uint8_t bytes[4];
  StoreLe32(bytes, tag);
  if (!WritePlain(host, kUndoTagOffset, bytes, sizeof(bytes))) {
    Fail(kCtWriteFailed);
    return false;
  }
  return true;
}

uint32_t LoadTag(CtFileBlock* host) {
  uint8_t bytes[4];
  if (!ReadPlain(host, kUndoTagOffset, bytes, sizeof(bytes))) return 0;
  return LoadLe32(bytes);
}

struct Entry {
  uint32_t position;
  std::vector<uint8_t> bytes;
};

// The entries of the group `tag` in the journal open as `side`.
std::vector<Entry> LoadEntries(platform::EngineHandle side, uint32_t tag) {
  std::vector<Entry> entries;
  uint64_t size = 0;
  if (!platform::EngineFileSize(side, &size) || size > (uint64_t{1} << 31)) return entries;
  std::vector<uint8_t> all(static_cast<size_t>(size));
  if (size > 0 && platform::EngineReadUpTo(side, 0, all.data(), static_cast<uint32_t>(size)) !=
                      static_cast<int64_t>(size)) {
    return entries;
  }
  for (uint64_t at = 0; at + kEntryHead <= size;) {
    const uint8_t* head = all.data() + at;
    const uint32_t length = LoadLe32(head + 12);
    if (LoadLe32(head) != kUndoMagic || LoadLe32(head + 4) != tag ||
        uint64_t{length} > size - at - kEntryHead) {
      break;
    }
    const uint32_t position = LoadLe32(head + 8);
    const uint8_t* bytes = head + kEntryHead;
    if (Checksum(tag, position, bytes, length) != LoadLe32(head + 16)) break;
    entries.push_back({position, std::vector<uint8_t>(bytes, bytes + length)});
    at += kEntryHead + length;
  }
  return entries;
}

// Room a journal has from the start, so that the groups of a file on a
// disk that has just become full (a record's write failing, its space given
// back in the header) still find room for their entries.
constexpr uint32_t kJournalRoom = 8192;

platform::EngineHandle OpenSide(const CtFileBlock* host, bool write) {
  const std::string name = SideName(host);
  platform::EngineHandle side = platform::EngineOpen(
      name.c_str(), write ? platform::EngineAccess::kReadWrite : platform::EngineAccess::kReadOnly,
      platform::EngineShare::kDenyNone);
  if (side == platform::kNoEngineHandle && write) side = platform::EngineCreate(name.c_str());
  uint64_t size = 0;
  if (side != platform::kNoEngineHandle && write && platform::EngineFileSize(side, &size) &&
      size < kJournalRoom) {
    // Zeros end every group's entries (no entry has magic 0).
    const std::vector<uint8_t> room(kJournalRoom - size, 0);
    if (!platform::EngineWriteAt(side, static_cast<uint32_t>(size), room.data(),
                                 static_cast<uint32_t>(room.size()))) {
      platform::EngineClose(side);
      return platform::kNoEngineHandle;
    }
  }
  return side;
}

// Puts the old bytes of the group left with `tag` over the `length` bytes
// at `position` copied into `buffer`, newest first.
bool Overlay(const CtFileBlock* host, uint32_t tag, uint32_t position, uint8_t* buffer,
             uint32_t length) {
  platform::EngineHandle side = OpenSide(host, false);
  if (side == platform::kNoEngineHandle) return false;
  const std::vector<Entry> entries = LoadEntries(side, tag);
  platform::EngineClose(side);
  const uint64_t end = uint64_t{position} + length;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const uint64_t from = std::max<uint64_t>(e->position, position);
    const uint64_t to = std::min<uint64_t>(uint64_t{e->position} + e->bytes.size(), end);
    if (from >= to) continue;
    std::memcpy(buffer + (from - position), e->bytes.data() + (from - e->position),
                static_cast<size_t>(to - from));
  }
  return true;
}

// Journals the `length` old bytes at `position` before a write of the group
// changes them; the first entry of a group then stores the tag.
bool SaveOld(CtFileBlock* host, Journal& j, uint32_t position, uint32_t length) {
  if (j.side == platform::kNoEngineHandle) {
    j.side = OpenSide(host, true);
    if (j.side == platform::kNoEngineHandle) {
      Fail(kCtWriteFailed);
      return false;
    }
  }
  if (!j.started) {
    j.tag = NewTag();
    j.next = 0;
  }
  static std::vector<uint8_t> entry;
  entry.resize(kEntryHead + length);
  if (!ReadPlain(host, position, entry.data() + kEntryHead, length)) {
    Fail(kCtReadFailed);
    return false;
  }
  StoreLe32(entry.data(), kUndoMagic);
  StoreLe32(entry.data() + 4, j.tag);
  StoreLe32(entry.data() + 8, position);
  StoreLe32(entry.data() + 12, length);
  StoreLe32(entry.data() + 16, Checksum(j.tag, position, entry.data() + kEntryHead, length));
  if (!platform::EngineWriteAt(j.side, j.next, entry.data(),
                               static_cast<uint32_t>(entry.size()))) {
    Fail(kCtWriteFailed);
    return false;
  }
  j.next += static_cast<uint32_t>(entry.size());
  platform::FailpointReach("engine-undo-saved");
  if (!j.started) {
    if (!StoreTag(host, j.tag)) return false;
    j.started = true;
  }
  return true;
}

}  // namespace

bool InGroup(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  return n < g_journals.size() && g_journals[n].depth > 0;
}

uint16_t GroupBegin(CtFileBlock* block) {
  CtFileBlock* host = Host(block);
  Journal& j = Of(host);
  if (j.depth > 0) {
    ++j.depth;
    return 0;
  }
  if (host->handle == platform::kNoEngineHandle) return Fail(kCtNotOpen);
  if (!platform::EngineLockWrites(host->handle, platform::EngineLock::kExclusive)) {
    return Fail(kCtWriteFailed);
  }
  j.depth = 1;
  j.locked = true;
  j.started = false;
  j.sized = false;
  return 0;
}

void GroupEnd(CtFileBlock* block) {
  CtFileBlock* host = Host(block);
  Journal& j = Of(host);
  if (j.depth == 0 || --j.depth > 0) return;
  if (j.started) {
    platform::FailpointReach("engine-group-commit");
    const uint16_t error = E().error;
    (void)StoreTag(host, 0);
    E().error = error;
    j.started = false;
  }
  if (j.locked && host->handle != platform::kNoEngineHandle) {
    (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
  }
  j.locked = false;
}

bool GroupWrite(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  Journal& j = Of(host);
  if (j.depth == 0) {
    if (GroupBegin(host) != 0) return false;
    const bool ok = GroupWrite(host, position, data, length);
    GroupEnd(host);
    return ok;
  }
  if (!j.sized) {
    if (!platform::EngineFileSize(host->handle, &j.size)) {
      Fail(kCtWriteFailed);
      return false;
    }
    j.sized = true;
  }
  const uint64_t end = uint64_t{position} + length;
  // Bytes past the file's end when the group began hold nothing to keep:
  // only the header, journaled like the rest, makes them reachable.
  if (position < j.size &&
      !SaveOld(host, j, position, static_cast<uint32_t>(std::min<uint64_t>(end, j.size) - position))) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> patched;
  if (position < kUndoTagOffset + 4 && end > kUndoTagOffset) {
    // The header's tag word keeps the group's tag until the group ends.
    patched.assign(bytes, bytes + length);
    uint8_t tag[4];
    StoreLe32(tag, j.started ? j.tag : 0);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t at = uint64_t{kUndoTagOffset} + i;
      if (at >= position && at < end) patched[at - position] = tag[i];
    }
    bytes = patched.data();
  }
  const bool ok = WritePlain(host, position, bytes, length);
  if (ok && j.started) platform::FailpointReach("engine-write-in-group");
  return ok;
}

bool ReadLocked(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  if (!platform::EngineLockWrites(host->handle, platform::EngineLock::kShared)) {
    Fail(kCtReadFailed);
    return false;
  }
  bool ok = ReadPlain(host, position, buffer, length);
  if (ok) {
    // Under the lock no writer is inside a group: a tag is a dead writer's.
    const uint32_t tag = LoadTag(host);
    if (tag != 0) ok = Overlay(host, tag, position, static_cast<uint8_t*>(buffer), length);
  }
  (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
  if (!ok) Fail(kCtReadFailed);
  return ok;
}

uint16_t UndoLeftGroup(CtFileBlock* host, bool writable) {
  if (LoadTag(host) == 0) return 0;
  if (!writable) {
    // Read as a file that others write: under the lock, with the journal.
    host->cached = false;
    return 0;
  }
  if (!platform::EngineLockWrites(host->handle, platform::EngineLock::kExclusive)) {
    return Fail(kCtWriteFailed);
  }
  uint16_t error = 0;
  const uint32_t tag = LoadTag(host);
  if (tag != 0) {
    platform::EngineHandle side = OpenSide(host, false);
    std::vector<Entry> entries;
    if (side != platform::kNoEngineHandle) {
      entries = LoadEntries(side, tag);
      platform::EngineClose(side);
    }
    for (auto e = entries.rbegin(); e != entries.rend() && error == 0; ++e) {
      if (!WritePlain(host, e->position, e->bytes.data(), static_cast<uint32_t>(e->bytes.size()))) {
        error = kCtWriteFailed;
      }
    }
    if (error == 0 && !StoreTag(host, 0)) error = kCtWriteFailed;
  }
  (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
  return error != 0 ? Fail(error) : 0;
}

uint16_t SettleShortFile(CtFileBlock* host) {
  const CtFileHeader& h = host->header;
  uint64_t size = 0;
  if (!platform::EngineFileSize(host->handle, &size)) return Fail(kCtReadFailed);
  if (size >= uint64_t{h.logical_end} + 1) return 0;
  // A writer died after the header took space it had not written yet: the
  // space is made real as growth makes it, free-slot marks in the slots of
  // a fixed-length file. Only a shortfall one growth step can leave (the
  // space grown ahead of need and one slot, node or least block) is the
  // writer's; a header claiming more is damage, left for the database check
  // to hold against the file's bytes (never grown to, however far it lies).
  const uint64_t last = std::max(h.logical_end, h.physical_end);
  uint64_t unit = h.record_length;
  if (h.file_type == kCtVarDataFile) {
    unit += kCtBlockHeaderSize;
  } else if (h.file_type != kCtFixedDataFile) {
    unit = h.node_size;
  }
  if (last + 1 - size > uint64_t{h.extension_size} + unit) return 0;
  std::vector<uint8_t> fill(static_cast<size_t>(last + 1 - size), 0);
  if (h.file_type == kCtFixedDataFile && h.record_length != 0) {
    const uint32_t first = CtFixedHeaderArea(h.record_length);
    for (uint64_t at = size; at <= last; ++at) {
      if (at >= first && (at - first) % h.record_length == 0) fill[at - size] = 0xFF;
    }
  }
  if (!WriteAt(host, static_cast<uint32_t>(size), fill.data(), static_cast<uint32_t>(fill.size()))) {
    return Fail(kCtWriteFailed);
  }
  return 0;
}

void JournalForget(CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= g_journals.size()) return;
  Journal& j = g_journals[n];
  if (j.side != platform::kNoEngineHandle) platform::EngineClose(j.side);
  j = Journal{};
}

void JournalForgetAll() {
  for (Journal& j : g_journals) {
    if (j.side != platform::kNoEngineHandle) platform::EngineClose(j.side);
  }
  g_journals.clear();
}

}  // namespace orv::ct

namespace orv {

uint16_t CT_BeginWriteGroup(int16_t file) {
  ct::Begin();
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return ct::E().error;
  return ct::GroupBegin(b);
}

void CT_EndWriteGroup(int16_t file) {
  if (!ct::InTable(file)) return;
  CtFileBlock* b = &ct::E().files[file];
  if (b->state != kCtOpen) return;
  ct::GroupEnd(b);
}

}  // namespace orv
