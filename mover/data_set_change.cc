// The change decision: see data_set_change.h.
#include "mover/data_set_change.h"

namespace orv {

bool APBU_UnchangedSinceVersion(const RecordedVersion& version, const ScannedDataSet& now) {
  if (version.read_after <= 0) return false;
  if (now.modified != static_cast<int64_t>(version.modified) || now.size != version.size) {
    return false;
  }
  // The racy case: a last change in the step in which the read began (or
  // later) may have come after the read and left the times as they were. A
  // modification time ahead of the change time (set so) counts as well.
  const int64_t last_change = now.changed > now.modified ? now.changed : now.modified;
  return last_change + kDosTimeStep <= version.read_after;
}

bool APBU_StillAsRead(const DataSetState& read, const DataSetState& now) {
  return read.file != 0 && read == now;
}

}  // namespace orv
