#include "foundation/fs_status.h"

#include "runtime/path.h"

namespace orv::fs_internal {

Status OsFailure(uint32_t system_errno) {
  Status status = STATUS_NewWithFile(MakeStatusCode(kModuleNt, system_errno), nullptr, "");
  status->os_error = system_errno;  // the debug file may have touched errno
  return status;
}

Status PathStatus(StatusCode code, PathName* path) {
  return STATUS_New(code, nullptr, "%s", PATH_Text(path));
}

}  // namespace orv::fs_internal
