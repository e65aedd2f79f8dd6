/*
 * Finds files that carry a target service's aside names beneath the configured resource roots, and
 * reports what became of each. The configuration gives the roots to walk, and the marks of each
 * resource give the identities recorded for its paths. Both are gathered before the first walk,
 * because the walk asks for a path's record through one callback and hands over each aside file
 * through another. The second callback collects lines, which are printed under one heading after
 * the last walk.
 */
#include "tools/check/aside_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/tsa_aside_walk.h"
#include "platform/tsa_config.h"
#include "platform/tsa_state.h"

namespace orv::tools {
namespace {

// Whether `inner` is `outer` or lies beneath it (both canonical).
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares whole path components, not characters: /data/ab is not within /data/a, though the
  // text begins alike. An `inner` that runs out first, as /data against /data/a, is not within.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

bool NameAsideFiles(const std::string& installation) {
  std::vector<std::string> lines;
  platform::TsaConfig config;
  std::string error;
  // With no configuration there are no roots to walk: the reason is printed, and the result stays
  // true because no aside file was found left.
  if (!platform::LoadTargetsConf(installation, &config, &error)) {
    std::printf("== Files set aside by the target service\nThe resources' trees were not looked "
                "at: %s\n",
                error.c_str());
    return true;
  }
  std::error_code ec;
  const std::filesystem::path home = std::filesystem::weakly_canonical(installation, ec);
  std::vector<std::filesystem::path> roots;
  for (const platform::TsaDefinition& tsa : config.tsas) {
    for (const platform::TsaResource& resource : tsa.resources) {
      const std::filesystem::path root = std::filesystem::weakly_canonical(resource.directory, ec);
      // The installation is the inner path here: with home /srv/c/inst, a root /srv/c is dropped,
      // while /srv/c/inst/data stays.
      if (ec || Within(home, root)) continue;
      roots.push_back(root);
    }
  }
  // What the backups recorded under each host path, from every resource's
  // marks; a path beneath a root whose marks cannot be read is not told.
  std::map<std::string, platform::TsaIdentity> recorded;
  std::vector<std::filesystem::path> unread;
  // Marks are loaded for the roots dropped above and for nested ones too, since a walk of an outer
  // root also meets the paths of a resource inside it.
  for (const platform::TsaDefinition& tsa : config.tsas) {
    for (const platform::TsaResource& resource : tsa.resources) {
      const std::filesystem::path root = std::filesystem::weakly_canonical(resource.directory, ec);
      if (ec) continue;
      platform::TsaMarks marks;
      if (!platform::TsaLoadMarks(platform::TsaMarksDirectory(installation, tsa.name) + "/" +
                                      platform::TsaMarksFileName(resource.name),
                                  &marks)) {
        unread.push_back(root);
        continue;
      }
      // Marks are keyed relative to their resource; prefixing the canonical root gives the host
      // path that the lookup below uses.
      for (const auto& [path, mark] : marks) recorded[root.string() + "/" + path] = mark.identity;
    }
  }
  // The record points into `recorded`, so that map must stay alive and unchanged while the walks
  // run.
  const platform::TsaOwnNameRecords records = [&](const std::string& host_path) {
    platform::TsaOwnNameRecord record;
    record.known = true;
    for (const std::filesystem::path& root : unread) {
      // One unread root above the path is enough to make its record unknown, even if another
      // resource's marks were read.
      record.known = record.known && !Within(host_path, root);
    }
    auto it = recorded.find(host_path);
    if (it != recorded.end()) record.recorded = &it->second;
    return record;
  };
  bool none_left = true;
  for (const std::filesystem::path& root : roots) {
    bool inside_another = false;
    for (const std::filesystem::path& other : roots) {
      // Without `other != root` each root would count as inside itself and none would be walked.
      // Of /d and /d/x, only /d is walked.
      inside_another = inside_another || (other != root && Within(root, other));
    }
    if (inside_another) continue;
    const bool walked = platform::TsaPutAsideBackUnder(
        root.string(), records,
        [&](const std::string& directory, const std::string& name, const platform::TsaAside& aside) {
          // A file given its own name back is reported but does not make the result false.
          if (aside.state == platform::TsaAside::State::kPutBack) {
            lines.push_back(directory + "/" + name + ": the target service had set it aside in the instant it " +
                            "took its name, its worker ending there; it has its own name " + directory + "/" +
                            aside.own + " again.");
            return;
          }
          none_left = false;
          const std::string whose = aside.own.empty() ? "a file's name in " + directory + " (not its own name)"
                                                      : "the file's name " + directory + "/" + aside.own;
          lines.push_back(directory + "/" + name + ": it bears the name the target service gives a file it sets " +
                          "aside in the instant it takes " + whose + ": one its worker left there " +
                          "when it ended in that instant, or one another user made. Left under this name: " +
                          platform::TsaAsideWhy(aside) +
                          (aside.own.empty() ? std::string(". If it holds your data, compare it with the files of its "
                                                           "directory, keep what is wanted under the name wanted (mv "
                                                           "renames it) and remove the rest.")
                                             : std::string(".")));
        });
    // A root that fails adds a line, and the remaining roots are still walked; the result speaks
    // only of aside files left.
    if (!walked) {
      lines.push_back(root.string() + ": the resource's root cannot be looked into (" + std::strerror(errno) + ").");
    }
  }
  if (!lines.empty()) {
    std::printf("== Files set aside by the target service\n");
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  }
  return none_left;
}

}  // namespace orv::tools
