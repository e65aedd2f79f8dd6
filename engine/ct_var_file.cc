// Variable-length data files: blocks and the free-space index.
//
// Free-space index key: space (u16) then the block's record position (u32),
// both most significant byte first, so a greater-or-equal search for
// (size, 0) finds the smallest block that fits, the lowest position first.
#include <cstring>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "runtime/byte_order.h"
#include "engine/ct_data_files.h"
#include "engine/ct_internal.h"
#include "engine/ct_journal.h"
#include "platform/test_failpoint.h"

namespace orv {

using ct::E;
using ct::Fail;

namespace {

struct BlockHeader {
  uint16_t marker = 0;
  uint16_t space = 0;
  uint16_t length = 0;
};

bool KnownMarker(uint16_t marker) {
  return marker == kCtRecordBlock || marker == kCtFreeBlock || marker == kCtNodeBlock;
}

CtFileBlock* VarFile(int16_t file) {
  CtFileBlock* b = CT_GetFile(file);
  if (b == nullptr) return nullptr;
  if (b->header.file_type != kCtVarDataFile) {
    Fail(kCtWrongFileType);
    return nullptr;
  }
  return b;
}

// Begins a call on a record position of a variable-length file: the file's
// block, or null (error word set) for another kind of file or position 0.
CtFileBlock* VarRecordFile(int16_t file, uint32_t position) {
  ct::Begin();
  CtFileBlock* b = VarFile(file);
  if (b == nullptr) return nullptr;
  if (position == 0) {
    Fail(kCtZeroPosition);
    return nullptr;
  }
  return b;
}

void DecodeBlockHeader(const uint8_t* bytes, BlockHeader* out) {
  out->marker = LoadLe16(bytes);
  out->space = LoadLe16(bytes + 2);
  out->length = LoadLe16(bytes + 4);
}

void EncodeBlockHeader(const BlockHeader& header, uint8_t* bytes) {
  StoreLe16(bytes, header.marker);
  StoreLe16(bytes + 2, header.space);
  StoreLe16(bytes + 4, header.length);
}

// Reads the header of the block at record position `position`.
uint16_t ReadBlockHeader(CtFileBlock* b, uint32_t position, BlockHeader* out) {
  // A position inside the header area or past the logical end holds no
  // block: answer as the position checks of fixed-length files do, so that
  // callers can tell a gone record from a failed read.
  if (position < uint32_t{b->header.node_size} + kCtBlockHeaderSize) {
    return Fail(kCtBadRecordBoundary);
  }
  if (position > b->header.logical_end) {
    if (CT_ReadHeader(b) != 0) return E().error;
    if (position > b->header.logical_end) return Fail(kCtBeyondEnd);
  }
  uint8_t bytes[kCtBlockHeaderSize];
  if (CT_ReadWriteAt(0, b, position - kCtBlockHeaderSize, bytes, sizeof(bytes)) != 0) {
    return E().error;
  }
  DecodeBlockHeader(bytes, out);
  return 0;
}

uint16_t WriteBlockHeader(CtFileBlock* b, uint32_t position, BlockHeader header) {
  uint8_t bytes[kCtBlockHeaderSize];
  EncodeBlockHeader(header, bytes);
  return CT_ReadWriteAt(1, b, position - kCtBlockHeaderSize, bytes, sizeof(bytes));
}

void FreeKey(uint16_t space, uint32_t position, uint8_t key[6]) {
  StoreBe16(key, space);
  StoreBe32(key + 2, position);
}

// Frees the block at `position`, joining it with the block that follows when
// that one is free and listed in the free-space index.
uint16_t FreeBlock(int16_t file, CtFileBlock* b, uint32_t position) {
  BlockHeader header;
  if (ReadBlockHeader(b, position, &header) != 0) return E().error;
  if (!KnownMarker(header.marker)) return Fail(kCtBadBlockMarker);
  uint8_t key[6];
  if (header.marker == kCtFreeBlock) {
    // Listing a free block a second time would hand its space out twice.
    FreeKey(header.space, position, key);
    if (CT_FindKeyEqual(file, key) == position) return Fail(kCtNotRecordBlock);
    if (E().error != 0) return E().error;
  }
  uint32_t space = header.space;
  if (CT_ReadHeader(b) != 0) return E().error;
  uint64_t next = uint64_t{position} + space + kCtBlockHeaderSize;
  // The following block must lie wholly inside the file's logical end.
  if (next <= 0xFFFFFFFFu && next - 1 <= b->header.logical_end) {
    BlockHeader following;
    if (ReadBlockHeader(b, static_cast<uint32_t>(next), &following) != 0) return E().error;
    if (following.marker == kCtFreeBlock) {
      uint32_t joined = space + following.space + kCtBlockHeaderSize;
      FreeKey(following.space, static_cast<uint32_t>(next), key);
      if (joined <= 0xFFFF && CT_FindKeyEqual(file, key) == next) {
        if (CT_DeleteKey(file, key, static_cast<uint32_t>(next)) != 0) {
          return Fail(kCtFreeEntryRemoveFailed);
        }
        space = joined;
      } else if (E().error != 0) {
        return E().error;
      }
    }
  }
  if (WriteBlockHeader(b, position, {kCtFreeBlock, static_cast<uint16_t>(space), 0}) != 0) {
    return E().error;
  }
  FreeKey(static_cast<uint16_t>(space), position, key);
  return CT_AddKey(file, key, position);
}

}  // namespace

uint32_t CT_NewVarRecord(int16_t file, uint32_t size) {
  ct::Begin();
  CtFileBlock* b = VarFile(file);
  if (b == nullptr) return 0;
  ct::WriteGroup group(b);
  if (!group.ok()) return 0;
  if (size <= 0xFFFF) {
    uint8_t key[6];
    uint8_t found[6];
    FreeKey(static_cast<uint16_t>(size), 0, key);
    uint32_t position = CT_FindKeyGreaterOrEqual(file, key, found, sizeof(found));
    if (E().error != 0) return 0;
    if (position != 0) {
      BlockHeader header;
      if (ReadBlockHeader(b, position, &header) != 0) return 0;
      if (header.marker != kCtFreeBlock) {
        Fail(kCtFreeBlockNotFree);
        return 0;
      }
      if (CT_DeleteKey(file, found, position) != 0) {
        Fail(kCtFreeEntryRemoveFailed);
        return 0;
      }
      return position;
    }
  }
  if (size >= kCtMaxVarRecord) {
    Fail(kCtVarTooLong);
    return 0;
  }
  if (CT_ReadHeader(b) != 0) return 0;
  const uint32_t logical_end = b->header.logical_end;
  const uint32_t physical_end = b->header.physical_end;
  uint32_t block = CT_ExtendFile(b, size + kCtBlockHeaderSize);
  if (block == 0) return 0;
  uint32_t position = block + kCtBlockHeaderSize;
  // The block header goes first: until the file header shows the new end, a
  // block past the end is ignored.
  if (WriteBlockHeader(b, position, {kCtRecordBlock, static_cast<uint16_t>(size), 0}) != 0) {
    b->header.logical_end = logical_end;
    b->header.physical_end = physical_end;
    return 0;
  }
  if (CT_WriteHeader(b) != 0) return 0;
  // Until the caller writes the record, its data space is new space.
  if (size > 0) {
    ct::NoteFreshSpace(b, position, b->header.logical_end, logical_end, physical_end, false);
  }
  return position;
}

uint16_t CT_WriteVarRecord(int16_t file, uint32_t position, const void* data, uint32_t length) {
  ct::Begin();
  CtFileBlock* b = VarFile(file);
  if (b == nullptr) return E().error;
  ct::WriteGroup group(b);
  if (!group.ok()) return E().error;
  if (position == 0) return Fail(kCtVarZeroPosition);
  if (data == nullptr) return Fail(kCtNoBuffer);
  BlockHeader header;
  if (ReadBlockHeader(b, position, &header) != 0) return E().error;
  if (!KnownMarker(header.marker)) return Fail(kCtBadBlockMarker);
  if (header.space < length) return Fail(kCtRecordTooLong);
  uint32_t remainder = header.space - length;
  bool split = remainder > b->header.record_length + kCtBlockHeaderSize && remainder > 64;
  // The record's block header, its data and the split-off block's header go
  // in one write; with the freeing of the split-off block they make one
  // write group (ct_journal.h), which a reader in another process meets
  // whole or not at all and a killed writer leaves undone.
  BlockHeader record{kCtRecordBlock, static_cast<uint16_t>(split ? length : header.space),
                     static_cast<uint16_t>(length)};
  std::vector<uint8_t>& image = E().block_image;
  const uint32_t total = kCtBlockHeaderSize + length + (split ? kCtBlockHeaderSize : 0);
  image.resize(total);
  EncodeBlockHeader(record, image.data());
  if (length > 0) std::memcpy(image.data() + kCtBlockHeaderSize, data, length);
  uint32_t rest = position + length + kCtBlockHeaderSize;
  if (split) {
    BlockHeader free_header{kCtFreeBlock,
                            static_cast<uint16_t>(remainder - kCtBlockHeaderSize), 0};
    EncodeBlockHeader(free_header, image.data() + kCtBlockHeaderSize + length);
  }
  CtFileBlock* host = ct::Host(b);
  const bool ok = ct::WriteAt(host, position - kCtBlockHeaderSize, image.data(), total);
  if (!ok) Fail(kCtWriteFailed);
  // The new block's data space was the fresh space.
  ct::AfterWrite(host, position, ok);
  if (!ok) return E().error;
  if (split) {
    uint16_t error = FreeBlock(file, b, rest);
    if (error != 0) return error;
  }
  return 0;
}

uint16_t CT_FreeVarRecord(int16_t file, uint32_t position) {
  ct::Begin();
  CtFileBlock* b = VarFile(file);
  if (b == nullptr) return E().error;
  ct::WriteGroup group(b);
  if (!group.ok()) return E().error;
  if (position == 0) return Fail(kCtVarZeroPosition);
  uint16_t error = FreeBlock(file, b, position);
  return error != 0 ? Fail(error) : 0;
}

uint32_t CT_ReadVarData(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size) {
  CtFileBlock* b = VarRecordFile(file, position);
  if (b == nullptr) return 0;
  if (buffer == nullptr) {
    Fail(kCtNoBuffer);
    return 0;
  }
  BlockHeader header;
  if (ReadBlockHeader(b, position, &header) != 0) return 0;
  uint16_t error = 0;
  if (!KnownMarker(header.marker)) {
    error = kCtBadBlockMarker;
  } else if (header.length > buffer_size) {
    error = kCtBufferTooSmall;
  } else if (header.length == 0) {
    error = kCtVarZeroLength;
  } else if (header.marker != kCtRecordBlock) {
    error = kCtNotRecordBlock;
  }
  if (error != 0) {
    Fail(error);
    return 0;
  }
  return header.length;
}

uint16_t CT_ReadVarRecord(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size) {
  if (CT_ReadVarData(file, position, buffer, buffer_size) == 0) return E().error;
  uint32_t length = 0;
  return CT_ReadVarRecordInto(file, position, buffer, buffer_size, &length);
}

uint16_t CT_ReadVarRecordInto(int16_t file, uint32_t position, void* buffer,
                              uint32_t buffer_size, uint32_t* length) {
  *length = 0;
  CtFileBlock* b = VarRecordFile(file, position);
  if (b == nullptr) return E().error;
  if (buffer == nullptr) return Fail(kCtNoBuffer);
  CtFileBlock* host = ct::Host(b);
  std::vector<uint8_t>& image = E().block_image;
  // Header and data are copied together; a header that changed between its
  // own copy and that of the whole block (a write group of another process
  // between the two) is read again.
  for (size_t attempt = 0; attempt < 12; ++attempt) {
    BlockHeader header;
    if (ReadBlockHeader(b, position, &header) != 0) return E().error;
    if (!KnownMarker(header.marker)) return Fail(kCtBadBlockMarker);
    if (header.marker != kCtRecordBlock) return Fail(kCtNotRecordBlock);
    if (header.length == 0) return Fail(kCtVarZeroLength);
    if (header.length > buffer_size) {
      *length = header.length;
      return Fail(kCtBufferTooSmall);
    }
    if (attempt == 0) platform::FailpointPauseAt("engine-block-", position);  // tests act here
    const uint32_t total = kCtBlockHeaderSize + header.length;
    image.resize(total);
    if (!ct::ReadAt(host, position - kCtBlockHeaderSize, image.data(), total)) return E().error;
    BlockHeader again;
    DecodeBlockHeader(image.data(), &again);
    if (again.marker == header.marker && again.length == header.length) {
      std::memcpy(buffer, image.data() + kCtBlockHeaderSize, header.length);
      *length = header.length;
      return 0;
    }
  }
  return Fail(kCtReadFailed);
}

uint32_t CT_GetVarRecordLength(int16_t file, uint32_t position) {
  CtFileBlock* b = VarRecordFile(file, position);
  if (b == nullptr) return 0;
  BlockHeader header;
  if (ReadBlockHeader(b, position, &header) != 0) return 0;
  if (header.marker != kCtRecordBlock) {
    Fail(kCtNotRecordBlock);
    return 0;
  }
  return header.length;
}

uint32_t CT_NextVarRecord(int16_t file, uint32_t after) {
  ct::Begin();
  CtFileBlock* b = VarFile(file);
  if (b == nullptr || CT_ReadHeader(b) != 0) return 0;
  BlockHeader header;
  // The position of the next block's data: after the block at `after`.
  uint64_t next = uint64_t{b->header.node_size} + kCtBlockHeaderSize;
  if (after != 0) {
    if (ReadBlockHeader(b, after, &header) != 0) return 0;
    next = uint64_t{after} + header.space + kCtBlockHeaderSize;
  }
  for (;;) {
    if (next > b->header.logical_end) return 0;
    const auto position = static_cast<uint32_t>(next);
    if (ReadBlockHeader(b, position, &header) != 0) return 0;
    if (!KnownMarker(header.marker)) {
      Fail(kCtBadBlockMarker);
      return 0;
    }
    if (header.marker == kCtRecordBlock && header.length > 0) return position;
    next = uint64_t{position} + header.space + kCtBlockHeaderSize;
  }
}

}  // namespace orv
