/*
 * Gives callers one set of socket calls over two transports: TCP, and an SPX emulation on AF_UNIX
 * sequenced-packet sockets. SocketOpen and SocketAccept enter each SPX descriptor in g_spx, and
 * the later calls that need to tell the two apart look there. The entry also holds the unread rest
 * of a packet, so SocketReceive, SocketWait and SocketWaitAny consult it before they turn to the
 * kernel. A socket is opened and bound, then either listens and accepts or connects, and must end
 * in SocketClose, which drops the entry and removes the bound name. Host errors pass through Fail,
 * which keeps a WinSock number per thread.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "platform/peer_owner.h"
#include "platform/private_directory.h"

namespace orv::platform {
namespace {

// Successful calls leave this as it was, so it has meaning only after a call on the same thread
// has returned a failure.
thread_local uint32_t t_last_error = 0;

// The error comes in by value, so a caller's errno is taken before anything here can change it.
// The result, -1, serves the calls that return a descriptor, a count or a status alike:
// Fail(EAGAIN) stores 10035 and returns -1.
int Fail(int host_errno) {
  t_last_error = ToWinsockError(host_errno);
  return kSocketError;
}

// Per-socket state of the SPX emulation: the name this process bound (removed
// at close) and the unread rest of the last sequenced packet.
struct SpxState {
  // Stays empty for accepted sockets and for those not yet bound, so SocketClose unlinks only a
  // name that BindSpx made.
  std::string bound_path;
  std::vector<uint8_t> pending;
  // Bytes of `pending` already handed out; anything is left only while offset < pending.size().
  // After 40 bytes of a 100-byte packet it is 40, with 60 still to come.
  size_t offset = 0;
};

// Guards the map and the states in it. It is released before any wait in recv or poll, so one idle
// connection cannot hold up the others.
std::mutex g_spx_mutex;
std::map<int, SpxState> g_spx;  // only sockets of the SPX emulation
// Atomic, so threads that bind at the same moment draw different numbers.
std::atomic<uint32_t> g_spx_counter{1};

// The largest packet one read takes in: a whole frame of the channel.
constexpr size_t kSpxPacketLimit = 65537 + 16;

// The network number every emulated address carries: one network, this machine.
constexpr uint8_t kIpxNetwork[4] = {0, 0, 0, 1};

// Being in the map is the whole test, which is why an entry must go before its descriptor number
// can be used again.
bool IsSpx(int socket) {
  std::lock_guard<std::mutex> lock(g_spx_mutex);
  return g_spx.count(socket) != 0;
}

// ORV_IPX_DIR, else a place of this user's own (platform/private_directory.h).
std::string IpxDirectory() { return PerUserDirectory("ORV_IPX_DIR", "kestrali-ipx"); }

// Name of an IPX-shaped address: the 12 bytes of network, node and socket
// number as hexadecimal digits.
std::string IpxPath(const SocketAddress& address) {
  // 24 digits and the terminating null. Each snprintf writes two digits and a null that the next
  // one overwrites; the two family bytes at the front are skipped.
  char name[25];
  for (int i = 0; i < 12; ++i) std::snprintf(name + 2 * i, 3, "%02x", address[2 + i]);
  return IpxDirectory() + "/" + name;
}

// The reverse of IpxPath; `path` must be null-terminated. A last component that is not 24
// characters long leaves the address untouched, while a failure at a later digit pair leaves it
// partly filled.
bool IpxFromPath(const char* path, SocketAddress* address) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (std::strlen(name) != 24) return false;
  address->fill(0);
  (*address)[0] = static_cast<uint8_t>(kFamilyIpx);
  for (int i = 0; i < 12; ++i) {
    unsigned value = 0;
    if (std::sscanf(name + 2 * i, "%2x", &value) != 1) return false;
    (*address)[2 + i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Port and address are copied without a byte swap because both sides hold them in network order:
// port 1024 lies in bytes 2 and 3 as 04 00.
void InetToAddress(const sockaddr_in& in, SocketAddress* address) {
  address->fill(0);
  (*address)[0] = static_cast<uint8_t>(kFamilyInet);
  std::memcpy(address->data() + 2, &in.sin_port, 2);
  std::memcpy(address->data() + 4, &in.sin_addr, 4);
}

// Makes a name from the process number and a running count, and lets bind decide whether it is
// free. A socket file left behind by an earlier process with the same number only costs another
// attempt with the next count.
int BindSpx(int socket) {
  // Whoever can write in the directory can take a listener's name: it must
  // be this user's own and closed to others.
  if (!EnsurePrivateDirectory(IpxDirectory())) return Fail(errno);
  for (int attempt = 0; attempt < 64; ++attempt) {
    SocketAddress address{};
    address[0] = static_cast<uint8_t>(kFamilyIpx);
    std::memcpy(address.data() + 2, kIpxNetwork, 4);
    // Process 4660 (0x1234) with count 1 gives the node 000012340000 and the socket number 0001,
    // so the file is named 000000010000123400000001.
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t count = g_spx_counter.fetch_add(1);
    // node: the process number and the high bits of the count; socket: the count
    address[6] = static_cast<uint8_t>(pid >> 24);
    address[7] = static_cast<uint8_t>(pid >> 16);
    address[8] = static_cast<uint8_t>(pid >> 8);
    address[9] = static_cast<uint8_t>(pid);
    address[10] = static_cast<uint8_t>(count >> 24);
    address[11] = static_cast<uint8_t>(count >> 16);
    address[12] = static_cast<uint8_t>(count >> 8);
    address[13] = static_cast<uint8_t>(count);
    std::string path = IpxPath(address);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The name must fit together with its terminating null, hence >=; the copy below takes size()
    // + 1 bytes.
    if (path.size() >= sizeof(un.sun_path)) return Fail(ENAMETOOLONG);
    std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
    // bind creates the file. Its path is recorded because closing an AF_UNIX socket does not
    // remove the name.
    if (bind(socket, reinterpret_cast<sockaddr*>(&un), sizeof(un)) == 0) {
      std::lock_guard<std::mutex> lock(g_spx_mutex);
      g_spx[socket].bound_path = path;
      return 0;
    }
    // Only a taken name is worth another try; a different error would meet the next name as well.
    if (errno != EADDRINUSE) return Fail(errno);
  }
  return Fail(EADDRINUSE);
}

}  // namespace

// Several host errors can share one number. An unlisted one is offset by 10000, so it stays
// distinct from success: EINTR, 4 on Linux, gives 10004.
uint32_t ToWinsockError(int host_errno) {
  switch (host_errno) {
    case 0: return 0;
    case EBADF: return kWsaBadFile;
    case EACCES: case EPERM: return kWsaAccess;
    case EINVAL: return kWsaInvalid;
    case EMFILE: case ENFILE: return kWsaTooManySockets;
    case EAGAIN: case EINPROGRESS: return kWsaWouldBlock;
    case ENOTSOCK: return kWsaNotSocket;
    case EMSGSIZE: return kWsaMessageSize;
    case EAFNOSUPPORT: return kWsaFamilyNotSupported;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETUNREACH: return kWsaNetUnreachable;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET: return kWsaConnectionReset;
    case ENOBUFS: case ENOMEM: return kWsaNoBuffers;
    case ENOTCONN: return kWsaNotConnected;
    case EPIPE: case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT: return kWsaTimedOut;
    // An emulated SPX name that nobody listens on is a refused connection.
    case ECONNREFUSED: case ENOENT: return kWsaConnectionRefused;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    default: return 10000 + static_cast<uint32_t>(host_errno);
  }
}

uint32_t LastSocketError() { return t_last_error; }

bool SpxDirectoryRefused(std::string* directory, std::string* why) {
  *directory = IpxDirectory();
  *why = PrivateDirectoryRefusal(*directory);
  // An empty reason means that the directory is accepted.
  return !why->empty();
}

std::vector<std::string> InstalledProtocols() {
  std::string text = GetEnvironment("ORV_PROTOCOLS").value_or("TCP/IP");
  std::vector<std::string> names;
  size_t start = 0;
  // With "TCP/IP, SPX" the first round takes 0 to 6 and the second, from 7, yields "SPX" without
  // its space; start then becomes 12, past the length of 11. Pieces that are empty or only spaces
  // add no name, so the list can come out empty.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    size_t first = name.find_first_not_of(' ');
    size_t last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = comma + 1;
  }
  return names;
}

std::string ListenAddressText() {
  auto text = GetEnvironment("ORV_LISTEN_ADDR");
  // A variable set to nothing counts as not set.
  if (text && !text->empty()) return *text;
  return "127.0.0.1";
}

// Close-on-exec is set as the socket is created, which leaves no moment in which a program started
// by another thread could inherit it.
int SocketOpen(NetProtocol protocol) {
  int s = protocol == NetProtocol::kTcp ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
                                        : socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(errno);
  if (protocol == NetProtocol::kSpx) {
    std::lock_guard<std::mutex> lock(g_spx_mutex);
    // Assigning, not inserting, makes sure the descriptor number starts with no path and no
    // leftover bytes.
    g_spx[s] = SpxState{};
  }
  return s;
}

int SocketSetLinger(int socket, bool on, int seconds) {
  if (IsSpx(socket)) return 0;  // nothing lingers on a local socket
  // Linger on with 0 seconds makes a TCP close drop unsent data and reset the connection, which is
  // different from linger off.
  linger value{on ? 1 : 0, on ? seconds : 0};
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) return Fail(errno);
  return 0;
}

int SocketBind(int socket, NetProtocol protocol, bool listener) {
  if (protocol == NetProtocol::kSpx) return BindSpx(socket);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Port 0 lets the kernel choose; SocketLocalAddress tells afterwards which port it took.
  in.sin_port = 0;
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  // inet_pton takes only dotted IPv4 text, so a host name or an IPv6 address in the setting ends
  // in kWsaInvalid. A connecting socket keeps INADDR_ANY.
  if (listener && inet_pton(AF_INET, ListenAddressText().c_str(), &in.sin_addr) != 1) {
    return Fail(EINVAL);
  }
  if (bind(socket, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) return Fail(errno);
  return 0;
}

int SocketListen(int socket, int backlog) {
  if (listen(socket, backlog) != 0) return Fail(errno);
  return 0;
}

int SocketLocalAddress(int socket, SocketAddress* address) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail(errno);
  if (storage.ss_family == AF_INET) {
    InetToAddress(*reinterpret_cast<sockaddr_in*>(&storage), address);
    return 0;
  }
  if (storage.ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<sockaddr_un*>(&storage);
    // For an unbound AF_UNIX socket the kernel returns just the family, and the call ends in
    // kWsaFamilyNotSupported. The storage was zeroed and is larger than sockaddr_un, so the name
    // is null-terminated.
    if (length > offsetof(sockaddr_un, sun_path) && IpxFromPath(un->sun_path, address)) return 0;
  }
  return Fail(EAFNOSUPPORT);
}

int SocketAccept(int socket, SocketAddress* peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  int s = accept4(socket, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  if (s < 0) return Fail(errno);
  // Only this user (or root) reaches the installation's processes.
  if (!SocketPeerTrusted(s)) {
    // A plain close is enough here, since the descriptor has not been entered in g_spx yet.
    close(s);
    return Fail(EACCES);
  }
  SocketAddress address{};
  if (storage.ss_family == AF_INET) {
    InetToAddress(*reinterpret_cast<sockaddr_in*>(&storage), &address);
  } else {
    {
      std::lock_guard<std::mutex> lock(g_spx_mutex);
      g_spx[s] = SpxState{};
    }
    const auto* un = reinterpret_cast<sockaddr_un*>(&storage);
    // A peer that connected without binding has no name. Its address then stays all zeros, and the
    // connection is accepted all the same.
    if (length > offsetof(sockaddr_un, sun_path)) IpxFromPath(un->sun_path, &address);
  }
  if (peer != nullptr) *peer = address;
  return s;
}

int SocketConnect(int socket, const SocketAddress& address) {
  // The family is little-endian whatever the host's byte order: bytes 06 00 give 6.
  uint16_t family = static_cast<uint16_t>(address[0] | (address[1] << 8));
  int rc;
  if (family == kFamilyInet) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_port, address.data() + 2, 2);
    std::memcpy(&in.sin_addr, address.data() + 4, 4);
    do {
      rc = connect(socket, reinterpret_cast<sockaddr*>(&in), sizeof(in));
    } while (rc != 0 && errno == EINTR);
  } else if (family == kFamilyIpx) {
    // Only the 12 address bytes come from the other side; the directory is this process's own
    // setting, so both ends must use the same one. A name that is not there gives ENOENT, reported
    // as a refused connection.
    std::string path = IpxPath(address);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path.size() >= sizeof(un.sun_path)) return Fail(ENAMETOOLONG);
    std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
    do {
      rc = connect(socket, reinterpret_cast<sockaddr*>(&un), sizeof(un));
    } while (rc != 0 && errno == EINTR);
  } else {
    return Fail(EAFNOSUPPORT);
  }
  if (rc != 0) return Fail(errno);
  return 0;
}

long SocketSend(int socket, const void* data, size_t length) {
  ssize_t sent;
  do {
    // MSG_DONTWAIT applies to this call alone, so the descriptor still blocks in SocketReceive.
    // TCP may take fewer bytes than offered, and the caller must then send the rest. With
    // MSG_NOSIGNAL a closed connection comes back as EPIPE, hence kWsaShutdown.
    sent = send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Fail(errno);
  return static_cast<long>(sent);
}

long SocketReceive(int socket, void* data, size_t length) {
  // Returns before the socket is touched, so this 0 does not mean that the peer has closed.
  if (length == 0) return 0;
  std::unique_lock<std::mutex> lock(g_spx_mutex);
  auto it = g_spx.find(socket);
  if (it == g_spx.end()) {
    lock.unlock();
    ssize_t got;
    do {
      got = recv(socket, data, length, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(errno);
    // What was read, and the peer's end, are acknowledged now, not after
    // the delay the kernel would wait for an answer to carry them: a peer
    // that closes with linger on waits for that acknowledgement.
    const int one = 1;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return static_cast<long>(got);
  }
  SpxState& state = it->second;
  // The kernel is asked for a new packet only when the last one is used up, which keeps the bytes
  // in order.
  if (state.offset >= state.pending.size()) {
    state.pending.clear();
    state.offset = 0;
    lock.unlock();
    // A whole packet is read at once (the lock is not held while waiting):
    // reading part of one would drop its rest.
    std::vector<uint8_t> packet(kSpxPacketLimit);
    ssize_t got;
    do {
      got = recv(socket, packet.data(), packet.size(), 0);
    } while (got < 0 && errno == EINTR);
    lock.lock();
    // Another thread may have closed the socket while the lock was free, so the earlier iterator
    // and reference may no longer be used and the entry is looked up again.
    it = g_spx.find(socket);
    if (it == g_spx.end()) return Fail(EBADF);
    if (got <= 0) {
      it->second.pending.clear();
      if (got < 0) return Fail(errno);
      return 0;
    }
    packet.resize(static_cast<size_t>(got));
    it->second.pending = std::move(packet);
    it->second.offset = 0;
  }
  SpxState& now = it->second;
  // At most one packet's bytes go out per call: a 10-byte packet read 4 at a time gives 4, 4 and
  // 2, and the call after that waits for the next packet.
  size_t take = std::min(length, now.pending.size() - now.offset);
  std::memcpy(data, now.pending.data() + now.offset, take);
  now.offset += take;
  return static_cast<long>(take);
}

int SocketPendingError(int socket, uint32_t* error) {
  int value = 0;
  socklen_t length = sizeof(value);
  // Reading SO_ERROR also clears it, so a second call does not see the same error again.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return Fail(errno);
  *error = ToWinsockError(value);
  return 0;
}

int SocketWait(int socket, int milliseconds, bool* readable, bool* exception) {
  *readable = false;
  *exception = false;
  {
    std::lock_guard<std::mutex> lock(g_spx_mutex);
    auto it = g_spx.find(socket);
    // poll knows only the kernel's queue, which a packet leaves whole at its first read. Without
    // this look, a wait could sleep while its remaining bytes lie here.
    if (it != g_spx.end() && it->second.offset < it->second.pending.size()) {
      *readable = true;
      return 0;
    }
  }
  pollfd entry{socket, POLLIN | POLLPRI, 0};
  int rc;
  do {
    rc = poll(&entry, 1, milliseconds);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail(errno);
  // poll reports a descriptor that is not open as an event, not as a failure. Hang-up and error
  // count as readable below, so that the caller goes on to receive and learns of them there; a
  // time-out leaves both flags false.
  if (entry.revents & POLLNVAL) return Fail(EBADF);
  *readable = (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  *exception = (entry.revents & POLLPRI) != 0;
  return 0;
}

int SocketWaitAny(const int* sockets, size_t count, int milliseconds, bool* any) {
  *any = false;
  std::vector<pollfd> entries;
  entries.reserve(count);
  {
    std::lock_guard<std::mutex> lock(g_spx_mutex);
    for (size_t i = 0; i < count; ++i) {
      // If every entry is passed over, poll gets an empty list and simply sleeps for the given
      // time.
      if (sockets[i] < 0) continue;
      auto it = g_spx.find(sockets[i]);
      if (it != g_spx.end() && it->second.offset < it->second.pending.size()) {
        *any = true;
        return 0;
      }
      entries.push_back(pollfd{sockets[i], POLLIN | POLLPRI, 0});
    }
  }
  int rc;
  do {
    rc = poll(entries.data(), entries.size(), milliseconds);
  } while (rc < 0 && errno == EINTR);
  // Any event counts from here on, even that of a descriptor that is not open, which SocketWait
  // would report as an error.
  if (rc < 0) return Fail(errno);
  *any = rc > 0;
  return 0;
}

int SocketUnsentBytes(int socket, uint32_t* bytes) {
  *bytes = 0;
  // A peer that has gone takes nothing more, whatever the queue still counts.
  pollfd entry{socket, 0, 0};
  if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return 0;
  int queued = 0;
  // For TCP this counts bytes that are not yet acknowledged, so it falls as the peer's
  // acknowledgements arrive.
  if (ioctl(socket, TIOCOUTQ, &queued) != 0) return Fail(errno);
  *bytes = queued > 0 ? static_cast<uint32_t>(queued) : 0;
  return 0;
}

int SocketShutdown(int socket) {
  // The descriptor and any g_spx entry remain; SocketClose is still needed.
  if (shutdown(socket, SHUT_RDWR) != 0) return Fail(errno);
  return 0;
}

int SocketPair(int* first, int* second) {
  int pair[2];
  // Neither end is entered in g_spx, so SocketReceive and SocketWait treat them as plain byte
  // streams.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(errno);
  *first = pair[0];
  *second = pair[1];
  return 0;
}

int SocketClose(int socket) {
  std::string bound;
  {
    std::lock_guard<std::mutex> lock(g_spx_mutex);
    auto it = g_spx.find(socket);
    if (it != g_spx.end()) {
      bound = std::move(it->second.bound_path);
      // The entry goes before close: once closed, the number may be given to another thread's new
      // socket, whose fresh entry would then be erased instead.
      g_spx.erase(it);
    }
  }
  if (!bound.empty()) unlink(bound.c_str());
  if (close(socket) != 0) return Fail(errno);
  return 0;
}

int ResolveHost(const char* name, std::array<uint8_t, 4>* address) {
  if (name == nullptr || *name == '\0') return Fail(EINVAL);
  // Compared without regard to case. The listen address is used because that is where this
  // machine's listeners bind; the resolver might name another interface.
  if (strcasecmp(name, ComputerName().c_str()) == 0) {
    in_addr in{};
    if (inet_pton(AF_INET, ListenAddressText().c_str(), &in) != 1) return Fail(EINVAL);
    std::memcpy(address->data(), &in, 4);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) {
    // getaddrinfo has its own error codes, so errno is not used and each failure becomes the same
    // number.
    t_last_error = kWsaHostNotFound;
    return kSocketError;
  }
  // The AF_INET hint makes this cast valid. The first result is taken, and copied before the list
  // is freed.
  const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  std::memcpy(address->data(), &in->sin_addr, 4);
  freeaddrinfo(result);
  return 0;
}

}  // namespace orv::platform
