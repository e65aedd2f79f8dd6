/*
 * Keeps two registries in the file system. A SAP registration is a file of its own whose existence
 * marks the name as taken; service ports share one text file, which is read whole, filtered by
 * OtherLines and, for a change, written back. LockedPortFile holds its lock from construction to
 * destruction, so a change made through it runs from reading to writing without another holder of
 * the lock in between. Its error() must be checked before Read or Write.
 */
#include "platform/net_names.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/env_var.h"
#include "platform/errors.h"
#include "platform/private_directory.h"

namespace orv::platform {
namespace {

// A name that becomes part of a file name or a line must not leave its place.
bool SafeName(const char* name) {
  // Refusing a leading dot also rules out "." and "..". Below, a slash would lead to another
  // directory, a blank would split one field of a port line in two, and a line end would begin a
  // new entry.
  if (name == nullptr || *name == '\0' || *name == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') return false;
  }
  return std::strlen(name) < 256;
}

// ORV_SAP_DIR, else a place of this user's own (platform/private_directory.h).
std::string SapDirectory() { return PerUserDirectory("ORV_SAP_DIR", "kestrali-sap"); }

std::string SapPath(uint16_t type, const char* server) {
  const std::string dir = SapDirectory();
  char prefix[8];
  // Four hex digits hold any 16-bit type, so the prefix has a fixed width: type 0x4 gives "0004-",
  // which fits the buffer with its terminator.
  std::snprintf(prefix, sizeof(prefix), "%04x-", type);
  return dir + "/" + prefix + server;
}

std::string PortFilePath() {
  std::string path = GetEnvironment("ORV_SERVICE_PORTS").value_or("");
  return path.empty() ? "/etc/kestrali/service-ports" : path;
}

// The port file opened and locked (shared for reading, exclusive for writing).
class LockedPortFile {
 public:
  explicit LockedPortFile(bool write) {
    // Only a writer creates a missing file; for a reader its absence is an error, reported through
    // error().
    fd_ = open(PortFilePath().c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = ToSystemErrno(errno);
      return;
    }
    int rc;
    do {
      rc = flock(fd_, write ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error_ = ToSystemErrno(errno);
  }
  ~LockedPortFile() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  uint32_t error() const { return error_; }

  std::string Read() {
    std::string text;
    char buffer[4096];
    lseek(fd_, 0, SEEK_SET);
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof(buffer));
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  uint32_t Write(const std::string& text) {
    if (ftruncate(fd_, 0) != 0) return ToSystemErrno(errno);
    size_t done = 0;
    while (done < text.size()) {
      // The explicit offset matters because Read leaves the file position at the old end; writing
      // from there after the truncation would put a gap of zero bytes before the text.
      ssize_t put = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return ToSystemErrno(errno);
      }
      done += static_cast<size_t>(put);
    }
    return 0;
  }

 private:
  int fd_ = -1;
  uint32_t error_ = 0;
};

// The file's lines without the one for (host, service); `port` gets its port.
std::string OtherLines(const std::string& text, const char* host, const char* service,
                       long* port) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string h, s;
    long p = -1;
    // Hosts compare without regard to case, services exactly: "Alpha print 700" matches alpha and
    // print, but not alpha and Print. Each matching line is left out, and the last one sets the
    // port. Without a match the port keeps the caller's value, which is why callers start with -1.
    // Lines that do not parse as an entry are kept.
    if ((fields >> h >> s >> p) && strcasecmp(h.c_str(), host) == 0 && s == service) {
      if (port != nullptr) *port = p;
      continue;
    }
    if (!line.empty()) kept += line + "\n";
  }
  return kept;
}

}  // namespace

uint32_t SapRegister(uint16_t type, const char* server, const SocketAddress& address) {
  if (!SafeName(server)) return kErrInval;
  // Whoever can write in the directory can move a registration aside and
  // put their own address in its place.
  if (!EnsurePrivateDirectory(SapDirectory())) return ToSystemErrno(errno);
  std::string path = SapPath(type, server);
  // Creation with O_EXCL is the test and the claim in one step: of two programs registering the
  // same name, one gets EEXIST and the other's address stays untouched.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? kWinAlreadyRegistered : ToSystemErrno(errno);
  ssize_t put = write(fd, address.data(), address.size());
  close(fd);
  if (put != static_cast<ssize_t>(address.size())) {
    // A partial file would keep the name occupied without giving a usable address.
    unlink(path.c_str());
    return kErrIo;
  }
  return 0;
}

uint32_t SapDeregister(uint16_t type, const char* server) {
  if (!SafeName(server)) return kErrInval;
  if (unlink(SapPath(type, server).c_str()) != 0) return ToSystemErrno(errno);
  return 0;
}

uint32_t SapLookup(uint16_t type, const char* server, SocketAddress* address) {
  if (!SafeName(server)) return kWinFileNotFound;
  int fd = open(SapPath(type, server).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kWinFileNotFound : ToSystemErrno(errno);
  SocketAddress bytes{};
  ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  // A file too short to hold an address counts as no registration, and the caller's address is
  // left alone.
  if (got != static_cast<ssize_t>(bytes.size())) return kWinFileNotFound;
  *address = bytes;
  return 0;
}

uint32_t ServicePortRegister(const char* host, const char* service, uint16_t port) {
  if (!SafeName(host) || !SafeName(service)) return kErrInval;
  LockedPortFile file(true);
  if (file.error() != 0) return file.error();
  // An earlier entry for the pair is dropped here, so registering again replaces the port and
  // moves the entry to the end of the file.
  std::string text = OtherLines(file.Read(), host, service, nullptr);
  text += std::string(host) + " " + service + " " + std::to_string(port) + "\n";
  return file.Write(text);
}

uint32_t ServicePortUnregister(const char* host, const char* service) {
  if (!SafeName(host) || !SafeName(service)) return kErrInval;
  LockedPortFile file(true);
  if (file.error() != 0) return file.error();
  long port = -1;
  std::string text = OtherLines(file.Read(), host, service, &port);
  // Nothing matched, so the file is left as it is.
  if (port < 0) return kWinFileNotFound;
  return file.Write(text);
}

uint32_t ServicePortResolve(const char* host, const char* service, uint16_t* port) {
  if (!SafeName(host) || !SafeName(service)) return kWinFileNotFound;
  LockedPortFile file(false);
  if (file.error() != 0) return file.error();
  long found = -1;
  OtherLines(file.Read(), host, service, &found);
  // The port is parsed as a long so that the range can be checked before narrowing: 70000 is
  // rejected here, where a plain cast would turn it into 4464.
  if (found < 0 || found > 65535) return kWinFileNotFound;
  *port = static_cast<uint16_t>(found);
  return 0;
}

}  // namespace orv::platform
