#include "platform/peer_owner.h"

#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::platform {
namespace {

// How long the kernel's answer may take.
constexpr int kDiagTimeoutMillis = 2000;

// States of the kernel's TCP table: a connection still waiting in its
// listener's queue, not yet accepted, is established (or, once its peer
// has closed, in close-wait); a listener listens.
constexpr uint8_t kStateEstablished = 1;
constexpr uint8_t kStateCloseWait = 8;
constexpr uint8_t kStateListen = 10;

bool AddressOf(int socket, bool peer, sockaddr_in* address) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const int rc = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length)
                      : getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0 || storage.ss_family != AF_INET) return false;
  std::memcpy(address, &storage, sizeof *address);
  return true;
}

// Asks the kernel's table for the TCP socket of `id` (its own end
// `idiag_src`, its peer `idiag_dst`) in one of the states of the mask
// `states`; the entry answered must be one that `matches`.
template <class Matches>
bool AskTable(const inet_diag_sockid& id, uint32_t states, Matches matches, inet_diag_msg* found) {
  const int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) return false;
  timeval timeout{kDiagTimeoutMillis / 1000, (kDiagTimeoutMillis % 1000) * 1000};
  (void)setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = states;
  ask.request.id = id;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = false;
  if (sendto(link, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t got;
    do {
      got = recv(link, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    // One entry, or an error (ENOENT: no such socket).
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (got > 0 && NLMSG_OK(header, static_cast<unsigned>(got)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      std::memcpy(found, NLMSG_DATA(header), sizeof *found);
      ok = found->idiag_family == AF_INET && matches(*found);
    }
  }
  close(link);
  return ok;
}

// The table's entry of the TCP socket whose own end is `own` and whose peer
// is `peer`.
bool FindTcpSocket(const sockaddr_in& own, const sockaddr_in& peer, inet_diag_msg* found) {
  inet_diag_sockid id{};
  id.idiag_sport = own.sin_port;
  id.idiag_dport = peer.sin_port;
  id.idiag_src[0] = own.sin_addr.s_addr;
  id.idiag_dst[0] = peer.sin_addr.s_addr;
  // The entry must be the one asked for.
  return AskTable(id, ~0u, [&](const inet_diag_msg& entry) {
    return entry.id.idiag_sport == own.sin_port && entry.id.idiag_dport == peer.sin_port &&
           entry.id.idiag_src[0] == own.sin_addr.s_addr &&
           entry.id.idiag_dst[0] == peer.sin_addr.s_addr;
  }, found);
}

// The listening socket that takes connections at `own` (bound to that
// address or to every address).
bool FindListener(const sockaddr_in& own, inet_diag_msg* found) {
  inet_diag_sockid id{};
  id.idiag_sport = own.sin_port;
  id.idiag_src[0] = own.sin_addr.s_addr;
  return AskTable(id, 1u << kStateListen, [&](const inet_diag_msg& entry) {
    return entry.idiag_state == kStateListen && entry.id.idiag_sport == own.sin_port &&
           (entry.id.idiag_src[0] == own.sin_addr.s_addr || entry.id.idiag_src[0] == INADDR_ANY);
  }, found);
}

bool UnixPeerOwner(int socket, uint32_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials || credentials.pid == 0) {
    return false;
  }
  *uid = credentials.uid;
  return true;
}

}  // namespace

bool SocketPeerOwner(int socket, uint32_t* uid) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return false;
  if (storage.ss_family == AF_UNIX) return UnixPeerOwner(socket, uid);
  sockaddr_in own{}, peer{};
  if (!AddressOf(socket, false, &own) || !AddressOf(socket, true, &peer)) return false;
  // The far end is the socket whose own end is our peer and whose peer is us.
  inet_diag_msg entry{};
  if (!FindTcpSocket(peer, own, &entry)) return false;
  // An entry without a socket file behind it tells no owner that can be
  // trusted: some kernels show 0 for it, which would pass for root. It is
  // either a socket its process has closed, in whatever closing state it
  // lingers, of which nothing is known; or a connection still waiting in
  // its listener's queue (a server that has not accepted yet), which is the
  // listener's, and the listener's owner is asked instead.
  if (entry.idiag_inode == 0) {
    const bool waiting =
        entry.idiag_state == kStateEstablished || entry.idiag_state == kStateCloseWait;
    if (!waiting || !FindListener(peer, &entry) || entry.idiag_inode == 0) return false;
  }
  *uid = entry.idiag_uid;
  return true;
}

bool SocketPeerTrusted(int socket) {
  uint32_t uid = 0;
  if (!SocketPeerOwner(socket, &uid)) return false;
  return uid == static_cast<uint32_t>(geteuid()) || uid == 0;
}

bool SocketPeerIsLocal(int socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return false;
  if (storage.ss_family == AF_UNIX) return true;
  sockaddr_in own{}, peer{};
  if (!AddressOf(socket, false, &own) || !AddressOf(socket, true, &peer)) return false;
  if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127) return true;
  if (peer.sin_addr.s_addr == own.sin_addr.s_addr) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool local = false;
  for (ifaddrs* at = list; at != nullptr && !local; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    local = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr ==
            peer.sin_addr.s_addr;
  }
  freeifaddrs(list);
  return local;
}

}  // namespace orv::platform
