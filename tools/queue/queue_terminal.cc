/*
 * Shares stdout between orvqueue's own output and the child's relayed bytes, with one mutex around
 * each write and at_line_start_ telling whether the screen stands inside a line. Relay sets that
 * flag from the last character it wrote. Line and Block call StartLine first, which closes an open
 * line, and both end with a line end, so the flag stays true after them.
 */
#include "tools/queue/queue_terminal.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "tools/queue/terminal_text.h"

namespace orv::tools {

void QueueTerminal::StartLine() {
  if (!at_line_start_) std::fputc('\n', stdout);
  at_line_start_ = true;
}

void QueueTerminal::Relay(const char* bytes, size_t length) {
  if (length == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The joined text is a separate temporary, so TerminalText can overwrite relay_rest_ while it
  // still reads the old bytes.
  const std::string shown = TerminalText(relay_rest_ + std::string(bytes, length), &relay_rest_);
  if (shown.empty()) return;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  at_line_start_ = shown.back() == '\n';
}

void QueueTerminal::Line(const char* format, ...) {
  std::lock_guard<std::mutex> lock(mutex_);
  StartLine();
  va_list arguments;
  va_start(arguments, format);
  char* text = nullptr;
  const int length = ::vasprintf(&text, format, arguments);
  va_end(arguments);
  if (length >= 0) {
    const std::string shown = TerminalText(std::string_view(text, static_cast<size_t>(length)));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  }
  std::free(text);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void QueueTerminal::Block(const std::function<void(std::FILE*)>& print) {
  std::lock_guard<std::mutex> lock(mutex_);
  StartLine();
  char* text = nullptr;
  size_t length = 0;
  std::FILE* block = ::open_memstream(&text, &length);
  if (block != nullptr) {
    print(block);
    // The stream must be closed before `text` and `length` are read, since open_memstream brings
    // them up to date only on a flush or close.
    std::fclose(block);
    const std::string shown = TerminalText(std::string_view(text, length));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    print(stdout);
  }
  std::free(text);
  // The error report begins its lines with their line end and leaves the
  // last one open.
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace orv::tools
