// orvcheck's look for aside files: the user's files that the target service
// of this computer set aside in the instant it took their names (a
// migration's removal or stub, a restore over them) and whose worker ended
// there (platform/tsa_own_files.h).
//
// The trees looked at are the roots of the resources that the
// installation's targets.conf gives its target services, except a root
// that holds the installation itself (the drive the catalogues are copied
// to: walking it would walk all that drive holds) and one inside another
// root looked at. Links are not followed. Each aside file is given its own
// name back where the next job would give it back, and named either way.
#pragma once

#include <string>

namespace orv::tools {

// Prints a section naming each aside file found under the resources of the
// installation at the host directory `installation` (nothing when there is
// none). False when one was left under its aside name.
bool NameAsideFiles(const std::string& installation);

}  // namespace orv::tools
