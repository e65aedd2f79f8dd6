// A process that opens a file with a sharing mode for the sharing tests.
//
//   share_holder_child hold  PATH ACCESS SHARE   open, report, keep it open
//                                                until stdin reaches EOF
//   share_holder_child try   PATH ACCESS SHARE   open, report, close, exit
//   share_holder_child nobody PATH ACCESS SHARE  like try, after dropping to
//                                                uid/gid 65534 when root
//   share_holder_child count PATH N              N times: open exclusively
//                                                (retrying on conflicts),
//                                                add 1 to the number in the
//                                                file, close
//
// ACCESS is r, w or rw; SHARE is none, write or all. The report is one line
// on stdout: "ok", "conflict" or "error N" (system errno numbering).
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/share_mode.h"

namespace {

using orv::platform::FileAccess;
using orv::platform::FileShare;

bool ParseAccess(const char* text, FileAccess* access) {
  if (std::strcmp(text, "r") == 0) *access = FileAccess::kRead;
  else if (std::strcmp(text, "w") == 0) *access = FileAccess::kWrite;
  else if (std::strcmp(text, "rw") == 0) *access = FileAccess::kReadWrite;
  else return false;
  return true;
}

bool ParseShare(const char* text, FileShare* share) {
  if (std::strcmp(text, "none") == 0) *share = FileShare::kDenyNone;
  else if (std::strcmp(text, "write") == 0) *share = FileShare::kDenyWrite;
  else if (std::strcmp(text, "all") == 0) *share = FileShare::kExclusive;
  else return false;
  return true;
}

void Report(const orv::platform::ShareOpenResult& result) {
  if (result.fd >= 0) std::printf("ok\n");
  else if (result.share_conflict) std::printf("conflict\n");
  else std::printf("error %u\n", result.error);
  std::fflush(stdout);
}

int Count(const char* path, int times) {
  for (int i = 0; i < times; ++i) {
    orv::platform::ShareOpenResult held;
    for (;;) {
      held = orv::platform::OpenWithShare(path, 0, 0, FileAccess::kReadWrite,
                                          FileShare::kExclusive);
      if (held.fd >= 0) break;
      if (!held.share_conflict) return 3;
      std::this_thread::yield();
    }
    char text[32] = {};
    ssize_t got = pread(held.fd, text, sizeof(text) - 1, 0);
    if (got < 0) return 4;
    long value = std::strtol(text, nullptr, 10) + 1;
    int len = std::snprintf(text, sizeof(text), "%020ld", value);
    if (pwrite(held.fd, text, len, 0) != len) return 5;
    orv::platform::CloseShared(held.fd);
  }
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "count") == 0) {
    return Count(argv[2], std::atoi(argv[3]));
  }
  FileAccess access;
  FileShare share;
  if (argc != 5 || !ParseAccess(argv[3], &access) || !ParseShare(argv[4], &share)) {
    std::fprintf(stderr, "usage: share_holder_child hold|try|nobody PATH ACCESS SHARE\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "nobody" && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      std::perror("dropping privileges");
      return 2;
    }
  }
  orv::platform::ShareOpenResult result =
      orv::platform::OpenWithShare(argv[2], 0, 0, access, share);
  Report(result);
  if (mode == "hold" && result.fd >= 0) {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
  }
  orv::platform::CloseShared(result.fd);
  return 0;
}
