// The installation description read by orvinst: a text file of one setting
// a line. A line is a keyword and its words, separated by blanks; a word in
// double quotes may hold blanks (a quote inside it is written twice); '#'
// begins a comment line; blank lines are skipped. After the keyword, most
// lines take "name value" pairs:
//
//   resources DIR                     the built message resource file
//   system max-processes 2 user backup password secret
//   mail-volume \\HOST\MAIL
//   library LIB rotation hanoi first-set 100
//   rotation LIB days 0x7F hour 22 minute 0 operation BF planned-sets 3
//   target-service 1 tsa "HOST.TSA" ts HOST user backup password secret
//   volume 1 service 1 resource DATA
//   device DRIVE0 adapter 0 id 1 lun 0
//   vtl create --row 16 --slots 10 --drives 2   (orvvtl's own words)
//   administrators DEMO\ALICE DEMO\BOB          (admin_access.h)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::tools {

struct DescriptionLine {
  int number = 0;                  // 1-based line number in the file
  std::string keyword;
  std::vector<std::string> words;  // after the keyword
};

// Splits the text into lines. False (with `error` naming the line) for an
// unclosed quote.
bool ParseDescription(std::string_view text, std::vector<DescriptionLine>* lines,
                      std::string* error);

// The "name value" pairs of a line's words from `first` on. False (with
// `error`) for a name without value or a name not in `known`.
bool ParseOptions(const DescriptionLine& line, size_t first, const std::vector<std::string>& known,
                  std::map<std::string, std::string>* options, std::string* error);

// A number written in decimal or with 0x; none for anything else or a
// value above `limit`.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t limit);

}  // namespace orv::tools
