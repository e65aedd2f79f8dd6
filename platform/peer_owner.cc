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

// TCP states of the kernel's table that a closed socket leaves behind as a
// time-wait entry, which carries no owner.
constexpr uint8_t kStateFinWait2 = 5;
constexpr uint8_t kStateTimeWait = 6;

// How long the kernel's answer may take.
constexpr int kDiagTimeoutMillis = 2000;

bool AddressOf(int socket, bool peer, sockaddr_in* address) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const int rc = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length)
                      : getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0 || storage.ss_family != AF_INET) return false;
  std::memcpy(address, &storage, sizeof *address);
  return true;
}

// The table's entry of the TCP socket whose own end is `own` and whose peer
// is `peer`.
bool FindTcpSocket(const sockaddr_in& own, const sockaddr_in& peer, inet_diag_msg* found) {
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
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = own.sin_port;
  ask.request.id.idiag_dport = peer.sin_port;
  ask.request.id.idiag_src[0] = own.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = peer.sin_addr.s_addr;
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
      // The entry must be the one asked for.
      ok = found->idiag_family == AF_INET && found->id.idiag_sport == own.sin_port &&
           found->id.idiag_dport == peer.sin_port &&
           found->id.idiag_src[0] == own.sin_addr.s_addr &&
           found->id.idiag_dst[0] == peer.sin_addr.s_addr;
    }
  }
  close(link);
  return ok;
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
  // A socket already closed may have left a time-wait entry, which tells no
  // owner (the kernel shows 0): nothing is known of who it was.
  if (entry.idiag_inode == 0 &&
      (entry.idiag_state == kStateFinWait2 || entry.idiag_state == kStateTimeWait)) {
    return false;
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
