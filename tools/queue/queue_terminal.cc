#include "tools/queue/queue_terminal.h"

#include <cstdarg>

namespace orv::tools {

void QueueTerminal::StartLine() {
  if (!at_line_start_) std::fputc('\n', stdout);
  at_line_start_ = true;
}

void QueueTerminal::Relay(const char* bytes, size_t length) {
  if (length == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
  at_line_start_ = bytes[length - 1] == '\n';
}

void QueueTerminal::Line(const char* format, ...) {
  std::lock_guard<std::mutex> lock(mutex_);
  StartLine();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void QueueTerminal::Block(const std::function<void(std::FILE*)>& print) {
  std::lock_guard<std::mutex> lock(mutex_);
  StartLine();
  print(stdout);
  // The error report begins its lines with their line end and leaves the
  // last one open.
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace orv::tools
