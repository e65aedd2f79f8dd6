// The hold on an installation's job queue, shared by the administration
// program and the job-queue service (orvqueue).
//
// The queue's state word says that the queue is held (bit value 2 clear);
// the lock of the file JOBQ.HLD in the installation directory says who
// holds it, and ends with its holder however that ends:
// - an administration program takes it exclusively for as long as it has
//   the installation open, and writes its mark into the file;
// - the job-queue service takes it shared while a job of the installation
//   runs, so that no administration program opens it meanwhile.
// A cleared bit with a mark but no holder was left by an administration
// program that died: the queue is not held, and the next program to hold
// it gives the bit back when it is done. A bit cleared without a mark was
// cleared by someone else and stays as it is.
#pragma once

#include <functional>
#include <string>

#include "platform/hold_lock.h"
#include "runtime/status.h"
#include "service/app_codes.h"

namespace orv {

inline constexpr const char* kQueueHoldFile = "JOBQ.HLD";
// AP-44: a job of the installation is running.
inline constexpr StatusCode kApJobRunning = MakeStatusCode(kModuleAp, 44);
// AP-45: another administration program has the installation open.
inline constexpr StatusCode kApAlreadyAdministered = MakeStatusCode(kModuleAp, 45);

class CQueueHold {
 public:
  // The hold of the administration program on the installation directory
  // (system notation). AP-44 while a job runs, AP-45 while another
  // administration program holds it. `left_by_dead_holder` tells whether a
  // mark of an earlier holder was found. A directory whose hold file cannot
  // be made is held by the state word alone (success, nothing taken).
  [[nodiscard]] Status TakeForAdministration(const std::string& installation,
                                             bool* left_by_dead_holder);
  // The job-queue service's hold for one job: false while an
  // administration program holds the installation, or while the queue's
  // bit (read by `queue_bit_clear` once no administration program can
  // change it) is clear for another reason; true with the hold taken, or
  // when the installation has no hold file to take and the bit is set.
  bool TakeForJob(const std::string& installation, const std::function<bool()>& queue_bit_clear);
  // Ends the hold (the administration program's mark first).
  void Release();
  bool held() const { return held_; }

 private:
  bool OpenFile(const std::string& installation);
  platform::HoldLockFile file_;
  bool held_ = false;
  bool marked_ = false;
};

// The host path of the hold file of an installation directory (system
// notation); empty when it has none.
std::string QueueHoldPath(const std::string& installation);

}  // namespace orv
