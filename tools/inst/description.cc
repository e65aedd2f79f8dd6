/*
 * Splits a description into keyword lines and reads the settings and numbers on them.
 * ParseDescription goes through the text once, a line at a time; a blank or comment line is
 * counted but gives no entry. ParseOptions and ParseNumber then work on the words it split off.
 * None of them keeps state or knows a keyword: which settings a line takes, and within which
 * limits, is for the caller to say.
 */
#include "tools/inst/description.h"

#include <cctype>
#include <cstdio>

namespace orv::tools {
namespace {

std::string LineError(int number, const std::string& what) {
  return "line " + std::to_string(number) + ": " + what;
}

}  // namespace

bool ParseDescription(std::string_view text, std::vector<DescriptionLine>* lines,
                      std::string* error) {
  lines->clear();
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // A description is text: a NUL or another control character (a binary
    // file named by mistake, say) is refused, not cut or taken as a blank.
    for (char c : line) {
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative, fall
      // below 0x20 and be refused.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 && c != '\t' && c != '\r') {
        char what[64];
        std::snprintf(what, sizeof what, "a control character (0x%02X) is not text", byte);
        *error = LineError(number, what);
        return false;
      }
    }
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      // Only a bare '#' as the first word's first character opens a comment; later in the line, or
      // in quotes, it belongs to a word.
      if (words.empty() && c == '#') break;
      std::string word;
      if (c == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == '"') {
            // "a""b" gives the word a"b, while "" alone gives an empty word, which still counts as
            // one.
            if (i + 1 < line.size() && line[i + 1] == '"') {
              word += '"';
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          word += line[i++];
        }
        if (!closed) {
          *error = LineError(number, "a quote is not closed");
          return false;
        }
      } else {
        // A quote inside a bare word is kept as an ordinary character.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
          word += line[i++];
        }
      }
      words.push_back(std::move(word));
    }
    if (words.empty()) continue;
    DescriptionLine parsed;
    parsed.number = number;
    parsed.keyword = std::move(words.front());
    parsed.words.assign(std::make_move_iterator(words.begin() + 1),
                        std::make_move_iterator(words.end()));
    lines->push_back(std::move(parsed));
  }
  return true;
}

bool ParseOptions(const DescriptionLine& line, size_t first, const std::vector<std::string>& known,
                  std::map<std::string, std::string>* options, std::string* error) {
  options->clear();
  // Words go in pairs from `first`; a name given twice keeps its last value.
  for (size_t i = first; i < line.words.size(); i += 2) {
    const std::string& name = line.words[i];
    bool listed = false;
    for (const std::string& k : known) listed = listed || k == name;
    if (!listed) {
      *error = LineError(line.number, "unknown setting \"" + name + "\" of " + line.keyword);
      return false;
    }
    if (i + 1 >= line.words.size()) {
      *error = LineError(line.number, "\"" + name + "\" has no value");
      return false;
    }
    (*options)[name] = line.words[i + 1];
  }
  return true;
}

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t limit) {
  uint32_t base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Ten characters hold 4294967295, the largest result; leading zeros count too, so 00000000001 is
  // refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Tested after each digit, so the value is at most `limit` before the next step and 64 bits
    // cannot overflow.
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace orv::tools
