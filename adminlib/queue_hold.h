// The hold on an installation's job queue, shared by the administration
// program and the job-queue service (orvqueue).
//
// The hold is the lock of the file JOBQ.HLD in the installation directory,
// and nothing else: it ends with its holder however that ends, so a file
// that no running program has locked holds nothing, whatever it holds
// (missing, empty, another program's mark), and a program that has it
// locked holds the queue, whatever the file says.
// - an administration program takes it exclusively for as long as it has
//   the installation open, and writes its mark (its process) into the file,
//   which tells others which program holds it;
// - the job-queue service takes it shared while a job of the installation
//   runs, so that no administration program opens it meanwhile.
// A hold and its holder's mark change together for whoever reads them (the
// hold file's gate, hold_lock.h): a job that waits while the queue changes
// hands names the holder.
// The queue's state word (bit value 2 clear) is the outward sign of the
// hold that the family's programs read; it decides only where the hold file
// cannot be locked at all. A cleared bit with a mark but no holder was left
// by an administration program that died: the next program to hold the
// queue gives the bit back when it is done.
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
// AP-45 "%s": another administration program has the installation open
// (the argument names its process).
inline constexpr StatusCode kApAlreadyAdministered = MakeStatusCode(kModuleAp, 45);

class CQueueHold {
 public:
  CQueueHold() = default;
  ~CQueueHold() { Release(); }
  CQueueHold(const CQueueHold&) = delete;
  CQueueHold& operator=(const CQueueHold&) = delete;

  // The hold of the administration program on the installation directory
  // (system notation). AP-44 while a job runs, AP-45 naming the program
  // while another administration program holds it. `left_by_dead_holder`
  // tells whether a mark of an earlier holder was found. A hold file that
  // is there but cannot be opened as this user's own (another user's, a
  // link) refuses with the reason and kJobqExclusive ("Exclusive access to
  // the job queue in <directory> was refused."). A directory where no hold
  // file can be made, or whose file cannot be locked, is held by the state
  // word alone (success, nothing taken). Without `create` a missing hold
  // file is not made: nobody holds it, and nothing is taken.
  [[nodiscard]] Status TakeForAdministration(const std::string& installation,
                                             bool* left_by_dead_holder, bool create = true);
  // The job-queue service's hold for one job: true with the hold taken.
  // False while a running administration program holds the installation
  // (`holder` names it), or, only where the installation's hold file cannot
  // be locked, while the queue's bit (read by `queue_bit_clear`) is clear
  // (`holder` then says so).
  bool TakeForJob(const std::string& installation, const std::function<bool()>& queue_bit_clear,
                  std::string* holder);
  // Ends the hold (the administration program's mark first).
  void Release();
  bool held() const { return held_; }
  // After a refusal of TakeForAdministration: the program that holds the
  // installation, for a message ("another administration program (process
  // N)", "a job that runs now").
  const std::string& refused_by() const { return refused_by_; }

 private:
  bool OpenFile(const std::string& installation, bool create);
  // The administration program that holds the file exclusively, as its
  // mark names it (the process only while it runs).
  std::string ExclusiveHolder() const;
  platform::HoldLockFile file_;
  bool held_ = false;
  bool marked_ = false;
  std::string refused_by_;
};

// The host path of the hold file of an installation directory (system
// notation); empty when it has none.
std::string QueueHoldPath(const std::string& installation);

// The administration program that a hold file's mark names, for a message:
// "process N" while that process runs, else "process unknown".
std::string QueueHolderProcess(const std::string& mark);

}  // namespace orv
