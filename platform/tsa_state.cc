#include "platform/tsa_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_directory.h"

namespace orv::platform {
namespace {

constexpr char kMagic[] = "ORVTSAS1";
constexpr size_t kMagicSize = 8;
constexpr size_t kRecordTail = 8 + 8 + 12 + 12 + 4;

void PutLe(std::string* out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t GetLe(const std::string& in, size_t pos, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
  return v;
}

bool MakeDirectories(const std::string& directory) {
  std::string partial;
  size_t pos = 0;
  while (pos <= directory.size()) {
    size_t slash = directory.find('/', pos + 1);
    if (slash == std::string::npos) slash = directory.size();
    partial = directory.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = slash;
    if (slash == directory.size()) break;
  }
  return true;
}

// The marks' directory and the one that holds it (<installation>/tsa/<TSA>
// and <installation>/tsa) are the user's alone: marks that someone else
// could write would say which files need no backup, and a directory of
// theirs, or a link, could lead the writes anywhere. A place that is not
// there is refused too; `absent` (when given) tells that the marks'
// directory itself is not there, errno why.
bool PrivatePlace(const std::string& directory, bool* absent = nullptr,
                  std::string* why = nullptr) {
  const size_t slash = directory.rfind('/');
  const std::string parent =
      slash == std::string::npos || slash == 0 ? "" : directory.substr(0, slash);
  for (const std::string* place : {&directory, &parent}) {
    if (place->empty() && place == &parent) continue;
    bool missing = false;
    const std::string fault = PrivateDirectoryRefusal(*place, &missing);
    if (!fault.empty()) {
      if (why != nullptr) *why = *place + ": " + fault;
      return false;
    }
    if (missing) {
      if (absent != nullptr) *absent = place == &directory;
      if (why != nullptr) *why = *place + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

TsaIdentity TsaIdentityOf(const struct stat& st) {
  TsaIdentity id;
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime = st.st_mtim.tv_sec;
  id.mtime_ns = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  id.ctime = st.st_ctim.tv_sec;
  id.ctime_ns = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return id;
}

void TsaParseMarks(const std::string& bytes, TsaMarks* marks) {
  marks->clear();
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0) return;
  size_t pos = kMagicSize;
  while (pos + 2 <= bytes.size()) {
    size_t length = GetLe(bytes, pos, 2);
    if (pos + 2 + length + kRecordTail > bytes.size()) return;
    std::string path = bytes.substr(pos + 2, length);
    pos += 2 + length;
    TsaMark mark;
    mark.identity.inode = GetLe(bytes, pos, 8);
    mark.identity.size = GetLe(bytes, pos + 8, 8);
    mark.identity.mtime = static_cast<int64_t>(GetLe(bytes, pos + 16, 8));
    mark.identity.mtime_ns = static_cast<uint32_t>(GetLe(bytes, pos + 24, 4));
    mark.identity.ctime = static_cast<int64_t>(GetLe(bytes, pos + 28, 8));
    mark.identity.ctime_ns = static_cast<uint32_t>(GetLe(bytes, pos + 36, 4));
    mark.when = static_cast<uint32_t>(GetLe(bytes, pos + 40, 4));
    pos += kRecordTail;
    (*marks)[path] = mark;
  }
}

std::string TsaEncodeMarks(const TsaMarks& marks) {
  std::string out(kMagic, kMagicSize);
  for (const auto& [path, mark] : marks) {
    if (path.size() > 0xFFFF) continue;
    PutLe(&out, path.size(), 2);
    out += path;
    PutLe(&out, mark.identity.inode, 8);
    PutLe(&out, mark.identity.size, 8);
    PutLe(&out, static_cast<uint64_t>(mark.identity.mtime), 8);
    PutLe(&out, mark.identity.mtime_ns, 4);
    PutLe(&out, static_cast<uint64_t>(mark.identity.ctime), 8);
    PutLe(&out, mark.identity.ctime_ns, 4);
    PutLe(&out, mark.when, 4);
  }
  return out;
}

bool TsaLoadMarks(const std::string& path, TsaMarks* marks) {
  marks->clear();
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  // No directory yet: nothing was marked.
  bool absent = false;
  if (!PrivatePlace(directory, &absent)) return absent && errno == ENOENT;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  TsaParseMarks(bytes, marks);
  return true;
}

bool TsaMarksPlace(const std::string& directory, std::string* why) {
  std::string fault;
  if (!MakeDirectories(directory)) fault = directory + ": " + std::strerror(errno);
  if (fault.empty() && PrivatePlace(directory, nullptr, &fault)) return true;
  if (why != nullptr) *why = fault;
  return false;
}

bool TsaSaveMarks(const std::string& directory, const std::string& file, const TsaMarks& marks,
                  std::string* why) {
  if (!TsaMarksPlace(directory, why)) return false;
  std::string target = directory + "/" + file;
  std::string temporary = target + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (why != nullptr) *why = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes = TsaEncodeMarks(marks);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    if (why != nullptr) *why = target + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace orv::platform
