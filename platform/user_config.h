// The user's own configuration, where the platform layer's stand-in files
// lie when their variables are unset (the variable always wins):
//
//   <config>                 $XDG_CONFIG_HOME/kestrali (an absolute
//                            XDG_CONFIG_HOME), else $HOME/.config/kestrali
//   registry root            $ORV_REGISTRY, else <config>/registry
//   network file             $ORV_NETWORK_FILE (set empty: none), else
//                            <config>/network when that file exists
//
// None of them needs root: an installation made by one user is reachable by
// that user's programs without a system-wide file.
#pragma once

#include <string>

namespace orv::platform {

// <config> as above; empty when neither XDG_CONFIG_HOME nor HOME names a
// directory.
std::string UserConfigDirectory();

// Makes a host directory and its missing parents, each new one closed to
// others (0700); true when it is a directory afterwards.
bool MakeUserDirectory(const std::string& host_directory);

// The root of the registry's directory tree.
std::string RegistryRoot();

// The network configuration file of the browsing and account stand-ins;
// empty when there is none.
std::string NetworkFile();

}  // namespace orv::platform
