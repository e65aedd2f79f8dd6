// Data files of the record engine.
//
// A fixed-length data file holds records of one size in slots after its
// header area; deleted slots (first byte 0xFF, then the next free slot as a
// little-endian u32) form the delete chain. A variable-length data file holds
// records in blocks with a 6-byte header (marker, space, length) and keeps its
// free blocks in a free-space index, a B-tree whose nodes are blocks of the
// same file. Files only grow; freed space is reused.
//
// A new record is made in two steps: CT_NewFixedRecord or CT_NewVarRecord
// gives a position, then the caller writes the record there.
#pragma once

#include <cstdint>

#include "engine/ct_engine.h"

namespace orv {

// Block markers of variable-length data files.
inline constexpr uint16_t kCtRecordBlock = 0xFAFA;
inline constexpr uint16_t kCtFreeBlock = 0xFDFD;
inline constexpr uint16_t kCtNodeBlock = 0xFBFB;
inline constexpr uint32_t kCtBlockHeaderSize = 6;
inline constexpr uint32_t kCtMaxVarRecord = 65530;  // records must be shorter

// Fixed-length data files.
uint32_t CT_NewFixedRecord(int16_t file);
uint16_t CT_DeleteFixedRecord(int16_t file, uint32_t position);
uint16_t CT_ReadFixedRecord(int16_t file, uint32_t position, void* buffer);
// The same into a buffer of `buffer_size` bytes: error 153 (nothing read)
// when the file's records are longer.
// A slot that another process is rewriting is read under the file's write
// lock: as it was before that write group or after it (ct_journal.h).
uint16_t CT_ReadFixedRecordInto(int16_t file, uint32_t position, void* buffer,
                                uint32_t buffer_size);
uint16_t CT_WriteFixedRecord(int16_t file, uint32_t position, const void* buffer);
uint16_t CT_CheckRecordPosition(CtFileBlock* block, uint32_t position);
// Reads the slot at `position` as CT_ReadFixedRecordInto does and tells
// whether it is on the delete chain (*deleted), the bytes and the answer
// from one state of the file even while another process changes it. A
// slot's first byte alone cannot tell: live records may begin with the free
// mark, so a slot that does is looked up on the chain; a chain that cannot
// be followed counts as not holding it. 36 when the file kept changing
// under the reads.
uint16_t CT_ReadFixedSlot(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size,
                          bool* deleted);
uint32_t CT_ActiveRecordCount(int16_t file);
// Steps through the slots of a fixed-length file in file order: the position
// of the first slot after `after` (0: from the first slot) that can be read
// and does not begin with the free mark, or 0 at the end.
uint32_t CT_NextFixedRecord(int16_t file, uint32_t after);
uint16_t CT_LockFixedRecord(int16_t file, int lock, uint32_t position);

// Asks the processor to bring the record at `position` of an open data file
// into its caches, so that reading it soon waits less on memory. Does nothing
// when the mapping of the file does not hold it; reads nothing into any
// buffer, changes nothing and sets no error word.
void CT_PrefetchRecord(int16_t file, uint32_t position);

// Variable-length data files.
uint32_t CT_NewVarRecord(int16_t file, uint32_t size);
uint16_t CT_WriteVarRecord(int16_t file, uint32_t position, const void* data, uint32_t length);
uint16_t CT_FreeVarRecord(int16_t file, uint32_t position);
uint32_t CT_ReadVarData(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size);
uint16_t CT_ReadVarRecord(int16_t file, uint32_t position, void* buffer, uint32_t buffer_size);
// Reads the record at `position` whole (a write group of another process
// met before or after, never part-way), and gives its length: 0, or 123 unknown marker, 158 not a record
// block, 160 length 0, 153 longer than the buffer (*length the record's
// length, nothing read), 36 a block that kept changing.
uint16_t CT_ReadVarRecordInto(int16_t file, uint32_t position, void* buffer,
                              uint32_t buffer_size, uint32_t* length);
uint32_t CT_GetVarRecordLength(int16_t file, uint32_t position);
// Steps through the blocks of a variable-length file in file order: the
// position of the first record block after the one at `after` (0: from the
// first block), or 0 at the end. A block with an unknown marker ends the
// steps with 0 and error 123: where the next block begins cannot be told.
uint32_t CT_NextVarRecord(int16_t file, uint32_t after);

}  // namespace orv
