// A walk of a whole tree for the aside files of the target service
// (platform/tsa_own_files.h), for a check outside any job.
#pragma once

#include <functional>
#include <string>

#include "platform/tsa_own_files.h"

namespace orv::platform {

// Walks the tree at the host directory `root` without following links and
// gives each aside file in it its own name back where it may
// (TsaPutAsidesBack, with the root's owner as the volume's, and `records`
// telling what the backups recorded under a host path); `found` is told of
// each: the host path of its directory, its aside name and what became of
// it. A directory that cannot be opened is passed over. False when the root
// itself cannot be opened (errno).
bool TsaPutAsideBackUnder(const std::string& root, const TsaOwnNameRecords& records,
                          const std::function<void(const std::string& directory, const std::string& name,
                                                   const TsaAside& aside)>& found);

}  // namespace orv::platform
