// The pause points of child processes (ORV_TEST_PAUSE_DIR): a child holds at
// a point until the test lets it go, so that a race between processes is
// held open at exactly that point instead of being left to timing.
#pragma once

#include <string>
#include <vector>

namespace orv::test {

class PausePoints {
 public:
  // Makes the FIFOs "<point>.reached" and "<point>.go" of each point in
  // `directory` (made when missing).
  PausePoints(const std::string& directory, const std::vector<std::string>& points);
  // Waits until a child holds at the point; false when none comes within
  // `limit_ms` (a bound against hanging, not a verdict on timing).
  bool Reached(const std::string& point, int limit_ms = 60000);
  // Lets the child held at the point go on.
  void Go(const std::string& point);
  // The environment entry that shows a child these points.
  std::string Setting() const { return "ORV_TEST_PAUSE_DIR=" + directory_; }

 private:
  std::string Fifo(const std::string& point, const char* end) const;
  std::string directory_;
};

}  // namespace orv::test
