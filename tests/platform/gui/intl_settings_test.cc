// International settings: kept in the system profile, bounded when read,
// and a change sent to the windows as WM_WININICHANGE "intl".
#include "platform/gui/intl_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// International settings.

class IntlWindow : public gui::CWnd {
 public:
  gui::LRESULT OnWinIniChange(gui::WPARAM, gui::LPARAM section) {
    // The LPARAM carries a pointer to the section's name. Storing it as a std::string copies the
    // text, so the record does not depend on how long the sender keeps its buffer.
    sections.push_back(reinterpret_cast<const char*>(section));
    return 0;
  }
  std::vector<std::string> sections;
  DECLARE_MESSAGE_MAP()
};

// Without this entry the message would not reach OnWinIniChange and the list of sections would
// stay empty.
BEGIN_MESSAGE_MAP(IntlWindow, gui::CWnd)
ON_MESSAGE(gui::WM_WININICHANGE, OnWinIniChange)
END_MESSAGE_MAP()

class IntlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    // The profile goes to a scratch directory, so the tests neither read nor change the user's own
    // settings. The last argument replaces a value already set.
    setenv("ORV_PROFILE_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("ORV_PROFILE_DIR"); }
  test::ScratchDir dir_;
};

TEST_F(IntlSettingsTest, ChangeIsSentToTheWindowsAndReadBack) {
  // Nothing has been written to the scratch profile yet, so these are the built-in defaults.
  gui::IntlSettings defaults = gui::GetIntlSettings();
  EXPECT_EQ(defaults.morning, "AM");
  EXPECT_EQ(defaults.afternoon, "PM");
  EXPECT_EQ(defaults.time_separator, ":");
  EXPECT_EQ(defaults.hour24, 0);

  IntlWindow top1, top2, child;
  ASSERT_TRUE(top1.Create(nullptr, gui::RECT{0, 0, 100, 100}, "one"));
  ASSERT_TRUE(top2.Create(nullptr, gui::RECT{0, 0, 100, 100}, "two"));
  ASSERT_TRUE(child.Create(&top1, gui::RECT{0, 0, 10, 10}, "child"));
  ASSERT_TRUE(gui::SetIntlSettings({"vorm.", "nachm.", ".", 1}));
  // Comparing with a list of one checks the count as well: a window told twice, say a child
  // reached both directly and through its parent, would hold two entries.
  EXPECT_EQ(top1.sections, std::vector<std::string>{"intl"});
  EXPECT_EQ(top2.sections, std::vector<std::string>{"intl"});
  EXPECT_EQ(child.sections, std::vector<std::string>{"intl"});

  gui::IntlSettings read = gui::GetIntlSettings();
  EXPECT_EQ(read.morning, "vorm.");
  EXPECT_EQ(read.afternoon, "nachm.");
  EXPECT_EQ(read.time_separator, ".");
  EXPECT_EQ(read.hour24, 1);
  // The file itself is searched, since reading the settings back could also succeed from values
  // kept in memory.
  EXPECT_NE(ReadAll(dir_.File(gui::kSystemProfileName)).find("[intl]"), std::string::npos);
  child.DestroyWindow();
  top1.DestroyWindow();
  top2.DestroyWindow();
}

TEST_F(IntlSettingsTest, StoredValuesAreBoundedAndTheFlagIsExact) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the settings are read.
  std::ofstream(dir_.File(gui::kSystemProfileName))
      << "[intl]\ns1159=morning-of-the-day\niTime=2\nsTime=\n";
  gui::IntlSettings read = gui::GetIntlSettings();
  // The stored text is cut to its first eight characters. An iTime of 2 is neither 0 nor 1 and
  // reads as 0, and an empty sTime gives the default colon.
  EXPECT_EQ(read.morning, "morning-");
  EXPECT_EQ(read.hour24, 0);
  EXPECT_EQ(read.time_separator, ":");
}

TEST_F(IntlSettingsTest, UnwritableProfileSendsNothing) {
  // Neither directory of this path exists, so the profile cannot be written. The fixture's
  // TearDown clears the variable again.
  setenv("ORV_PROFILE_DIR", dir_.File("missing/deeper").c_str(), 1);
  IntlWindow top;
  ASSERT_TRUE(top.Create(nullptr, gui::RECT{0, 0, 100, 100}, "one"));
  EXPECT_FALSE(gui::SetIntlSettings({}));
  // The window was there to be told, so an empty list shows that a failed write sends no message.
  EXPECT_TRUE(top.sections.empty());
  top.DestroyWindow();
}

}  // namespace
}  // namespace orv
