// What the writer and reader share: creation over a session, the buffers
// handed to the worker, the abort check and the mapping of target results.
#include "mover/block_stream_internal.h"

#include <atomic>

#include "foundation/reporter_fatal.h"
#include "mover/pointer_list.h"

namespace orv {

namespace {

// The default check, which lets callers run abort_check without testing for null.
Status NoAbort(void*) { return nullptr; }

Status DefaultSmsMapper(uint32_t result, const char* operation) {
  // The text is the operation's name alone. The code space set below marks the number as a
  // storage-management result.
  Status status = STATUS_New(result, nullptr, "%s%s", operation, "");
  status->code_space = kCodeSpaceSms;
  return status;
}

// Never null, because FDM_SetSmsMapper puts the default in place of null; FDM_MapSmsResult can
// therefore call it unchecked.
std::atomic<FdmSmsMapper> g_sms_mapper{&DefaultSmsMapper};

// The queue's own failures end the process: a stream cannot go on without it.
void TaskError(Status status) { (void)EHMGR_Fatal(STATUS_GetReporter(), std::move(status)); }

}  // namespace

// Returns the mapper that was installed before, so a caller can put it back.
FdmSmsMapper FDM_SetSmsMapper(FdmSmsMapper mapper) {
  return g_sms_mapper.exchange(mapper != nullptr ? mapper : &DefaultSmsMapper);
}

Status FDM_MapSmsResult(uint32_t result, const char* operation) {
  return g_sms_mapper.load()(result, operation);
}

// FdmInitCommon resets the check, so install one after the stream is set up.
void FDM_SetAbortCheck(BlockStreamCommon* stream, FdmAbortCheck check, void* context) {
  stream->abort_check = check != nullptr ? check : &NoAbort;
  stream->abort_context = context;
}

void FdmInitCommon(BlockStreamCommon* stream, MdDataSession* session, BufferPool* pool,
                   uint32_t mode) {
  stream->session = session;
  stream->pool = pool;
  stream->current = nullptr;
  // Keeps bit 0 alone: mode 3 gives 1, and the early-warning bit does not reach the session.
  stream->stream_mode = mode & kFdmStreamMode;
  stream->driver_note = 0xFFFFFFFFu;
  stream->data_sets = 0;
  stream->abort_check = &NoAbort;
  stream->abort_context = nullptr;
  stream->frames = nullptr;
  stream->frame_owner = nullptr;
  const uint32_t buffers = pool->buffer_count > 0 ? pool->buffer_count : 1;
  CL_InitOfRecords(&stream->posted, kDynArrayNoLimit, buffers, sizeof(DataBuffer*));
  stream->block_size = MD_VolumeBlockSize(MD_SessionVolume(session));
  // BlocksOf divides by this size, so it must not stay zero.
  if (stream->block_size == 0) stream->block_size = kPoolBufferSize;
  MD_SetStreamMode(session, stream->stream_mode);
  TQ_Start(&stream->queue, buffers, 1, 1, 4096, &TaskError);
}

Status FdmPost(BlockStreamCommon* stream, DataBuffer* buffer, TaskFunction task,
               uintptr_t owner) {
  // Tracked before posting, so the worker never holds a buffer that FdmCloseCommon could not find.
  // If the post fails, the entry just added is the last one and is taken off again.
  Status tracked = CL_Append(&stream->posted, &buffer);
  if (!tracked.ok()) return tracked;
  Status posted = TQ_Post(&stream->queue, owner, reinterpret_cast<uintptr_t>(buffer), task);
  if (!posted.ok()) {
    DataBuffer* removed = nullptr;
    (void)CL_RemoveAt(&stream->posted, stream->posted.count - 1, &removed);
    return posted;
  }
  return nullptr;
}

// The return value tells whether the wait worked; *result is the task's own status. A failed wait
// leaves *buffer null and the tracked count unchanged, which FDM_DrainReader relies on to stop.
Status FdmCollect(BlockStreamCommon* stream, DataBuffer** buffer, Status* result) {
  *buffer = nullptr;
  uintptr_t owner = 0, argument = 0;
  TaskFunction function = nullptr;
  Status waited = TQ_GetResult(&stream->queue, &owner, &argument, &function, result, 0);
  if (!waited.ok()) return waited;
  *buffer = reinterpret_cast<DataBuffer*>(argument);
  (void)PTRLIST_Remove(&stream->posted, *buffer);
  return nullptr;
}

// Includes tasks that have finished but have not been collected.
uint32_t FdmInFlight(const BlockStreamCommon* stream) { return stream->posted.count; }

void FdmCloseCommon(BlockStreamCommon* stream) {
  // The queue stops first, so that no task is still using a buffer when it goes back to the pool.
  TQ_Shutdown(&stream->queue);
  // Buffers of tasks dropped at the stop go back to the pool here.
  DataBuffer* buffer = nullptr;
  while (stream->posted.count > 0 &&
         CL_RemoveAt(&stream->posted, stream->posted.count - 1, &buffer).ok()) {
    MX_ReturnBuffer(stream->pool, buffer);
  }
  stream->posted.operations->destruct(&stream->posted);
  if (stream->current != nullptr) {
    MX_ReturnBuffer(stream->pool, stream->current);
    stream->current = nullptr;
  }
}

uint32_t FDM_WriterBlockNumber(BlockWriter* writer) {
  return MD_SessionCurrentBlock(writer->common.session);
}

}  // namespace orv
