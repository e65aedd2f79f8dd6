// The operator tools' words: the message resource file of an installation
// made current for the tool's life, and the texts of statuses and codes in
// the forms the tools print.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/status.h"

namespace orv {
struct MessageTable;
}

namespace orv::tools {

// Opens the message resource file (KSTRNDX.RSF, KSTRDAT.RSF) of a host
// directory and makes it the process's current table until the object goes.
// Starts the record engine when it is not started. Without the files, or
// when their check fails, no table is made current: the tools still run
// and print bare codes.
class ToolMessages {
 public:
  explicit ToolMessages(const std::string& host_directory);
  ~ToolMessages();
  ToolMessages(const ToolMessages&) = delete;
  ToolMessages& operator=(const ToolMessages&) = delete;
  bool open() const { return table_ != nullptr; }
  // Why the message file cannot be used ("" when it can): a file of it that
  // is missing, or what its check found. The tools then print bare codes.
  const std::string& problem() const { return problem_; }

 private:
  MessageTable* table_ = nullptr;
  std::string problem_;
  MessageTable* previous_ = nullptr;
};

// "CODE text": the code's text (AP-9) and the status's message formatted
// with its arguments from the message file, on one line.
std::string StatusLine(StatusObject* status);

// The status's recommendation on one line, "" when it has none.
std::string RecommendationLine(StatusObject* status);

// The same for a bare code whose arguments are not known: each conversion
// of its message text shows as "...".
std::string CodeLine(uint32_t code);

}  // namespace orv::tools
