#include "tests/helpers/report_support.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/memory.h"

namespace orv::test {

Status ServeText(const std::map<uint32_t, std::string>& texts, uint16_t type, uint32_t id,
                 void** data, uint32_t* length) {
  auto it = texts.find(id);
  if (type != 1 || it == texts.end()) return STATUS_New(kRscNotFound, nullptr, "");
  *length = static_cast<uint32_t>(it->second.size() + 1);
  *data = MEM_Alloc(*length);
  std::memcpy(*data, it->second.c_str(), *length);
  return nullptr;
}

std::string ReadTextFile(const char* system_path) {
  std::string text;
  std::FILE* in = platform::OpenStream(system_path, "r");
  if (in == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
  platform::CloseStream(in);
  return text;
}

std::string ReadAttachedReport(const Status& outcome) {
  for (const StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    if (s->attached_file != nullptr) return ReadTextFile(PATH_FullText(s->attached_file));
  }
  ADD_FAILURE() << "no report attached";
  return "";
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace orv::test
