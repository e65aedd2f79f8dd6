// TCP/IP and SPX II transports.
//
// A transport is the socket of one protocol inside a TransportManager. Both
// protocols share one layout and a table of eight operations, so that the
// manager calls them without knowing the protocol. The manager's framing
// (send buffer, length word, reads) works on the common fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/trace_file.h"
#include "platform/sockets.h"
#include "runtime/status.h"
#include "service/net_address.h"

namespace orv {

struct Transport;

struct TransportOperations {
  Status (*connect_to_listed)(Transport* t, uint16_t length, const void* list, int binary);  // 0
  Status (*connect)(Transport* t, const char* server, const char* service);                  // 1
  void (*destroy)(Transport* t);                                                            // 2
  Status (*listen)(Transport* t, int count);                                                // 3
  Status (*listen_named)(Transport* t, const char* service);                                // 4
  Status (*accept)(Transport* listener, Transport* connection);                             // 5
  Status (*set_peer_from_list)(Transport* t, uint16_t length, const void* list, int binary); // 6
  NetAddress* (*make_own_address)(Transport* t);                                            // 7
};

inline constexpr uint16_t kSendBufferSize = 8192;
inline constexpr int kLingerSeconds = 30;

struct Transport {
  const TransportOperations* operations;
  platform::NetProtocol protocol;
  TransportTrace trace;
  std::array<uint8_t, kNetAddressLength> address_buffer;
  int socket;
  NetAddress* address;  // owned: own address after listening, else the peer's
  uint16_t gathered;
  std::array<uint8_t, kSendBufferSize> send_buffer;
  uint32_t length_read;     // 1 once the length word of the next message is in
  uint16_t incoming_length;
  char tag[5];              // "TCP:" or "SPX:"
  uint32_t failed;          // set by the manager when Listen failed
  // TCP: a service name registered by a named listen.
  uint32_t registered;
  std::string service_name;
  // SPX: the SAP type registered by a named listen, 0 when none.
  uint32_t sap_type;
};

inline constexpr size_t kTransportTagLength = 4;

// New transports (null when the memory runs out).
Transport* NETIPC_NewTcpTransport();
Transport* NETIPC_NewSpxTransport();

// Deletes through the transport's own operation; null is ignored.
void NETIPC_DeleteTransport(Transport* transport);

// The peer-list search shared by both protocols: the entry with the
// transport's tag, within the first `length` bytes of the list. An entry cut
// short by the length or (text form) holding a character that is not a
// hexadecimal digit is not taken. NETIPC-36 "%s" (tag) when none is taken.
// On success *address is a new address of the transport's form.
Status NETIPC_FindListEntry(const Transport* transport, uint16_t length, const void* list,
                            int binary, NetAddress** address);

}  // namespace orv
