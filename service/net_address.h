// Network addresses of channel ends.
//
// A NetAddress holds the bytes that identify one end of a channel (18 for the
// transports) and their lower-case hexadecimal text. It comes in a TCP and an
// SPX form that differ only in their operation table.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

struct NetAddress;

struct NetAddressOperations {
  const uint8_t* (*bytes)(const NetAddress* address);  // slot 0
  uint16_t (*length)(const NetAddress* address);       // slot 1
  const char* (*text)(const NetAddress* address);      // slot 2
  void (*destroy)(NetAddress* address);                // slot 3: NETIPC_DeleteAddress
};

struct NetAddress {
  const NetAddressOperations* operations;
  uint16_t count;  // bytes
  uint8_t* bytes;  // owned, `count` bytes
  char* text;      // owned, 2 * count digits and a NUL
};

inline constexpr uint16_t kNetAddressLength = 18;

// A new address from `count` bytes (binary 1) or from a text of `count`
// hexadecimal characters (binary 0: count / 2 bytes, high nibble first,
// either letter case). Null when the memory runs out.
NetAddress* NETIPC_NewTcpAddress(uint16_t count, const void* source, int binary);
NetAddress* NETIPC_NewSpxAddress(uint16_t count, const void* source, int binary);

// Frees the byte and text buffers and clears the address (the object stays).
void NETIPC_DestroyAddress(NetAddress* address);
// NETIPC_DestroyAddress, then frees the object; null is ignored.
void NETIPC_DeleteAddress(NetAddress* address);

// Rewrites the text from the bytes (after the bytes were changed in place).
void NETIPC_RefreshAddressText(NetAddress* address);

// True when every character is a hexadecimal digit.
bool NETIPC_IsHexText(std::string_view text);

}  // namespace orv
