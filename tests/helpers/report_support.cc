/*
 * Turns a report into text that tests can search: ReadAttachedReport walks a status chain to its
 * first attached file and reads it through ReadTextFile, while CountOf and JoinedReport work on
 * text already in memory.
 */
#include "tests/helpers/report_support.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/memory.h"

namespace orv::test {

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
  // The search goes on one character after each hit, so "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string JoinedReport(const std::string& said) {
  static constexpr std::string_view kCut = "\n                ";
  std::string joined;
  size_t from = 0;
  for (size_t at; (at = said.find(kCut, from)) != std::string::npos; from = at + kCut.size()) {
    joined.append(said, from, at - from);
    // The last character kept tells how the line was cut: "a/" and "b" join to "a/b", "two" and
    // "words" to "two words".
    const char last = joined.empty() ? '\0' : joined.back();
    if (last != '/' && last != '\\' && last != '-') joined += ' ';
  }
  joined.append(said, from);
  return joined;
}

}  // namespace orv::test
