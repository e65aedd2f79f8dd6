/*
 * Delivers a message by creating a new file in the directory of one user on one server.
 * SendNetMessage checks both names before they become part of a path, needs the directory to exist
 * already, lays the text out as bytes and then searches for an unused file name. The process-wide
 * sequence counter keeps apart the names of messages sent within one second, also from several
 * threads.
 */
#include "platform/net_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/env_var.h"
#include "platform/errors.h"

namespace orv::platform {
namespace {

std::atomic<uint32_t> g_sequence{0};

}  // namespace

std::string MessageSpoolDirectory() {
  auto value = GetEnvironment("ORV_MSG_SPOOL");
  return value && !value->empty() ? *value : std::string("/var/spool/kestrali/messages");
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size() + 1);
  // The step through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  out.push_back(u'\0');
  return out;
}

uint32_t SendNetMessage(std::string_view server, std::string_view user, const std::u16string& text) {
  if (!IsPlainName(server) || !IsPlainName(user)) return kWinInvalidName;
  const std::string directory =
      MessageSpoolDirectory() + "/" + std::string(server) + "/" + std::string(user);
  if (::access(directory.c_str(), F_OK) != 0) return kNerrNameNotFound;

  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first whatever the host's byte order: 0x20AC is stored as AC 20.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof(name), "/%lld-%d-%u.msg", static_cast<long long>(std::time(nullptr)),
                  static_cast<int>(::getpid()), g_sequence.fetch_add(1));
    const std::string path = directory + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // O_EXCL never opens an existing file, so a taken name leads to another attempt with the next
    // sequence number.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return ToSystemErrno(errno);
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Taken before close and unlink, which may change errno.
        const uint32_t error = ToSystemErrno(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return error != 0 ? error : kErrIo;
      }
      written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return ToSystemErrno(errno);
    return 0;
  }
  return kErrExist;
}

}  // namespace orv::platform
