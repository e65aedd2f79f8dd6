// Shared steps of the block writer and reader.
#pragma once

#include "mover/block_stream.h"

namespace orv {

void FdmInitCommon(BlockStreamCommon* stream, MdDataSession* session, BufferPool* pool,
                   uint32_t mode);
// Posts a task for the buffer and remembers the buffer as the worker's.
Status FdmPost(BlockStreamCommon* stream, DataBuffer* buffer, TaskFunction task, uintptr_t owner);
// Collects the oldest finished task: its buffer and its status. The result
// is the wait's own failure (TQ-2 when the worker is gone).
Status FdmCollect(BlockStreamCommon* stream, DataBuffer** buffer, Status* result);
// Buffers posted and not yet collected.
uint32_t FdmInFlight(const BlockStreamCommon* stream);
// Stops the worker and gives every buffer the stream holds back.
void FdmCloseCommon(BlockStreamCommon* stream);

}  // namespace orv
