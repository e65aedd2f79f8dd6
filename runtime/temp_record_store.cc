/*
 * Keeps short-lived records in one temporary file, made by the first append and removed with the
 * store. An index in memory maps each 16-bit handle to a file position, a slot size and the length
 * in use; handle 0 marks a slot free for another record. Put, get and delete take the store's
 * semaphore before they search the index from its start. Callers share one counted current store:
 * each acquire needs a matching release, and the last release destroys the file with its records.
 */
#include "runtime/temp_record_store.h"

#include <cstring>
#include <string>

#include "platform/env_var.h"
#include "platform/host_path.h"
#include "runtime/memory.h"

namespace orv {
namespace {

VmemStore* g_current = nullptr;

// Holds the store's semaphore for the lifetime of the guard.
class StoreLock {
 public:
  explicit StoreLock(VmemStore* store) : store_(store) {
    status_ = SEMA_Wait(store->lock, kSemaWaitForever);
  }
  ~StoreLock() {
    if (status_.ok()) static_cast<void>(SEMA_Release(store_->lock));
  }
  Status TakeStatus() { return std::move(status_); }
  bool ok() const { return status_.ok(); }

 private:
  VmemStore* store_;
  Status status_;
};

Status FileStatus(StatusCode code, const VmemStore* store) {
  return STATUS_New(code, nullptr, "%s", store->file_name);
}

// Index of the entry holding `handle`, or VMEM-1.
Status FindEntry(VmemStore* store, uint16_t handle, uint32_t* at, VmemIndexEntry* entry) {
  // Free entries hold 0, so a search for it would find a deleted record instead of failing.
  if (handle == 0) return STATUS_New(kVmemUnknownHandle, nullptr, "");
  for (uint32_t i = 0; i < store->index->count; ++i) {
    Status status = CL_Get(store->index, i, entry);
    if (!status.ok()) return status;
    if (entry->handle == handle) {
      *at = i;
      return Status();
    }
  }
  return STATUS_New(kVmemUnknownHandle, nullptr, "");
}

bool HandleInUse(VmemStore* store, uint16_t handle) {
  VmemIndexEntry entry;
  uint32_t at;
  return FindEntry(store, handle, &at, &entry).ok();
}

// The next handle: 1 to 65535, then 1 again. Handles still in use are
// skipped so that a long-lived store never names two records alike.
uint16_t NewHandle(VmemStore* store) {
  // A new store's counter is 0, so its first handle is 1. After 65535 comes 1 and not 0, because
  // an entry with handle 0 would count as free.
  do {
    store->handle_counter = store->handle_counter == 0xFFFF
                                ? uint16_t{1}
                                : static_cast<uint16_t>(store->handle_counter + 1);
  } while (HandleInUse(store, store->handle_counter));
  return store->handle_counter;
}

Status WriteAt(VmemStore* store, uint32_t position, const void* data, uint32_t length) {
  if (length == 0) return Status();
  if (!platform::EngineWriteAt(store->file, position, data, length)) {
    return FileStatus(kVmemShortWrite, store);
  }
  return Status();
}

// Makes the temporary file in the store's directory and opens it for
// reading and writing, denied to others.
Status OpenFile(VmemStore* store) {
  PathPtr path(PATH_Clone(store->directory));
  if (PATH_MakeTempFile(path.get()) != 0) {
    return STATUS_New(kVmemNoFile, nullptr, "%s", PATH_FullText(store->directory));
  }
  const char* name = PATH_FullText(path.get());
  if (std::strlen(name) >= kVmemFileNameSize) {
    // The name would not survive the bounded copy; a cut name would later
    // open or delete some other file.
    platform::EngineRemove(name);
    return STATUS_New(kVmemNoFile, nullptr, "%s", name);
  }
  std::memset(store->file_name, 0, sizeof(store->file_name));
  std::memcpy(store->file_name, name, std::strlen(name));
  platform::EngineHandle file =
      platform::EngineOpen(name, platform::EngineAccess::kReadWrite,
                           platform::EngineShare::kExclusive);
  // PATH_MakeTempFile has already created the file, so it is removed again. file_open stays 0,
  // which lets the next append try afresh and keeps DestroyStore away from the name just copied.
  if (file == platform::kNoEngineHandle) {
    platform::EngineRemove(name);
    return STATUS_New(kVmemNoFile, nullptr, "%s", name);
  }
  store->file = file;
  store->file_open = 1;
  return Status();
}

Status PutReplace(VmemStore* store, const void* data, uint32_t length, uint16_t handle) {
  VmemIndexEntry entry;
  uint32_t at;
  Status status = FindEntry(store, handle, &at, &entry);
  if (!status.ok()) return status;
  // The slot sets the limit, not the present length: a record cut from 100 to 40 bytes can grow
  // back to 100, but 101 bytes would run into whatever follows the slot in the file.
  if (entry.slot_size < length) return STATUS_New(kVmemTooLarge, nullptr, "");
  status = WriteAt(store, entry.position, data, length);
  if (!status.ok()) return status;
  entry.used_length = length;
  return CL_Replace(store->index, at, &entry);
}

// The first free entry whose slot holds `length`; false when none.
bool FindFreeSlot(VmemStore* store, uint32_t length, uint32_t* at, VmemIndexEntry* entry) {
  for (uint32_t i = 0; i < store->index->count; ++i) {
    if (!CL_Get(store->index, i, entry).ok()) return false;
    // The first fit is taken whole and never split. A 40-byte record put in a 100-byte slot leaves
    // slot_size at 100, so the full slot is available again after a delete.
    if (entry->handle == 0 && entry->slot_size >= length) {
      *at = i;
      return true;
    }
  }
  return false;
}

Status PutReuse(VmemStore* store, const void* data, uint32_t length, uint32_t at,
                VmemIndexEntry entry, uint16_t* handle) {
  // The bytes go first and the index second. Until CL_Replace succeeds the entry keeps handle 0
  // and free_slots still counts it, so a failure leaves the slot free and the caller's handle at
  // 0.
  Status status = WriteAt(store, entry.position, data, length);
  if (!status.ok()) return status;
  entry.handle = NewHandle(store);
  entry.used_length = length;
  status = CL_Replace(store->index, at, &entry);
  if (!status.ok()) return status;
  --store->free_slots;
  *handle = entry.handle;
  return Status();
}

Status PutAppend(VmemStore* store, const void* data, uint32_t length, uint16_t* handle) {
  // Checked before the file is touched, so a full index does not make the file grow. Deleted
  // entries still count here, as they stay in the index for reuse.
  if (store->index->count >= store->index->capacity) {
    return STATUS_New(kVmemIndexFull, nullptr, "");
  }
  if (store->file_open == 0) {
    Status status = OpenFile(store);
    if (!status.ok()) return status;
  }
  uint64_t end = 0;
  // Positions are kept in 32 bits, while the sum is made in 64 so that it cannot wrap. With the
  // end at 0xFFFFFFF0, 15 more bytes give 0xFFFFFFFF and pass; 16 give 0x100000000 and are
  // refused.
  if (!platform::EngineFileSize(store->file, &end) || end + length > 0xFFFFFFFFull) {
    return FileStatus(kVmemSeekFailed, store);
  }
  VmemIndexEntry entry{};
  entry.position = static_cast<uint32_t>(end);
  entry.slot_size = static_cast<uint16_t>(length);
  entry.used_length = length;
  Status status = WriteAt(store, entry.position, data, length);
  if (!status.ok()) return status;
  entry.handle = NewHandle(store);
  status = CL_Append(store->index, &entry);
  if (!status.ok()) {
    // A full list is reported with the same code as the capacity check above, so callers have one
    // code to test for.
    return status.code() == kClFull ? STATUS_New(kVmemIndexFull, nullptr, "")
                                    : std::move(status);
  }
  *handle = entry.handle;
  return Status();
}

void DestroyStore(VmemStore* store) {
  store->handle_counter = 0;
  // Without an open file, file_name names nothing this store has to remove.
  if (store->file_open != 0) {
    platform::EngineClose(store->file);
    platform::EngineRemove(store->file_name);
    store->file_open = 0;
  }
  PATH_Delete(store->directory);
  CL_Destroy(store->index);
  if (store->lock != nullptr) {
    SEMA_Destroy(store->lock);
    MEM_Free(store->lock);
  }
  MEM_Free(store);
}

// The default directory of a new store: ORV_TMPDIR, else /tmp.
void SetDefaultDirectory(PathName* path) {
  std::string host = platform::GetEnvironment("ORV_TMPDIR").value_or("");
  if (host.empty()) host = "/tmp";
  static_cast<void>(PATH_Set(path, platform::FromHostPath(host).c_str()));
}

}  // namespace

VmemStore* VMEM_Acquire() {
  if (g_current == nullptr) {
    auto* store = static_cast<VmemStore*>(MEM_Alloc(sizeof(VmemStore)));
    std::memset(store, 0, sizeof(VmemStore));
    // The cleared block already means no references, no free slots and no open file; only the file
    // handle needs its own "none" value.
    store->file = platform::kNoEngineHandle;
    Status status;
    store->lock = SEMA_New(1, &status);
    if (!status.ok()) {
      if (store->lock != nullptr) {
        SEMA_Destroy(store->lock);
        MEM_Free(store->lock);
      }
      MEM_Free(store);
      return nullptr;
    }
    store->index = CL_NewOfRecords(kVmemIndexCapacity, 20, sizeof(VmemIndexEntry));
    if (store->index == nullptr) {
      SEMA_Destroy(store->lock);
      MEM_Free(store->lock);
      MEM_Free(store);
      return nullptr;
    }
    store->directory = PATH_New(kPathDefaultCapacity);
    SetDefaultDirectory(store->directory);
    // Made current only when complete: the failure returns above leave g_current null, so a later
    // call starts again.
    g_current = store;
  }
  ++g_current->references;
  return g_current;
}

void VMEM_Release() {
  if (g_current == nullptr) return;
  if (g_current->references > 0) --g_current->references;
  if (g_current->references == 0) VMEM_Destroy();
}

// Destroys the current store whatever its reference count, so pointers from earlier VMEM_Acquire
// calls become invalid.
void VMEM_Destroy() {
  if (g_current == nullptr) return;
  VmemStore* store = g_current;
  g_current = nullptr;
  DestroyStore(store);
}

void VMEM_SetDirectory(PathName* path) {
  // The path is taken over in either case. Once the file is open the directory no longer matters,
  // because the store makes only one file, so a late path is just freed.
  if (g_current == nullptr || g_current->file_open != 0) {
    PATH_Delete(path);
    return;
  }
  PATH_Delete(g_current->directory);
  g_current->directory = path;
}

VmemStore* VMEM_Current() { return g_current; }
// The store replaced here is neither released nor destroyed; whoever swaps it out must keep the
// pointer to put it back or free it.
void VMEM_SetCurrent(VmemStore* store) { g_current = store; }

Status VMEM_Put(VmemStore* store, const void* data, uint32_t length, uint16_t* handle) {
  StoreLock lock(store);
  if (!lock.ok()) return lock.TakeStatus();
  if (length > kVmemMaxRecord) return STATUS_New(kVmemTooLarge, nullptr, "");
  // A handle of 0 on entry asks for a new record and receives its handle; any other value
  // overwrites that record and stays unchanged.
  if (*handle != 0) return PutReplace(store, data, length, *handle);
  // The count of free entries saves a scan when there are none. If none is large enough, the
  // record is appended.
  if (store->free_slots > 0) {
    VmemIndexEntry entry;
    uint32_t at;
    if (FindFreeSlot(store, length, &at, &entry)) {
      return PutReuse(store, data, length, at, entry, handle);
    }
  }
  return PutAppend(store, data, length, handle);
}

Status VMEM_Get(VmemStore* store, void* buffer, uint32_t buffer_size, const uint16_t* handle) {
  StoreLock lock(store);
  if (!lock.ok()) return lock.TakeStatus();
  VmemIndexEntry entry;
  uint32_t at;
  Status status = FindEntry(store, *handle, &at, &entry);
  if (!status.ok()) return status;
  // Compared with the length in use, not the slot: 40 bytes stored in a 100-byte slot need a
  // buffer of only 40.
  if (buffer_size < entry.used_length) return STATUS_New(kVmemTooLarge, nullptr, "");
  if (entry.used_length == 0) return Status();
  if (!platform::EngineReadAt(store->file, entry.position, buffer, entry.used_length)) {
    return FileStatus(kVmemShortRead, store);
  }
  return Status();
}

Status VMEM_Delete(VmemStore* store, uint16_t* handle) {
  StoreLock lock(store);
  if (!lock.ok()) return lock.TakeStatus();
  VmemIndexEntry entry;
  uint32_t at;
  Status status = FindEntry(store, *handle, &at, &entry);
  if (!status.ok()) return status;
  // Position and slot size stay in the entry, which is what makes the slot reusable; the file does
  // not shrink. The caller's handle is cleared and free_slots raised only after the index has
  // taken the change.
  entry.handle = 0;
  status = CL_Replace(store->index, at, &entry);
  if (!status.ok()) return status;
  *handle = 0;
  ++store->free_slots;
  return Status();
}

void VMEM_NoOp(...) {}

}  // namespace orv
