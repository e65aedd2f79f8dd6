#include "tests/helpers/process_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orv::test {
namespace {

const ProcessTempDir* g_current = nullptr;

constexpr char kPrefix[] = "kestrali-test.";

// True when a user who is neither its owner nor of its group can enter
// `dir`: every directory on its path lets others search it.
bool OthersCanEnter(const std::string& dir) {
  std::filesystem::path path = std::filesystem::absolute(dir);
  for (;;) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (path == path.root_path() || !path.has_parent_path()) return true;
    path = path.parent_path();
  }
}

// Adds the system's temporary files in `dir` (named `shown` + their name) to
// `left`, and those in the directories of processes started from this one
// (a death test's child runs the test program again).
void CollectSystemFiles(const std::string& dir, const std::string& shown, std::vector<std::string>* left) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPrefix) && entry.is_directory(error)) {
      CollectSystemFiles(entry.path().string(), shown + name + "/", left);
      continue;
    }
    const bool numbered = name.size() >= 8 && name.starts_with("TMP") &&
                          std::all_of(name.begin() + 3, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
    if (numbered && (name.size() == 8 || name[8] == '.')) left->push_back(shown + name);
  }
}

}  // namespace

ProcessTempDir::ProcessTempDir() : owner_(getpid()) {
  const char* given = std::getenv("TMPDIR");
  shared_ = given != nullptr && given[0] != '\0' ? given : "/tmp";
  // Tests run parts of themselves as another user, who must reach the files
  // handed over. As root, a temporary directory given closed to others (a
  // private TMPDIR per user, or one made by mktemp -d) would fail every such
  // test for a reason of the machine's, so /tmp, open to all, stands in.
  if (geteuid() == 0 && !OthersCanEnter(shared_)) shared_ = "/tmp";
  std::string pattern = shared_ + "/" + kPrefix + "XXXXXX";
  char* made = mkdtemp(pattern.data()) != nullptr ? realpath(pattern.c_str(), nullptr) : nullptr;
  if (made == nullptr) {
    // Nothing can run without it; say so rather than fall back on the
    // shared directory.
    std::perror(("cannot make a temporary directory in " + shared_).c_str());
    std::exit(2);
  }
  // Its real path: what the kernel names open files by (/proc/self/fd),
  // whatever slashes or links the given directory had.
  path_ = made;
  std::free(made);
  // The user's runtime directory too: it holds sockets and service
  // registrations by fixed names, which test processes side by side would
  // take from each other. Closed to others, as such a directory must be;
  // made before the directory is opened to all, so nobody else takes its
  // name first.
  const std::string run = path_ + "/run";
  if (mkdir(run.c_str(), 0700) != 0 || chmod(run.c_str(), 0700) != 0 ||
      chmod(path_.c_str(), 01777) != 0) {
    std::perror(("cannot make " + run).c_str());
    std::exit(2);
  }
  setenv("TMPDIR", path_.c_str(), 1);
  setenv("ORV_TMPDIR", path_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  g_current = this;
}

ProcessTempDir::~ProcessTempDir() {
  if (getpid() != owner_) return;
  if (g_current == this) g_current = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ProcessTempDir::SystemFilesLeft() const {
  std::vector<std::string> left;
  CollectSystemFiles(path_, "", &left);
  std::sort(left.begin(), left.end());
  return left;
}

const ProcessTempDir* CurrentProcessTempDir() { return g_current; }

}  // namespace orv::test
