/*
 * Walks a status chain, turns each code into text and looks for it among the words of a class
 * text, stopping at the first hit.
 */
#include "foundation/reply_match.h"

#include <cstring>
#include <string_view>

#include "foundation/status_codes.h"

namespace orv {

namespace {

bool HasWord(std::string_view text, std::string_view word) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    // Whole words are compared, so "BS-6" does not match "BS-60". Trailing blanks leave an empty
    // word, which `end > at` skips.
    if (end > at && text.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

}  // namespace

int RSC_MatchReply(const StatusObject* chain, const char* class_text, int /*flag*/) {
  if (chain == nullptr || class_text == nullptr) return 0;
  const std::string_view text(class_text);
  for (const StatusObject* s = chain; s != nullptr; s = s->next) {
    char code_text[kCodeTextSize];
    EH_CodeText(s, code_text, sizeof(code_text));
    if (code_text[0] != '\0' && HasWord(text, code_text)) return 1;
  }
  return 0;
}

}  // namespace orv
