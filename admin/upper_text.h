// Upper-casing of the names the administration program compares or keeps
// without regard to case (accounts, servers, library names): byte by byte,
// as the stored records hold them.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace orv {

inline std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace orv
