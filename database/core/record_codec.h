// Explicit little-endian reading and writing of record layouts.
//
// A record type lists its fields once, with their offsets, in a template
// that takes a field visitor; the decoder and the encoder below are the two
// visitors. Integers are read and written byte by byte, least significant
// first; byte arrays (texts, padding) are copied as they stand.
//
//   template <class Io, class R> void Fields(Io& io, R& r) {
//     io(offsetof(MyRecord, id), r.id);
//     io(offsetof(MyRecord, name), r.name);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orv {

struct LeDecoder {
  const uint8_t* bytes;

  template <class T>
    requires std::is_integral_v<T>
  void operator()(size_t offset, T& field) const {
    std::make_unsigned_t<T> value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<std::make_unsigned_t<T>>(
          value | static_cast<std::make_unsigned_t<T>>(bytes[offset + i]) << (8 * i));
    }
    field = static_cast<T>(value);
  }
  template <class T, size_t N>
    requires(sizeof(T) == 1)
  void operator()(size_t offset, T (&field)[N]) const {
    std::memcpy(field, bytes + offset, N);
  }
};

struct LeEncoder {
  uint8_t* bytes;

  template <class T>
    requires std::is_integral_v<T>
  void operator()(size_t offset, const T& field) const {
    const auto value = static_cast<std::make_unsigned_t<T>>(field);
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  template <class T, size_t N>
    requires(sizeof(T) == 1)
  void operator()(size_t offset, const T (&field)[N]) const {
    std::memcpy(bytes + offset, field, N);
  }
};

// Bounded copy of a text into a fixed field: at most size - 1 bytes, the
// rest of the field zero.
template <size_t N>
void DB_SetFieldText(char (&field)[N], const char* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n < N - 1 && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  std::memset(field + n, 0, N - n);
}

// A text that ends a variable-length record, at `offset`: read up to its
// NUL, the end of the record (`length` bytes) or `max` characters, whichever
// comes first, into `out` (room for max + 1; the caller's field is zeroed).
// Returns the characters copied.
inline size_t DB_ReadTrailingText(const uint8_t* bytes, size_t length, size_t offset, char* out,
                                  size_t max) {
  if (length <= offset) return 0;
  size_t room = length - offset;
  if (room > max) room = max;
  const size_t n = strnlen(reinterpret_cast<const char*>(bytes) + offset, room);
  std::memcpy(out, bytes + offset, n);
  return n;
}

// Writes at most `max` characters of `text` at `offset`, then a NUL.
// Returns the characters written (the NUL not counted).
inline size_t DB_WriteTrailingText(uint8_t* bytes, size_t offset, const char* text, size_t max) {
  const size_t n = strnlen(text, max);
  std::memcpy(bytes + offset, text, n);
  bytes[offset + n] = 0;
  return n;
}

}  // namespace orv
