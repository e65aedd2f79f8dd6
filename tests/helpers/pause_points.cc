/*
 * Lets a test and a child meet at named points through a pair of FIFOs each: Reached waits for the
 * child's arrival, then Go releases it.
 */
#include "tests/helpers/pause_points.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace orv::test {

PausePoints::PausePoints(const std::string& directory, const std::vector<std::string>& points)
    : directory_(directory) {
  std::filesystem::create_directories(directory);
  for (const std::string& point : points) {
    EXPECT_EQ(::mkfifo(Fifo(point, ".reached").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo(Fifo(point, ".go").c_str(), 0600), 0);
  }
}

bool PausePoints::Reached(const std::string& point, int limit_ms) {
  // Non-blocking, so the open does not wait for a writer; the poll does the waiting, up to
  // limit_ms.
  const int fd = ::open(Fifo(point, ".reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  pollfd p = {fd, POLLIN, 0};
  const bool reached = ::poll(&p, 1, limit_ms) == 1 && (p.revents & POLLIN) != 0;
  ::close(fd);
  return reached;
}

void PausePoints::Go(const std::string& point) {
  // Without O_NONBLOCK, this open blocks until the child has the FIFO open for reading.
  const int fd = ::open(Fifo(point, ".go").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const char byte = 1;
  EXPECT_EQ(::write(fd, &byte, 1), 1);
  ::close(fd);
}

std::string PausePoints::Fifo(const std::string& point, const char* end) const {
  return directory_ + "/" + point + end;
}

}  // namespace orv::test
