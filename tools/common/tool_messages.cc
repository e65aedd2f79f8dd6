#include "tools/common/tool_messages.h"

#include <cstring>
#include <filesystem>

#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "foundation/error_report.h"
#include "foundation/status_codes.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv::tools {

ToolMessages::ToolMessages(const std::string& host_directory) {
  std::error_code error;
  for (const char* file : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    const std::string path = host_directory + "/" + file;
    if (!std::filesystem::exists(path, error)) {
      problem_ += (problem_.empty() ? "" : "; ") + path + " is missing";
    }
  }
  if (!problem_.empty()) return;
  if (CT_NodeSize() == 0 && CT_Init(3, 132, 4) != 0) return;
  const std::string absolute = std::filesystem::absolute(host_directory, error).string();
  PathName* directory = PATH_New(kPathDefaultCapacity);
  // The message file is the tool's own: reached wherever it lies, on a
  // drive ORV_DRIVES maps or not (the build's, next to a library given by
  // its host directory).
  PATH_ParseFullName(directory, platform::OwnDirectoryToSystem("MESSAGES", absolute).c_str());
  table_ = RSC_NewTable(directory, "4.0a");
  if (table_ == nullptr) return;
  previous_ = RSC_GetCurrent();
  RSC_SetCurrent(table_);
  if (Status check = RSC_CheckTableFile(table_)) {
    // Said in the table's built-in words: the file's own are not to be had.
    for (StatusObject* s = check.get(); s != nullptr; s = s->next) {
      problem_ += (problem_.empty() ? "" : "; ") + StatusLine(s);
    }
    RSC_SetCurrent(previous_);
    RSC_DeleteTable(table_);
    table_ = nullptr;
  }
}

ToolMessages::~ToolMessages() {
  if (table_ == nullptr) return;
  RSC_SetCurrent(previous_);
  RSC_DeleteTable(table_);
}

namespace {

// The status's code text and its one-line message.
std::string Line(StatusObject* status, const std::string& text) {
  char code[32];
  std::string line = EH_CodeText(status, code, sizeof code);
  if (!text.empty()) line += " " + text;
  // The message file's texts may hold line ends; the tools' lines do not.
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string StatusLine(StatusObject* status) {
  if (status == nullptr) return "";
  char text[kMessageBufferSize];
  return Line(status, EH_FormattedMessage(status, text, sizeof text));
}

std::string RecommendationLine(StatusObject* status) {
  std::string line = status != nullptr ? EH_RecommendationText(status).value_or("") : "";
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string CodeLine(uint32_t code) {
  Status status = STATUS_New(code, nullptr, nullptr);
  std::string text = EH_MessageText(status.get()).value_or("");
  // Without its arguments each conversion is shown as "...": its flags,
  // width, precision and size letters up to the conversion's letter.
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      shown += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      shown += '%';
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && std::strchr("-+ #0123456789.hlLqjzt", text[end]) != nullptr) ++end;
    shown += "...";
    i = end < text.size() ? end : text.size() - 1;
  }
  return Line(status.get(), shown);
}

}  // namespace orv::tools
