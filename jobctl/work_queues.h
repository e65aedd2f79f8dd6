// Work items (one volume operation each), the five work queues ordered by
// volume with their admission test, and the record the controller keeps for
// every worker it started.
#pragma once

#include <cstdint>

#include "foundation/media_identity.h"
#include "foundation/operation_id.h"
#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "runtime/status.h"

namespace orv {

struct TransportManager;

inline constexpr int kWorkQueueCount = 5;
inline constexpr uint16_t kWorkResultTextSize = 5;  // 4 characters and the terminator
inline constexpr uint32_t kNoWorkerResult = 0xFFFF;
inline constexpr uint16_t kWorkerDeviceNameSize = 34;
inline constexpr uint16_t kWorkerMonitorAddressSize = 48;

// Queue classes.
inline constexpr int kQueueMaintenance = 0;
inline constexpr int kQueueArchive = 1;
inline constexpr int kQueueBackup = 2;
inline constexpr int kQueueMigration = 3;

struct WorkItem {
  NetLocation volume;
  uint16_t operation;
  uint32_t restrict_concurrency;
  uint32_t target_service;
  uint16_t order_key;  // the volume's "Sequence"
  char result_text[kWorkResultTextSize];
  uint32_t failures;  // results in a row that asked for the item again
  // The data sets left out by the latest request of its operation, counted
  // in the job's total until a later request of the operation replaces it.
  uint32_t data_sets_missing;
  // Likewise the failures that kept its latest request's volume catalogue
  // copy [0] and set catalogue copy [1] off the medium (0: none).
  uint32_t catalogue_failures[2];
};

// Admits an item to a worker; `context` is the test's own.
using WorkAdmission = bool (*)(void* context, const WorkItem* item);

struct WorkQueues {
  DynArray* queues[kWorkQueueCount];  // of WorkItem*, owned with their items
  void* admission_context;
  WorkAdmission admission;            // or null: every item is admitted
};

struct WorkerRecord {
  OperationId operation_id;
  WorkItem* item;                     // owned, or null
  uint32_t queue_class;
  uint32_t last_result;               // kNoWorkerResult until a result arrives
  uint32_t stop_sent;
  uint32_t idle;
  // Its connection ended without a stop: its item is handled as after
  // APBU-33, and the volume's entry records APBU-62 (the worker lost).
  uint32_t lost;
  TransportManager* connection;       // null until the worker registers
  // Readable once the worker's process has ended (its end is seen before it
  // registers); -1 without one (test mode, a system without process
  // descriptors). Owned.
  int process_end;
  MediaIdentity medium;
  uint8_t new_medium;
  char* drive_name;                   // owned copy; "(NULL)" without a drive
  void* drive;                        // the drive reserved for it, or null
  char device_name[kWorkerDeviceNameSize];
  uint16_t monitor_address_length;
  uint8_t monitor_addresses[kWorkerMonitorAddressSize];
};

[[nodiscard]] WorkQueues* APBU_NewWorkQueues();
void APBU_DeleteWorkQueues(WorkQueues* queues);
void APBU_SetAdmission(WorkQueues* queues, void* context, WorkAdmission admission);
// Ordered by key; an item of equal key goes behind those queued. An item
// whose operation has no class is not queued (success; the caller keeps it).
Status APBU_EnqueueItem(WorkQueues* queues, WorkItem* item);
// In front of its queue, whatever its key.
Status APBU_RequeueItem(WorkQueues* queues, WorkItem* item);
// The first admitted item of the class (removed); APBU-70 when none is
// admitted. A class outside 0 to 4 gives no item and success.
Status APBU_TakeItem(WorkQueues* queues, int queue_class, WorkItem** item);
bool APBU_HasAdmissibleItem(WorkQueues* queues, int queue_class);
uint32_t APBU_CountQueuedItems(WorkQueues* queues);
// The queue class of an operation, or -1 when it has none.
int APBU_QueueOfOperation(uint16_t code);
int32_t APBU_CompareWorkItems(const void* a, const void* b);
bool APBU_OperationsConflict(uint16_t a, uint16_t b);

// The admission test of the controller: an item restricting concurrency
// waits while a worker of `workers` (a DynArray of WorkerRecord*) works on
// an item of the same target service that restricts it too.
bool APBU_AdmitWorkItem(void* workers, const WorkItem* item);

[[nodiscard]] WorkItem* APBU_NewWorkItem(const NetLocation* location, uint32_t restrict_concurrency,
                                         uint32_t target_service);
void APBU_DeleteWorkItem(WorkItem* item);

// Closes a registered worker's connection; installed by the transport.
using WorkerConnectionCloser = void (*)(TransportManager* connection);
void APBU_SetWorkerConnectionCloser(WorkerConnectionCloser closer);

[[nodiscard]] WorkerRecord* APBU_NewWorkerRecord(uint32_t queue_class, const MediaIdentity* medium,
                                                 uint8_t new_medium, const char* drive_name,
                                                 void* drive, const OperationId* operation_id);
void APBU_DeleteWorker(WorkerRecord* worker);
void APBU_AssignItem(WorkerRecord* worker, WorkItem* item);
bool APBU_IsIdleWorker(const WorkerRecord* worker);

}  // namespace orv
