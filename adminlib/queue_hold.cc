#include "adminlib/queue_hold.h"

#include <unistd.h>

#include "platform/host_path.h"

namespace orv {

std::string QueueHoldPath(const std::string& installation) {
  std::string text = installation;
  if (text.empty()) return {};
  if (text.back() != '\\' && text.back() != '/') text += '\\';
  text += kQueueHoldFile;
  std::string host;
  if (!platform::ToHostPath(text, &host)) return {};
  return host;
}

bool CQueueHold::OpenFile(const std::string& installation) {
  Release();
  const std::string path = QueueHoldPath(installation);
  return !path.empty() && file_.Open(path, true);
}

Status CQueueHold::TakeForAdministration(const std::string& installation,
                                         bool* left_by_dead_holder) {
  *left_by_dead_holder = false;
  if (!OpenFile(installation)) return Status();
  switch (file_.TryTake(platform::HoldKind::kExclusive)) {
    case platform::HoldKind::kNone:
      break;
    case platform::HoldKind::kShared:
      file_.Close();
      return STATUS_New(kApJobRunning, nullptr, "");
    case platform::HoldKind::kExclusive:
      file_.Close();
      return STATUS_New(kApAlreadyAdministered, nullptr, "");
    case platform::HoldKind::kFailed:
      file_.Close();
      return Status();
  }
  held_ = true;
  *left_by_dead_holder = !file_.ReadMark().empty();
  marked_ = file_.WriteMark("administration program " + std::to_string(::getpid()) + "\n");
  return Status();
}

bool CQueueHold::TakeForJob(const std::string& installation,
                            const std::function<bool()>& queue_bit_clear) {
  if (!OpenFile(installation)) return !queue_bit_clear();
  const platform::HoldKind holder = file_.TryTake(platform::HoldKind::kShared);
  if (holder == platform::HoldKind::kFailed) {
    file_.Close();
    return !queue_bit_clear();
  }
  if (holder != platform::HoldKind::kNone) {
    file_.Close();
    return false;
  }
  held_ = true;
  // No administration program holds it now: a cleared bit with a mark is a
  // dead one's; without a mark someone else cleared it.
  if (queue_bit_clear() && file_.ReadMark().empty()) {
    Release();
    return false;
  }
  return true;
}

void CQueueHold::Release() {
  if (held_ && marked_) (void)file_.ClearMark();
  marked_ = false;
  held_ = false;
  file_.Release();
  file_.Close();
}

}  // namespace orv
