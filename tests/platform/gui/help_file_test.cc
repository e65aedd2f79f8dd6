// The help file: WinHelp shows a context's topic, malformed files are
// refused, and a mutation run over the reader.
#include "platform/gui/help_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBrowser>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Binary mode keeps every byte as it stands, CR included, so the parser sees what is on disk. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace fs = std::filesystem;

// The help file.

class HelpFileTest : public ::testing::Test {
 protected:
  void SetUp() override { gui::EnsureTestApplication(); }
  test::ScratchDir dir_;
};

TEST_F(HelpFileTest, WinHelpShowsTheTopicOfTheContext) {
  fs::copy_file(std::string(ORV_RESOURCE_DIR) + "/kestrali.hlp", dir_.File("kestrali.hlp"));
  gui::CWinApp app("helpful");
  app.m_pszHelpFilePath = dir_.File("kestrali.hlp");
  ASSERT_TRUE(app.WinHelp(17222, gui::HELP_CONTEXT));
  QTextBrowser* window = nullptr;
  // WinHelp gives back only success or failure, so the window is looked up by its object name
  // among the top-level widgets. The cast gives null for a widget of another type, which the
  // assertion below catches.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "orv_help_window") window = qobject_cast<QTextBrowser*>(w);
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Kestrali Explorer");
  EXPECT_TRUE(window->toPlainText().startsWith("Browses"));
  // The number 12345 plays no part here: HELP_CONTENTS shows the contents topic whatever context
  // comes with it. The title is read through the pointer found earlier, so the one window must be
  // reused and not replaced.
  ASSERT_TRUE(app.WinHelp(12345, gui::HELP_CONTENTS));
  EXPECT_EQ(window->windowTitle(), "Contents");
  EXPECT_FALSE(app.WinHelp(99999, gui::HELP_CONTEXT));
  app.m_pszHelpFilePath = dir_.File("missing.hlp");
  // Context 17222 was found above, so this failure can only come from the changed path: a topic
  // shown before does not hide a missing file.
  EXPECT_FALSE(app.WinHelp(17222, gui::HELP_CONTEXT));
  window->close();
}

// The contents topic, which F1 shows, says how to use the administration
// program: its menu commands and keys, each by the words of its menu.
TEST_F(HelpFileTest, TheContentsSayHowToUseTheProgram) {
  std::map<uint32_t, gui::HelpTopic> topics;
  ASSERT_TRUE(gui::ParseHelpFile(ReadAll(std::string(ORV_RESOURCE_DIR) + "/kestrali.hlp"), &topics));
  // The contents are stored under context 0. Checking first matters because at() throws on a
  // missing key.
  ASSERT_EQ(topics.count(0), 1u);
  const std::string& text = topics.at(0).text;
  for (const char* words : {"File > Installations...", "File > Choose Installation...",
                            "File > Save Configuration (Ctrl+S)", "File > Close", "Groups menu",
                            "System", "Options", "Rotation", "job queue", "Help > Glossary"}) {
    EXPECT_NE(text.find(words), std::string::npos) << words;
  }
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 20) << text;
}

TEST_F(HelpFileTest, MalformedFilesAreRefused) {
  // Each text breaks one rule: a line before any topic, a context that is not a number, a title
  // without quotes, an unclosed title, text after the title, a number above the 32-bit limit of
  // 4294967295, and a context used twice.
  const char* bad[] = {
      "text before any topic\n",
      "topic x \"Title\"\n",
      "topic 1 Title\n",
      "topic 1 \"Title\n",
      "topic 1 \"A\" extra\n",
      "topic 99999999999 \"A\"\n",
      "topic 1 \"A\"\ntopic 1 \"B\"\n",
  };
  for (const char* text : bad) {
    std::map<uint32_t, gui::HelpTopic> topics;
    EXPECT_FALSE(gui::ParseHelpFile(text, &topics)) << text;
  }
  std::map<uint32_t, gui::HelpTopic> topics;
  // The accepted form: comments and blank lines may come before the first topic, the CR of a line
  // end is dropped, leading blanks are kept, and the blank line at the end adds nothing to the
  // text.
  ASSERT_TRUE(gui::ParseHelpFile("# note\n\ntopic 7 \"Seven\"\nline one\r\n  line two\n\n", &topics));
  EXPECT_EQ(topics.at(7).title, "Seven");
  EXPECT_EQ(topics.at(7).text, "line one\n  line two");
  // One byte over the limit. The text is a single long comment line, so its size is the only
  // ground for refusing it.
  EXPECT_FALSE(gui::ParseHelpFile(std::string(gui::kHelpFileMax + 1, '#'), &topics));
}

TEST_F(HelpFileTest, MutationRun) {
  const std::string seed = ReadAll(std::string(ORV_RESOURCE_DIR) + "/kestrali.hlp");
  ASSERT_FALSE(seed.empty());
  // The fixed seed gives the same mutations on each run, so a failing round can be repeated.
  std::mt19937 random(99);
  for (int round = 0; round < 1000; ++round) {
    std::string text = seed;
    // One to five edits a round. The loop stops once the text is empty, since the remainder by a
    // size of zero below would be undefined.
    for (int i = 0, n = 1 + int(random() % 5); i < n && !text.empty(); ++i) {
      const size_t at = random() % text.size();
      if (random() % 2 == 0) {
        // The string holds 19 characters, so the index runs from 0 to 18 and the terminating null
        // is never picked. They are the characters the format is built from, which keeps many
        // mutations close to valid.
        text[at] = "tpoic \"\n0123456789#"[random() % 19];
      } else {
        text.erase(at, 1 + random() % 20);
      }
    }
    std::map<uint32_t, gui::HelpTopic> topics;
    // A mutated file may be refused or accepted; only an accepted one has a promise to keep, the
    // bound on its titles.
    if (gui::ParseHelpFile(text, &topics)) {
      for (const auto& [context, topic] : topics) EXPECT_LE(topic.title.size(), gui::kHelpTitleMax);
    }
  }
}

}  // namespace
}  // namespace orv
