/*
 * Carries out connecting, listening and accepting for TCP and SPX transports through one set of
 * functions, reached by a table of operations and branching on the protocol only where address
 * layouts or name services differ. Connects and listens both begin by opening and binding a fresh
 * socket, which replaces the one the transport held. Connecting then needs a peer address, taken
 * from an address list, from a named service or from an earlier call. Listening records the
 * transport's own address instead, and a named listen also publishes it. The transport owns its
 * socket and its address, and destruction withdraws published names before releasing both.
 */
#include "service/transport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/computer_name.h"
#include "platform/errors.h"
#include "platform/peer_owner.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"

namespace orv {
namespace {

using platform::NetProtocol;
using platform::SocketAddress;

const char* ProtocolName(const Transport* t) {
  return t->protocol == NetProtocol::kTcp ? "TCP" : "SPX";
}

NetAddress* NewAddressOfForm(const Transport* t, uint16_t count, const void* source, int binary) {
  return t->protocol == NetProtocol::kTcp ? NETIPC_NewTcpAddress(count, source, binary)
                                          : NETIPC_NewSpxAddress(count, source, binary);
}

// Takes ownership of the new address. The old one is deleted first, so the address already held
// must not be passed in again.
void ReplaceAddress(Transport* t, NetAddress* address) {
  NETIPC_DeleteAddress(t->address);
  t->address = address;
}

// Resetting the field makes a second call harmless, which OpenBound and Destroy rely on when the
// socket may already be closed.
void CloseSocket(Transport* t) {
  if (t->socket == platform::kInvalidSocket) return;
  (void)platform::SocketClose(t->socket);
  t->socket = platform::kInvalidSocket;
}

// A socket that could not be had for want of open files says so below its
// failure: it is the process's limit, not the network, that wants mending.
Status WithSocketReason(Status status, uint32_t error) {
  if (error == platform::kWsaTooManySockets) {
    STATUS_Chain(&status, STATUS_NewErrno(platform::kErrMFile));
  }
  return status;
}

// socket(), linger, bind: the first steps of every connect and listen.
Status OpenBound(Transport* t, bool listener, bool linger) {
  // A transport can be opened again after an earlier attempt, so its former socket is closed here
  // rather than leaked.
  CloseSocket(t);
  int s = platform::SocketOpen(t->protocol);
  if (s == platform::kInvalidSocket) {
    const uint32_t error = platform::LastSocketError();
    return WithSocketReason(STATUS_New(kNetipcSocket, nullptr, "%s%d", ProtocolName(t), error),
                            error);
  }
  t->socket = s;
  (void)platform::SocketSetLinger(s, linger, kLingerSeconds);
  if (platform::SocketBind(s, t->protocol, listener) != 0) {
    // The error is read before CloseSocket, because closing may change the last socket error. The
    // status still names the socket by its old number, kept in s.
    uint32_t error = platform::LastSocketError();
    CloseSocket(t);
    Status status = STATUS_New(kNetipcBind, nullptr, "%d%d", s, error);
    // A refused place for the SPX II sockets is named with its fault.
    std::string directory, why;
    if (t->protocol == NetProtocol::kSpx && error == platform::kWsaAccess &&
        platform::SpxDirectoryRefused(&directory, &why)) {
      STATUS_Chain(&status, STATUS_New(kNetipcSpxDirectory, nullptr, "%s%s", directory.c_str(),
                                       why.c_str()));
    }
    return status;
  }
  return nullptr;
}

// `backlog`: how many connections the system holds for the listener until
// they are accepted.
Status ListenAndName(Transport* t, bool linger, int backlog) {
  if (Status status = OpenBound(t, true, linger)) return status;
  int s = t->socket;
  // A backlog of zero or less is raised to 1.
  if (platform::SocketListen(s, std::max(backlog, 1)) != 0) {
    uint32_t error = platform::LastSocketError();
    CloseSocket(t);
    return STATUS_New(kNetipcListen, nullptr, "%d%d", s, error);
  }
  SocketAddress local{};
  if (platform::SocketLocalAddress(s, &local) != 0) {
    uint32_t error = platform::LastSocketError();
    if (t->protocol == NetProtocol::kSpx) CloseSocket(t);
    return STATUS_New(kNetipcSocketName, nullptr, "%d%d", s, error);
  }
  // Clearing all 18 bytes removes what an earlier listen left. For TCP it also leaves byte 15 zero
  // behind a name of up to 15 characters.
  t->address_buffer.fill(0);
  if (t->protocol == NetProtocol::kTcp) {
    // The own address: the computer name and the port in network order.
    std::string name = platform::ComputerName();
    std::memcpy(t->address_buffer.data(), name.data(), std::min<size_t>(name.size(), 15));
    t->address_buffer[16] = local[2];
    t->address_buffer[17] = local[3];
  } else {
    std::memcpy(t->address_buffer.data(), local.data(), local.size());
  }
  // make_own_address builds from address_buffer, so the buffer must be complete before this call.
  ReplaceAddress(t, t->operations->make_own_address(t));
  NETIPC_TraceBind(&t->trace, s, t->address_buffer);
  return nullptr;
}

// Connects the open socket to the transport's peer address.
Status ConnectToPeer(Transport* t) {
  if (t->address == nullptr || t->address->count < kNetAddressLength) {
    return STATUS_New(kNetipcNoPeer, nullptr, "%s", t->tag);
  }
  SocketAddress target{};
  const uint8_t* bytes = t->address->bytes;
  if (t->protocol == NetProtocol::kTcp) {
    // The host name is a NUL-terminated copy of the first 16 bytes.
    char host[17] = {};
    std::memcpy(host, bytes, 16);
    std::array<uint8_t, 4> ip{};
    if (platform::ResolveHost(host, &ip) != 0) {
      return STATUS_New(kNetipcHostName, nullptr, "%s", host);
    }
    target[0] = static_cast<uint8_t>(platform::kFamilyInet);
    // The stored port is already in network order and goes into the socket address without
    // swapping.
    target[2] = bytes[16];
    target[3] = bytes[17];
    std::memcpy(target.data() + 4, ip.data(), 4);
  } else {
    std::memcpy(target.data(), bytes, 16);
  }
  if (platform::SocketConnect(t->socket, target) != 0) {
    return STATUS_New(kNetipcConnect, nullptr, "%d%d", t->socket, platform::LastSocketError());
  }
  NETIPC_TraceConnect(&t->trace, t->socket, target);
  return nullptr;
}

// The socket is opened before the list is searched, so a list without a usable entry fails with
// the socket open; the next OpenBound or Destroy closes it.
Status ConnectToListed(Transport* t, uint16_t length, const void* list, int binary) {
  if (Status status = OpenBound(t, false, true)) return status;
  if (Status status = t->operations->set_peer_from_list(t, length, list, binary)) return status;
  return ConnectToPeer(t);
}

// With a service name the peer is looked up and replaces the held address. Without one the server
// argument is not used, and the address set earlier, for example by NETIPC_SetPeerAddressList, is
// the peer.
Status Connect(Transport* t, const char* server, const char* service) {
  if (Status status = OpenBound(t, false, true)) return status;
  if (service != nullptr) {
    uint8_t zero[kNetAddressLength] = {};
    // The new address belongs to this function until ReplaceAddress hands it to the transport. A
    // failed look-up therefore deletes it here, and the transport keeps the address it had.
    NetAddress* resolved = NewAddressOfForm(t, kNetAddressLength, zero, 1);
    if (resolved == nullptr) return STATUS_New(kNetipcNoPeer, nullptr, "%s", t->tag);
    Status status = t->protocol == NetProtocol::kTcp
                        ? NETIPC_ResolveTcpAddress(resolved, server, service, 0)
                        : NETIPC_ResolveSpxAddress(resolved, server, service, 0);
    if (status) {
      NETIPC_DeleteAddress(resolved);
      return status;
    }
    ReplaceAddress(t, resolved);
  }
  if (Status status = ConnectToPeer(t)) return status;
  // A named service on this computer (the installation channel, say) is
  // talked to only when it runs as this user or as root: anyone else could
  // have taken its name.
  if (service != nullptr && platform::SocketPeerIsLocal(t->socket) &&
      !platform::SocketPeerTrusted(t->socket)) {
    // CloseSocket resets the field, so the number is saved for the status.
    const int s = t->socket;
    CloseSocket(t);
    return STATUS_New(kNetipcConnect, nullptr, "%d%d", s, platform::kWsaAccess);
  }
  return nullptr;
}

// Names are withdrawn while the listening socket is still open, so that peers are not directed to
// a closed one. The trace is told the socket number before CloseSocket resets it, and the trace is
// released before the transport that contains it is deleted.
void Destroy(Transport* t) {
  if (t->protocol == NetProtocol::kTcp && t->registered) {
    (void)NETIPC_UnregisterServicePort(t->service_name.c_str());
  }
  if (t->protocol == NetProtocol::kSpx && t->sap_type != 0) {
    NETIPC_SapDeregisterService(static_cast<uint16_t>(t->sap_type));
  }
  NETIPC_TraceCleanup(&t->trace, t->socket);
  if (t->socket != platform::kInvalidSocket) {
    (void)platform::SocketShutdown(t->socket);
    CloseSocket(t);
  }
  NETIPC_DeleteAddress(t->address);
  NETIPC_ReleaseTrace(&t->trace);
  delete t;
}

// The count becomes the backlog, and the socket is opened with linger off; a named listen uses
// linger on and a backlog of 1.
Status Listen(Transport* t, int count) { return ListenAndName(t, false, count); }

Status ListenNamed(Transport* t, const char* service) {
  if (Status status = ListenAndName(t, true, 1)) return status;
  if (t->protocol == NetProtocol::kTcp) {
    // Rebuilds the host-order port that the registry expects: bytes 0x13 and 0x88 give 0x1388,
    // which is 5000.
    uint16_t port = static_cast<uint16_t>((t->address_buffer[16] << 8) | t->address_buffer[17]);
    if (NETIPC_RegisterServicePort(service, port) != 0) {
      return STATUS_New(kNetipcServiceName, nullptr, "%s", service);
    }
    // Recorded only once registration has succeeded, so Destroy withdraws just the names this
    // transport published.
    t->service_name = service;
    t->registered = 1;
    return nullptr;
  }
  uint16_t type = 0;
  // An SPX service outside the table still listens and reports success; it is merely not
  // published, and sap_type stays 0.
  if (NETIPC_ServiceSapType(service, &type) != 0) return nullptr;  // not a SAP service
  SocketAddress own{};
  std::memcpy(own.data(), t->address_buffer.data(), own.size());
  if (Status status = NETIPC_SapRegisterService(service, type, own)) {
    CloseSocket(t);
    return status;
  }
  t->sap_type = type;
  return nullptr;
}

// Moves one pending connection of the listener into another transport, whose former socket and
// address are replaced. The listener's own socket stays open for further connections.
Status Accept(Transport* listener, Transport* connection) {
  // A TCP listener's own host name must resolve before the connection is taken; if it does not,
  // the connection is left pending.
  if (listener->protocol == NetProtocol::kTcp && listener->address != nullptr) {
    char host[17] = {};
    std::memcpy(host, listener->address->bytes, std::min<uint16_t>(listener->address->count, 16));
    std::array<uint8_t, 4> ip{};
    if (platform::ResolveHost(host, &ip) != 0) {
      return STATUS_New(kNetipcHostName, nullptr, "%s", host);
    }
  }
  SocketAddress peer{};
  int s = platform::SocketAccept(listener->socket, &peer);
  if (s == platform::kInvalidSocket) {
    const uint32_t error = platform::LastSocketError();
    return WithSocketReason(
        STATUS_New(kNetipcAccept, nullptr, "%d%d%d", listener->socket, s, error), error);
  }
  // The old connection is closed only after the accept has succeeded. The framing fields are then
  // cleared, so that a half-read length word or gathered parts of the former connection cannot run
  // into the new one.
  CloseSocket(connection);
  connection->socket = s;
  connection->length_read = 0;
  connection->incoming_length = 0;
  connection->gathered = 0;
  (void)platform::SocketSetLinger(s, true, kLingerSeconds);
  connection->address_buffer.fill(0);
  if (connection->protocol == NetProtocol::kTcp) {
    SocketAddress local{};
    if (platform::SocketLocalAddress(s, &local) != 0) {
      return STATUS_New(kNetipcSocketName, nullptr, "%d%d", s, platform::LastSocketError());
    }
    std::memcpy(connection->address_buffer.data(), local.data(), local.size());
  } else {
    std::memcpy(connection->address_buffer.data(), peer.data(), peer.size());
  }
  ReplaceAddress(connection, NewAddressOfForm(connection, kNetAddressLength,
                                              connection->address_buffer.data(), 1));
  NETIPC_TraceAccept(&listener->trace, listener->socket, s, connection->address_buffer);
  return nullptr;
}

// The held address is replaced only when an entry was taken; a failed search leaves it as it was.
Status SetPeerFromList(Transport* t, uint16_t length, const void* list, int binary) {
  NetAddress* address = nullptr;
  if (Status status = NETIPC_FindListEntry(t, length, list, binary, &address)) return status;
  ReplaceAddress(t, address);
  return nullptr;
}

NetAddress* MakeOwnAddress(Transport* t) {
  return NewAddressOfForm(t, kNetAddressLength, t->address_buffer.data(), 1);
}

// The entries are matched to the fields of TransportOperations by position. ConnectToListed and
// SetPeerFromList have the same signature, so swapping them would still compile.
constexpr TransportOperations kOperations = {ConnectToListed, Connect,  Destroy,
                                             Listen,          ListenNamed, Accept,
                                             SetPeerFromList, MakeOwnAddress};
// Both protocols run the same steps; the socket layer and the address form
// differ by the transport's protocol.
constexpr TransportOperations kTcpOperations = kOperations;
constexpr TransportOperations kSpxOperations = kOperations;

Transport* NewTransport(NetProtocol protocol, const TransportOperations* operations,
                        const char* tag) {
  // Value-initialisation leaves the address null and both registration marks at zero, so Destroy
  // can run on a transport that was never opened.
  auto* t = new (std::nothrow) Transport{};
  if (t == nullptr) return nullptr;
  t->operations = operations;
  t->protocol = protocol;
  t->socket = platform::kInvalidSocket;
  // Copies the four tag characters and their terminating zero, so the tag can also be printed with
  // "%s".
  std::memcpy(t->tag, tag, kTransportTagLength + 1);
  return t;
}

}  // namespace

Transport* NETIPC_NewTcpTransport() { return NewTransport(NetProtocol::kTcp, &kTcpOperations, "TCP:"); }

Transport* NETIPC_NewSpxTransport() { return NewTransport(NetProtocol::kSpx, &kSpxOperations, "SPX:"); }

void NETIPC_DeleteTransport(Transport* transport) {
  if (transport != nullptr) transport->operations->destroy(transport);
}

// Walks entries of a 4-byte tag and an address, 22 bytes apart in binary form and 40 in text form.
// In an 80-byte text list with SPX first, the TCP search skips from 0 to 40 and accepts the entry
// there, since 40 + 4 + 36 does not exceed 80. A null list, a zero byte where a tag should start,
// or the end of the length stops the walk.
Status NETIPC_FindListEntry(const Transport* transport, uint16_t length, const void* list,
                            int binary, NetAddress** address) {
  const auto* bytes = static_cast<const uint8_t*>(list);
  const size_t entry = binary ? kNetAddressLength : 2 * kNetAddressLength;
  size_t offset = 0;
  while (bytes != nullptr && offset + kTransportTagLength <= length && bytes[offset] != 0) {
    if (std::memcmp(bytes + offset, transport->tag, kTransportTagLength) == 0) {
      const uint8_t* source = bytes + offset + kTransportTagLength;
      // The first entry with the right tag decides: when it is cut short or malformed the search
      // ends, and no later entry with that tag is tried.
      if (offset + kTransportTagLength + entry > length) break;  // cut short
      if (!binary &&
          !NETIPC_IsHexText({reinterpret_cast<const char*>(source), entry})) {
        break;
      }
      *address = NewAddressOfForm(transport, static_cast<uint16_t>(entry), source, binary);
      if (*address != nullptr) return nullptr;
      break;
    }
    offset += kTransportTagLength + entry;
  }
  return STATUS_New(kNetipcNoPeer, nullptr, "%s", transport->tag);
}

}  // namespace orv
