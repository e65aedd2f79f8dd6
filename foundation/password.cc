/*
 * Converts passwords between clear text and a fixed 129-byte masked form, under a process-wide key
 * held in one 64-bit atomic word. Both directions take a snapshot of the key at the start, then
 * step the same generator once per byte and feed back the stored byte, which keeps them in step.
 * The key is read from the environment on first use and can be replaced later, which affects only
 * conversions started afterwards.
 */
#include "foundation/password.h"

#include <atomic>
#include <optional>
#include <string>

#include "platform/env_var.h"

namespace orv {
namespace {

bool ValidKey(uint32_t key, uint32_t mask) { return key != 0 && mask != 0 && mask <= 0xFF; }

// Key and mask share one word so that a concurrent reader never sees the key of one setting with
// the mask of another. The defaults pack to 0x6C8E9CF50000007F.
uint64_t Pack(PasswordKey k) { return (static_cast<uint64_t>(k.key) << 32) | k.mask; }
PasswordKey Unpack(uint64_t word) {
  return {static_cast<uint32_t>(word >> 32), static_cast<uint32_t>(word & 0xFFFFFFFF)};
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// A whole text of decimal digits, or "0x" and hexadecimal digits, whose value
// lies in [1, max]. No signs, blanks or trailing characters.
std::optional<uint32_t> ParseSetting(const std::string& text, uint32_t max) {
  int base = 10;
  size_t pos = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  if (pos >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    int digit = DigitValue(text[pos], base);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is.
    // With max 0xFF, "256" goes 2, 25, 256 and is refused at the last digit.
    if (value > max) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

PasswordKey KeyFromEnvironment() {
  PasswordKey k{kPasswordDefaultKey, kPasswordDefaultMask};
  if (auto text = platform::GetEnvironment("ORV_PWD_KEY")) {
    if (auto v = ParseSetting(*text, 0xFFFFFFFFu)) k.key = *v;
  }
  if (auto text = platform::GetEnvironment("ORV_PWD_MASK")) {
    if (auto v = ParseSetting(*text, 0xFFu)) k.mask = *v;
  }
  return k;
}

std::atomic<uint64_t>& KeyWord() {
  static std::atomic<uint64_t> word{Pack(KeyFromEnvironment())};
  return word;
}

// The mask generator; the caller feeds back each stored byte.
class MaskGenerator {
 public:
  explicit MaskGenerator(PasswordKey k) : key_(k.key), mask_(k.mask), state_(k.key) {}
  uint8_t Next() {
    // With the default key the first state is K * K, whose low byte is 0x79, so 'A' (0x41) is
    // stored as 0x38 and Take then adds 0x38 to the sum.
    state_ = (state_ + sum_) * key_;
    return static_cast<uint8_t>(state_ & 0xFF);
  }
  void Take(uint8_t stored) { sum_ += stored & mask_; }

 private:
  uint32_t key_;
  uint32_t mask_;
  uint32_t state_;
  uint32_t sum_ = 0;
};

}  // namespace

PasswordKey PWD_GetKey() { return Unpack(KeyWord().load()); }

bool PWD_SetKey(uint32_t key, uint32_t mask) {
  if (!ValidKey(key, mask)) return false;
  KeyWord().store(Pack({key, mask}));
  return true;
}

void PWD_LoadKeySetting() { KeyWord().store(Pack(KeyFromEnvironment())); }

char* PWD_Unscramble(const uint8_t* stored, char* clear) {
  if (stored == nullptr || clear == nullptr) return nullptr;
  MaskGenerator generator(PWD_GetKey());
  size_t n = 0;
  uint8_t last = 1;
  while (n < kPasswordMaxLength && last != 0) {
    last = stored[n] ^ generator.Next();
    generator.Take(stored[n]);
    clear[n] = static_cast<char>(last);
    ++n;
  }
  // Here n is at most 128, the last index of a 129-byte buffer.
  clear[n] = '\0';
  return clear;
}

uint8_t* PWD_Scramble(const char* clear, uint8_t* stored) {
  if (clear == nullptr || stored == nullptr) return nullptr;
  MaskGenerator generator(PWD_GetKey());
  bool ended = false;
  for (size_t i = 0; i < kPasswordStoredSize; ++i) {
    // Once the NUL is seen, `clear` is not read again, so a short text is never read past its end.
    uint8_t c = ended ? 0 : static_cast<uint8_t>(clear[i]);
    if (c == 0) ended = true;
    stored[i] = c ^ generator.Next();
    generator.Take(stored[i]);
  }
  return stored;
}

}  // namespace orv
