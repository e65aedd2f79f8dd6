/*
 * Carries a record to a local stream socket: one connect is tried and its outcome sorted into
 * open, busy, absent or failed. An open descriptor then goes through WritePipe and ends in
 * ClosePipe. The socket connects non-blocking but is handed over blocking with a send time-out, so
 * neither a full backlog nor a stalled reader holds the caller for ever.
 */
#include "platform/trap_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env_var.h"
#include "platform/errors.h"

namespace orv::platform {
namespace {

// A peer that takes no data for this long fails the write.
constexpr int kSendTimeoutSeconds = 5;

}  // namespace

std::string TrapPipePath() {
  auto value = GetEnvironment("ORV_PIPE_DIR");
  const std::string directory = value && !value->empty() ? *value : std::string("/run/kestrali");
  return directory + "/" + kTrapPipeName;
}

PipeOpen OpenTrapPipe(int* fd, uint32_t* error) {
  *fd = -1;
  *error = 0;
  const std::string path = TrapPipePath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below brings the terminating zero along, so a path exactly as long as sun_path is
  // already too long.
  if (path.size() >= sizeof(address.sun_path)) {
    *error = kErrNameTooLong;
    return PipeOpen::kFailed;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *error = ToSystemErrno(errno);
    return PipeOpen::kFailed;
  }
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int e = errno;
    ::close(s);
    // A full backlog shows as EAGAIN on a non-blocking Unix socket; ECONNREFUSED means the socket
    // file exists but nobody listens.
    if (e == ECONNREFUSED || e == EAGAIN || e == EINPROGRESS) {
      *error = kWinPipeBusy;
      return PipeOpen::kBusy;
    }
    *error = ToSystemErrno(e);
    return e == ENOENT ? PipeOpen::kAbsent : PipeOpen::kFailed;
  }
  // The record is written blocking, bounded by the send time-out.
  const timeval timeout{kSendTimeoutSeconds, 0};
  (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  const int flags = ::fcntl(s, F_GETFL);
  if (flags >= 0) (void)::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  *fd = s;
  return PipeOpen::kOpen;
}

bool WritePipe(int fd, const void* data, size_t size, uint32_t* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t written = 0;
  while (written < size) {
    // A send may take only a part, and the loop goes on behind it. The time-out starts anew with
    // each call.
    const ssize_t n = ::send(fd, bytes + written, size - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? ToSystemErrno(errno) : kErrIo;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

void ClosePipe(int fd) {
  if (fd < 0) return;
  (void)::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace orv::platform
