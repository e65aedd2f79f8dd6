// A virtual tape library in a scratch directory, made current through
// $ORV_VTL_DIR for the life of the object.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "media/vtl_setup.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

class ScratchLibrary {
 public:
  ScratchLibrary() : directory_(scratch_.File("vtl")) {
    ::setenv("ORV_VTL_DIR", directory_.c_str(), 1);
  }
  ~ScratchLibrary() { ::unsetenv("ORV_VTL_DIR"); }
  const std::string& directory() const { return directory_; }
  // The trace file's text.
  std::string Trace() const {
    std::ifstream in(directory_ + "/trace.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ScratchDir scratch_;
  std::string directory_;
};

}  // namespace orv::test
