// Another test process beside a test: it makes its temporary directory as
// every test program of the suite does, then, for each line it reads, takes
// the lowest free temporary file name where a status's debug file goes
// (ORV_TMPDIR, else /tmp) and prints that file's host path. At the end of
// its input it removes what it made.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_path.h"
#include "runtime/error_log.h"
#include "runtime/path.h"
#include "tests/helpers/process_temp_dir.h"

int main() {
  orv::test::ProcessTempDir own;
  std::vector<std::string> made;
  for (std::string line; std::getline(std::cin, line);) {
    orv::PathPtr path(orv::PATH_New(orv::kPathDefaultCapacity));
    std::string host;
    if (!orv::EH_TempFilePath(nullptr, path.get()).ok() ||
        !orv::platform::ToHostPath(orv::PATH_FullText(path.get()), &host)) {
      std::printf("\n");
      return 1;
    }
    made.push_back(orv::PATH_FullText(path.get()));
    std::printf("%s\n", host.c_str());
    std::fflush(stdout);
  }
  for (const std::string& name : made) orv::platform::RemoveFile(name);
  return 0;
}
