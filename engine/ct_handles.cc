// Operating-system handles of engine files: at most 20 non-permanent handles
// open at once (the least recently used file is closed virtually and reopened
// on its next access), use stamps, and access to a file by number.
#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "platform/errors.h"

namespace orv {

using ct::E;
using ct::Engine;
using ct::Fail;

namespace ct {
namespace {

platform::EngineAccess AccessOf(uint16_t mode) {
  return (mode & kCtModeReadOnly) ? platform::EngineAccess::kReadOnly
                                  : platform::EngineAccess::kReadWrite;
}

platform::EngineShare ShareOf(uint16_t mode) {
  if (mode & kCtModeShared) return platform::EngineShare::kDenyNone;
  if (mode & kCtModeDenyWrite) return platform::EngineShare::kDenyWrite;
  return platform::EngineShare::kExclusive;
}

}  // namespace

// Gives the next file use stamp; when the 16-bit counter wraps, the stamps in
// use are lowered by (smallest host stamp - 1), keeping their order.
static uint16_t NextFileStamp() {
  Engine& e = E();
  if (++e.file_counter == 0) {
    uint16_t smallest = 0;
    for (int i = 0; i < e.file_count; ++i) {
      const CtFileBlock& b = e.files[i];
      if (b.state != kCtFree && b.host_number == i && b.stamp != 0 &&
          (smallest == 0 || b.stamp < smallest)) {
        smallest = b.stamp;
      }
    }
    uint16_t highest = 0;
    for (int i = 0; i < e.file_count; ++i) {
      CtFileBlock& b = e.files[i];
      if (b.stamp != 0) {
        b.stamp = static_cast<uint16_t>(b.stamp - (smallest == 0 ? 0 : smallest - 1));
        if (b.stamp > highest) highest = b.stamp;
      }
    }
    e.file_counter = static_cast<uint16_t>(highest + 1);
  }
  return e.file_counter;
}

void StampFile(CtFileBlock* host) {
  // The file used last already has the newest stamp.
  if (host->stamp != 0 && host->stamp == E().file_counter) return;
  if (!Permanent(host)) host->stamp = NextFileStamp();
}

// Closes the least recently used non-permanent open host, keeping its blocks
// as 'v' so that the next access reopens it. False when there is none.
bool VirtualClose() {
  Engine& e = E();
  CtFileBlock* victim = nullptr;
  for (int i = 0; i < e.file_count; ++i) {
    CtFileBlock& b = e.files[i];
    if (b.state != kCtOpen || b.host_number != i || Permanent(&b) || b.stamp == 0) continue;
    if (victim == nullptr || b.stamp <= victim->stamp) victim = &b;
  }
  if (victim == nullptr) return false;
  int last = victim->file_number +
             (victim->header.file_type == kCtIndexFile ? victim->header.member_count : 0);
  ct::DropNodeBuffers(victim->file_number, static_cast<int16_t>(last));
  ct::CloseHandle(victim);
  victim->stamp = 0;
  for (int n = victim->file_number; n <= last && n < e.file_count; ++n) {
    if (e.files[n].host_number == victim->file_number && e.files[n].state == kCtOpen) {
      e.files[n].state = kCtVirtuallyClosed;
    }
  }
  return true;
}

static bool OutOfHandles(uint32_t system_errno) {
  // EMFILE and ENFILE in the system's numbering.
  return system_errno == 24 || system_errno == 23;
}

// Opens (or creates) a file's handle, making room among the non-permanent
// handles first. kNoEngineHandle on failure, the reason kept for the caller.
platform::EngineHandle OsOpen(const char* name, uint16_t mode, bool create) {
  Engine& e = E();
  bool permanent = (mode & kCtModePermanent) != 0;
  if (!permanent && e.open_handles >= kCtMaxOpenHandles) VirtualClose();
  platform::EngineHandle h;
  for (int attempt = 0;; ++attempt) {
    bool conflict = false;
    h = create ? platform::EngineCreate(name)
               : platform::EngineOpen(name, AccessOf(mode), ShareOf(mode), &conflict);
    if (h != platform::kNoEngineHandle) break;
    e.last_errno = platform::CurrentErrno();
    e.last_share_conflict = conflict;
    // Another try only helps when the process ran out of descriptors.
    if (attempt > 0 || !OutOfHandles(e.last_errno) || !VirtualClose()) break;
  }
  if (h != platform::kNoEngineHandle && !permanent) ++e.open_handles;
  return h;
}

bool CloseHandle(CtFileBlock* host) {
  if (host->handle == platform::kNoEngineHandle) return true;
  CacheForget(host);
  JournalForget(host);
  bool ok = platform::EngineClose(host->handle);
  host->handle = platform::kNoEngineHandle;
  if (!Permanent(host) && E().open_handles > 0) --E().open_handles;
  return ok;
}

}  // namespace ct

CtFileBlock* CT_GetFile(int16_t file) {
  Engine& e = E();
  ct::Begin();
  if (!ct::InTable(file)) {
    Fail(kCtFileNumberRange);
    return nullptr;
  }
  CtFileBlock* b = &e.files[file];
  CtFileBlock* host = ct::Host(b);
  switch (b->state) {
    case kCtFree:
      Fail(kCtNotOpen);
      return nullptr;
    case kCtOpen:
      ct::StampFile(host);
      return b;
    case kCtVirtuallyClosed: {
      platform::EngineHandle h = ct::OsOpen(host->name, host->header.mode, false);
      if (h == platform::kNoEngineHandle) {
        Fail(kCtReopenFailed);
        return nullptr;
      }
      host->handle = h;
      ct::CacheAttach(host, host->header.mode, false);
      int last = host->file_number +
                 (host->header.file_type == kCtIndexFile ? host->header.member_count : 0);
      for (int n = host->file_number; n <= last && n < e.file_count; ++n) {
        if (e.files[n].host_number == host->file_number && e.files[n].state == kCtVirtuallyClosed) {
          e.files[n].state = kCtOpen;
          // The name may lead to another file now: the scan position of
          // the old opening is no starting point in it.
          e.files[n].scan_node = 0;
          e.files[n].scan_entry = 0;
        }
      }
      ct::StampFile(host);
      return b;
    }
    default:
      ct::Fatal(kCtFatalBlockState);
  }
}

}  // namespace orv
