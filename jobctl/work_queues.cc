/*
 * Keeps the job's pending work in one queue per class and the records of the workers that carry it
 * out. An item's operation selects its queue; it goes in by key, or at the front when requeued,
 * and is taken out by the first worker of that class for which the admission test lets it through.
 * Ownership moves with the item: the queue frees what it still holds, and once assigned the item
 * belongs to the worker record until a result detaches it.
 */
#include "jobctl/work_queues.h"

#include <cstring>

#include "jobctl/jobctl_codes.h"
#include "platform/spawn.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr uint32_t kQueueBlockArgument = 10;

// Stays null until installed; APBU_DeleteWorker then leaves a connection unclosed.
WorkerConnectionCloser g_connection_closer = nullptr;

bool ValidClass(int queue_class) { return queue_class >= 0 && queue_class < kWorkQueueCount; }

WorkItem* ItemAt(DynArray* queue, uint32_t index) {
  WorkItem* item = nullptr;
  if (CL_Get(queue, index, &item)) return nullptr;
  return item;
}

bool Admitted(const WorkQueues* queues, const WorkItem* item) {
  return queues->admission == nullptr || queues->admission(queues->admission_context, item);
}

}  // namespace

int APBU_QueueOfOperation(uint16_t code) {
  switch (code) {
    case kOpMaintenance:
    case kOpVerify:
      return kQueueMaintenance;
    case kOpArchiveAll:
    case kOpArchiveList:
      return kQueueArchive;
    case kOpBackupFull:
    case kOpBackupIncremental:
    case kOpBackupDifferential:
    case kOpBackupList:
      return kQueueBackup;
    case kOpMigrateAll:
    case kOpMigrateList:
      return kQueueMigration;
    default:
      return -1;
  }
}

// The arguments point at array elements, which are themselves WorkItem pointers. The 16-bit keys
// are subtracted as 32-bit values, so 3 against 65535 gives -65532 without wrapping. Equal keys
// give -1, never 0, so the result depends on the argument order.
int32_t APBU_CompareWorkItems(const void* a, const void* b) {
  const WorkItem* x = *static_cast<WorkItem* const*>(a);
  const WorkItem* y = *static_cast<WorkItem* const*>(b);
  const int32_t difference = static_cast<int32_t>(x->order_key) - y->order_key;
  return difference != 0 ? difference : -1;
}

// Two operations conflict when equal or of the same family: 4 and 0x1106 are both backups and
// conflict, 4 and 8 do not. A code in neither family, such as 11, conflicts only with itself.
bool APBU_OperationsConflict(uint16_t a, uint16_t b) {
  auto backup = [](uint16_t c) { return (c >= 4 && c <= 7) || (c >= 0x1106 && c <= 0x110B); };
  auto archive = [](uint16_t c) {
    return c == 8 || c == 9 || c == 10 || c == 12 || c == 14 || (c >= 0x1102 && c <= 0x1105) ||
           c == 0x110C;
  };
  return a == b || (backup(a) && backup(b)) || (archive(a) && archive(b));
}

WorkQueues* APBU_NewWorkQueues() {
  auto* queues = static_cast<WorkQueues*>(MEM_Alloc(sizeof(WorkQueues)));
  std::memset(queues, 0, sizeof(*queues));
  for (DynArray*& queue : queues->queues) {
    queue = CL_NewOfRecords(kDynArrayNoLimit, kQueueBlockArgument, sizeof(WorkItem*));
    CL_SetCompare(queue, APBU_CompareWorkItems);
  }
  return queues;
}

void APBU_DeleteWorkQueues(WorkQueues* queues) {
  if (queues == nullptr) return;
  for (DynArray* queue : queues->queues) {
    // An entry that cannot be read comes back null, which APBU_DeleteWorkItem accepts.
    for (uint32_t i = 0; i < queue->count; ++i) APBU_DeleteWorkItem(ItemAt(queue, i));
    CL_Destroy(queue);
  }
  MEM_Free(queues);
}

void APBU_SetAdmission(WorkQueues* queues, void* context, WorkAdmission admission) {
  queues->admission_context = context;
  queues->admission = admission;
}

// Success does not prove that the item was queued: a caller must check APBU_QueueOfOperation as
// well, as APBU_NextVolumeOperation does, or an item without a class leaks. On a failed insert the
// caller frees it too.
Status APBU_EnqueueItem(WorkQueues* queues, WorkItem* item) {
  const int queue_class = APBU_QueueOfOperation(item->operation);
  if (!ValidClass(queue_class)) return nullptr;
  return CL_InsertSorted(queues->queues[queue_class], &item);
}

// The queue may be out of key order afterwards, since the item's key is not looked at.
Status APBU_RequeueItem(WorkQueues* queues, WorkItem* item) {
  const int queue_class = APBU_QueueOfOperation(item->operation);
  if (!ValidClass(queue_class)) return nullptr;
  return CL_InsertAt(queues->queues[queue_class], 0, &item);
}

Status APBU_TakeItem(WorkQueues* queues, int queue_class, WorkItem** item) {
  *item = nullptr;
  if (!ValidClass(queue_class)) return nullptr;
  DynArray* queue = queues->queues[queue_class];
  // Refused items keep their place: with keys 3, 5 and 8 and only 3 refused, 5 is taken and 3 is
  // still first next time.
  for (uint32_t i = 0; i < queue->count; ++i) {
    WorkItem* candidate = ItemAt(queue, i);
    if (candidate == nullptr || !Admitted(queues, candidate)) continue;
    // Removal goes into a local so that the caller's pointer stays null if it fails.
    WorkItem* removed = nullptr;
    if (Status status = CL_RemoveAt(queue, i, &removed)) return status;
    *item = candidate;
    return nullptr;
  }
  // Without a test this is reached only when no entry was readable, so an empty queue gives
  // whatever CL_RemoveAt answers for index 0. With a test, an empty queue and one whose items are
  // all refused give the same status.
  if (queues->admission == nullptr) return CL_RemoveAt(queue, 0, item);
  return STATUS_New(kApbuNoAdmissibleItem, nullptr, "");
}

bool APBU_HasAdmissibleItem(WorkQueues* queues, int queue_class) {
  if (!ValidClass(queue_class)) return false;
  DynArray* queue = queues->queues[queue_class];
  for (uint32_t i = 0; i < queue->count; ++i) {
    const WorkItem* item = ItemAt(queue, i);
    if (item != nullptr && Admitted(queues, item)) return true;
  }
  return false;
}

uint32_t APBU_CountQueuedItems(WorkQueues* queues) {
  uint32_t count = 0;
  for (const DynArray* queue : queues->queues) count += queue->count;
  return count;
}

bool APBU_AdmitWorkItem(void* workers, const WorkItem* item) {
  if (item->restrict_concurrency == 0) return true;
  auto* list = static_cast<DynArray*>(workers);
  for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
    WorkerRecord* worker = nullptr;
    // A worker between items blocks nothing.
    if (CL_Get(list, i, &worker) || worker == nullptr || worker->item == nullptr) continue;
    if (worker->item->restrict_concurrency != 0 &&
        worker->item->target_service == item->target_service) {
      return false;
    }
  }
  return true;
}

// The operation and order key start at zero; the caller sets both before queueing, as they decide
// the queue and the place in it.
WorkItem* APBU_NewWorkItem(const NetLocation* location, uint32_t restrict_concurrency,
                           uint32_t target_service) {
  auto* item = static_cast<WorkItem*>(MEM_Alloc(sizeof(WorkItem)));
  std::memset(item, 0, sizeof(*item));
  if (location != nullptr) item->volume = *location;
  item->restrict_concurrency = restrict_concurrency;
  item->target_service = target_service;
  return item;
}

void APBU_DeleteWorkItem(WorkItem* item) {
  if (item == nullptr) return;
  std::memset(item, 0, sizeof(*item));
  MEM_Free(item);
}

void APBU_SetWorkerConnectionCloser(WorkerConnectionCloser closer) { g_connection_closer = closer; }

WorkerRecord* APBU_NewWorkerRecord(uint32_t queue_class, const MediaIdentity* medium,
                                   uint8_t new_medium, const char* drive_name, void* drive,
                                   const OperationId* operation_id) {
  auto* worker = static_cast<WorkerRecord*>(MEM_Alloc(sizeof(WorkerRecord)));
  std::memset(worker, 0, sizeof(*worker));
  worker->queue_class = queue_class;
  if (medium != nullptr) worker->medium = *medium;
  worker->drive_name = MEM_StrDup(drive_name != nullptr ? drive_name : "(NULL)");
  if (operation_id != nullptr) worker->operation_id = *operation_id;
  worker->last_result = kNoWorkerResult;
  // Zero can be a real descriptor, so the cleared record needs -1 here.
  worker->process_end = -1;
  worker->drive = drive;
  worker->new_medium = new_medium;
  return worker;
}

// Frees a still assigned item along with the worker, so APBU_RemoveWorker detaches it first to
// requeue it. The drive is not released here.
void APBU_DeleteWorker(WorkerRecord* worker) {
  if (worker == nullptr) return;
  APBU_DeleteWorkItem(worker->item);
  if (worker->connection != nullptr && g_connection_closer != nullptr) {
    g_connection_closer(worker->connection);
  }
  std::memset(&worker->operation_id, 0, sizeof(worker->operation_id));
  platform::CloseProgramEnd(worker->process_end);
  MEM_Free(worker->drive_name);
  MEM_Free(worker);
}

// Takes ownership without freeing an earlier item, so the worker must hold none. Resetting the
// result keeps the previous item's code from being read as this one's.
void APBU_AssignItem(WorkerRecord* worker, WorkItem* item) {
  worker->item = item;
  worker->idle = 0;
  worker->last_result = kNoWorkerResult;
}

bool APBU_IsIdleWorker(const WorkerRecord* worker) {
  return worker->idle != 0 && worker->stop_sent == 0;
}

}  // namespace orv
