// Profile settings: flags, toolbar style, placements, fonts and sections,
// read from hand-written profiles and written back.
#include "guilib/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gui/resources.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Points the profile at orv.ini in a scratch directory and supplies the string table that default
// faces and program names come from; tests write the profile as text and read it back the same
// way.
class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_PROFILE_DIR", dir_.path().c_str(), 1);
    gui::EnsureTestApplication();
    app_.m_pszProfileName = "orv.ini";
    strings_.Add(17152, "DejaVu Sans");
    strings_.Add(17153, "DejaVu Sans Mono");
    strings_.Add(17151, "DejaVu Serif");
    // Program names are looked up at 17200 plus the program number, here 2;
    // SectionsByProgramNumber also tries 3, which has no string.
    strings_.Add(17202, "Program Two");
    gui::AfxSetResourceHandle(&strings_);
  }
  void TearDown() override {
    // The handle points at strings_, a member of this fixture, so it is cleared before that goes.
    gui::AfxSetResourceHandle(nullptr);
    unsetenv("ORV_PROFILE_DIR");
  }
  // Replaces the whole profile; the stream closes within the statement, so the next getter finds
  // the new text in the file.
  void WriteProfile(const std::string& text) { std::ofstream(dir_.File("orv.ini")) << text; }
  std::string Profile() {
    std::ifstream in(dir_.File("orv.ini"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::ScratchDir dir_;
  // The test's QApplication (offscreen) before the application object.
  test::QtReady qt_;
  gui::CWinApp app_{"test"};
  gui::StringTableSource strings_;
  CAppSettings settings_{&app_};
};

TEST_F(AppSettingsTest, EmptyProfileGivesTheDefaults) {
  EXPECT_TRUE(settings_.GetStatusBarShown());
  EXPECT_TRUE(settings_.GetToolbarShown());
  EXPECT_TRUE(settings_.GetTooltips());
  EXPECT_FALSE(settings_.GetRememberSettings());
  EXPECT_FALSE(settings_.GetRememberChildPlacements());
  EXPECT_FALSE(settings_.GetTextPanelFlag());
  EXPECT_FALSE(settings_.GetMessagingFlag());
  EXPECT_FALSE(settings_.GetWindowFlag("Jobs"));
  EXPECT_EQ(settings_.GetToolbarStyle(), 2);
  std::string face;
  // Start values other than the expected 0 show that GetFont writes them.
  int16_t height = 1, weight = 1;
  settings_.GetFont(&face, &height, &weight);
  EXPECT_EQ(face, "");
  EXPECT_EQ(height, 0);
  EXPECT_EQ(weight, 0);
  // Unlike GetFont, the notebook and tooltip fonts fall back to a face from the string table and a
  // fixed height and weight.
  settings_.GetNotebookFont(&face, &height, &weight);
  EXPECT_EQ(face, "DejaVu Sans");
  EXPECT_EQ(height, -13);
  EXPECT_EQ(weight, 400);
  settings_.GetTooltipFont(&face, &height, &weight);
  EXPECT_EQ(face, "DejaVu Sans Mono");
  EXPECT_EQ(height, -11);
  EXPECT_EQ(weight, 400);
  EXPECT_EQ(settings_.GetString(), "DejaVu Serif");
  EXPECT_EQ(settings_.GetInstallationPath(), "");
  int32_t t = 0, l = 0, b = 0, r = 0;
  gui::BOOL max = 0;
  EXPECT_FALSE(settings_.GetWindowPlacement("Main", &t, &l, &b, &r, &max));
}

TEST_F(AppSettingsTest, FlagTextsAndStyles) {
  struct Case {
    const char* stored;
    gui::BOOL flag;
    int style;
  };
  // One text goes to both keys. Flags ignore case but need the whole word, so yes gives 1 and Yess
  // 0; styles heed case, so Large gives 1 and large the fallback 2. An empty Tooltips reads as
  // off, although a missing one defaults to on.
  const Case cases[] = {{"Yes", 1, 2},   {"yes", 1, 2},   {"No", 0, 2},     {"1", 0, 2},
                        {"", 0, 2},      {"Yess", 0, 2},  {"Normal", 0, 0}, {"Large", 0, 1},
                        {"large", 0, 2}, {"Default", 0, 2}};
  for (const auto& c : cases) {
    WriteProfile(std::string("[Settings]\nTooltips=") + c.stored + "\nToolbarStyle=" + c.stored + "\n");
    EXPECT_EQ(settings_.GetTooltips(), c.flag) << c.stored;
    EXPECT_EQ(settings_.GetToolbarStyle(), c.style) << c.stored;
  }
  WriteProfile("");
  // Only 0 and 1 come back as given, besides 2 itself; 7 and -1 are read back as 2.
  for (int style : {0, 1, 2, 7, -1}) {
    ASSERT_TRUE(settings_.SetToolbarStyle(style));
    EXPECT_EQ(settings_.GetToolbarStyle(), style == 0 || style == 1 ? style : 2);
  }
  ASSERT_TRUE(settings_.SetMessagingFlag(5));
  EXPECT_TRUE(settings_.GetMessagingFlag());
  ASSERT_TRUE(settings_.SetWindowFlag("Jobs", 1));
  ASSERT_TRUE(settings_.SetTooltips(0));
  // The last style written was -1, stored as Default. Messaging got 5, stored as Yes, and Tooltips
  // joins [Settings] although [Windows] was made before it.
  EXPECT_EQ(Profile(), "[Settings]\nToolbarStyle=Default\nMessaging=Yes\nTooltips=No\n\n[Windows]\nJobs=Yes\n");
}

TEST_F(AppSettingsTest, PlacementText) {
  EXPECT_EQ(WindowPlacementText(10, 20, 300, 400, false, 0, 0), "10,20,300,400,0,0");
  // The maximized flag is passed fifth but written last, as a word after the two extra numbers.
  EXPECT_EQ(WindowPlacementText(-4, -4, 772, 1028, true, 5, 6), "-4,-4,772,1028,5,6,Maximized");
  // The extremes fit the bounded buffer whole.
  EXPECT_EQ(WindowPlacementText(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, true, INT32_MIN, INT32_MIN),
            "-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,Maximized");
}

TEST_F(AppSettingsTest, PlacementsReadAsFarAsTheCommasGo) {
  settings_.SetProgramNumber(0);
  WriteProfile("[Kestrali - Placement]\nMain=10,20,300,400\nMax=1,2,3,4,5,6,Maximized\nShort=7,8\n");
  int32_t t = -1, l = -1, b = -1, r = -1, f1 = 55, f2 = 66;
  gui::BOOL max = 1;
  // max starts as 1 and must be cleared, since Main has no Maximized after its numbers.
  ASSERT_TRUE(settings_.GetWindowPlacement("Main", &t, &l, &b, &r, &max, &f1, &f2));
  EXPECT_EQ(t, 10);
  EXPECT_EQ(l, 20);
  EXPECT_EQ(b, 300);
  EXPECT_EQ(r, 400);
  EXPECT_EQ(f1, 55);  // kept: no further values stored
  EXPECT_EQ(f2, 66);
  EXPECT_FALSE(max);
  ASSERT_TRUE(settings_.GetWindowPlacement("Max", &t, &l, &b, &r, &max, &f1));
  EXPECT_EQ(f1, 5);
  EXPECT_EQ(f2, 66);  // not asked for
  EXPECT_TRUE(max);
  t = l = b = r = -1;
  // Two numbers are enough for TRUE, so a caller has to preset the rest: b and r keep the -1 set
  // above.
  ASSERT_TRUE(settings_.GetWindowPlacement("Short", &t, &l, &b, &r, &max));
  EXPECT_EQ(t, 7);
  EXPECT_EQ(l, 8);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(r, -1);
}

TEST_F(AppSettingsTest, SectionsByProgramNumber) {
  EXPECT_EQ(settings_.GetSection("Placement"), "Kestrali - Placement");
  settings_.SetProgramNumber(2);
  EXPECT_EQ(settings_.GetSection("Placement"), "Program Two - Placement");
  settings_.SetProgramNumber(3);  // string 17203 missing
  EXPECT_EQ(settings_.GetSection("Installation"), "Kestrali - Installation");
  settings_.SetProgramNumber(2);
  int32_t f1 = 9;
  // The second extra number is left out and stored as 0, giving 1,2,3,4,9,0,Maximized.
  ASSERT_TRUE(settings_.SetWindowPlacement("Main", 1, 2, 3, 4, 1, &f1));
  ASSERT_TRUE(settings_.SetInstallationPath("C:\\KESTRALI"));
  EXPECT_EQ(settings_.GetInstallationPath(), "C:\\KESTRALI");
  EXPECT_EQ(Profile(),
            "[Program Two - Placement]\nMain=1,2,3,4,9,0,Maximized\n\n"
            "[Program Two - Installation]\nPath=C:\\KESTRALI\n");
}

TEST_F(AppSettingsTest, FontsRoundTripAndFailedWritesReport) {
  ASSERT_TRUE(settings_.SetNotebookFont("Face", -15, 700));
  std::string face;
  int16_t h = 0, w = 0;
  settings_.GetNotebookFont(&face, &h, &w);
  EXPECT_EQ(face, "Face");
  EXPECT_EQ(h, -15);
  EXPECT_EQ(w, 700);
  // A profile that cannot be replaced: every writer answers FALSE.
  app_.m_pszProfileName = "../outside.ini";
  EXPECT_FALSE(settings_.SetFont("F", 1, 2));
  EXPECT_FALSE(settings_.SetTooltips(1));
  // Without an application object the setter fails and the getter answers FALSE, not the TRUE an
  // empty profile gives.
  CAppSettings without(nullptr);
  EXPECT_FALSE(without.SetTooltips(1));
  EXPECT_FALSE(without.GetTooltips());
}

}  // namespace
}  // namespace orv
