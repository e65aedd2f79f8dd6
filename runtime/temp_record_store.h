// Temporary record store: variable-sized records kept out of memory.
//
// One store per process, shared by reference count: the first VMEM_Acquire
// makes it, the last VMEM_Release destroys it and deletes its file. Records
// live in slots of one temporary file (made on the first record, in the
// store's directory) and are named by 16-bit handles (1 to 65535, 0 = none).
// A deleted record leaves its slot free for a later record that fits; the
// file never shrinks. The file holds nothing but the records' bytes.
//
// Put, Get and Delete hold the store's semaphore for their whole duration,
// so any thread may use them. Acquire, Release, Destroy and SetDirectory are
// not locked: the program's main thread calls them at start and exit.
#pragma once

#include <cstdint>

#include "runtime/path.h"
#include "runtime/semaphore.h"
#include "platform/engine_file.h"
#include "runtime/dyn_array.h"
#include "runtime/status.h"

namespace orv {

inline constexpr StatusCode kVmemUnknownHandle = MakeStatusCode(kModuleVmem, 1);  // VMEM-1
inline constexpr StatusCode kVmemTooLarge = MakeStatusCode(kModuleVmem, 2);       // VMEM-2
inline constexpr StatusCode kVmemShortWrite = MakeStatusCode(kModuleVmem, 3);     // VMEM-3 file
inline constexpr StatusCode kVmemShortRead = MakeStatusCode(kModuleVmem, 4);      // VMEM-4 file
inline constexpr StatusCode kVmemSeekFailed = MakeStatusCode(kModuleVmem, 5);     // VMEM-5 file
inline constexpr StatusCode kVmemNoFile = MakeStatusCode(kModuleVmem, 6);  // VMEM-6 dir or file
inline constexpr StatusCode kVmemIndexFull = MakeStatusCode(kModuleVmem, 7);      // VMEM-7

inline constexpr uint32_t kVmemIndexCapacity = 65535;
inline constexpr uint32_t kVmemFileNameSize = 128;
// A slot's size is 16 bits, so no record can be longer.
inline constexpr uint32_t kVmemMaxRecord = 0xFFFF;

// One record's place in the file (in memory only).
struct VmemIndexEntry {
  uint16_t handle;       // 0: a free slot
  uint16_t slot_size;    // bytes reserved in the file
  uint32_t used_length;  // bytes of the record
  uint32_t position;     // file position of the slot
  uint32_t reserved;
};
static_assert(sizeof(VmemIndexEntry) == 16);

struct VmemStore {
  uint16_t handle_counter;   // last handle given
  DynArray* index;           // VmemIndexEntry records, in order of creation
  char file_name[kVmemFileNameSize];
  uint32_t file_open;
  platform::EngineHandle file;
  uint32_t free_slots;       // entries with handle 0
  uint32_t references;
  PathName* directory;       // owned; where the file is made
  SemaphoreObject* lock;     // count 1
};

// Makes the process's store on first use and adds a reference. Null when
// its semaphore or index cannot be made.
VmemStore* VMEM_Acquire();
// Drops a reference; at zero destroys the store (and deletes its file).
void VMEM_Release();
// Destroys the current store whatever its references.
void VMEM_Destroy();
// The directory for the temporary file (ownership passes). Ignored (and the
// path freed) without a store or once the file exists.
void VMEM_SetDirectory(PathName* path);
VmemStore* VMEM_Current();
void VMEM_SetCurrent(VmemStore* store);

// Stores `length` bytes. A *handle of 0 receives a new handle; otherwise the
// record under *handle is replaced (VMEM-2 when longer than its slot).
// *handle changes only on success.
Status VMEM_Put(VmemStore* store, const void* data, uint32_t length, uint16_t* handle);
// Reads the record into `buffer` (VMEM-2 when buffer_size is too small).
Status VMEM_Get(VmemStore* store, void* buffer, uint32_t buffer_size, const uint16_t* handle);
// Frees the record's slot and sets *handle to 0.
Status VMEM_Delete(VmemStore* store, uint16_t* handle);
// Does nothing.
void VMEM_NoOp(...);

}  // namespace orv
