/*
 * Builds address objects from raw bytes or hexadecimal digits. Either way the bytes are stored
 * first and the text is generated from them, so upper-case input still yields lower-case text.
 * Both constructors share one routine, which attaches the operation table through which callers
 * reach the accessors and the deleter.
 */
#include "service/net_address.h"

#include <cstring>
#include <new>

namespace orv {
namespace {

const uint8_t* Bytes(const NetAddress* address) { return address->bytes; }
uint16_t Length(const NetAddress* address) { return address->count; }
const char* Text(const NetAddress* address) { return address->text; }

constexpr NetAddressOperations kTcpOperations = {Bytes, Length, Text, NETIPC_DeleteAddress};
constexpr NetAddressOperations kSpxOperations = {Bytes, Length, Text, NETIPC_DeleteAddress};

// Letters are folded to upper case, and 55 is 'A' - 10, so 'f' gives 70 - 55 = 15. Other
// characters are not rejected, so the caller must pass hexadecimal digits.
uint8_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return static_cast<uint8_t>(c - 55);
}

NetAddress* NewAddress(const NetAddressOperations* operations, uint16_t count, const void* source,
                       int binary) {
  auto* address = new (std::nothrow) NetAddress{operations, 0, nullptr, nullptr};
  if (address == nullptr) return nullptr;
  const auto* in = static_cast<const uint8_t*>(source);
  // For text, count is in characters and an odd last one is ignored: 5 characters make 2 bytes.
  uint16_t bytes = binary ? count : static_cast<uint16_t>(count / 2);
  // At least one byte is allocated, so an empty address also has a buffer and null means only that
  // memory ran out.
  address->bytes = new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]();
  address->text = new (std::nothrow) char[2u * bytes + 1]();
  if (address->bytes == nullptr || address->text == nullptr) {
    // Works on a half-built address because both pointers start as null, which delete[] accepts.
    NETIPC_DeleteAddress(address);
    return nullptr;
  }
  address->count = bytes;
  if (binary) {
    if (bytes > 0) std::memcpy(address->bytes, in, bytes);
  } else {
    const auto* text = static_cast<const char*>(source);
    for (uint16_t i = 0; i < bytes; ++i) {
      address->bytes[i] =
          static_cast<uint8_t>((DigitValue(text[2 * i]) << 4) | (DigitValue(text[2 * i + 1]) & 0xF));
    }
  }
  NETIPC_RefreshAddressText(address);
  return address;
}

}  // namespace

NetAddress* NETIPC_NewTcpAddress(uint16_t count, const void* source, int binary) {
  return NewAddress(&kTcpOperations, count, source, binary);
}

NetAddress* NETIPC_NewSpxAddress(uint16_t count, const void* source, int binary) {
  return NewAddress(&kSpxOperations, count, source, binary);
}

void NETIPC_RefreshAddressText(NetAddress* address) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint16_t i = 0; i < address->count; ++i) {
    address->text[2 * i] = kDigits[address->bytes[i] >> 4];
    address->text[2 * i + 1] = kDigits[address->bytes[i] & 0xF];
  }
  address->text[2 * address->count] = '\0';
}

void NETIPC_DestroyAddress(NetAddress* address) {
  if (address == nullptr) return;
  delete[] address->bytes;
  delete[] address->text;
  // Cleared so that a later NETIPC_DeleteAddress does not free the buffers twice.
  address->bytes = nullptr;
  address->text = nullptr;
  address->count = 0;
}

void NETIPC_DeleteAddress(NetAddress* address) {
  if (address == nullptr) return;
  NETIPC_DestroyAddress(address);
  delete address;
}

// Empty text passes, and an odd length is not refused.
bool NETIPC_IsHexText(std::string_view text) {
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace orv
