// Who is at the other end of a connection.
//
// Only the installation's own user (and root) may reach its processes: their
// listeners accept a connection only from a socket of that user, and a
// process that reaches a named service on this computer talks only to one.
// The owner is what the kernel knows of the socket at the other end: for the
// SPX II stand-in (AF_UNIX) the peer's credentials; for TCP the kernel's
// socket table (sock_diag), where the far end of a connection on this
// computer is the socket whose own address and port are the connection's
// peer and whose peer is the connection's own end. Nothing on the wire
// changes.
#pragma once

#include <cstdint>

namespace orv::platform {

// The user id owning the socket at the other end of the connected `socket`.
// False when that end is not a socket of this computer, when it has already
// been closed (its table entry has no socket file behind it, in any state:
// what some kernels tell of its owner then cannot be trusted), or when the
// kernel cannot be asked. The far end of a connection that its server has
// not accepted yet has no socket file either: its owner is its listener's.
bool SocketPeerOwner(int socket, uint32_t* uid);

// True when the other end belongs to this process's user or to root.
bool SocketPeerTrusted(int socket);

// True when the connected socket's peer address is one of this computer's:
// a loopback address, the connection's own address or an address of one of
// its interfaces. AF_UNIX sockets are always on this computer.
bool SocketPeerIsLocal(int socket);

}  // namespace orv::platform
