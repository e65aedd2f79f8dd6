/*
 * Turns the text of a message source into resource records, one line at a time and driven by a
 * table of directives. SourceParser splits the text into lines, has LineReader cut a line into
 * tokens, checks these against the directive's rule and collects them in a Parsed, from which
 * Build encodes one to three records. All of them pass through Add, which keeps the (type, id)
 * pairs unique. Once the lines are read, the classes named by status lines are looked up among the
 * defined ones. The first failure ends the run, and the caller then gets an empty list and one
 * message.
 */
#include "tools/rsc/message_source.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "database/messages/resource_record.h"
#include "runtime/byte_order.h"
#include "tools/rsc/source_lines.h"

namespace orv::rsc {
namespace {

constexpr uint32_t kMaxCodeSpace = 4;
constexpr uint32_t kMaxKind = 8;
constexpr size_t kAnswerSize = 12;
constexpr size_t kAnswerMaxSize = 36;
constexpr size_t kAnswerDefaultOffset = 10;
// An answer record that names its text and the next answer of its prompt.
constexpr size_t kAnswerListSize = 28;
constexpr size_t kAnswerTextOffset = 0;
constexpr size_t kAnswerNextOffset = 24;
constexpr size_t kKeywordSize = 12;

// Hexadecimal bytes: pairs of digits, run together in one word.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  // An empty text passes and adds nothing. A failure can leave the pairs before the bad one in
  // *out, so callers give up the result then.
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    // The prefix makes ParseNumber read the pair in base 16: "1F0a" gives 0x1F, then 0x0A.
    auto byte = ParseNumber("0x" + text.substr(i, 2), 0xFF);
    if (!byte || text[i] == 'x' || text[i + 1] == 'x') return false;
    out->push_back(static_cast<uint8_t>(*byte));
  }
  return true;
}

std::vector<uint8_t> TextData(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  // The stored text ends with a zero byte: "OK" becomes 4F 4B 00, and an empty text is a single
  // zero.
  data.push_back(0);
  return data;
}

struct FieldRule {
  const char* key;
  bool required;
  bool is_string;
  uint32_t max;
};

struct DirectiveRule {
  const char* name;
  int numbers;                 // positional numbers after the directive
  int strings;                 // quoted strings
  std::vector<FieldRule> fields;
  bool trailing_bytes = false; // raw: hex bytes after the numbers
};

// The grammar as data: a new directive needs a row here and a branch in Build, since what Build
// does not recognise falls through to the raw case. The limits also matter later: default and case
// stop at 0xFFFF because Build stores them in 16 bits.
const std::vector<DirectiveRule>& Directives() {
  static const std::vector<DirectiveRule> rules = {
      {"class", 1, 1,
       {{"kind", true, false, kMaxKind},
        {"console", true, false, 0xFFFFFFFF},
        {"log", true, false, 0xFFFFFFFF},
        {"notify", true, false, 0xFFFFFFFF}}},
      {"title", 1, 1, {{"space", false, false, kMaxCodeSpace}}},
      {"status", 1, 1,
       {{"class", true, false, 0xFFFFFFFF},
        {"title", false, false, 0xFFFFFFFF},
        {"space", false, false, kMaxCodeSpace},
        {"rec", false, true, 0}}},
      {"alt", 1, 1, {{"space", false, false, kMaxCodeSpace}}},
      {"netmsg", 1, 2, {{"space", false, false, kMaxCodeSpace}}},
      {"text", 1, 1, {}},
      {"answer", 1, 0,
       {{"default", true, false, 0xFFFF},
        {"text", false, false, 0xFFFFFFFF},
        {"next", false, false, 0xFFFFFFFF},
        {"bytes", false, false, 0}}},
      {"keyword", 1, 0,
       {{"value", true, false, 0xFFFFFFFF},
        {"text", true, false, 0xFFFFFFFF},
        {"case", false, false, 0xFFFF}}},
      {"raw", 2, 0, {}, true},
  };
  return rules;
}

// What one line says, after its tokens were checked against its directive.
struct Parsed {
  std::string directive;
  std::vector<uint32_t> numbers;
  std::vector<std::string> strings;
  std::map<std::string, uint32_t> values;
  std::map<std::string, std::string> texts;  // string fields and the bytes field
  std::vector<uint8_t> bytes;                // raw
};

class SourceParser {
 public:
  SourceParser(std::string_view file_name, std::vector<SourceRecord>* records)
      : file_name_(file_name), records_(records) {}

  bool Parse(std::string_view text) {
    int line_number = 0;
    size_t start = 0;
    // With <= an empty text, or what follows a final newline, still counts as one empty line,
    // which ParseLine accepts; the break below then ends the loop.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      ++line_number;
      if (!ParseLine(line, line_number)) return false;
      if (end == text.size()) break;
      start = end + 1;
    }
    // Every status must name a class defined by a class line.
    for (const auto& [line, class_id] : class_uses_) {
      // Looked up after the last line, so a status may stand above its class. The error points at
      // the status line, and a class record written with raw does not count as a definition.
      if (classes_.count(class_id) == 0) {
        return Fail(line, "the class " + std::to_string(class_id) + " is not defined");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(int line, const std::string& message) {
    error_ = std::string(file_name_) + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  bool ParseLine(std::string_view line, int number) {
    LineReader reader(line);
    std::vector<Token> tokens;
    size_t first = line.find_first_not_of(" \t\r");
    // Blank lines and comments leave before tokenizing, so a comment may hold an unpaired quote
    // and tokens[0] below exists. A # further along is an ordinary character: after text 5 "Hi" it
    // is refused as unexpected.
    if (first == std::string_view::npos || line[first] == '#') return true;
    if (!reader.Tokenize(&tokens)) return Fail(number, reader.error());
    if (tokens[0].kind != Token::Kind::kWord) return Fail(number, "a line must begin with a directive");
    const DirectiveRule* rule = nullptr;
    for (const DirectiveRule& s : Directives()) {
      if (tokens[0].text == s.name) rule = &s;
    }
    if (rule == nullptr) return Fail(number, "unknown directive \"" + tokens[0].text + "\"");
    Parsed parsed;
    parsed.directive = rule->name;
    if (!CheckTokens(*rule, tokens, number, &parsed)) return false;
    return Build(parsed, number);
  }

  bool CheckTokens(const DirectiveRule& rule, const std::vector<Token>& tokens, int line,
                   Parsed* out) {
    // Token 0 is the directive. The positional numbers must follow it directly; strings and fields
    // may then come in any order.
    size_t i = 1;
    for (int n = 0; n < rule.numbers; ++n, ++i) {
      if (i >= tokens.size() || tokens[i].kind != Token::Kind::kWord) {
        return Fail(line, std::string(rule.name) + " needs " + std::to_string(rule.numbers) +
                              " number(s) after it");
      }
      // The first number of raw is a record type, which Build narrows to 16 bits; ids use the full
      // 32.
      uint32_t max = (rule.trailing_bytes && n == 0) ? 0xFFFF : 0xFFFFFFFF;
      auto value = ParseNumber(tokens[i].text, max);
      if (!value) return Fail(line, "\"" + tokens[i].text + "\" is not a valid number");
      out->numbers.push_back(*value);
    }
    for (; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.kind == Token::Kind::kString) {
        if (static_cast<int>(out->strings.size()) >= rule.strings) {
          return Fail(line, "too many strings for " + std::string(rule.name));
        }
        out->strings.push_back(t.text);
      } else if (t.kind == Token::Kind::kField) {
        const FieldRule* field = nullptr;
        for (const FieldRule& f : rule.fields) {
          if (t.key == f.key) field = &f;
        }
        if (field == nullptr) {
          return Fail(line, "unknown field \"" + t.key + "\" for " + rule.name);
        }
        if (out->values.count(t.key) != 0 || out->texts.count(t.key) != 0) {
          return Fail(line, "the field " + t.key + " is given twice");
        }
        if (field->is_string != t.value_is_string) {
          return Fail(line, "the field " + t.key + (field->is_string ? " needs a quoted string"
                                                                    : " needs a number"));
        }
        // bytes counts as an unquoted field but can run to 72 digits, far beyond a 32-bit number,
        // so it is kept as text and decoded in Build.
        if (field->is_string || t.key == "bytes") {
          out->texts[t.key] = t.text;
        } else {
          auto value = ParseNumber(t.text, field->max);
          if (!value) return Fail(line, "\"" + t.text + "\" is not a valid value for " + t.key);
          out->values[t.key] = *value;
        }
      } else if (rule.trailing_bytes) {
        // One byte to a word: ParseHexBytes alone would also take a longer run such as 0A1F.
        if (t.text.size() != 2 || !ParseHexBytes(t.text, &out->bytes)) {
          return Fail(line, "\"" + t.text + "\" is not a hexadecimal byte");
        }
      } else {
        return Fail(line, "unexpected \"" + t.text + "\"");
      }
    }
    if (static_cast<int>(out->strings.size()) < rule.strings) {
      return Fail(line, std::string(rule.name) + " needs " + std::to_string(rule.strings) +
                            " quoted string(s)");
    }
    for (const FieldRule& f : rule.fields) {
      if (f.required && out->values.count(f.key) == 0 && out->texts.count(f.key) == 0) {
        return Fail(line, std::string(rule.name) + " needs the field " + f.key);
      }
    }
    return true;
  }

  uint32_t Value(const Parsed& p, const char* key, uint32_t fallback) {
    auto it = p.values.find(key);
    return it != p.values.end() ? it->second : fallback;
  }

  bool Add(int line, uint16_t type, uint32_t id, std::vector<uint8_t> data) {
    if (type == kRscTypeVersion) return Fail(line, "the version record is written by the tool");
    if (data.size() > kRscMaxDataLength) {
      return Fail(line, "the record holds " + std::to_string(data.size()) +
                            " bytes, more than " + std::to_string(kRscMaxDataLength));
    }
    // emplace leaves an existing entry alone, so on a duplicate it->second is still the line of
    // the first definition, which the message quotes.
    auto [it, inserted] = seen_.emplace(std::make_pair(type, id), line);
    if (!inserted) {
      return Fail(line, "type " + std::to_string(type) + " id " + std::to_string(id) +
                            " is already defined at line " + std::to_string(it->second));
    }
    records_->push_back({type, id, std::move(data), line});
    return true;
  }

  bool Build(const Parsed& p, int line) {
    const uint32_t id = p.numbers[0];
    // The space is added to the base record type: a title with space=2 gets type kRscTypeTitle +
    // 2. The same id in two spaces is therefore no duplicate.
    const uint16_t space = static_cast<uint16_t>(Value(p, "space", 0));
    const std::string& d = p.directive;
    if (d == "class") {
      classes_.insert(id);
      std::vector<uint8_t> bytes(kRscClassRecordSize);
      RSC_EncodeSeverityClass({id, Value(p, "kind", 0), Value(p, "console", 0),
                               Value(p, "log", 0), Value(p, "notify", 0)},
                              bytes.data());
      return Add(line, kRscTypeSeverityClass, id, std::move(bytes)) &&
             Add(line, kRscTypeClassName, id, TextData(p.strings[0]));
    }
    if (d == "title") return Add(line, kRscTypeTitle + space, id, TextData(p.strings[0]));
    if (d == "status") {
      const uint32_t class_id = Value(p, "class", 0);
      class_uses_.emplace_back(line, class_id);
      std::vector<uint8_t> bytes(kRscHeaderRecordSize);
      // Without title= the title id is the status id with its low 16 bits cleared: 0x00120034
      // gives 0x00120000. The last two values are both the status's own id.
      RSC_EncodeMessageHeader({class_id, Value(p, "title", id & 0xFFFF0000u), id, id},
                              bytes.data());
      if (!Add(line, kRscTypeHeader + space, id, std::move(bytes)) ||
          !Add(line, kRscTypeMessage + space, id, TextData(p.strings[0]))) {
        return false;
      }
      auto rec = p.texts.find("rec");
      if (rec == p.texts.end()) return true;
      return Add(line, kRscTypeRecommendation + space, id, TextData(rec->second));
    }
    if (d == "alt") return Add(line, kRscTypeAlternate + space, id, TextData(p.strings[0]));
    if (d == "netmsg") {
      return Add(line, kRscTypeNetMessage + space, id, TextData(p.strings[0])) &&
             Add(line, kRscTypeNetMessageLong + space, id, TextData(p.strings[1]));
    }
    if (d == "text") return Add(line, kRscTypeText, id, TextData(p.strings[0]));
    if (d == "answer") {
      std::vector<uint8_t> bytes(kAnswerSize, 0);
      auto given = p.texts.find("bytes");
      if (given != p.texts.end()) {
        bytes.clear();
        if (!ParseHexBytes(given->second, &bytes)) {
          return Fail(line, "bytes= needs pairs of hexadecimal digits");
        }
        if (bytes.size() < kAnswerSize || bytes.size() > kAnswerMaxSize) {
          return Fail(line, "an answer record holds 12 to 36 bytes");
        }
      }
      // Either field turns the record into the listed form: 12 bytes grow to 28 with zeros, while
      // a given record of 28 to 36 bytes keeps its length. This has to come before the stores, as
      // byte 24 lies outside a 12-byte buffer.
      const bool listed = p.values.count("text") != 0 || p.values.count("next") != 0;
      if (listed && bytes.size() < kAnswerListSize) bytes.resize(kAnswerListSize, 0);
      // Written after bytes= was read, so the required default replaces whatever the given bytes
      // hold at 10 and 11.
      StoreLe16(bytes.data() + kAnswerDefaultOffset, static_cast<uint16_t>(Value(p, "default", 0)));
      if (listed) {
        // With just one of the two fields present, the other is stored as 0, even over given
        // bytes. With neither, the given bytes stay.
        StoreLe32(bytes.data() + kAnswerTextOffset, Value(p, "text", 0));
        StoreLe32(bytes.data() + kAnswerNextOffset, Value(p, "next", 0));
      }
      return Add(line, kRscTypeAnswer, id, std::move(bytes));
    }
    if (d == "keyword") {
      std::vector<uint8_t> bytes(kKeywordSize, 0);
      // value takes bytes 0 to 3, case 4 and 5, text 8 to 11; bytes 6 and 7 stay zero.
      StoreLe32(bytes.data(), Value(p, "value", 0));
      StoreLe16(bytes.data() + 4, static_cast<uint16_t>(Value(p, "case", 0)));
      StoreLe32(bytes.data() + 8, Value(p, "text", 0));
      return Add(line, kRscTypeKeyword, id, std::move(bytes));
    }
    // raw <type> <id> bytes...
    return Add(line, static_cast<uint16_t>(p.numbers[0]), p.numbers[1], p.bytes);
  }

  std::string_view file_name_;
  std::vector<SourceRecord>* records_;
  std::string error_;
  std::map<std::pair<uint16_t, uint32_t>, int> seen_;
  std::set<uint32_t> classes_;
  std::vector<std::pair<int, uint32_t>> class_uses_;
};

}  // namespace

bool ParseMessageSource(std::string_view text, std::string_view file_name,
                        std::vector<SourceRecord>* records, std::string* error) {
  // Whatever the caller had is dropped, so a second source replaces the first rather than adding
  // to it.
  records->clear();
  SourceParser parser(file_name, records);
  if (parser.Parse(text)) return true;
  // Records from the lines before the error must not reach the caller as if they were a whole
  // file.
  records->clear();
  *error = parser.error();
  return false;
}

}  // namespace orv::rsc
