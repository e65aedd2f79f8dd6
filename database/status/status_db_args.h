// The byte writer shared by the DBSTATUS record and the serial form of a
// status: writes into a bounded buffer, or only counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::status_db_internal {

class ByteWriter {
 public:
  // Counts only when `out` is null.
  ByteWriter(uint8_t* out, uint32_t limit) : out_(out), limit_(limit) {}

  uint32_t size() const { return size_; }
  bool Fits(uint32_t n) const { return n <= limit_ && size_ <= limit_ - n; }

  // Each put assumes Fits() was asked for its size.
  void Byte(uint8_t v) { Bytes(&v, 1); }
  void Le16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void Le32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    Bytes(b, 4);
  }
  // Where the next byte goes (null when counting), and stepping over bytes
  // written there directly.
  uint8_t* Cursor() const { return out_ != nullptr ? out_ + size_ : nullptr; }
  void Skip(uint32_t n) { size_ += n; }
  void Bytes(const void* data, uint32_t n) {
    if (out_ != nullptr && n > 0) std::memcpy(out_ + size_, data, n);
    size_ += n;
  }

 private:
  uint8_t* out_;
  uint32_t limit_;
  uint32_t size_ = 0;
};

// Longest text the u16 length of the encoding holds.
inline constexpr uint32_t kMaxEncodedText = 0xFFFF;

// Bytes of a text in the encoding: u16 length, the characters and a zero
// byte; the length alone for an empty text.
inline uint32_t EncodedTextSize(std::string_view text) {
  uint32_t n = text.size() > kMaxEncodedText ? kMaxEncodedText : static_cast<uint32_t>(text.size());
  return n == 0 ? 2 : 2 + n + 1;
}

inline void PutText(ByteWriter& w, std::string_view text) {
  uint32_t n = text.size() > kMaxEncodedText ? kMaxEncodedText : static_cast<uint32_t>(text.size());
  w.Le16(static_cast<uint16_t>(n));
  if (n == 0) return;
  w.Bytes(text.data(), n);
  w.Byte(0);
}

}  // namespace orv::status_db_internal
