#include "tools/queue/failed_volumes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "database/core/db_table.h"
#include "database/status/status_db.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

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
  if (CT_NodeSize() == 0 && CT_Init(3, 132, 4) != 0) return volumes;
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(host_installation, error).string();
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(absolute).c_str());
  Status status;
  StatusDatabase* db =
      DB_NewStatusDatabase(directory, kStatusDbVersion, 0, kStatusDbExtension, &status);
  if (db == nullptr) return volumes;
  if (DB_OpenDatabase(db).ok()) {
    // The run's number and moment; a worker's sequence byte follows them.
    uint8_t own[kOperationIdSize];
    ORV_EncodeOperationId(&run, std::span<uint8_t, kOperationIdSize>(own));
    DbTable* table = DB_NewStatusTable(db);
    for (Status step = DB_FindRecord(table, DB_FirstKey, DB_NextKey); !step;
         step = DB_FindRecord(table, DB_NextKey, DB_NextKey)) {
      DbStatusRecord record;
      if (DB_DecodeStatusRecord(table, &record)) continue;
      if (std::memcmp(record.head.operation_id, own, 8) != 0) continue;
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
    }
    DB_DeleteTable(table);
    (void)DB_CloseDatabase(db);
  }
  DB_DeleteDatabase(db);
  return volumes;
}

}  // namespace orv::tools
