#include "platform/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/host_path.h"
#include "platform/share_mode.h"

namespace orv::platform {

LockFileResult OpenDatabaseLockFile(std::string_view path) {
  LockFileResult result;
  std::string host;
  if (!ToHostPath(path, &host)) {
    result.error = CurrentErrno();
    return result;
  }
  // Create it first so that a new file gets exactly 0660 whatever the umask;
  // an existing one (or one that appears meanwhile) is opened as it is.
  ShareOpenResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = OpenWithShare(host, O_CREAT | O_EXCL, 0660, FileAccess::kReadWrite, FileShare::kDenyWrite);
    if (r.fd >= 0) {
      (void)::fchmod(r.fd, 0660);
      break;
    }
    if (r.error != 17) break;  // EEXIST
    // Not through a link that the group sharing the directory put there.
    r = OpenWithShare(host, O_NOFOLLOW, 0, FileAccess::kReadWrite, FileShare::kDenyWrite);
    if (r.fd >= 0 || r.error != 2) break;  // gone again in between: once more
  }
  result.fd = r.fd;
  result.error = r.error;
  result.share_conflict = r.share_conflict;
  return result;
}

void CloseDatabaseLockFile(int fd) { CloseShared(fd); }

bool RenameFileNoReplace(std::string_view from, std::string_view to) {
  std::string host_from;
  std::string host_to;
  if (!ToHostPath(from, &host_from) || !ToHostPath(to, &host_to)) return false;
  return ::renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) ==
         0;
}

}  // namespace orv::platform
