// Names of temporary files that no one can foresee.
//
// A temporary file made beside another in a directory that others may
// write in (the installation directory's group may add files there) must
// not have a name that someone can make first: a file planted under a
// foreseen name makes the exclusive creation fail, and so the work it was
// for. The suffix comes from the kernel's random source.
#pragma once

#include <string>

namespace orv::platform {

// 16 hexadecimal digits of 64 random bits; each call another.
std::string UnpredictableSuffix();

}  // namespace orv::platform
