#include "engine/ct_journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "engine/ct_validate.h"
#include "platform/clock.h"
#include "platform/engine_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"
#include "platform/test_failpoint.h"
#include "platform/vtl.h"
#include "runtime/byte_order.h"

namespace orv::ct {
namespace {

// The undo journal, little-endian. Its head, rewritten as the group goes:
//    0 u32  magic "ORVJ"
//    4 u16  format (1)          6 u16  size of the head (64)
//    8 u32  tag of the group (the header's word at offset 36 while it runs)
//   12 u32  entries the group has saved whole
//   16 u32  bytes those entries take, from offset 64 on
//   20 u32  0
//   24 u64  the file's size when the group began
//   32 [24] the file's name (its last component), cut at 24 bytes, zero-filled
//   56 u32  0, or in a joined group the checksum of the partner names
//   60 u32  checksum of bytes 0..59
// A group joined with groups of other files (CT_BeginJointGroup) has at 20
// its role (u16: 1 leads, 2 follows) and the number of partner names (u16),
// and its head is longer by those names, 24 bytes each (the last components
// of the files', in the same directory): a leader names its followers, a
// follower its leader. The joined groups share one tag; the leader's
// header losing it is the moment they all commit.
// Then the entries, one after another: u32 magic "UNDO", u32 tag, u32
// position, u32 length, u32 checksum of the four with the bytes, then the
// `length` bytes as they were before the group wrote them.
// An entry is written whole before the head counts it, and counted before
// the file's bytes change; so the journal of a dead writer's group holds
// exactly the head's count of whole entries, or it is damaged.
constexpr uint32_t kJournalMagic = 0x4A56524F;  // "ORVJ"
constexpr uint16_t kJournalFormat = 1;
constexpr uint32_t kJournalHead = 64;
constexpr uint32_t kJournalNameOffset = 32;
constexpr uint32_t kJournalNameSize = 24;
constexpr uint16_t kRolePlain = 0;
constexpr uint16_t kRoleLeader = 1;
constexpr uint16_t kRoleFollower = 2;
constexpr size_t kMaxJointFiles = 8;
constexpr uint32_t kEntryMagic = 0x4F444E55;  // "UNDO"
constexpr uint32_t kEntryHead = 20;
constexpr uint32_t kCtLogicalEndOffset = 28;  // in the host's header, the physical end after it

struct Journal {
  int depth = 0;          // groups entered and not left
  bool locked = false;    // the write lock is held
  bool started = false;   // the tag is in the header
  bool measured = false;  // the group's starting size is known
  uint32_t tag = 0;
  uint32_t count = 0;     // the change count while the group runs (odd)
  bool sized = false;     // `size` is known
  uint64_t size = 0;      // the file's size now
  uint64_t group_size = 0;  // the file's size at the group's first write
  uint32_t entries = 0;   // entries of the group saved
  uint32_t next = kJournalHead;  // where the next entry goes
  std::vector<std::pair<uint64_t, uint64_t>> saved;  // [from, to) journaled in the group
  platform::EngineHandle side = platform::kNoEngineHandle;
  platform::EngineMapping map;
  uint8_t name[kJournalNameSize] = {};  // the head's name field, made when the journal opens
  uint16_t role = kRolePlain;  // in a joined group: leads or follows
  std::vector<uint8_t> partners;  // the partner names, kJournalNameSize bytes each
  // A reader's handles, kept for the file's opening so that a read meeting a
  // group opens nothing: the journal, and the leader of a joined group that
  // the file follows (when this process has no opening of the leader).
  platform::EngineHandle view = platform::kNoEngineHandle;
  platform::EngineHandle leader = platform::kNoEngineHandle;
  std::string leader_path;
};

// The joined group under way (one at a time: a joint inside a joint only
// nests).
struct Joint {
  bool joined = false;  // the outermost frame's groups share the tag below
  uint32_t tag = 0;
  std::vector<int16_t> hosts;  // of the outermost frame, the leader first
  std::vector<std::vector<int16_t>> frames;  // the hosts each begin took, outermost first
};
Joint g_joint;

std::vector<Journal> g_journals;
uint64_t g_busy_reads = 0;

// Journals of files that closed, kept open and mapped for the files' next
// openings: the databases open their files again for every update bracket,
// and opening and mapping a journal anew for each costs more than the
// bracket's own writes. One is taken up again only while its name still
// leads to the very file it has open.
struct ParkedJournal {
  std::string name;
  platform::EngineHandle side = platform::kNoEngineHandle;
  platform::EngineMapping map;
};
constexpr size_t kParkedJournals = 16;
std::vector<ParkedJournal> g_parked;

void CloseParked(ParkedJournal& p) {
  platform::EngineUnmapFile(&p.map);
  if (p.side != platform::kNoEngineHandle) platform::EngineClose(p.side);
  p.side = platform::kNoEngineHandle;
}

// Keeps the journal `name` of a closing file, the oldest kept one closing
// when there are too many.
void Park(std::string name, platform::EngineHandle side, const platform::EngineMapping& map) {
  if (g_parked.size() == kParkedJournals) {
    CloseParked(g_parked.front());
    g_parked.erase(g_parked.begin());
  }
  g_parked.push_back(ParkedJournal{std::move(name), side, map});
}

// The kept journal named `name`, when its name still leads to it; any other
// of that name is closed.
bool Unpark(const std::string& name, platform::EngineHandle* side,
            platform::EngineMapping* map) {
  for (auto p = g_parked.begin(); p != g_parked.end(); ++p) {
    if (p->name != name) continue;
    ParkedJournal found = *p;
    g_parked.erase(p);
    if (!platform::EngineIsFileAt(found.side, name.c_str(), true)) {
      CloseParked(found);
      return false;
    }
    *side = found.side;
    *map = found.map;
    return true;
  }
  return false;
}

Journal& Of(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  if (n >= g_journals.size()) g_journals.resize(n + 1);
  return g_journals[n];
}

uint32_t EntryChecksum(uint32_t tag, uint32_t position, const uint8_t* bytes, uint32_t length) {
  uint8_t words[12];
  StoreLe32(words, tag);
  StoreLe32(words + 4, position);
  StoreLe32(words + 8, length);
  return platform::VtlCrc32(words, sizeof(words)) ^ platform::VtlCrc32(bytes, length);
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

std::string SideName(const CtFileBlock* host) {
  return std::string(host->name) + kCtUndoJournalSuffix;
}

// The file's name as the journal's head holds it: its last component, cut
// to the field and zero-filled.
const char* LastComponent(const char* name) {
  const char* last = name;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\' || *c == ':') last = c + 1;
  }
  return last;
}

void NameField(const char* name, uint8_t out[kJournalNameSize]) {
  std::memset(out, 0, kJournalNameSize);
  const char* last = LastComponent(name);
  const size_t length = std::min<size_t>(std::strlen(last), kJournalNameSize);
  std::memcpy(out, last, length);
}

bool StoreWord(CtFileBlock* host, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  if (!WritePlain(host, offset, bytes, sizeof(bytes))) {
    Fail(kCtWriteFailed);
    return false;
  }
  return true;
}

// The header's tag and change count; false when the file has no header.
bool LoadWords(CtFileBlock* host, uint32_t* tag, uint32_t* count) {
  uint8_t bytes[kChangeCountOffset + 4 - kUndoTagOffset];
  if (!ReadPlain(host, kUndoTagOffset, bytes, sizeof(bytes))) return false;
  *tag = LoadLe32(bytes);
  *count = LoadLe32(bytes + (kChangeCountOffset - kUndoTagOffset));
  return true;
}

// Room a journal has from the start, so that the groups of a file on a
// disk that has just become full (a record's write failing, its space given
// back in the header) still find room for their entries.
constexpr uint32_t kJournalRoom = 8192;

platform::EngineHandle OpenSide(const CtFileBlock* host, bool write) {
  const std::string name = SideName(host);
  platform::EngineHandle side = platform::EngineOpenJournal(
      name.c_str(), write ? platform::EngineAccess::kReadWrite : platform::EngineAccess::kReadOnly);
  if (side == platform::kNoEngineHandle && write) {
    // What stands in the journal's place (a FIFO, a directory, a file that
    // other names reach too) refuses the opening, and then the making with
    // "it exists": the opening's reason is the one to tell.
    const uint32_t opening = platform::CurrentErrno();
    side = platform::EngineCreate(name.c_str());
    if (side == platform::kNoEngineHandle && platform::CurrentErrno() == platform::kErrExist) {
      platform::SetCurrentErrno(opening);
    }
  }
  uint64_t size = 0;
  if (side != platform::kNoEngineHandle && write && platform::EngineFileSize(side, &size) &&
      size < kJournalRoom) {
    const std::vector<uint8_t> room(kJournalRoom - size, 0);
    if (!platform::EngineWriteAt(side, static_cast<uint32_t>(size), room.data(),
                                 static_cast<uint32_t>(room.size()))) {
      platform::EngineClose(side);
      return platform::kNoEngineHandle;
    }
  }
  return side;
}

// Writes journal bytes, through its mapping where it has them.
bool JournalPut(Journal& j, uint32_t at, const void* data, uint32_t length) {
  const uint64_t end = uint64_t{at} + length;
  if (j.map.writable && end <= j.map.valid) {
    platform::EngineWriteMapped(&j.map, at, data, length);
    return true;
  }
  if (!platform::EngineWriteAt(j.side, at, data, length)) return false;
  if (end > j.map.valid) (void)platform::EngineMapFile(j.side, &j.map);
  return true;
}

uint32_t HeadSize(const Journal& j) {
  return kJournalHead + static_cast<uint32_t>(j.partners.size());
}

bool PutHead(Journal& j) {
  uint8_t head[kJournalHead + kMaxJointFiles * kJournalNameSize] = {};
  const uint32_t size = HeadSize(j);
  StoreLe32(head, kJournalMagic);
  StoreLe16(head + 4, kJournalFormat);
  StoreLe16(head + 6, static_cast<uint16_t>(size));
  StoreLe32(head + 8, j.tag);
  StoreLe32(head + 12, j.entries);
  StoreLe32(head + 16, j.next - size);
  if (j.role != kRolePlain) {
    StoreLe16(head + 20, j.role);
    StoreLe16(head + 22, static_cast<uint16_t>(j.partners.size() / kJournalNameSize));
    std::memcpy(head + kJournalHead, j.partners.data(), j.partners.size());
    StoreLe32(head + 56, platform::VtlCrc32(j.partners.data(),
                                            static_cast<uint32_t>(j.partners.size())));
  }
  StoreLe64(head + 24, j.group_size);
  std::memcpy(head + kJournalNameOffset, j.name, kJournalNameSize);
  StoreLe32(head + 60, platform::VtlCrc32(head, 60));
  return JournalPut(j, 0, head, size);
}

struct Entry {
  uint32_t position;
  std::vector<uint8_t> bytes;
};

struct LeftGroup {
  uint64_t size = 0;  // the file's size when the group began
  std::vector<Entry> entries;
  uint16_t role = kRolePlain;
  std::vector<std::string> partners;  // paths of the partner files
};

// The path of the file named `name` (a last component) beside `path`.
std::string Beside(const std::string& path, const std::string& name) {
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? name : path.substr(0, cut + 1) + name;
}

// Reads the journal's head and the entries it counts from `side` into
// `all` (no more: a journal keeps room past them); false when it cannot.
bool ReadJournal(platform::EngineHandle side, std::vector<uint8_t>* all) {
  constexpr uint32_t kLongestHead = kJournalHead + kMaxJointFiles * kJournalNameSize;
  all->resize(kLongestHead);
  const int64_t got = platform::EngineReadUpTo(side, 0, all->data(), kLongestHead);
  if (got < static_cast<int64_t>(kJournalHead)) return false;
  const uint32_t head_size = LoadLe16(all->data() + 6);
  const uint64_t total = uint64_t{head_size} + LoadLe32(all->data() + 16);
  if (head_size < kJournalHead || head_size > kLongestHead || total > (uint64_t{1} << 31)) {
    return false;
  }
  const auto have = static_cast<uint64_t>(got);
  all->resize(static_cast<size_t>(std::max(total, have)));
  if (total > have) {
    const auto rest = static_cast<uint32_t>(total - have);
    if (platform::EngineReadUpTo(side, have, all->data() + have, rest) !=
        static_cast<int64_t>(rest)) {
      return false;
    }
  }
  all->resize(static_cast<size_t>(total));
  return true;
}

// Takes the group `tag` left in the file `path` (whose name field is `name`)
// from its journal's bytes `all`: true when they are that group's and whole.
bool ParseJournal(const std::vector<uint8_t>& all, const std::string& path,
                  const uint8_t name[kJournalNameSize], uint32_t tag, LeftGroup* left) {
  const uint64_t size = all.size();
  if (size < kJournalHead) return false;
  const uint8_t* head = all.data();
  const uint32_t count = LoadLe32(head + 12);
  const uint64_t bytes = LoadLe32(head + 16);
  const uint32_t head_size = LoadLe16(head + 6);
  if (LoadLe32(head) != kJournalMagic || LoadLe16(head + 4) != kJournalFormat ||
      LoadLe32(head + 60) != platform::VtlCrc32(head, 60) || LoadLe32(head + 8) != tag ||
      std::memcmp(head + kJournalNameOffset, name, kJournalNameSize) != 0) {
    return false;
  }
  left->role = LoadLe16(head + 20);
  const uint32_t names = LoadLe16(head + 22);
  const bool plain = left->role == kRolePlain && names == 0 && head_size == kJournalHead;
  const bool joined = (left->role == kRoleLeader || left->role == kRoleFollower) && names > 0 &&
                      names <= kMaxJointFiles && head_size == kJournalHead + names * kJournalNameSize &&
                      size >= head_size &&
                      LoadLe32(head + 56) ==
                          platform::VtlCrc32(head + kJournalHead, names * kJournalNameSize);
  if ((!plain && !joined) || bytes > size - head_size) return false;
  left->partners.clear();
  for (uint32_t n = 0; joined && n < names; ++n) {
    const char* field = reinterpret_cast<const char*>(head + kJournalHead + n * kJournalNameSize);
    const std::string partner(field, strnlen(field, kJournalNameSize));
    if (partner.empty() || partner.find_first_of("/\\:") != std::string::npos) return false;
    left->partners.push_back(Beside(path, partner));
  }
  left->size = LoadLe64(head + 24);
  left->entries.clear();
  uint64_t at = head_size;
  const uint64_t end = head_size + bytes;
  for (uint32_t n = 0; n < count; ++n) {
    if (end - at < kEntryHead) return false;
    const uint8_t* entry = all.data() + at;
    const uint32_t position = LoadLe32(entry + 8);
    const uint32_t length = LoadLe32(entry + 12);
    if (LoadLe32(entry) != kEntryMagic || LoadLe32(entry + 4) != tag ||
        uint64_t{length} > end - at - kEntryHead ||
        uint64_t{position} + length > left->size ||
        EntryChecksum(tag, position, entry + kEntryHead, length) != LoadLe32(entry + 16)) {
      return false;
    }
    left->entries.push_back(
        {position, std::vector<uint8_t>(entry + kEntryHead, entry + kEntryHead + length)});
    at += kEntryHead + length;
  }
  return at == end;
}

// Reads the journal of the group `tag` left in the file `path` (whose name
// field is `name`): true when it is there, that group's and whole. A
// journal that other names reach too is not read: whoever made the other
// name could have written its entries. Then `refused` (when given) holds
// the system's error number of the refusal, else 0.
bool LoadJournalAt(const std::string& path, const uint8_t name[kJournalNameSize], uint32_t tag,
                   LeftGroup* left, uint32_t* refused = nullptr) {
  const std::string side_name = path + kCtUndoJournalSuffix;
  if (refused != nullptr) *refused = 0;
  platform::EngineHandle side =
      platform::EngineOpenJournal(side_name.c_str(), platform::EngineAccess::kReadOnly);
  if (side == platform::kNoEngineHandle) {
    const uint32_t error = platform::CurrentErrno();
    if (refused != nullptr && error == platform::ToSystemErrno(platform::kOtherNamesErrno)) {
      *refused = error;
    }
    return false;
  }
  std::vector<uint8_t> all;
  const bool read = ReadJournal(side, &all);
  platform::EngineClose(side);
  return read && ParseJournal(all, path, name, tag, left);
}

bool LoadJournal(CtFileBlock* host, uint32_t tag, LeftGroup* left, uint32_t* refused) {
  uint8_t name[kJournalNameSize];
  NameField(host->name, name);
  return LoadJournalAt(host->name, name, tag, left, refused);
}

// The journal of the file at `path` could be neither opened nor made (the
// system's error number `system_errno`): the file was not changed, and the
// journal is named for the caller's report. The error word.
uint16_t JournalRefused(const std::string& path, uint32_t system_errno) {
  E().journal_failed = true;
  E().journal_file = path;
  E().journal_errno = system_errno;
  return Fail(kCtWriteFailed);
}

// The header's tag and change count of the file at `path`; false when it
// cannot be read.
bool LoadWordsAt(platform::EngineHandle handle, uint32_t* tag, uint32_t* count) {
  uint8_t bytes[kChangeCountOffset + 4 - kUndoTagOffset];
  if (!platform::EngineReadAt(handle, kUndoTagOffset, bytes, sizeof(bytes))) return false;
  *tag = LoadLe32(bytes);
  *count = LoadLe32(bytes + (kChangeCountOffset - kUndoTagOffset));
  return true;
}

// The engine's open host of the file at `path` in this process, if any.
CtFileBlock* OpenHostAt(const std::string& path) {
  for (int n = 0; n < E().file_count; ++n) {
    CtFileBlock* b = &E().files[n];
    if (b->state == kCtOpen && b->host_number == n && b->handle != platform::kNoEngineHandle &&
        path == b->name) {
      return b;
    }
  }
  return nullptr;
}

// Whether the group `tag` of a file of a joined group (a dead writer's, or
// one under way) has not committed: a follower's has not while its leader's
// header still holds the tag (the leader's undo sees to its followers first,
// so the tag gone from there means that the groups committed). The leader's
// words are read through this process's own opening of it when it has one,
// else through a handle kept in `kept` (a reader's, for the follower's
// opening) or, without `kept`, opened for this one look. A file that cannot
// be read counts as holding it.
bool Uncommitted(const LeftGroup& left, uint32_t tag, Journal* kept) {
  if (left.role != kRoleFollower) return true;
  const std::string& path = left.partners.front();
  uint32_t leader_tag = tag;
  uint32_t count = 0;
  if (CtFileBlock* open = OpenHostAt(path)) {
    if (!LoadWords(open, &leader_tag, &count)) leader_tag = tag;
    return leader_tag == tag;
  }
  platform::EngineHandle leader = platform::kNoEngineHandle;
  if (kept != nullptr && kept->leader != platform::kNoEngineHandle && kept->leader_path == path) {
    leader = kept->leader;
  } else {
    leader = platform::EngineOpen(path.c_str(), platform::EngineAccess::kReadOnly,
                                  platform::EngineShare::kDenyNone);
    if (leader == platform::kNoEngineHandle) return true;
    if (kept != nullptr) {
      if (kept->leader != platform::kNoEngineHandle) platform::EngineClose(kept->leader);
      kept->leader = leader;
      kept->leader_path = path;
    }
  }
  if (!LoadWordsAt(leader, &leader_tag, &count)) leader_tag = tag;
  if (kept == nullptr) platform::EngineClose(leader);
  return leader_tag == tag;
}

// The journal of the file's left group is damage: the file is named for the
// caller's report.
uint16_t JournalDamage(CtFileBlock* host) {
  E().damaged_file = host->file_number;
  return Fail(kCtJournalDamaged);
}

// Reads the journal of the group `tag` of the host's file as a reader does:
// through a handle kept for the file's opening.
bool LoadJournalKept(CtFileBlock* host, Journal& j, uint32_t tag, LeftGroup* left) {
  if (j.view == platform::kNoEngineHandle) {
    j.view = platform::EngineOpenJournal(SideName(host).c_str(), platform::EngineAccess::kReadOnly);
    if (j.view == platform::kNoEngineHandle) return false;
  }
  static std::vector<uint8_t> all;
  if (!ReadJournal(j.view, &all)) return false;
  uint8_t name[kJournalNameSize];
  NameField(host->name, name);
  return ParseJournal(all, host->name, name, tag, left);
}

// Puts the group's old bytes over the `length` bytes at `position` copied
// into `buffer`, newest first.
void PutOldBytes(const LeftGroup& left, uint32_t position, uint8_t* buffer, uint32_t length) {
  const uint64_t end = uint64_t{position} + length;
  for (auto e = left.entries.rbegin(); e != left.entries.rend(); ++e) {
    const uint64_t from = std::max<uint64_t>(e->position, position);
    const uint64_t to = std::min<uint64_t>(uint64_t{e->position} + e->bytes.size(), end);
    if (from >= to) continue;
    std::memcpy(buffer + (from - position), e->bytes.data() + (from - e->position),
                static_cast<size_t>(to - from));
  }
}

// Puts the old bytes of the group left with `tag` over the `length` bytes
// at `position` copied into `buffer`. The error word.
uint16_t Overlay(CtFileBlock* host, uint32_t tag, uint32_t position, uint8_t* buffer,
                 uint32_t length) {
  Journal& j = Of(host);
  LeftGroup left;
  if (!LoadJournalKept(host, j, tag, &left)) {
    // The kept handle may lead to a journal since replaced: the name decides.
    if (j.view != platform::kNoEngineHandle) platform::EngineClose(j.view);
    j.view = platform::kNoEngineHandle;
    if (!LoadJournalKept(host, j, tag, &left)) return JournalDamage(host);
  }
  if (!Uncommitted(left, tag, &j)) return 0;  // its joined group committed: the bytes stand
  PutOldBytes(left, position, buffer, length);
  return 0;
}

// What a reader's copy of bytes as they were before a group came to.
enum class Before : uint8_t {
  kRead,     // the copy holds them
  kChanged,  // the file's tag or change count moved meanwhile: copy again
  kUnknown,  // the journal does not tell them now: wait for the group
};

// Copies the `length` bytes at `position` as a group `tag` that the header
// showed with `count` (one under way, or a dead writer's) leaves them to
// readers, without waiting for it: as they were before it, the file's bytes
// with the old bytes its journal holds put over them; or, for a follower
// whose leader no longer holds the tag (the joined group committed, and its
// writes are all made), the file's bytes as they stand. The journal counts
// an entry before the file's bytes change, and its entries stay until the
// group ends: a copy of the file followed by a look at the journal, both
// between two sights of the same tag and count, gives the bytes before the
// group whatever the writer did meanwhile. Bytes past the file's size at
// the group's start and a journal that does not show the group whole are
// left to the wait.
Before ReadBefore(CtFileBlock* host, uint32_t tag, uint32_t count, uint32_t position,
                  uint8_t* buffer, uint32_t length) {
  if (tag == 0) return Before::kUnknown;
  // Read, not mapped: a group may cut the file shorter than a mapping knows.
  const auto copy = [&] {
    return platform::EngineReadUpTo(host->handle, position, buffer, length) ==
           static_cast<int64_t>(length);
  };
  if (!copy()) return Before::kUnknown;
  std::atomic_thread_fence(std::memory_order_acquire);
  Journal& j = Of(host);
  static LeftGroup left;
  if (!LoadJournalKept(host, j, tag, &left) || uint64_t{position} + length > left.size) {
    return Before::kUnknown;
  }
  if (Uncommitted(left, tag, &j)) {
    PutOldBytes(left, position, buffer, length);
  } else {
    // The first copy may be older than the commit: the bytes are copied
    // again, now that they no longer change.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!copy()) return Before::kUnknown;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  uint32_t tag_after = 0;
  uint32_t count_after = 0;
  if (!LoadWords(host, &tag_after, &count_after)) return Before::kUnknown;
  return tag_after == tag && count_after == count ? Before::kRead : Before::kChanged;
}

bool StartLeader(Journal& follower);

// Begins the group's journal and marks the file: the journal's head first,
// then the tag, then the odd change count; only then may the file change.
bool Start(CtFileBlock* host, Journal& j) {
  if (j.side == platform::kNoEngineHandle) {
    if (!Unpark(SideName(host), &j.side, &j.map)) {
      j.side = OpenSide(host, true);
      if (j.side == platform::kNoEngineHandle) {
        JournalRefused(host->name, platform::CurrentErrno());
        return false;
      }
      (void)platform::EngineMapFile(j.side, &j.map);
    }
    NameField(host->name, j.name);
  }
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!LoadWords(host, &tag, &count)) {
    Fail(kCtReadFailed);
    return false;
  }
  if (j.role == kRoleFollower && !StartLeader(j)) return false;
  j.tag = j.role != kRolePlain ? g_joint.tag : NewTag();
  j.count = (count | 1u) == count ? count + 2 : count + 1;
  j.entries = 0;
  j.next = HeadSize(j);
  j.saved.clear();
  if (!PutHead(j)) {
    Fail(kCtWriteFailed);
    return false;
  }
  if (!StoreWord(host, kUndoTagOffset, j.tag)) return false;
  j.started = true;
  return StoreWord(host, kChangeCountOffset, j.count);
}

// Starts the host's group unless it has started, or the file is new (no
// bytes when the group began: nothing to undo).
bool EnsureStarted(CtFileBlock* host, Journal& j) {
  if (!j.measured) {
    if (!KnownSize(host, &j.group_size)) {
      Fail(kCtWriteFailed);
      return false;
    }
    j.measured = true;
  }
  return j.started || j.group_size == 0 || Start(host, j);
}

// A follower's changes may be undone only by its leader's tag: the leader's
// group starts first. A leader that is a new file has none, and the follower
// keeps a group of its own.
bool StartLeader(Journal& follower) {
  CtFileBlock* leader = &E().files[g_joint.hosts.front()];
  Journal& lj = Of(leader);
  if (!EnsureStarted(leader, lj)) return false;
  if (!lj.started) {
    follower.role = kRolePlain;
    follower.partners.clear();
  }
  return true;
}

bool Covered(const Journal& j, uint64_t from, uint64_t to) {
  for (const auto& r : j.saved) {
    if (r.first <= from && to <= r.second) return true;
  }
  return false;
}

// Journals the old bytes [from, to) before a write of the group changes them.
bool SaveOld(CtFileBlock* host, Journal& j, uint64_t from, uint64_t to) {
  if (Covered(j, from, to)) return true;
  const auto length = static_cast<uint32_t>(to - from);
  const auto position = static_cast<uint32_t>(from);
  static std::vector<uint8_t> entry;
  entry.resize(kEntryHead + length);
  if (!ReadPlain(host, position, entry.data() + kEntryHead, length)) {
    Fail(kCtReadFailed);
    return false;
  }
  StoreLe32(entry.data(), kEntryMagic);
  StoreLe32(entry.data() + 4, j.tag);
  StoreLe32(entry.data() + 8, position);
  StoreLe32(entry.data() + 12, length);
  StoreLe32(entry.data() + 16, EntryChecksum(j.tag, position, entry.data() + kEntryHead, length));
  if (uint64_t{j.next} + entry.size() > (uint64_t{1} << 31) ||
      !JournalPut(j, j.next, entry.data(), static_cast<uint32_t>(entry.size()))) {
    Fail(kCtWriteFailed);
    return false;
  }
  j.next += static_cast<uint32_t>(entry.size());
  ++j.entries;
  if (!PutHead(j)) {
    Fail(kCtWriteFailed);
    return false;
  }
  j.saved.emplace_back(from, to);
  platform::FailpointReach("engine-undo-saved");
  return true;
}

// Bytes past the ends the header shows (growth refused half way, or given
// back by this group or an earlier one when the write into it failed) are
// cut off, so that the file's size and its header agree. Bytes the file had
// when the group began are journaled first, so that an undo puts them back.
// The group has started; false when nothing could be cut.
bool CutPastEnds(CtFileBlock* host, Journal& j) {
  if (!j.sized) return false;
  uint8_t bytes[8];
  if (!ReadPlain(host, kCtLogicalEndOffset, bytes, sizeof(bytes))) return false;
  const uint64_t keep = uint64_t{std::max(LoadLe32(bytes), LoadLe32(bytes + 4))} + 1;
  if (keep >= j.size) return false;
  if (keep < j.group_size) {
    // More than a refused growth leaves is damage (a file grown sparse far
    // past its ends, say): neither read for the undo nor cut.
    if (j.group_size - keep > CT_MostBytesPastEnds(host->header)) return false;
    if (!SaveOld(host, j, keep, j.group_size)) return false;
  }
  if (!platform::EngineTruncate(host->handle, keep)) return false;
  CacheTruncated(host, keep);
  j.size = keep;
  return true;
}

void Unlock(CtFileBlock* host, Journal& j) {
  if (j.locked && host->handle != platform::kNoEngineHandle) {
    (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
  }
  j.locked = false;
}

void Pause(uint32_t tries) {
  if (tries < 64) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

bool InGroup(const CtFileBlock* host) {
  const auto n = static_cast<size_t>(host->file_number);
  return n < g_journals.size() && g_journals[n].depth > 0;
}

bool KnownSize(CtFileBlock* host, uint64_t* size) {
  Journal& j = Of(host);
  if (!j.sized) {
    if (!platform::EngineFileSize(host->handle, &j.size)) return false;
    j.sized = true;
  }
  *size = j.size;
  return true;
}

uint16_t GroupBegin(CtFileBlock* block) {
  CtFileBlock* host = Host(block);
  Journal& j = Of(host);
  if (j.depth > 0) {
    ++j.depth;
    return 0;
  }
  if (host->handle == platform::kNoEngineHandle) return Fail(kCtNotOpen);
  if (!j.locked) {
    if (!platform::EngineLockWrites(host->handle, platform::EngineLock::kExclusive)) {
      return Fail(kCtWriteFailed);
    }
    j.locked = true;
  }
  j.depth = 1;
  j.started = false;
  j.measured = false;
  // Another writer may have changed the file's size since the last group
  // unless the file is kept.
  if (!host->cached) j.sized = false;
  return 0;
}

// Commits the host's group (the outermost end) and lets its lock go.
void Commit(CtFileBlock* host, Journal& j) {
  if (j.started) {
    platform::FailpointReach("engine-group-commit");
    const uint16_t error = E().error;
    (void)CutPastEnds(host, j);
    (void)StoreWord(host, kUndoTagOffset, 0);
    (void)StoreWord(host, kChangeCountOffset, j.count + 1);
    E().error = error;
    j.started = false;
  }
  j.role = kRolePlain;
  j.partners.clear();
  // A kept file's lock stays until its handle closes: no one else writes
  // it, and readers wait for it only while the change count is odd.
  if (!host->cached) Unlock(host, j);
}

void GroupEnd(CtFileBlock* block) {
  CtFileBlock* host = Host(block);
  Journal& j = Of(host);
  if (j.depth == 0 || --j.depth > 0) return;
  Commit(host, j);
}

bool GroupWrite(CtFileBlock* host, uint32_t position, const void* data, uint32_t length) {
  Journal& j = Of(host);
  if (j.depth == 0) {
    if (GroupBegin(host) != 0) return false;
    const bool ok = GroupWrite(host, position, data, length);
    GroupEnd(host);
    return ok;
  }
  // A file that had no bytes when the group began is new: nothing to undo.
  if (!j.started && !EnsureStarted(host, j)) return false;
  const uint64_t end = uint64_t{position} + length;
  // Bytes past the file's end when the group began hold nothing to keep:
  // only the header, journaled like the rest, makes them reachable.
  if (position < j.group_size && !SaveOld(host, j, position, std::min(end, j.group_size))) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> patched;
  auto keep = [&](uint32_t offset, uint32_t value) {
    if (position >= offset + 4 || end <= offset) return;
    // The header's tag and change count stay as the group set them.
    if (patched.empty()) patched.assign(bytes, bytes + length);
    uint8_t word[4];
    StoreLe32(word, value);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t at = uint64_t{offset} + i;
      if (at >= position && at < end) patched[at - position] = word[i];
    }
  };
  uint32_t tag = 0;
  uint32_t count = 0;
  if (j.started) {
    tag = j.tag;
    count = j.count;
  } else if (position < kChangeCountOffset + 4 && end > kUndoTagOffset &&
             !LoadWords(host, &tag, &count)) {
    tag = 0;
    count = 0;
  }
  keep(kUndoTagOffset, tag);
  keep(kChangeCountOffset, count);
  if (!patched.empty()) bytes = patched.data();
  const bool ok = WritePlain(host, position, bytes, length);
  if (ok && end > j.size) j.size = end;
  // A write refused part-way (a full disk) may still have grown the file.
  if (!ok && end > j.size) j.sized = platform::EngineFileSize(host->handle, &j.size);
  if (ok && j.started) platform::FailpointReach("engine-write-in-group");
  return ok;
}

uint64_t BusyReads() { return g_busy_reads; }

bool ChangeMark(CtFileBlock* host, uint64_t* mark) {
  // The reads before it are done before the words are looked at.
  std::atomic_thread_fence(std::memory_order_acquire);
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!LoadWords(host, &tag, &count)) return false;
  *mark = uint64_t{tag} << 32 | count;
  return true;
}

bool ReadShared(CtFileBlock* host, uint32_t position, void* buffer, uint32_t length) {
  for (uint32_t tries = 0;; ++tries) {
    uint32_t tag = 1;
    uint32_t count = 1;
    if (LoadWords(host, &tag, &count) && tag == 0 && (count & 1u) == 0) {
      const bool ok = ReadPlain(host, position, buffer, length);
      std::atomic_thread_fence(std::memory_order_acquire);
      uint32_t tag_after = 1;
      uint32_t count_after = 1;
      if (LoadWords(host, &tag_after, &count_after) && tag_after == 0 && count_after == count) {
        if (ok) return true;
        Fail(kCtReadFailed);
        return false;
      }
      continue;  // a group ran meanwhile: copy again
    }
    // A group is under way, or a dead writer left one: its journal gives the
    // bytes before it, or else the lock tells which it is.
    if (tag != 0) {
      const Before before =
          ReadBefore(host, tag, count, position, static_cast<uint8_t*>(buffer), length);
      if (before == Before::kRead) return true;
      if (before == Before::kChanged) continue;
    }
    ++g_busy_reads;
    bool busy = false;
    if (platform::EngineTryLockWrites(host->handle, platform::EngineLock::kShared, &busy)) {
      uint16_t error = ReadPlain(host, position, buffer, length) ? 0 : kCtReadFailed;
      // Under the lock no writer is inside a group: a tag is a dead writer's.
      if (error == 0 && LoadWords(host, &tag, &count) && tag != 0) {
        error = Overlay(host, tag, position, static_cast<uint8_t*>(buffer), length);
      }
      (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
      if (error != 0) {
        Fail(error);
        return false;
      }
      return true;
    }
    if (!busy) {
      Fail(kCtReadFailed);
      return false;
    }
    Pause(tries);
  }
}

namespace {

// Undoes the group `tag` left in the follower at `path` of a leader being
// undone, when the follower still holds it. The error word.
uint16_t UndoFollower(const std::string& path, uint32_t tag) {
  CtFileBlock* open = OpenHostAt(path);
  // Opened for writing here, it had its left group seen to at its opening.
  if (open != nullptr && (open->header.mode & kCtModeReadOnly) == 0) return 0;
  platform::EngineHandle f = platform::EngineOpen(
      path.c_str(), platform::EngineAccess::kReadWrite, platform::EngineShare::kDenyNone);
  if (f == platform::kNoEngineHandle) return kCtWriteFailed;
  if (!platform::EngineLockWrites(f, platform::EngineLock::kExclusive)) {
    platform::EngineClose(f);
    return kCtWriteFailed;
  }
  uint16_t error = 0;
  uint32_t held = 0;
  uint32_t count = 0;
  if (!LoadWordsAt(f, &held, &count)) error = kCtReadFailed;
  if (error == 0 && held == tag) {
    uint8_t name[kJournalNameSize];
    NameField(path.c_str(), name);
    LeftGroup left;
    uint32_t refused = 0;
    if (!LoadJournalAt(path, name, tag, &left, &refused)) {
      if (refused != 0) {
        error = JournalRefused(path, refused);
      } else {
        if (open != nullptr) E().damaged_file = open->file_number;
        error = kCtJournalDamaged;
      }
    }
    for (auto e = left.entries.rbegin(); error == 0 && e != left.entries.rend(); ++e) {
      if (!platform::EngineWriteAt(f, e->position, e->bytes.data(),
                                   static_cast<uint32_t>(e->bytes.size()))) {
        error = kCtWriteFailed;
      }
    }
    uint64_t size = 0;
    if (error == 0 && platform::EngineFileSize(f, &size) && size > left.size) {
      if (!platform::EngineTruncate(f, left.size)) error = kCtWriteFailed;
      if (open != nullptr) CacheTruncated(open, left.size);
    }
    uint8_t zero[4] = {};
    uint8_t even[4];
    StoreLe32(even, (count & 1u) != 0 ? count + 1 : count);
    if (error == 0 && (!platform::EngineWriteAt(f, kUndoTagOffset, zero, sizeof(zero)) ||
                       !platform::EngineWriteAt(f, kChangeCountOffset, even, sizeof(even)))) {
      error = kCtWriteFailed;
    }
  }
  (void)platform::EngineLockWrites(f, platform::EngineLock::kNone);
  platform::EngineClose(f);
  return error;
}

}  // namespace

uint16_t UndoLeftGroup(CtFileBlock* host, bool writable) {
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!LoadWords(host, &tag, &count) || (tag == 0 && (count & 1u) == 0)) return 0;
  if (!writable) {
    // Read as a file that others write: with the journal's old bytes.
    host->cached = false;
    return 0;
  }
  if (!platform::EngineLockWrites(host->handle, platform::EngineLock::kExclusive)) {
    return Fail(kCtWriteFailed);
  }
  uint16_t error = 0;
  if (LoadWords(host, &tag, &count) && tag != 0) {
    LeftGroup left;
    uint32_t refused = 0;
    if (!LoadJournal(host, tag, &left, &refused)) {
      // A journal that other names reach is no damage: it is left as it
      // is, and the file with it, until its other names are gone.
      error = refused != 0 ? JournalRefused(host->name, refused) : JournalDamage(host);
    } else if (Uncommitted(left, tag, nullptr)) {
      // A leader's followers go back first: until they have, its tag tells
      // them that their group never committed.
      for (size_t n = 0; left.role == kRoleLeader && n < left.partners.size() && error == 0; ++n) {
        error = UndoFollower(left.partners[n], tag);
      }
      for (auto e = left.entries.rbegin(); e != left.entries.rend() && error == 0; ++e) {
        if (!WritePlain(host, e->position, e->bytes.data(),
                        static_cast<uint32_t>(e->bytes.size()))) {
          error = kCtWriteFailed;
        }
      }
      // What the group grew the file by goes too.
      uint64_t size = 0;
      if (error == 0 && platform::EngineFileSize(host->handle, &size) && size > left.size) {
        if (!platform::EngineTruncate(host->handle, left.size)) error = kCtWriteFailed;
        CacheTruncated(host, left.size);
      }
    }
  }
  if (error == 0 && (!StoreWord(host, kUndoTagOffset, 0) ||
                     !StoreWord(host, kChangeCountOffset, (count & 1u) != 0 ? count + 1 : count))) {
    error = kCtWriteFailed;
  }
  (void)platform::EngineLockWrites(host->handle, platform::EngineLock::kNone);
  Journal& j = Of(host);
  j.sized = false;
  return error != 0 ? Fail(error) : 0;
}

uint16_t SettleShortFile(CtFileBlock* host) {
  const CtFileHeader& h = host->header;
  uint64_t size = 0;
  if (!KnownSize(host, &size)) return Fail(kCtReadFailed);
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
  Unlock(host, j);
  if (j.side != platform::kNoEngineHandle) {
    Park(SideName(host), j.side, j.map);
  } else {
    platform::EngineUnmapFile(&j.map);
  }
  if (j.view != platform::kNoEngineHandle) platform::EngineClose(j.view);
  if (j.leader != platform::kNoEngineHandle) platform::EngineClose(j.leader);
  j = Journal{};
}

void JournalForgetAll() {
  for (Journal& j : g_journals) {
    platform::EngineUnmapFile(&j.map);
    if (j.side != platform::kNoEngineHandle) platform::EngineClose(j.side);
    if (j.view != platform::kNoEngineHandle) platform::EngineClose(j.view);
    if (j.leader != platform::kNoEngineHandle) platform::EngineClose(j.leader);
  }
  g_journals.clear();
  for (ParkedJournal& p : g_parked) CloseParked(p);
  g_parked.clear();
}

}  // namespace orv::ct

namespace orv {

uint64_t CT_MostBytesPastEnds(const CtFileHeader& h) {
  // A growth by more than the extension size takes exactly what is asked;
  // the most a variable-length file is asked for is a block of the largest
  // space, an index file a node, a fixed-length file a slot.
  uint64_t unit = h.record_length;
  if (h.file_type == kCtVarDataFile) {
    unit = uint64_t{kCtBlockHeaderSize} + 0xFFFF;
  } else if (h.file_type != kCtFixedDataFile) {
    unit = h.node_size;
  }
  return uint64_t{h.extension_size} + unit;
}

uint16_t CT_CutPastEnds(CtFileBlock* block, bool* cut) {
  ct::Begin();
  *cut = false;
  CtFileBlock* host = ct::Host(block);
  ct::WriteGroup group(host);
  if (!group.ok()) return ct::E().error;
  ct::Journal& j = ct::Of(host);
  if (!j.measured) {
    if (!ct::KnownSize(host, &j.group_size)) return ct::Fail(kCtReadFailed);
    j.measured = true;
  }
  if (!j.started && j.group_size > 0 && !ct::Start(host, j)) return ct::E().error;
  *cut = ct::CutPastEnds(host, j);
  return ct::E().error;
}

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

namespace orv {

uint16_t CT_BeginJointGroup(const int16_t* files, size_t count) {
  ct::Begin();
  ct::Joint& g = ct::g_joint;
  std::vector<int16_t> hosts;
  for (size_t n = 0; n < count; ++n) {
    CtFileBlock* b = CT_GetFile(files[n]);
    if (b == nullptr) return ct::E().error;
    const int16_t host = ct::Host(b)->file_number;
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  // Every journal there before any is referred to (the table may grow).
  for (int16_t host : hosts) (void)ct::Of(&ct::E().files[host]);
  for (size_t n = 0; n < hosts.size(); ++n) {
    if (uint16_t error = ct::GroupBegin(&ct::E().files[hosts[n]]); error != 0) {
      while (n-- > 0) ct::GroupEnd(&ct::E().files[hosts[n]]);
      return ct::Fail(error);
    }
  }
  bool joinable = g.frames.empty() && hosts.size() >= 2 && hosts.size() <= ct::kMaxJointFiles;
  std::vector<uint8_t> names(hosts.size() * ct::kJournalNameSize);
  for (size_t n = 0; joinable && n < hosts.size(); ++n) {
    CtFileBlock* host = &ct::E().files[hosts[n]];
    uint8_t* name = names.data() + n * ct::kJournalNameSize;
    ct::NameField(host->name, name);
    // A group already under way (an enclosing one) cannot share a tag; a
    // name cut by its field would not lead back to the file.
    const size_t length = std::strlen(ct::LastComponent(host->name));
    joinable = ct::Of(host).depth == 1 && length > 0 && length <= ct::kJournalNameSize;
  }
  if (joinable) {
    g.joined = true;
    g.tag = ct::NewTag();
    g.hosts = hosts;
    ct::Journal& leader = ct::Of(&ct::E().files[hosts.front()]);
    leader.role = ct::kRoleLeader;
    leader.partners.assign(names.begin() + ct::kJournalNameSize, names.end());
    for (size_t n = 1; n < hosts.size(); ++n) {
      ct::Journal& follower = ct::Of(&ct::E().files[hosts[n]]);
      follower.role = ct::kRoleFollower;
      follower.partners.assign(names.begin(), names.begin() + ct::kJournalNameSize);
    }
  }
  g.frames.push_back(std::move(hosts));
  return 0;
}

void CT_EndJointGroup() {
  ct::Joint& g = ct::g_joint;
  if (g.frames.empty()) return;
  const std::vector<int16_t> hosts = std::move(g.frames.back());
  g.frames.pop_back();
  if (!g.frames.empty() || !g.joined) {
    for (size_t n = hosts.size(); n-- > 0;) ct::GroupEnd(&ct::E().files[hosts[n]]);
    return;
  }
  // Every file's last writes (bytes cut past its ends) before the leader
  // commits them all; then the followers, whose tags no longer count.
  const uint16_t error = ct::E().error;
  for (int16_t number : hosts) {
    CtFileBlock* host = &ct::E().files[number];
    ct::Journal& j = ct::Of(host);
    if (j.started) (void)ct::CutPastEnds(host, j);
  }
  ct::E().error = error;
  // Tests hold a writer here, its writes made, and once the leader has
  // committed, to read the files meanwhile.
  if (platform::PausesArmed()) platform::FailpointPause("engine-joint-commit");
  for (size_t n = 0; n < hosts.size(); ++n) {
    ct::GroupEnd(&ct::E().files[hosts[n]]);
    if (n == 0 && platform::PausesArmed()) platform::FailpointPause("engine-joint-led");
  }
  g.joined = false;
  g.hosts.clear();
}

}  // namespace orv
