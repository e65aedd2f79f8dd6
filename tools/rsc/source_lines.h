// The line reader of the resource sources: a line splits into bare words,
// quoted strings (escapes \n \r \t \" \\ and \xHH resolved) and fields
// key=value; numbers are decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::rsc {

// One token of a line: a bare word, a quoted string, or a field key=value
// whose value is a word or a quoted string.
struct Token {
  enum class Kind { kWord, kString, kField } kind;
  // For a field this is its value, quoted or not.
  std::string text;       // word or string (escapes resolved)
  std::string key;        // field
  bool value_is_string = false;
};

// Reads one line in a single forward pass over pos_, so a reader serves one line; the text behind
// the view must outlive it. status 5 "Hi" class=2 gives two words, a string and a field.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  // Splits the line into tokens; false with error_ set.
  bool Tokenize(std::vector<Token>* tokens) {
    while (true) {
      SkipBlanks();
      // An empty or blank line succeeds without tokens, so a caller that looks at the first one
      // must rule that out before.
      if (pos_ >= line_.size()) return true;
      Token token;
      if (line_[pos_] == '"') {
        token.kind = Token::Kind::kString;
        if (!ReadString(&token.text)) return false;
      } else {
        size_t start = pos_;
        while (pos_ < line_.size() && !IsBlank(line_[pos_]) && line_[pos_] != '"' &&
               line_[pos_] != '=') {
          ++pos_;
        }
        std::string word(line_.substr(start, pos_ - start));
        // The = must touch the name and the value: in a = 1 the = starts a token without a name
        // and is refused.
        if (pos_ < line_.size() && line_[pos_] == '=') {
          ++pos_;
          if (word.empty()) return Fail("a field has no name");
          token.kind = Token::Kind::kField;
          token.key = word;
          if (pos_ < line_.size() && line_[pos_] == '"') {
            token.value_is_string = true;
            if (!ReadString(&token.text)) return false;
          } else {
            size_t value_start = pos_;
            while (pos_ < line_.size() && !IsBlank(line_[pos_])) {
              if (line_[pos_] == '"' || line_[pos_] == '=') return Fail("unexpected '" + std::string(1, line_[pos_]) + "' in the value of " + word);
              ++pos_;
            }
            token.text = std::string(line_.substr(value_start, pos_ - value_start));
            // A bare value may not be empty, while a quoted one may: rec="" passes.
            if (token.text.empty()) return Fail("the field " + word + " has no value");
          }
        } else if (pos_ < line_.size() && line_[pos_] == '"') {
          return Fail("a string must be separated from \"" + word + "\" by a blank");
        } else {
          token.kind = Token::Kind::kWord;
          token.text = word;
        }
      }
      // Tokens are separated by blanks.
      if (pos_ < line_.size() && !IsBlank(line_[pos_])) {
        // Words and bare values stop at a blank, so this catches text right after a closing quote,
        // as in "a"b.
        return Fail("tokens must be separated by blanks");
      }
      tokens->push_back(std::move(token));
    }
  }

  const std::string& error() const { return error_; }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  void SkipBlanks() {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
  }
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Starts on the opening quote and ends just past the closing one, appending to *out on the way.
  bool ReadString(std::string* out) {
    ++pos_;  // opening quote
    while (pos_ < line_.size()) {
      char c = line_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash at the end of the line has nothing to escape and ends as a missing closing
      // quote.
      if (pos_ >= line_.size()) break;
      char e = line_[pos_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
          // Takes exactly two digits: \x41B is A followed by B.
          int hi = pos_ < line_.size() ? HexValue(line_[pos_]) : -1;
          int lo = pos_ + 1 < line_.size() ? HexValue(line_[pos_ + 1]) : -1;
          if (hi < 0 || lo < 0) return Fail("\\x needs two hexadecimal digits");
          int value = hi * 16 + lo;
          // Texts are stored with a zero byte at the end, so one inside would cut them short for a
          // reader that stops there.
          if (value == 0) return Fail("a text cannot hold a zero byte");
          out->push_back(static_cast<char>(value));
          pos_ += 2;
          break;
        }
        default:
          return Fail(std::string("unknown escape \\") + e);
      }
    }
    return Fail("the string has no closing quote");
  }

  std::string_view line_;
  size_t pos_ = 0;
  std::string error_;
};

// A number: decimal or 0x hexadecimal, at most `max`.
inline std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max) {
  if (text.empty()) return std::nullopt;
  // 64 bits hold every step: value is at most max before it is multiplied, and 0xFFFFFFFF * 16 +
  // 15 still fits.
  uint64_t value = 0;
  size_t i = 0;
  int base = 10;
  // A lone 0x stays decimal and fails on the x. A leading zero alone does not change the base: 010
  // is ten.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Tested after each digit: with max 255, 256 grows 2, 25, 256 and is refused.
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace orv::rsc
