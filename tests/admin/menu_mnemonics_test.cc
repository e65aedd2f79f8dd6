// The menus of the administration program and of the windowed family, as
// their resource sources define them:
// within each menu bar and each of its popups, no two items share the
// letter that Alt (or the open popup) takes them by.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// The letter after the single '&' of a menu text, 0 when it has none.
char Mnemonic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
  }
  return 0;
}

// The quoted text of a line, "" when it has none.
std::string Quoted(const std::string& line) {
  const size_t open = line.find('"');
  const size_t close = open == std::string::npos ? open : line.rfind('"');
  return open == std::string::npos || close == open ? "" : line.substr(open + 1, close - open - 1);
}

TEST(MenuMnemonicsTest, NoTwoItemsOfAMenuShareTheirLetter) {
  const fs::path source = fs::path(ORV_TEST_SOURCE_DIR) / "..";
  std::vector<fs::path> files = {source / "tools" / "rsc" / "gui_family.txt"};
  for (const fs::directory_entry& entry : fs::directory_iterator(source / "admin" / "resources")) {
    files.push_back(entry.path());
  }
  size_t menus = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string line;
    std::string menu;   // "menu N" while inside one
    std::string popup;  // the popup's text while inside one
    std::map<char, std::string> bar;
    std::map<char, std::string> items;
    while (std::getline(in, line)) {
      const size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos || line[first] == '#') continue;
      const std::string word = line.substr(first, line.find(' ', first) - first);
      const std::string where = file.filename().string() + " " + menu;
      if (menu.empty()) {
        if (word == "menu") {
          menu = line.substr(first);
          bar.clear();
          ++menus;
        }
        continue;
      }
      if (word == "popup") {
        popup = Quoted(line);
        items.clear();
        if (const char m = Mnemonic(popup)) {
          EXPECT_TRUE(bar.emplace(m, popup).second)
              << where << ": " << popup << " and " << bar[m] << " share &" << m;
        }
      } else if (word == "item") {
        const std::string text = Quoted(line);
        if (const char m = Mnemonic(text)) {
          EXPECT_TRUE(items.emplace(m, text).second)
              << where << " " << popup << ": " << text << " and " << items[m] << " share &" << m;
        }
      } else if (word == "end") {
        if (!popup.empty()) {
          popup.clear();
        } else {
          menu.clear();
        }
      }
    }
  }
  EXPECT_GE(menus, 3u);  // the family's menu bar and both of the program's
}

}  // namespace
}  // namespace orv::test
