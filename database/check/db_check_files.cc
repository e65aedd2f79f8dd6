// The database check's look at each file as a whole, before its records: the
// ends its header records held against the bytes the file has, the active
// count of a fixed-length file against its slots and delete chain, and the
// free space of a variable-length file against its free-space index. A
// writer ended between its steps leaves these out of step (a header showing
// space whose bytes never came, a block taken or freed but not listed); the
// check brings them back (classes 21 and 22), or reports the file damaged
// (class 20) when its bytes cannot tell what belongs.
#include <algorithm>
#include <set>
#include <vector>

#include "database/check/db_check.h"
#include "database/check/db_check_internal.h"
#include "database/core/db_status.h"
#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "platform/engine_file.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

constexpr uint8_t kFreeSlotMark = 0xFF;
struct FileBytes {
  CtFileBlock* block = nullptr;
  uint64_t size = 0;  // bytes the file has
};

// The engine block of the file with its header read afresh, and the file's
// size; a status when either cannot be had.
Status Look(DatabaseFile* file, FileBytes* out) {
  out->block = CT_GetFile(DB_FileNumber(file));
  if (out->block == nullptr) return DB_EngineStatus(CT_ErrorWord());
  if (uint16_t error = CT_ReadHeader(out->block); error != 0) return DB_EngineStatus(error);
  if (!platform::EngineFileSize(out->block->handle, &out->size)) {
    return DB_EngineStatus(kCtReadFailed);
  }
  return nullptr;
}

std::string PathOf(const DatabaseFile* file) {
  char path[1024];
  return DB_FilePathText(file, path, sizeof(path));
}

Status Damaged(DbCheck* check, const DatabaseFile* file, Status* damaged) {
  return DB_ReportDamagedFile(check, PathOf(file).c_str(), damaged);
}

struct BlockHeader {
  uint16_t marker = 0;
  uint16_t space = 0;
  uint16_t length = 0;
};

bool ReadBlockHeader(CtFileBlock* block, uint32_t at, BlockHeader* out) {
  uint8_t bytes[kCtBlockHeaderSize];
  if (CT_ReadWriteAt(0, block, at, bytes, sizeof(bytes)) != 0) return false;
  out->marker = LoadLe16(bytes);
  out->space = LoadLe16(bytes + 2);
  out->length = LoadLe16(bytes + 4);
  return true;
}

bool KnownBlock(uint16_t marker) {
  return marker == kCtRecordBlock || marker == kCtFreeBlock || marker == kCtNodeBlock;
}

// The new logical end of a variable-length file whose end lies past its
// bytes: the end of the last block the file holds whole (a block taken last
// whose bytes never all came is given up: nothing refers to it yet). False
// when a block header is not one the engine writes.
bool WholeBlocksEnd(CtFileBlock* block, uint64_t size, uint32_t* end) {
  const CtFileHeader& h = block->header;
  uint64_t at = h.node_size;
  while (at <= h.logical_end) {
    BlockHeader header;
    if (at + kCtBlockHeaderSize > size) break;
    if (!ReadBlockHeader(block, static_cast<uint32_t>(at), &header)) return false;
    if (!KnownBlock(header.marker)) return false;
    const uint64_t next = at + kCtBlockHeaderSize + header.space;
    if (next > size) break;
    at = next;
  }
  *end = static_cast<uint32_t>(at - 1);
  return true;
}

// The positions on a fixed-length file's delete chain, as far as its links
// stay on slots up to `end` and do not return.
std::set<uint32_t> ChainSlots(CtFileBlock* block, uint32_t end) {
  const uint32_t length = block->header.record_length;
  const uint32_t first = CtFixedHeaderArea(length);
  std::set<uint32_t> slots;
  uint32_t link = block->header.delete_chain;
  while (link != 0 && slots.count(link) == 0 && link >= first && (link - first) % length == 0 &&
         uint64_t{link} + length - 1 <= end) {
    uint8_t slot[5];
    if (CT_ReadWriteAt(0, block, link, slot, sizeof(slot)) != 0 || slot[0] != kFreeSlotMark) break;
    slots.insert(link);
    link = LoadLe32(slot + 1);
  }
  return slots;
}

uint32_t SlotCount(const CtFileHeader& h, uint32_t end) {
  const uint32_t first = CtFixedHeaderArea(h.record_length);
  return end >= first ? (end - first + 1) / h.record_length : 0;
}

// The new logical end of a fixed-length file whose end lies past its bytes:
// the last whole slot the file has, within its physical end when that lies
// inside the file (the space past it was never taken). Free-marked slots off
// the delete chain at the end are given up too while the slots outnumber the
// active records and the chain: growth made them, nothing took them.
bool WholeSlotsEnd(CtFileBlock* block, uint64_t size, uint32_t* end) {
  CtFileHeader& h = block->header;
  const uint32_t length = h.record_length;
  const uint32_t first = CtFixedHeaderArea(length);
  if (length == 0 || size < first) return false;
  uint64_t limit = size - 1;
  if (h.physical_end >= first && h.physical_end < limit) limit = h.physical_end;
  *end = static_cast<uint32_t>(first + (limit + 1 - first) / length * length - 1);
  const std::set<uint32_t> chain = ChainSlots(block, *end);
  uint32_t slots = SlotCount(h, *end);
  while (slots > 0 && slots > h.active_records + chain.size()) {
    const uint32_t last = *end + 1 - length;
    uint8_t mark = 0;
    if (CT_ReadWriteAt(0, block, last, &mark, 1) != 0 || mark != kFreeSlotMark ||
        chain.count(last) != 0) {
      break;
    }
    *end -= length;
    --slots;
  }
  return true;
}

// Writes a corrected header back, behind one class-21 entry naming the file
// when `with_entry`.
Status WriteCorrectedHeader(DbCheck* check, DatabaseFile* file, CtFileBlock* block,
                            bool with_entry) {
  Status status;
  if (with_entry) {
    status = check_internal::CountedEntry(check, 21, [&] {
      check_internal::WriteLine(check, kMsgFileHeaderCorrected,
                                {check_internal::Text(PathOf(file).c_str())});
    });
  }
  if (uint16_t error = CT_WriteHeader(block); error != 0) {
    STATUS_Chain(&status, DB_EngineStatus(error));
  }
  return status;
}

}  // namespace

Status DB_CheckFileEnds(DbCheck* check, DatabaseFile* file, Status* damaged) {
  FileBytes bytes;
  Status status = Look(file, &bytes);
  if (status) return status;
  CtFileHeader& h = bytes.block->header;
  const bool end_past = uint64_t{h.logical_end} + 1 > bytes.size;
  const bool physical_past = uint64_t{h.physical_end} + 1 > bytes.size;
  if (!end_past && !physical_past) {
    // Bytes past both ends (a growth refused part-way) are no record's: the
    // file is cut back to its ends, so that its size and header agree.
    const uint64_t ends = uint64_t{std::max(h.logical_end, h.physical_end)} + 1;
    if (bytes.size <= ends) return nullptr;
    // More than one growth leaves (a file grown sparse to terabytes, say)
    // is not the engine's doing: the file is named, and nothing past its
    // ends is read.
    if (bytes.size - ends > CT_MostBytesPastEnds(h)) return Damaged(check, file, damaged);
    bool cut = false;
    if (uint16_t error = CT_CutPastEnds(bytes.block, &cut); error != 0) {
      return DB_EngineStatus(error);
    }
    if (!cut) return nullptr;
    return check_internal::CountedEntry(check, 21, [&] {
      check_internal::WriteLine(check, kMsgFileHeaderCorrected,
                                {check_internal::Text(PathOf(file).c_str())});
    });
  }
  uint32_t end = h.logical_end;
  if (end_past) {
    bool known = false;
    if (h.file_type == kCtFixedDataFile) {
      known = WholeSlotsEnd(bytes.block, bytes.size, &end);
    } else if (h.file_type == kCtVarDataFile) {
      known = WholeBlocksEnd(bytes.block, bytes.size, &end);
    } else if (h.node_size != 0) {
      const uint32_t area = CtIndexHeaderArea(h.member_count, h.node_size);
      if (bytes.size >= area) {
        end = static_cast<uint32_t>(area + (bytes.size - area) / h.node_size * h.node_size - 1);
        known = true;
      }
    }
    if (!known) {
      // The header cannot be told right from the file's bytes: the file is
      // left as it is (and its records are not swept).
      if (uint16_t error = CT_ReadHeader(bytes.block); error != 0) return DB_EngineStatus(error);
      return Damaged(check, file, damaged);
    }
  }
  if (uint16_t error = CT_ReadHeader(bytes.block); error != 0) return DB_EngineStatus(error);
  // What lay past the new end is gone.
  if (end < h.logical_end) DB_MarkFileShortened(check, DB_FileNumber(file));
  h.logical_end = end;
  // A physical end the file's bytes reach is kept (the space grown ahead of
  // need stays the file's); one past them, or short of the new logical
  // end, becomes the logical end.
  if (physical_past || h.physical_end < end) h.physical_end = end;
  return WriteCorrectedHeader(check, file, bytes.block, true);
}

Status DB_CheckActiveCount(DbCheck* check, DatabaseFile* file, bool with_entry) {
  FileBytes bytes;
  Status status = Look(file, &bytes);
  if (status) return status;
  CtFileHeader& h = bytes.block->header;
  if (h.record_length == 0) return nullptr;
  // Every slot inside the logical end was taken (and counted) or lies on the
  // delete chain.
  const uint32_t slots = SlotCount(h, h.logical_end);
  const auto chain = static_cast<uint32_t>(ChainSlots(bytes.block, h.logical_end).size());
  const uint32_t active = slots >= chain ? slots - chain : 0;
  if (h.active_records == active) return nullptr;
  h.active_records = active;
  return WriteCorrectedHeader(check, file, bytes.block, with_entry);
}

Status DB_CheckFreeSpace(DbCheck* check, DatabaseFile* file, Status* damaged) {
  FileBytes bytes;
  Status status = Look(file, &bytes);
  if (status) return status;
  CtFileBlock* block = bytes.block;
  const int16_t number = DB_FileNumber(file);
  const std::string path = PathOf(file);
  auto corrected = [&](uint32_t position) {
    return check_internal::CountedEntry(check, 22, [&] {
      check_internal::WriteLine(check, kMsgFreeSpaceCorrected,
                                {check_internal::Text(path.c_str()), check_internal::Num(position)});
    });
  };

  // Entries of the free-space index must name free blocks of their space.
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> stray;
  uint8_t key[kCtKeyBufferSize];
  const uint64_t most = uint64_t{block->header.logical_end} / kCtBlockHeaderSize + 1;
  uint64_t seen = 0;
  for (uint32_t at = CT_FirstKey(number, key); at != 0; at = CT_NextKey(number, key)) {
    if (++seen > most) return Damaged(check, file, damaged);
    BlockHeader header;
    const uint32_t listed = LoadBe32(key + 2);
    if (listed != at || at < block->header.node_size + kCtBlockHeaderSize ||
        at > block->header.logical_end ||
        !ReadBlockHeader(block, at - kCtBlockHeaderSize, &header) ||
        header.marker != kCtFreeBlock || header.space != LoadBe16(key)) {
      stray.emplace_back(std::vector<uint8_t>(key, key + kCtBlockHeaderSize), at);
    }
  }
  if (CT_ErrorWord() != 0) return DB_EngineStatus(CT_ErrorWord());
  for (auto& [value, at] : stray) {
    if (uint16_t error = CT_DeleteKey(number, value.data(), at); error != 0) {
      return DB_EngineStatus(error);
    }
    status = corrected(at);
    if (status) return status;
  }

  // Every free block must be listed, and a record block holding no record
  // (taken, never written) is free space.
  uint64_t at = block->header.node_size;
  while (at + kCtBlockHeaderSize - 1 <= block->header.logical_end) {
    BlockHeader header;
    if (!ReadBlockHeader(block, static_cast<uint32_t>(at), &header) || !KnownBlock(header.marker) ||
        at + kCtBlockHeaderSize + header.space - 1 > block->header.logical_end) {
      return Damaged(check, file, damaged);
    }
    const auto position = static_cast<uint32_t>(at + kCtBlockHeaderSize);
    bool unlisted = false;
    if (header.marker == kCtFreeBlock) {
      StoreBe16(key, header.space);
      StoreBe32(key + 2, position);
      unlisted = CT_FindKeyEqual(number, key) != position;
      if (CT_ErrorWord() != 0) return DB_EngineStatus(CT_ErrorWord());
    }
    if (unlisted || (header.marker == kCtRecordBlock && header.length == 0)) {
      // Listed now, joined with a listed free block that follows.
      if (uint16_t error = CT_FreeVarRecord(number, position); error != 0) {
        return DB_EngineStatus(error);
      }
      status = corrected(position);
      if (status) return status;
      if (CT_ReadHeader(block) != 0 || !ReadBlockHeader(block, static_cast<uint32_t>(at), &header)) {
        return DB_EngineStatus(CT_ErrorWord());
      }
    }
    at += kCtBlockHeaderSize + header.space;
  }
  return nullptr;
}

bool DB_FileEndsWithinSize(int16_t file_number) {
  CtFileBlock* block = CT_GetFile(file_number);
  if (block == nullptr || CT_ReadHeader(block) != 0) return false;
  uint64_t size = 0;
  return platform::EngineFileSize(block->handle, &size) &&
         uint64_t{block->header.logical_end} + 1 <= size;
}

}  // namespace orv
