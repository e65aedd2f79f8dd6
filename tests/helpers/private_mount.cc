#include "tests/helpers/private_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "tests/helpers/child_process.h"

namespace orv::test {

bool EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto write = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      return static_cast<bool>(out.flush());
    };
    (void)write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool MountPrivateTmpfs(const std::string& directory, const char* size) {
  if (!EnterPrivateMountNamespace()) return false;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // The tmpfs's root is closed to others, as the directory it covers was
  // made: a library or lock directory there must be the user's alone.
  const std::string options = std::string("size=") + size + ",mode=0700";
  return ::mount("none", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

namespace {

// The first of `candidates` that is an executable file; "" when none is.
std::string Program(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

bool MountPrivateExt4(const std::string& image, const std::string& directory, int megabytes,
                      int reserved_percent) {
  const std::string mkfs = Program({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"});
  const std::string mount = Program({"/usr/bin/mount", "/bin/mount"});
  if (mkfs.empty() || mount.empty() || !EnterPrivateMountNamespace()) return false;
  std::ofstream(image).close();
  if (::truncate(image.c_str(), static_cast<off_t>(megabytes) << 20) != 0) return false;
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return false;
  ChildOptions quiet;
  quiet.stdout_file = image + ".out";
  quiet.stderr_file = image + ".err";
  ChildProcess made({mkfs, "-q", "-F", "-m", std::to_string(reserved_percent), image}, quiet);
  if (made.Wait(60000) != 0) return false;
  // The mount program finds a free loop device; it runs in this namespace.
  ChildProcess mounted({mount, "-o", "loop", image, directory}, quiet);
  return mounted.Wait(60000) == 0;
}

void UnmountPrivate(const std::string& directory) { (void)::umount2(directory.c_str(), MNT_DETACH); }

}  // namespace orv::test
