/*
 * Stands between the platform's virtual tape library and the media layer, turning its error
 * numbers into statuses and its records into small answers. Errors of the library's own kind are
 * sorted out first; what remains is treated as a system error, with the failing file chained to
 * the status when it is known. The look-ups read the library's files anew on each call and fall
 * back to a neutral value on failure. VtlTakeFault works on a state its caller has loaded and
 * leaves writing it back to that caller.
 */
#include "media/vtl_access.h"

#include <cstring>

#include "media/md_codes.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace orv {

std::string VtlLibraryDirectory() { return platform::VtlDirectory(); }

std::string VtlErrorText(uint32_t error) {
  if (error == platform::kVtlDamaged || error == platform::kVtlBadCheck) {
    return "a file of the virtual tape library is damaged";
  }
  if (error == platform::kVtlNoLibrary) return "there is no virtual tape library";
  if (error == platform::kVtlNoMedium) return "the medium's image is missing";
  if (error == platform::kVtlDirectoryRefused) {
    const std::string directory = VtlLibraryDirectory();
    return "the library's directory " + directory + " is not used: " +
           platform::VtlDirectoryRefusal(directory);
  }
  // An error without a host errno has no system wording, so its bare number is given instead.
  int host = platform::ToHostErrno(error);
  return host != 0 ? std::strerror(host) : "system error " + std::to_string(error);
}

namespace {

// The system's own error with its words, and the file it was met at when
// that is known: a number alone tells the operator nothing.
Status SystemReason(uint32_t error) {
  // A status naming the file is preferred; the plain errno serves when no file was noted, and null
  // when the error isn't the system's.
  if (Status file = VtlFileStatus(error)) return file;
  return platform::ToHostErrno(error) != 0 ? STATUS_NewErrno(error) : nullptr;
}

// These mean that the library's own content is at fault, so no system reason is chained to them.
bool IsDamage(uint32_t error) {
  return error == platform::kVtlDamaged || error == platform::kVtlNoMedium ||
         error == platform::kVtlBadCheck;
}

}  // namespace

Status VtlFileStatus(uint32_t error) {
  std::string file;
  const int host = platform::ToHostErrno(error);
  if (host == 0 || !platform::VtlFailedFile(error, &file)) return nullptr;
  // What stands there says more than the opening's refusal of it (a FIFO
  // in the place of the lock is refused as not the user's own file).
  uint32_t system_errno = error;
  // NonRegularPlace may also replace system_errno, so that the chained error fits the thing found
  // there. An empty answer leaves the original error and its words.
  std::string why = platform::NonRegularPlace(file, &system_errno);
  why = why.empty() ? std::string(std::strerror(host)) : why + " stands in its place";
  Status status = STATUS_New(kMdLibraryFileUnusable, nullptr, "%s%s", file.c_str(), why.c_str());
  STATUS_Chain(&status, STATUS_NewErrno(system_errno));
  return status;
}

Status VtlErrorStatus(uint32_t error) { return VtlErrorStatus(error, VtlLibraryDirectory()); }

Status VtlErrorStatus(uint32_t error, const std::string& directory) {
  if (IsDamage(error)) return STATUS_New(kMdLibraryDamaged, nullptr, "%s", directory);
  if (error == platform::kVtlDirectoryRefused) {
    return STATUS_New(kMdLibraryRefused, nullptr, "%s%s", directory,
                      platform::VtlDirectoryRefusal(directory));
  }
  Status status = STATUS_New(kMdLibraryUnreadable, nullptr, "%s%d", directory, error);
  STATUS_Chain(&status, SystemReason(error));
  return status;
}

Status VtlWriteErrorStatus(uint32_t error) {
  // Damage and a refused directory read the same whether met while reading or writing; the other
  // errors get the unwritable code.
  if (IsDamage(error) || error == platform::kVtlDirectoryRefused) return VtlErrorStatus(error);
  Status status = STATUS_New(kMdLibraryUnwritable, nullptr, "%s%d", VtlLibraryDirectory(), error);
  STATUS_Chain(&status, SystemReason(error));
  return status;
}

void VtlTrace(const std::string& line) { platform::VtlTrace(VtlLibraryDirectory(), line); }

// Goes through the faults in list order and stops at the first that fires, so later ones aren't
// counted by that call. A negative element or drive in a fault matches any.
uint32_t VtlTakeFault(platform::VtlState& state, const char* command, int32_t element,
                      int32_t drive, bool* dirty, std::string* text) {
  for (size_t i = 0; i < state.faults.size(); ++i) {
    platform::VtlFault& f = state.faults[i];
    if (f.command != command) continue;
    if (f.element >= 0 && f.element != element) continue;
    if (f.drive >= 0 && f.drive != drive) continue;
    *dirty = true;
    // With occurrence 3 and times 2, the first two matches only count, the third fires and lowers
    // times to 1, and the fourth fires and removes the fault.
    if (++f.seen < f.occurrence) continue;
    // A fault without code (a poll fault) still fires.
    uint32_t code = f.code != 0 ? f.code : kMdFaultInjected;
    *text = f.text;
    if (f.times <= 1) {
      // Erasing invalidates f, which is why code and text were copied out before.
      state.faults.erase(state.faults.begin() + static_cast<long>(i));
    } else {
      --f.times;
    }
    return code;
  }
  return 0;
}

Status VtlFaultStatus(uint32_t code, const std::string& text) {
  // The size includes the terminating NUL.
  StatusExtraData* extra =
      text.empty() ? nullptr
                   : STATUS_NewTextExtraData(text.c_str(), static_cast<uint32_t>(text.size() + 1));
  if (code != kMdFaultInjected) return STATUS_New(code, extra, "");
  return STATUS_New(code, extra, "%s", text.empty() ? "a fault without a text" : text.c_str());
}

// Drive records are numbered by counting drive devices in topology order. With a changer, a drive
// and a drive as devices 0 to 2, device 2 has record 1 and device 0 gives -1.
int32_t VtlDriveRecordOfDevice(int32_t device_index) {
  platform::VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return -1;
  if (device_index < 0 || static_cast<size_t>(device_index) >= topology.devices.size() ||
      topology.devices[device_index].kind != platform::kVtlKindDrive) {
    return -1;
  }
  int32_t record = 0;
  for (int32_t i = 0; i < device_index; ++i) {
    if (topology.devices[i].kind == platform::kVtlKindDrive) ++record;
  }
  return record;
}

// An index out of range also gives 0, so a caller can't tell it from a changer without flags.
uint32_t VtlChangerFlags(int32_t changer_index) {
  platform::VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return 0;
  if (changer_index < 0 || static_cast<size_t>(changer_index) >= topology.changers.size()) return 0;
  return topology.changers[changer_index].flags;
}

uint16_t VtlMediumCondition(uint32_t medium) {
  platform::VtlImageFile file;
  if (file.Open(VtlLibraryDirectory(), medium, false) != 0) return platform::kVtlBlank;
  platform::VtlImage image;
  if (file.ReadHead(&image) != 0) return platform::kVtlBlank;
  return image.header.condition;
}

}  // namespace orv
