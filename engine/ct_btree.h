// B-tree indexes of the record engine.
//
// A linked B-tree: every node knows its right neighbour, leaves also their
// left one, and every node has an upper bound (a leaf its high key, a non-leaf
// its last entry), so a search that lands too far left walks right. Keys move
// between nodes only in splits; deletion only removes leaf entries.
//
// Keys are key-length byte values. In an index with duplicates the last 4
// bytes of the key are filled with the record position (most significant byte
// first), so equal caller keys are ordered by position. Functions returning a
// record position return 0 when there is none; the error word tells failure
// from absence. A search that finds nothing sets the out key's first byte to 0.
// The default out size is for buffers of kCtKeyBufferSize bytes.
#pragma once

#include <cstdint>

#include "engine/ct_engine.h"

namespace orv {

uint16_t CT_AddKey(int16_t file, const uint8_t* key, uint32_t position, int split_mode = 0);
uint16_t CT_DeleteKey(int16_t file, const uint8_t* key, uint32_t position);
uint32_t CT_DeleteUniqueKey(int16_t file, const uint8_t* key);

// The out key receives the key found; out_size is the number of bytes it can
// hold. An index whose keys are longer than that is refused as damaged
// (error 36) before anything is copied.
uint32_t CT_FindKeyEqual(int16_t file, const uint8_t* key);
uint32_t CT_FindKeyGreaterOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key,
                                  uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_FindKeyGreater(int16_t file, const uint8_t* key, uint8_t* out_key,
                           uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_FindKeyLess(int16_t file, const uint8_t* key, uint8_t* out_key,
                        uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_FindKeyLessOrEqual(int16_t file, const uint8_t* key, uint8_t* out_key,
                               uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_NextKey(int16_t file, uint8_t* out_key, uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_PrevKey(int16_t file, uint8_t* out_key, uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_FirstKey(int16_t file, uint8_t* out_key, uint16_t out_size = kCtKeyBufferSize);
uint32_t CT_LastKey(int16_t file, uint8_t* out_key, uint16_t out_size = kCtKeyBufferSize);

// The record position of the entry after (or, with `backward`, before) the
// scan position of the file's last search, as its leaf was read then; 0 when
// that entry is in another leaf or unknown. Only a hint for reading ahead:
// the index may change before it is used. Sets no error word.
uint32_t CT_ScanAheadPosition(int16_t file, bool backward);

// The header's count field (48 for fixed-length data files). Not kept for
// indexes, so it reads 0 there.
uint32_t CT_IndexEntryCount(int16_t file);

// Checks every level of the index: each non-leaf entry's key must equal the
// upper bound of the node it leads to (a leaf's high key, a non-leaf's last
// entry). 0, or 36 with the file taken as damaged (CT_DamagedFile).
uint16_t CT_CheckIndexBounds(int16_t file);

}  // namespace orv
