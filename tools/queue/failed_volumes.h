// The volumes a run of orvqueue failed on, as the statuses its jobs stored
// in the installation's Status Database name them.
#pragma once

#include <string>
#include <vector>

#include "foundation/operation_id.h"

namespace orv::tools {

// The volumes named by the stored statuses of the run `run` (its jobs and
// their workers share its number and moment) that tell of a failed volume:
// a volume operation that ended with errors (APBU-33), a volume that could
// not be found (APBU-41), prepared (APBU-54) or whose history could not be
// opened (APBU-55). Each once, in the order first stored; empty when the
// database cannot be read.
std::vector<std::string> FailedVolumes(const std::string& host_installation,
                                       const OperationId& run);

}  // namespace orv::tools
