#include "tools/queue/failed_volumes.h"

#include <algorithm>

#include "database/status/status_db.h"
#include "tools/queue/stored_statuses.h"

namespace orv::tools {
namespace {

// The statuses that tell of a failed volume, and which of their arguments
// is the volume.
struct VolumeFailure {
  StatusCode code;
  size_t argument;
};
constexpr VolumeFailure kVolumeFailures[] = {
    {0x210021, 1},  // APBU-33: the operation of the volume ended with errors
    {0x210029, 0},  // APBU-41: the volume could not be found
    {0x210036, 0},  // APBU-54: the volume could not be prepared
    {0x210037, 0},  // APBU-55: the volume's history could not be opened
};

}  // namespace

std::vector<std::string> FailedVolumes(const std::string& host_installation,
                                       const OperationId& run) {
  std::vector<std::string> volumes;
  ForEachStoredStatus(host_installation, [&](DbTable*, const DbStatusRecord& record) {
    if (!StoredByRun(record, run, true)) return;
    for (const VolumeFailure& failure : kVolumeFailures) {
      if (record.head.code != failure.code) continue;
      std::vector<DbStatusArgument> arguments;
      if (!DB_DecodeStatusArguments(record.format, record.data, &arguments) ||
          arguments.size() <= failure.argument) {
        continue;
      }
      const std::string& volume = arguments[failure.argument].text;
      if (!volume.empty() && std::find(volumes.begin(), volumes.end(), volume) == volumes.end()) {
        volumes.push_back(volume);
      }
    }
  });
  return volumes;
}

}  // namespace orv::tools
