// The parts of an installation beside its System Control Database: the
// service account's generated password, the target services' targets.conf,
// a generated sample tree and a volume's history database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::tools {

class InstallationDirectory;

// A password of 24 letters and digits from the system's random source;
// empty when the source cannot be read.
std::string GeneratePassword();

struct TargetsTsa {
  std::string name;    // the TSA's name
  std::string target;  // its target service's name
  std::vector<std::pair<std::string, std::string>> resources;  // "NAME:", host directory
};

// Writes the new file targets.conf (mode 0600) in the installation
// directory naming the TSAs, each accepting the one login given. False
// with `error` on a failure (one that is there already is not written).
bool WriteTargetsConf(InstallationDirectory* directory, const std::vector<TargetsTsa>& tsas,
                      const std::string& user, const std::string& password, std::string* error);

// Makes a tree of `directories` directories under `root`, each holding
// `files` files of sizes 0 to `max_size` bytes (a fixed pattern, the same
// on every run). Returns the number of files made; -1 on a failure.
long MakeSampleTree(const std::string& root, uint32_t directories, uint32_t files,
                    uint32_t max_size);

// Creates the history database of a volume in the system directory
// `directory` with the default backup rules and `owner` (the volume's full
// name) as its stored owner. The System Control Database must be the
// process's. False with `error` on a failure.
// With `root_rule`, a wildcard rule "*" (inherited, deletable) at the root
// of the volume's name space with those checkpoint, save and migrate ages:
// the default rules lie in name space 0 and govern no file of a volume
// worked in another one.
struct RootRule {
  int32_t name_space = 0;
  int32_t checkpoint_age = 0;
  int32_t save_age = 0;
  int32_t migrate_age = 0;
};
bool CreateVolumeHistory(const std::string& directory, const std::string& owner,
                         const RootRule* root_rule, std::string* error);

}  // namespace orv::tools
