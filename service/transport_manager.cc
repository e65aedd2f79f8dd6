/*
 * Manages the set of transports that forms one end of a channel, calling each through its
 * operation table. Connecting tries them in creation order and stops at the first success, while
 * listening opens all of them and keeps those that worked. The current pointer carries state
 * between calls: a successful connect sets it, and on a listening manager the test for pending
 * connections sets it for the accept that must follow. Address lists are written in the layout
 * that NETIPC_FindListEntry reads.
 */
#include "service/transport_manager.h"

#include <cstring>
#include <new>

#include "runtime/path.h"
#include "platform/sockets.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"

namespace orv {

TransportManager* NETIPC_New() {
  // Value-initialisation matters here: it sets send_timeout_ms to 0, which NETIPC_InitManager does
  // not touch.
  auto* manager = new (std::nothrow) TransportManager{};
  if (manager != nullptr) NETIPC_InitManager(manager);
  return manager;
}

void NETIPC_InitManager(TransportManager* manager) {
  manager->idle_callback = nullptr;
  manager->idle_argument = nullptr;
  manager->current = nullptr;
  // This drops the pointers without deleting the transports, so the manager must not own any when
  // it is initialised.
  manager->transports.clear();
  manager->transports.reserve(10);
  std::vector<std::string> protocols = platform::InstalledProtocols();
  // The protocol listed last is created first, so it is tried first.
  for (auto it = protocols.rbegin(); it != protocols.rend(); ++it) {
    // The pointer stays null for a protocol name that is not known here, and such a name is
    // skipped.
    Transport* transport = nullptr;
    if (*it == "SPX II") transport = NETIPC_NewSpxTransport();
    if (*it == "TCP/IP") transport = NETIPC_NewTcpTransport();
    if (transport != nullptr) manager->transports.push_back(transport);
  }
}

void NETIPC_Delete(TransportManager* manager) {
  if (manager == nullptr) return;
  for (Transport* transport : manager->transports) NETIPC_DeleteTransport(transport);
  manager->transports.clear();
  delete manager;
}

void NETIPC_SetIdleCallback(TransportManager* manager, TransportIdleCallback callback,
                            void* argument) {
  manager->idle_callback = callback;
  manager->idle_argument = argument;
}

void NETIPC_SetPeerAddressList(TransportManager* manager, const char* text) {
  if (text == nullptr) return;
  // The length is passed on as 16 bits. Without the limit a text of 65536 characters would be cast
  // to 0 and look empty.
  size_t length = std::min<size_t>(std::strlen(text), 0xFFFF);
  for (Transport* transport : manager->transports) {
    // A transport without an entry keeps no peer.
    (void)transport->operations->set_peer_from_list(transport, static_cast<uint16_t>(length),
                                                    text, 0);
  }
}

void NETIPC_SetTraceTargets(TransportManager* manager, const PathName* path, const char* name) {
  std::vector<TransportTrace*> traces;
  for (Transport* transport : manager->transports) traces.push_back(&transport->trace);
  NETIPC_EnableTrace(traces, path, name);
}

bool NETIPC_TraceIntoNewFile(TransportManager* manager, const PathName* directory,
                             const char* name) {
  // The temporary file name is made on a clone, which leaves the caller's directory unchanged.
  PathPtr file(PATH_Clone(directory));
  if (PATH_MakeTempFile(file.get()) != 0) return false;
  NETIPC_SetTraceTargets(manager, file.get(), name);
  return true;
}

// Failures are chained as the transports are tried, and the chain is returned only when none
// connects; after a success it is dropped. The current transport changes only on success.
Status NETIPC_Connect(TransportManager* manager, const char* server, const char* service) {
  if (manager->transports.empty()) return STATUS_New(kNetipcNoTransport, nullptr, "");
  Status failures;
  for (Transport* transport : manager->transports) {
    Status status = transport->operations->connect(transport, server, service);
    if (status.ok()) {
      manager->current = transport;
      return nullptr;
    }
    STATUS_Chain(&failures, std::move(status));
  }
  return failures;
}

Status NETIPC_Register(TransportManager* manager, const OperationId* id) {
  // No service is named, so each transport uses the peer address it already holds; the peer
  // address list must have been set before.
  if (Status status = NETIPC_Connect(manager, nullptr, nullptr)) return status;
  uint8_t message[kMessageHeaderSize] = {};
  MSG_WriteHeader(message, 1, id);
  return NETIPC_Send(manager, message, sizeof(message), 1);
}

// Succeeds when at least one transport listens, and the failures of the others are then discarded.
// If none does, the chained failures are returned and the transports all stay in the manager.
Status NETIPC_ListenAll(TransportManager* manager, int count) {
  if (manager->transports.empty()) return STATUS_New(kNetipcNoTransport, nullptr, "");
  Status failures;
  size_t listening = 0;
  for (Transport* transport : manager->transports) {
    Status status = transport->operations->listen(transport, count);
    if (status) {
      transport->failed = 1;
      STATUS_Chain(&failures, std::move(status));
    } else {
      ++listening;
    }
  }
  if (listening == 0) return failures;
  // The transports that could not listen leave the manager; the others keep
  // their order.
  std::vector<Transport*> kept;
  // Removal waits for a second pass, because the first one has to know whether anything listens
  // before a transport may be deleted.
  for (Transport* transport : manager->transports) {
    if (transport->failed) {
      NETIPC_DeleteTransport(transport);
    } else {
      kept.push_back(transport);
    }
  }
  manager->transports = std::move(kept);
  return nullptr;
}

// Polls with a zero wait, so it returns at once. The first readable transport in creation order is
// chosen, and others with waiting connections are found by later calls.
int NETIPC_HasPendingConnection(TransportManager* manager) {
  for (Transport* transport : manager->transports) {
    if (transport->socket == platform::kInvalidSocket) continue;
    bool readable = false, exception = false;
    if (platform::SocketWait(transport->socket, 0, &readable, &exception) == 0 && readable) {
      manager->current = transport;
      return 1;
    }
  }
  return 0;
}

// Needs a preceding NETIPC_HasPendingConnection that returned 1. The connection manager must hold
// a transport with the same tag, since a connection can only move between transports of one
// protocol.
Status NETIPC_Accept(TransportManager* listener, TransportManager* connection) {
  Transport* from = listener->current;
  if (from == nullptr) return STATUS_New(kNetipcNoTransport, nullptr, "");
  for (Transport* transport : connection->transports) {
    if (std::memcmp(transport->tag, from->tag, kTransportTagLength) != 0) continue;
    // The pending connection is taken; the next needs a new test.
    listener->current = nullptr;
    if (Status status = from->operations->accept(from, transport)) return status;
    connection->current = transport;
    return nullptr;
  }
  return STATUS_New(kNetipcNoTransport, nullptr, "");
}

uint16_t NETIPC_AddressListLength(const TransportManager* manager) {
  return static_cast<uint16_t>(manager->transports.size() * kAddressListEntry);
}

std::vector<uint8_t> NETIPC_AddressListBinary(const TransportManager* manager) {
  // The list starts zeroed, so a transport without an address still fills its 22 bytes, with zeros
  // behind the tag.
  std::vector<uint8_t> list(NETIPC_AddressListLength(manager), 0);
  size_t offset = 0;
  for (const Transport* transport : manager->transports) {
    std::memcpy(list.data() + offset, transport->tag, kTransportTagLength);
    const NetAddress* address = transport->address;
    if (address != nullptr) {
      std::memcpy(list.data() + offset + kTransportTagLength, address->bytes,
                  std::min<uint16_t>(address->count, kNetAddressLength));
    }
    offset += kAddressListEntry;
  }
  return list;
}

std::string NETIPC_AddressListText(const TransportManager* manager) {
  std::string list;
  for (const Transport* transport : manager->transports) {
    std::string text = transport->address != nullptr ? transport->address->text : "";
    // Brings each address to exactly 36 digits, padding with '0', so entries stay 40 characters
    // apart even when a transport has no address; two transports give 80 characters.
    text.resize(2 * kNetAddressLength, '0');
    list.append(transport->tag, kTransportTagLength);
    list += text;
  }
  return list;
}

}  // namespace orv
