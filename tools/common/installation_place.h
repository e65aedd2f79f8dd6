// Where an installation was made. Its records and targets.conf hold that
// place's absolute host paths (the resources' directories, the history
// directories), so an installation moved or copied elsewhere would still
// back up and record the original's trees. orvinst notes the place; the
// tools that run jobs refuse an installation found elsewhere.
#pragma once

#include <string>

namespace orv::tools {

// The file in the installation directory that holds its place.
inline constexpr char kInstallationPlaceFile[] = "INSTALLED_AT";

// Notes `directory` (an absolute host path) as the installation's place.
// False with `error` on a failure.
bool NoteInstallationPlace(const std::string& directory, std::string* error);

// False with `error` (what is wrong and what to do) when the installation in
// `directory` was made in another place. An installation without the note
// (made before the tools kept one) passes.
bool CheckInstallationPlace(const std::string& directory, std::string* error);

}  // namespace orv::tools
