// The scrambled form of stored passwords.
//
// Passwords kept in the installation's records are never stored as clear
// text but as a scrambled form of exactly 129 bytes: the clear text, its NUL
// and NUL padding, each byte combined by exclusive or with a mask byte from a
// small generator. With a 32-bit state s, a 32-bit running sum t (both modulo
// 2^32), a key K and a byte mask M: s = K, t = 0 at the start, then for each
// position i
//   s = (s + t) * K;   m(i) = low byte of s;
//   stored[i] = clear[i] ^ m(i)   (or clear[i] = stored[i] ^ m(i));
//   t = t + (stored[i] & M).
// The running sum always takes the stored bytes, so the mask of a position
// depends on every stored byte before it.
//
// The form keeps passwords from being read at a glance; it is not
// encryption. K and M are an installation setting shared by every program
// that reads or writes the records:
//   default K = 0x6C8E9CF5, default M = 0x7F;
//   the environment variables ORV_PWD_KEY and ORV_PWD_MASK override them,
//   each a decimal number or a hexadecimal one with "0x" (K: 1 to 0xFFFFFFFF,
//   M: 1 to 0xFF); a variable that is not such a number is ignored and its
//   default kept. PWD_SetKey sets both from the installation's own setting.
// Records written under one key read back as garbage under another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

inline constexpr size_t kPasswordStoredSize = 129;  // the stored form
inline constexpr size_t kPasswordMaxLength = 128;   // clear bytes before the NUL
inline constexpr uint32_t kPasswordDefaultKey = 0x6C8E9CF5;
inline constexpr uint32_t kPasswordDefaultMask = 0x7F;

struct PasswordKey {
  uint32_t key;
  uint32_t mask;
};

// The key in force: on first use taken from the environment (or defaults).
PasswordKey PWD_GetKey();

// Sets the key in force. A key of 0 or a mask outside 1..0xFF is refused
// (false) and the key in force stays.
bool PWD_SetKey(uint32_t key, uint32_t mask);

// Reads ORV_PWD_KEY and ORV_PWD_MASK again and puts the result in force.
void PWD_LoadKeySetting();

// Turns a stored form back into text. `clear` must hold 129 bytes; it gets
// the bytes up to the first NUL or at most 128 bytes, then a NUL. Returns
// `clear`, or null (writing nothing) when either address is null.
char* PWD_Unscramble(const uint8_t* stored, char* clear);

// Writes exactly 129 bytes of stored form for the clear text. A text longer
// than 128 bytes keeps only its first 129 bytes (and reads back as its first
// 128). Returns `stored`, or null (writing nothing) when either address is null.
uint8_t* PWD_Scramble(const char* clear, uint8_t* stored);

}  // namespace orv
