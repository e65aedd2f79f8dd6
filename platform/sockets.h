// Stream sockets of the two channel protocols.
//
// TCP/IP runs over BSD sockets. SPX II does not exist here; it is emulated on
// this machine over AF_UNIX SOCK_SEQPACKET sockets whose names live under
// ORV_IPX_DIR (default: a place of the user's own, platform/private_directory.h)
// and spell an IPX-shaped address (family 6, network number, node
// number, socket number). Sockets read as byte streams for both protocols: a
// sequenced packet longer than a read is kept and handed out by the next
// reads, so the channel's framing is the same on both.
//
// Failures are WinSock error numbers (LastSocketError), as the channel code
// reports them. Every socket is close-on-exec; sends never raise SIGPIPE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr int kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

// WinSock error numbers that callers test or report.
inline constexpr uint32_t kWsaBadFile = 10009;
inline constexpr uint32_t kWsaAccess = 10013;
inline constexpr uint32_t kWsaInvalid = 10022;
inline constexpr uint32_t kWsaTooManySockets = 10024;
inline constexpr uint32_t kWsaWouldBlock = 10035;
inline constexpr uint32_t kWsaNotSocket = 10038;
inline constexpr uint32_t kWsaMessageSize = 10040;
inline constexpr uint32_t kWsaFamilyNotSupported = 10047;
inline constexpr uint32_t kWsaAddressInUse = 10048;
inline constexpr uint32_t kWsaAddressNotAvailable = 10049;
inline constexpr uint32_t kWsaNetUnreachable = 10051;
inline constexpr uint32_t kWsaConnectionAborted = 10053;
inline constexpr uint32_t kWsaConnectionReset = 10054;
inline constexpr uint32_t kWsaNoBuffers = 10055;
inline constexpr uint32_t kWsaNotConnected = 10057;
inline constexpr uint32_t kWsaShutdown = 10058;
inline constexpr uint32_t kWsaTimedOut = 10060;
inline constexpr uint32_t kWsaConnectionRefused = 10061;
inline constexpr uint32_t kWsaHostUnreachable = 10065;
inline constexpr uint32_t kWsaHostNotFound = 11001;

// Address family numbers as they stand in the first two bytes of an address.
inline constexpr uint16_t kFamilyInet = 2;
inline constexpr uint16_t kFamilyIpx = 6;

// A socket address as the channel code keeps it: 16 bytes.
// TCP: family 2 (little-endian), port (network order), IPv4 address, 8 zeros.
// SPX: family 6 (little-endian), network (4), node (6), socket number (2), 2 zeros.
inline constexpr size_t kSocketAddressSize = 16;
using SocketAddress = std::array<uint8_t, kSocketAddressSize>;

enum class NetProtocol { kTcp, kSpx };

// Maps a host errno to its WinSock number.
uint32_t ToWinsockError(int host_errno);

// The WinSock number of the calling thread's last failed socket call.
uint32_t LastSocketError();

// The protocol names listed in ORV_PROTOCOLS (comma-separated, default
// "TCP/IP"), in the order listed.
std::vector<std::string> InstalledProtocols();

// The address listeners bind to: ORV_LISTEN_ADDR, default 127.0.0.1.
std::string ListenAddressText();

// A new stream (TCP) or sequenced-packet (SPX) socket, or kInvalidSocket.
int SocketOpen(NetProtocol protocol);

// SO_LINGER on with the time-out, or off.
int SocketSetLinger(int socket, bool on, int seconds);

// Binds to a fresh local address with port 0: a TCP listener to the listen
// address, a TCP connecting socket to any address (the route decides); SPX to
// a new unique IPX-shaped name under ORV_IPX_DIR, which must be the user's
// own directory closed to others (kWsaAccess otherwise).
int SocketBind(int socket, NetProtocol protocol, bool listener);

// Whether the SPX II socket directory in force is refused as SocketBind
// refuses it: true with the directory and what is wrong with it.
bool SpxDirectoryRefused(std::string* directory, std::string* why);

int SocketListen(int socket, int backlog);

// The local address of the socket in the 16-byte form.
int SocketLocalAddress(int socket, SocketAddress* address);

// Accepts one connection; `peer` (may be null) gets the peer's address. A
// connection whose far end is not a socket of this process's user or of root
// (platform/peer_owner.h) is closed at once and refused with kWsaAccess.
int SocketAccept(int socket, SocketAddress* peer);

// Connects to the address (family 2 or 6, as the protocol needs).
int SocketConnect(int socket, const SocketAddress& address);

// Sends what the socket takes now without waiting: the count sent, or
// kSocketError (kWsaWouldBlock when the socket takes nothing now).
long SocketSend(int socket, const void* data, size_t length);

// Receives up to `length` bytes; 0 when the peer has closed.
long SocketReceive(int socket, void* data, size_t length);

// The socket's pending error (SO_ERROR) as a WinSock number, 0 for none.
int SocketPendingError(int socket, uint32_t* error);

// Waits at most `milliseconds` (0: a look) for the socket to become readable
// (data, or a peer that closed) or to show an exceptional condition.
int SocketWait(int socket, int milliseconds, bool* readable, bool* exception);

// Waits at most `milliseconds` (0: a look) until one of `count` sockets is
// readable, shows an exceptional condition or has closed; *any tells whether
// one did. Invalid sockets in the list are passed over.
int SocketWaitAny(const int* sockets, size_t count, int milliseconds, bool* any);

// The bytes sent on the socket that its peer has not yet taken (0 for none,
// and 0 once the peer has gone).
int SocketUnsentBytes(int socket, uint32_t* bytes);

// Shuts both directions down.
int SocketShutdown(int socket);

// A connected pair of local stream sockets: a line on which one thread wakes
// another that waits for its sockets.
int SocketPair(int* first, int* second);

// Closes the socket; an SPX name bound by this process is removed.
int SocketClose(int socket);

// The IPv4 address of a host: this computer's own name gives the listen
// address; other names go through the resolver.
int ResolveHost(const char* name, std::array<uint8_t, 4>* address);

}  // namespace orv::platform
