/*
 * Gives out job numbers from a counter file that is read and advanced under one device lock, so
 * that two runs on an installation do not take the same number. NextJobNumber and
 * CheckLockDirectory both set the lock base first, because the lock directory follows from it.
 */
#include "tools/queue/job_number.h"

#include <optional>
#include <sstream>
#include <string>

#include "changer/device/device_lock.h"
#include "foundation/operation_id.h"
#include "platform/device_lock.h"

namespace orv {
namespace {

constexpr char kLockName[] = "OrvJobNumber";
constexpr uint32_t kLockWaitMillis = 30000;

uint32_t InRange(uint32_t number) {
  // Past the top the count wraps: with 999999 stored, the next candidate 1000000 becomes 1. A 0
  // becomes 1 too, as 0 tells callers that there is no number.
  return number == 0 || number > kOperationIdMaxNumber ? 1 : number;
}

// The number the counter holds; 0 when it holds none.
uint32_t ReadCounter(const std::string& file) {
  const std::optional<std::string> read = platform::ReadLockDirectoryFile(file, 16);
  if (!read) return 0;
  std::istringstream in(*read);
  std::string text;
  // At most six digits pass, so std::stoul below can neither throw nor overflow.
  if (!(in >> text) || text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const uint32_t value = static_cast<uint32_t>(std::stoul(text));
  return value <= kOperationIdMaxNumber ? value : 0;
}

}  // namespace

uint32_t NextJobNumber(const std::string& host_installation, uint32_t fallback) {
  platform::SetDeviceLockBase(host_installation);
  platform::DeviceLockHandle lock;
  uint32_t error = 0;
  if (!lock.Open(kLockName, &error) ||
      lock.Acquire(kLockWaitMillis) != platform::DeviceLockWait::kAcquired) {
    return 0;
  }
  const std::string file = std::string(kLockName) + ".txt";
  const uint32_t last = ReadCounter(file);
  const uint32_t number = last != 0 ? InRange(last + 1) : InRange(fallback);
  // The counter is the installation's user's alone, as the lock is; it is
  // replaced whole, never written through its name.
  const bool written = platform::ReplaceLockDirectoryFile(file, std::to_string(number) + "\n");
  lock.Release();
  // A number that could not be stored is withheld, since the next caller would read the old
  // counter and get it again.
  return written ? number : 0;
}

Status CheckLockDirectory(const std::string& host_installation) {
  platform::SetDeviceLockBase(host_installation);
  std::string refusal;
  if (!platform::DeviceLockDirectoryRefused(&refusal)) return nullptr;
  return LOCK_DirectoryRefused(refusal);
}

}  // namespace orv
