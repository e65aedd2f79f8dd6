// Doubles in record layouts: the 8 bytes of the IEEE value, least
// significant first, read and written through the integer visitors of
// database/record_codec.h so a record's field list stays one template.
//
//   io(offsetof(T, count), r.count);          // integers and byte arrays
//   DB_RealField(io, offsetof(T, size), r.size);  // doubles
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/core/record_codec.h"

namespace orv {

inline void DB_RealField(const LeDecoder& io, size_t offset, double& field) {
  uint64_t bits = 0;
  io(offset, bits);
  std::memcpy(&field, &bits, sizeof(field));
}

inline void DB_RealField(const LeEncoder& io, size_t offset, const double& field) {
  uint64_t bits = 0;
  std::memcpy(&bits, &field, sizeof(bits));
  io(offset, bits);
}

}  // namespace orv
