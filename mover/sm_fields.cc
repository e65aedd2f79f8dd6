// The SMDF field codec and 64-bit counts held as two 32-bit words.
#include <cstring>

#include "mover/sm_utils.h"

namespace orv {

namespace {

// Counts the bytes a FID takes when written without leading zeros; 0 takes none.
uint32_t FidLength(uint32_t fid) {
  if (fid > 0xFFFFFF) return 4;
  if (fid > 0xFFFF) return 3;
  if (fid > 0xFF) return 2;
  return fid != 0 ? 1 : 0;
}

void Clear64(uint32_t value[2]) { value[0] = value[1] = 0; }

}  // namespace

// Tells whether the FID itself fixes the data size, in which case no size byte follows it.
// Four-byte FIDs, and three-byte ones whose first byte lacks 0x40, carry the exponent in the
// second-lowest byte; the others carry it in the lowest. FID 0x54 gives 1 << 4, or 16 bytes. On
// false, *size is left alone.
bool SMDF_FixedSize(uint32_t fid, uint32_t* size) {
  const uint32_t length = FidLength(fid);
  const uint32_t first = length > 0 ? (fid >> (8 * (length - 1))) & 0xFF : 0;
  if (length == 4 || (length == 3 && (first & 0x40) == 0)) {
    const uint32_t byte = (fid >> 8) & 0xFF;
    if ((byte & 0xF0) != 0xF0) return false;
    *size = 1u << (byte & 0x0F);
    return true;
  }
  const uint32_t lowest = fid & 0xFF;
  if ((lowest & 0x40) == 0) return false;
  *size = 1u << (lowest & 0x0F);
  return true;
}

// Parses one field from the bytes at hand. The FID and size must be complete, or the result is
// kSmsDamaged; only the data may run past the end, and beyond then holds what is still to come.
uint32_t SMDFGetNextField(const uint8_t* bytes, uint32_t length, SmdfField* field) {
  if (bytes == nullptr || field == nullptr) return kSmsBadArgument;
  Clear64(field->beyond);
  uint32_t at = 0;
  while (at < length && bytes[at] == 0) ++at;
  if (at == length) return kSmsDamaged;
  uint32_t fid_length = 1;
  const uint8_t first = bytes[at];
  // The leading bytes give the FID's length: 09 stands alone, 80 01 is two bytes, and 80 80 19 is
  // three because its second byte is also 0x80 or more.
  if (first >= 0xC0) {
    if (length - at < 3) return kSmsDamaged;
    fid_length = bytes[at + 2] < 0x80 ? 3 : 4;
  } else if (first >= 0x80) {
    if (length - at < 2) return kSmsDamaged;
    fid_length = bytes[at + 1] < 0x80 ? 2 : 3;
  }
  if (length - at < fid_length) return kSmsDamaged;
  uint32_t fid = 0;
  for (uint32_t i = 0; i < fid_length; ++i) fid = (fid << 8) | bytes[at + i];
  at += fid_length;
  field->fid = fid;

  uint64_t size = 0;
  uint32_t implied = 0;
  if (SMDF_FixedSize(fid, &implied)) {
    size = implied;
  } else {
    if (at >= length) return kSmsDamaged;
    const uint8_t size_byte = bytes[at++];
    if ((size_byte & 0xC0) == 0xC0) {
      // A small value held in the size byte itself.
      field->size[0] = 1;
      field->size[1] = 0;
      field->data = bytes + at - 1;
      field->bytes_taken = at;
      return 0;
    }
    if (size_byte < 0x80) {
      size = size_byte;
    } else {
      // The low two bits select 1, 2, 4 or 8 little-endian size bytes, so 81 2C 01 means 300.
      const uint32_t count = 1u << (size_byte & 3);
      if (length - at < count) return kSmsDamaged;
      for (uint32_t i = 0; i < count; ++i) size |= uint64_t{bytes[at + i]} << (8 * i);
      at += count;
    }
  }
  field->size[0] = static_cast<uint32_t>(size);
  field->size[1] = static_cast<uint32_t>(size >> 32);
  field->data = size != 0 ? bytes + at : nullptr;
  const uint64_t present = length - at;
  if (size <= present) {
    field->bytes_taken = at + static_cast<uint32_t>(size);
  } else {
    // The field goes on in the next buffer.
    field->bytes_taken = length;
    if (present == 0) field->data = nullptr;
    uint32_t rest[2] = {field->size[0], field->size[1]};
    // With a size of 300 and 100 bytes present, beyond becomes 200.
    if (SMS_Decrement64(rest, static_cast<uint32_t>(present)) != 0) return kSmsDamaged;
    field->beyond[0] = rest[0];
    field->beyond[1] = rest[1];
  }
  return 0;
}

// A size_byte of 0xC0 or more is written as the value itself, one from 0x80 asks for the shortest
// form of field->size, and a lower one is the size. The header must fit whole, while data that
// does not fit is counted in beyond.
uint32_t SMS_PutNextField(uint8_t* buffer, uint32_t room, SmdfField* field, uint8_t size_byte,
                          uint32_t data_length) {
  if (buffer == nullptr || field == nullptr || (data_length > 0 && field->data == nullptr)) {
    return kSmsBadArgument;
  }
  uint8_t header[29];
  uint32_t used = 0;
  const uint32_t fid_length = FidLength(field->fid);
  for (uint32_t i = fid_length; i > 0; --i) header[used++] = (field->fid >> (8 * (i - 1))) & 0xFF;

  uint32_t implied = 0;
  bool small_value = false;
  if (SMDF_FixedSize(field->fid, &implied)) {
    if (data_length > implied) return kSmsBadArgument;
  } else if ((size_byte & 0xC0) == 0xC0) {
    header[used++] = size_byte;
    small_value = true;
  } else if (size_byte >= 0x80) {
    const uint64_t size = uint64_t{field->size[0]} | (uint64_t{field->size[1]} << 32);
    // The declared size may exceed the data given now, but not fall short of it.
    if (size < data_length) return kSmsBadArgument;
    uint32_t count = 0;
    if (field->size[1] != 0) {
      header[used++] = 0x83;
      count = 8;
    } else if (size > 0xFFFF) {
      header[used++] = 0x82;
      count = 4;
    } else if (size >= 256) {
      header[used++] = 0x81;
      count = 2;
    } else if (size >= 128) {
      header[used++] = 0x80;
      count = 1;
    } else {
      header[used++] = static_cast<uint8_t>(size);
    }
    for (uint32_t i = 0; i < count; ++i) header[used++] = (size >> (8 * i)) & 0xFF;
  } else {
    if (size_byte < data_length) return kSmsBadArgument;
    header[used++] = size_byte;
  }
  if (used > room) return kSmsNoRoom;
  std::memcpy(buffer, header, used);
  Clear64(field->beyond);
  if (small_value) {
    field->bytes_taken = used;
    return 0;
  }
  const uint32_t fits = room - used < data_length ? room - used : data_length;
  if (fits > 0) std::memcpy(buffer + used, field->data, fits);
  field->beyond[0] = data_length - fits;
  field->bytes_taken = used + fits;
  return 0;
}

// Word 0 is the low one. {5, 2} minus {7, 1} borrows and gives {0xFFFFFFFE, 0}. A negative
// difference returns kSmsDamaged and leaves result untouched.
uint32_t SMS_Subtract64(const uint32_t a[2], const uint32_t b[2], uint32_t result[2]) {
  if (b[0] <= a[0] && b[1] <= a[1]) {
    result[0] = a[0] - b[0];
    result[1] = a[1] - b[1];
    return 0;
  }
  if (b[0] > a[0] && b[1] < a[1]) {
    result[0] = a[0] - b[0];  // wraps: the borrow comes from the high word
    result[1] = a[1] - b[1] - 1;
    return 0;
  }
  return kSmsDamaged;
}

uint32_t SMS_Decrement64(uint32_t count[2], uint32_t value) {
  if (count[0] >= value) {
    count[0] -= value;
    return 0;
  }
  const uint32_t a[2] = {count[0], count[1]};
  const uint32_t b[2] = {value, 0};
  return SMS_Subtract64(a, b, count);
}

// Reads little-endian bytes. The count is cleared first, so it is 0 after a failure too.
uint32_t SMS_Set64FromBytes(uint32_t count[2], const uint8_t* bytes, uint32_t n) {
  Clear64(count);
  if (n == 0) return 0;
  if (n > 8) return kSmsNoRoom;
  if (bytes == nullptr) return kSmsBadArgument;
  uint64_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  count[0] = static_cast<uint32_t>(value);
  count[1] = static_cast<uint32_t>(value >> 32);
  return 0;
}

}  // namespace orv
