// Fixed-length data files: slots and the delete chain.
#include <algorithm>
#include <cstring>
#include <thread>

#include "runtime/byte_order.h"
#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "platform/test_failpoint.h"

namespace orv {

using ct::E;
using ct::Fail;

namespace {

constexpr uint8_t kFreeSlotMark = 0xFF;
// Rounds of copy and chain walk a reader makes while other processes keep
// changing the file, before it gives up with a failed read.
constexpr uint32_t kSlotJudgeTries = 1000;

CtFileBlock* FixedFile(int16_t file) {
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return nullptr;
  if (b->header.file_type != kCtFixedDataFile) {
    Fail(kCtWrongFileType);
    return nullptr;
  }
  return b;
}

// Walks the delete chain looking for `position`: kCtAlreadyDeleted when it
// is there, kCtChainDamaged when the chain leaves the file or is longer than
// the file has slots (so whether the slot is on it cannot be told), else 0.
uint16_t OnDeleteChain(CtFileBlock* b, uint32_t position) {
  const CtFileHeader& h = b->header;
  const uint32_t first = CtFixedHeaderArea(h.record_length);
  const uint32_t slots = h.logical_end >= first ? (h.logical_end - first + 1) / h.record_length : 0;
  uint32_t link = h.delete_chain;
  for (uint32_t steps = 0; link != 0; ++steps) {
    if (link == position) return kCtAlreadyDeleted;
    if (steps > slots || link < first || link > h.logical_end ||
        (link - first) % h.record_length != 0) {
      return kCtChainDamaged;
    }
    uint8_t slot[5];
    if (CT_ReadWriteAt(0, b, link, slot, sizeof(slot)) != 0) return E().error;
    if (slot[0] != kFreeSlotMark) return kCtChainDamaged;
    link = LoadLe32(slot + 1);
  }
  return 0;
}

}  // namespace

uint16_t CT_ReadFixedSlot(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size,
                          bool* deleted) {
  *deleted = false;
  if (CT_ReadFixedRecordInto(file, position, buffer, buffer_size) != 0) return E().error;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (bytes[0] != kFreeSlotMark) return 0;
  // The slot and the chain take several reads, between which another
  // process may delete the slot's record and take the slot again: a copy
  // of the deleted record with the slot judged by the chain as it stood
  // later would pass for a live record. The slot is copied again and the
  // chain walked between two looks at the file's change mark; when the mark
  // moved, the reads did not see one state of the file and are made again.
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr) return E().error;
  CtFileBlock* host = ct::Host(b);
  for (uint32_t tries = 0;; ++tries) {
    uint64_t before = 0;
    uint64_t after = 0;
    if (!ct::ChangeMark(host, &before)) return Fail(kCtReadFailed);
    if (!ct::ReadAt(host, position, bytes, b->header.record_length)) return E().error;
    if (bytes[0] != kFreeSlotMark) return 0;
    if (CT_ReadHeader(b) != 0) return E().error;
    platform::FailpointPauseAt("engine-chain-", position);  // tests change the file here
    const uint16_t on_chain = OnDeleteChain(b, position);
    E().error = 0;
    if (!ct::ChangeMark(host, &after)) return Fail(kCtReadFailed);
    if (after == before) {
      // A chain that cannot be followed leaves the copy to the caller's
      // judgement, as a live record's.
      *deleted = on_chain == kCtAlreadyDeleted;
      return 0;
    }
    if (tries >= kSlotJudgeTries) return Fail(kCtReadFailed);
    std::this_thread::yield();
  }
}

uint16_t CT_CheckRecordPosition(CtFileBlock* b, uint32_t position) {
  if (position == 0) return Fail(kCtZeroPosition);
  uint16_t length = b->header.record_length;
  // The header area ends at the first whole slot from 128 bytes on, so a
  // multiple of the record length lies past it exactly when it is 128 or
  // more: one division per read instead of two.
  constexpr uint32_t kHeaderFloor = 128;
  if (length == 0 || position % length != 0 || position < kHeaderFloor) {
    return Fail(kCtBadRecordBoundary);
  }
  if (position > b->header.logical_end) {
    if (CT_ReadHeader(b) != 0) return E().error;
    if (position > b->header.logical_end) return Fail(kCtBeyondEnd);
  }
  return 0;
}

uint32_t CT_NewFixedRecord(int16_t file) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr) return 0;
  ct::WriteGroup group(b);
  if (!group.ok() || CT_ReadHeader(b) != 0) return 0;
  CtFileHeader& h = b->header;
  const uint32_t logical_end = h.logical_end;
  const uint32_t physical_end = h.physical_end;
  ++h.active_records;
  uint32_t position;
  bool grown = false;
  if (h.delete_chain != 0) {
    uint8_t slot[5];
    position = h.delete_chain;
    if (CT_ReadWriteAt(0, b, position, slot, sizeof(slot)) != 0) {
      --h.active_records;
      return 0;
    }
    if (slot[0] != kFreeSlotMark) {
      --h.active_records;
      Fail(kCtChainDamaged);
      return 0;
    }
    h.delete_chain = LoadLe32(slot + 1);
  } else {
    position = CT_ExtendFile(b, h.record_length);
    if (position == 0) {
      --h.active_records;
      return 0;
    }
    grown = true;
  }
  if (CT_WriteHeader(b) != 0) return 0;
  // Until the caller writes the record, the slot is new space.
  if (grown) {
    ct::NoteFreshSpace(b, position, position + h.record_length - 1, logical_end, physical_end,
                       true);
  }
  return position;
}

uint16_t CT_DeleteFixedRecord(int16_t file, uint32_t position) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr) return E().error;
  ct::WriteGroup group(b);
  if (!group.ok()) return E().error;
  if (CT_CheckRecordPosition(b, position) != 0) return E().error;
  if (CT_ReadHeader(b) != 0) return E().error;
  CtFileHeader& h = b->header;
  if (position == h.delete_chain) return Fail(kCtAlreadyDeleted);
  // A slot already on the delete chain is refused: linking it in again would
  // close the chain into a cycle. Live records may begin with the free mark
  // too, so a marked slot is looked for on the chain itself.
  uint8_t mark;
  if (CT_ReadWriteAt(0, b, position, &mark, 1) != 0) return E().error;
  if (mark == kFreeSlotMark) {
    uint16_t on_chain = OnDeleteChain(b, position);
    if (on_chain != 0) return Fail(on_chain);
  }
  uint8_t slot[5];
  slot[0] = kFreeSlotMark;
  StoreLe32(slot + 1, h.delete_chain);
  if (CT_ReadWriteAt(1, b, position, slot, sizeof(slot)) != 0) return E().error;
  --h.active_records;
  h.delete_chain = position;
  return CT_WriteHeader(b);
}

uint16_t CT_ReadFixedRecord(int16_t file, uint32_t position, void* buffer) {
  return CT_ReadFixedRecordInto(file, position, buffer, UINT32_MAX);
}

uint16_t CT_ReadFixedRecordInto(int16_t file, uint32_t position, void* buffer,
                                uint32_t buffer_size) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr) return E().error;
  if (b->header.record_length > buffer_size) return Fail(kCtBufferTooSmall);
  if (CT_CheckRecordPosition(b, position) != 0) return E().error;
  if (buffer == nullptr) return Fail(kCtNoBuffer);
  // Another process's rewrite of the slot is met whole or not at all.
  if (!ct::ReadAt(ct::Host(b), position, buffer, b->header.record_length)) return E().error;
  platform::FailpointPauseAt("engine-slot-", position);  // tests change the file here
  return 0;
}

uint16_t CT_WriteFixedRecord(int16_t file, uint32_t position, const void* buffer) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr) return E().error;
  if (CT_CheckRecordPosition(b, position) != 0) return E().error;
  if (buffer == nullptr) return Fail(kCtNoBuffer);
  return ct::WriteRecordBytes(b, position, buffer, b->header.record_length);
}

uint32_t CT_ActiveRecordCount(int16_t file) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr || CT_ReadHeader(b) != 0) return 0;
  return b->header.active_records;
}

uint32_t CT_NextFixedRecord(int16_t file, uint32_t after) {
  ct::Begin();
  CtFileBlock* b = FixedFile(file);
  if (b == nullptr || CT_ReadHeader(b) != 0) return 0;
  const CtFileHeader& h = b->header;
  const uint32_t length = h.record_length;
  const uint32_t first = CtFixedHeaderArea(h.record_length);
  if (length == 0 || h.logical_end < first || h.logical_end - first + 1 < length) return 0;
  // The last slot that lies wholly inside the file.
  const uint32_t last = first + ((h.logical_end - first + 1) / length - 1) * length;
  uint32_t position = first;
  if (after >= first) {
    if (after >= last) return 0;
    position = first + ((after - first) / length + 1) * length;
  }
  for (;; position += length) {
    // A slot that cannot be read (one a killed writer took but never wrote,
    // past the file's end) holds no record to step to.
    uint8_t mark = kFreeSlotMark;
    if (CT_ReadWriteAt(0, b, position, &mark, 1) != 0) E().error = 0;
    if (mark != kFreeSlotMark) return position;
    if (position == last) return 0;
  }
}

uint16_t CT_LockFixedRecord(int16_t file, int lock, uint32_t position) {
  (void)lock;
  (void)position;
  ct::Begin();
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return E().error;
  if (b->header.file_type == kCtIndexFile) return Fail(kCtWrongFileType);
  return 0;  // the engine does not lock records
}

}  // namespace orv
