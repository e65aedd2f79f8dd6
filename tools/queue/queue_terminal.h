// orvqueue's terminal: its own lines and what jobctl and its workers write
// on their standard output share one screen. Every line of orvqueue starts
// at the beginning of a line, even after a report of jobctl that ended
// without a line end.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace orv::tools {

class QueueTerminal {
 public:
  // Passes on bytes the child wrote (from the relay thread).
  void Relay(const char* bytes, size_t length);
  // Prints one line of orvqueue's own (the line end is added), starting on
  // a new line when the screen is inside a line.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Runs `print` writing to stdout, starting on a new line; the screen is
  // ended with a line end after it.
  void Block(const std::function<void(std::FILE*)>& print);

 private:
  void StartLine();  // with the lock held
  std::mutex mutex_;
  bool at_line_start_ = true;
  std::string relay_rest_;  // a character the child's last bytes began
};

}  // namespace orv::tools
