// Data-set name buffers as the target service builds and reads them.
//
// The layout is the storage-management interface's (the data mover's
// utility routines read and write the same): u16 block size, u16 bytes in
// use from offset 2, u8 number of names, u8 gap, then per name: u32
// name-space type, u32 selection type, u8 component count n, n u16
// component starts, n u16 separator positions, u16 length L, L bytes, NUL.
// The target service needs only names in plain order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

struct TsaName {
  int32_t name_space = 0;
  uint32_t selection = 0;
  std::string text;
  std::vector<uint16_t> starts;      // as read (not used when appending)
  std::vector<uint16_t> separators;
};

// Appends one name (plain order) to a buffer (an empty vector starts one).
// The components are counted on the separators ':' (first) and '/'.
bool TsaAppendName(std::vector<uint8_t>* buffer, const TsaName& name);

// Reads every name of a buffer of `size` bytes at most (the u16 block size
// bounds it further). False for a damaged buffer.
bool TsaReadNames(const uint8_t* buffer, size_t size, std::vector<TsaName>* names);

// The block size a buffer states (0 for none); what a reader may look at.
size_t TsaNameBufferSize(const uint8_t* buffer);

}  // namespace orv::platform
