// The main of every test program: the process's own temporary directory
// first (tests/helpers/process_temp_dir.h), then the tests, then a look for
// the system's temporary files that were not removed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/helpers/process_temp_dir.h"

namespace {

// Made before, and removed after, every other static object of the program:
// those make scratch directories too.
orv::test::ProcessTempDir process_temp_dir __attribute__((init_priority(101)));

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // A program removes the temporary files it made, also when it fails, and
  // a test what it made: one left here is a fault of either, which the
  // directory's removal would hide.
  for (const std::string& name : process_temp_dir.SystemFilesLeft()) {
    std::fprintf(stderr, "left behind in the temporary directory: %s\n", name.c_str());
    result = 1;
  }
  return result;
}
