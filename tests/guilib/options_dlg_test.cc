// The options dialog over a running frame: the tooltip box follows the
// toolbar box at once, OK writes the profile and shows or hides the bars,
// the font dialog's choice reaches the application font and its clients,
// and a screenshot of the family's template with layout checks.
#include "guilib/text_panel.h"
#include "guilib/options_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "guilib/main_frame.h"
#include "guilib/resource_file_source.h"
#include "guilib/suite_app.h"
#include "platform/gui/common_dialogs.h"
#include "platform/gui/message_box.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/guilib/qt_ready.h"
#include "tests/guilib/screen.h"
#include "tests/helpers/test_env.h"
#include "tests/guilib/program_messages.h"

namespace orv {
namespace {

const uint32_t kButtons[] = {102};
const uint32_t kIndicators[] = {0, 201};

// A frame with a one-button toolbar and a two-pane status bar.
class BarFrame : public CSuiteMainFrame {
 public:
  void GetToolBarInfo(gui::BOOL style, ToolBarInfo* info) override {
    info->button_count = 1;
    info->command_ids = kButtons;
    info->bitmap_id = 300;
    info->image_width = 16;
    info->image_height = 15;
    info->bar_height = 30;
  }
  void GetStatusBarInfo(StatusBarInfo* info) override {
    info->indicator_count = 2;
    info->indicator_ids = kIndicators;
  }
};

class App : public CSuiteApp {
 public:
  App() : CSuiteApp("options") { program_number_ = 2; }
  Status LoadSettings(const std::string& dir) override {
    Status status = CSuiteApp::LoadSettings(dir);
    main_frame_class_ = [] { return static_cast<gui::CFrameWnd*>(new BarFrame()); };
    return status;
  }
};

// A window that follows the font, counting what the application asks.
class Client : public CFontClient {
 public:
  void RecalcLayout() override { ++layouts; }
  void SetFontFlag(gui::BOOL flag) override { flags.push_back(flag); }
  int layouts = 0;
  std::vector<gui::BOOL> flags;
};

// The test's strings and bitmaps first, then the family's built resource
// library (the dialog template and string 17150) once the engine runs.
class Resources : public gui::ResourceSource {
 public:
  bool LoadString(gui::UINT id, std::string* text) const override {
    return own.LoadString(id, text) || (Library() != nullptr && Library()->LoadString(id, text));
  }
  bool LoadDialog(gui::UINT id, gui::DialogTemplate* dialog) const override {
    return Library() != nullptr && Library()->LoadDialog(id, dialog);
  }
  bool LoadBitmap(gui::UINT id, gui::Bitmap* bitmap) const override { return own.LoadBitmap(id, bitmap); }
  gui::StringTableSource own;

 private:
  const CResourceFileSource* Library() const {
    if (!library_) library_ = OpenFamilyResourceLibrary(ORV_RESOURCE_DIR);
    return library_.get();
  }
  mutable std::unique_ptr<CResourceFileSource> library_;
};

class OptionsDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_.own.Add(17133, "kestrali.hlp");
    resources_.own.Add(17134, "kestrali.ini");
    resources_.own.Add(201, "CAPS");
    gui::Bitmap strip;
    strip.width = 16;
    strip.height = 15;
    strip.pixels.assign(16 * 15, 0x000080);
    resources_.own.AddBitmap(300, strip);
    gui::AfxSetResourceHandle(&resources_);
    test::SetScreen(1024, 768);
  }
  void TearDown() override {
    gui::SetModalHook(nullptr);
    gui::SetMetricsOverride(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }
  void WriteProfile(const std::string& text) { dir_.WriteProfile(text); }
  std::string Stored(const char* key) { return dir_.ProfileValue("Settings", key); }
  static QAbstractButton* Box(gui::CWnd* dialog, gui::UINT id) {
    gui::CWnd* item = dialog->GetDlgItem(id);
    return item != nullptr ? qobject_cast<QAbstractButton*>(item->widget()) : nullptr;
  }
  // Clicks the box or button as the user does, on its left part (a check
  // box's indicator), as a fresh click rather than part of a double click.
  static void Click(gui::CWnd* dialog, gui::UINT id) {
    QAbstractButton* button = Box(dialog, id);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2),
                      QApplication::doubleClickInterval() + 10);
  }
  // Sends command 37019 to the main window, as the menu does.
  static void Options(App& app) { app.GetMainWindow()->SendMessage(gui::WM_COMMAND, kCmdOptions, 0); }

  test::QtReady qt_;
  Resources resources_;
  test::CapturedStatuses captured_;
  test::ProgramDirectory dir_;
};

TEST_F(OptionsDlgTest, BoxesApplyToTheBarsAndTheProfileAtOnce) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  auto* frame = dynamic_cast<CBaseMainFrame*>(app.GetMainWindow());
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->GetToolBar(), nullptr);
  ASSERT_NE(frame->GetStatusBar(), nullptr);
  EXPECT_TRUE(frame->GetToolBar()->IsWindowVisible());
  Client client;
  app.AddFontClient(&client);
  gui::CFont* font_before = app.GetAppFont();
  gui::LOGFONT lf_before = font_before->logfont();
  int opened = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.template_id != kIddOptions) return 0;
    ++opened;
    // Defaults: bars and tips on, remembering off.
    EXPECT_EQ(Box(info.window, kIdcOptionsToolbar)->isChecked(), true);
    EXPECT_EQ(Box(info.window, kIdcOptionsTooltips)->isChecked(), true);
    EXPECT_EQ(Box(info.window, kIdcOptionsRemember)->isChecked(), false);
    EXPECT_TRUE(info.window->GetDlgItem(kIdcOptionsTooltips)->IsWindowEnabled());
    Click(info.window, kIdcOptionsToolbar);
    EXPECT_FALSE(info.window->GetDlgItem(kIdcOptionsTooltips)->IsWindowEnabled());
    Click(info.window, kIdcOptionsToolbar);
    EXPECT_TRUE(info.window->GetDlgItem(kIdcOptionsTooltips)->IsWindowEnabled());
    Click(info.window, kIdcOptionsToolbar);
    Click(info.window, kIdcOptionsStatusBar);
    Click(info.window, kIdcOptionsRemember);
    Click(info.window, kIdcOptionsTextPanel);
    return gui::IDOK;
  });
  Options(app);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(Stored("Toolbar"), "No");
  EXPECT_EQ(Stored("StatusBar"), "No");
  EXPECT_EQ(Stored("Tooltips"), "Yes");  // the disabled box keeps its tick
  EXPECT_EQ(Stored("RememberSettings"), "Yes");
  EXPECT_EQ(Stored("RememberChildWindows"), "Yes");
  EXPECT_EQ(Stored("TextPanel"), "Yes");
  EXPECT_FALSE(frame->GetToolBar()->IsWindowVisible());
  EXPECT_FALSE(frame->GetStatusBar()->IsWindowVisible());
  EXPECT_TRUE(frame->GetToolBar()->AreTipsEnabled());
  // Without the font dialog the font stays as it was; the clients get the
  // text-panel flag but are not laid out again.
  EXPECT_EQ(app.GetAppFont(), font_before);
  EXPECT_STREQ(app.GetAppFont()->logfont().lfFaceName, lf_before.lfFaceName);
  EXPECT_EQ(Stored("FontFace"), "");
  EXPECT_EQ(client.layouts, 0);
  EXPECT_EQ(client.flags, std::vector<gui::BOOL>{gui::TRUE});

  // The bars come back at once; Cancel writes nothing.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.template_id != kIddOptions) return 0;
    EXPECT_FALSE(info.window->GetDlgItem(kIdcOptionsTooltips)->IsWindowEnabled());
    Click(info.window, kIdcOptionsToolbar);
    Click(info.window, kIdcOptionsStatusBar);
    Click(info.window, kIdcOptionsTooltips);
    return gui::IDOK;
  });
  Options(app);
  EXPECT_TRUE(frame->GetToolBar()->IsWindowVisible());
  EXPECT_TRUE(frame->GetStatusBar()->IsWindowVisible());
  EXPECT_EQ(Stored("Tooltips"), "No");
  EXPECT_FALSE(frame->GetToolBar()->AreTipsEnabled());
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.template_id == kIddOptions) Click(info.window, kIdcOptionsToolbar);
    return gui::IDCANCEL;
  });
  Options(app);
  EXPECT_EQ(Stored("Toolbar"), "Yes");
  EXPECT_TRUE(frame->GetToolBar()->IsWindowVisible());
  app.RemoveFontClient(&client);
}

// Box 101 shows the remember-settings flag and OK writes it into both.
TEST_F(OptionsDlgTest, RememberBoxShowsTheSettingsFlagAndWritesBoth) {
  WriteProfile("[Settings]\nRememberSettings=Yes\nRememberChildWindows=No\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  bool checked = false;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.template_id == kIddOptions) checked = Box(info.window, kIdcOptionsRemember)->isChecked();
    return gui::IDOK;
  });
  Options(app);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Stored("RememberChildWindows"), "Yes");
  EXPECT_EQ(Stored("RememberSettings"), "Yes");
}

TEST_F(OptionsDlgTest, FontDialogChoiceReachesTheFontAndItsClients) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  Client client;
  app.AddFontClient(&client);
  app.AddFontClient(&client);  // listed once
  EXPECT_EQ(app.FontClientCount(), 1u);
  std::string shown_face;
  int shown_height = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.caption == "Font") {
      auto* cf = static_cast<gui::CHOOSEFONT*>(info.fields);
      shown_face = cf->lpLogFont->lfFaceName;
      shown_height = cf->lpLogFont->lfHeight;
      gui::SetFaceName(cf->lpLogFont, "DejaVu Sans Mono");
      cf->lpLogFont->lfHeight = -20;
      cf->lpLogFont->lfWeight = 700;
      return gui::IDOK;
    }
    if (info.template_id == kIddOptions) {
      Click(info.window, kIdcOptionsFont);
    }
    return gui::IDOK;
  });
  Options(app);
  // No stored font: the dialog opens with string 17150 and -16.
  std::string face17150;
  ASSERT_TRUE(gui::AfxLoadString(kIdsDefaultFontFace, &face17150));
  EXPECT_EQ(shown_face, face17150);
  EXPECT_EQ(shown_height, -16);
  EXPECT_EQ(Stored("FontFace"), "DejaVu Sans Mono");
  EXPECT_EQ(Stored("FontHeight"), "-20");
  EXPECT_EQ(Stored("FontWeight"), "700");
  ASSERT_NE(app.GetAppFont(), nullptr);
  EXPECT_STREQ(app.GetAppFont()->logfont().lfFaceName, "DejaVu Sans Mono");
  EXPECT_EQ(app.GetAppFont()->logfont().lfHeight, -20);
  EXPECT_EQ(client.layouts, 1);
  EXPECT_EQ(client.flags, std::vector<gui::BOOL>{gui::FALSE});

  // A font that cannot be made: the stock font serves, the profile still
  // takes the choice, and the clients are not laid out for it.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.caption == "Font") {
      auto* cf = static_cast<gui::CHOOSEFONT*>(info.fields);
      gui::SetFaceName(cf->lpLogFont, "");
      cf->lpLogFont->lfHeight = -12;
      return gui::IDOK;
    }
    if (info.template_id == kIddOptions) Click(info.window, kIdcOptionsFont);
    return gui::IDOK;
  });
  Options(app);
  EXPECT_EQ(app.GetAppFont(), dynamic_cast<gui::CFont*>(gui::GetStockObject(gui::SYSTEM_FONT)));
  EXPECT_EQ(Stored("FontHeight"), "-12");
  EXPECT_EQ(client.layouts, 1);
  app.RemoveFontClient(&client);
  EXPECT_EQ(app.FontClientCount(), 0u);
}

// A text panel follows the application font from its making to its end.
TEST_F(OptionsDlgTest, TextPanelsRegisterAsFontClients) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  {
    CTextPanel panel;
    EXPECT_EQ(app.FontClientCount(), 1u);
    CTextPanel later(16, 0);  // registers at its initial update only
    EXPECT_EQ(app.FontClientCount(), 1u);
  }
  EXPECT_EQ(app.FontClientCount(), 0u);
}

// The stored font becomes the application font at start-up.
TEST_F(OptionsDlgTest, StoredFontMadeAtStartUp) {
  WriteProfile("[Settings]\nFontFace=DejaVu Serif\nFontHeight=-14\nFontWeight=400\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.GetAppFont(), nullptr);
  EXPECT_STREQ(app.GetAppFont()->logfont().lfFaceName, "DejaVu Serif");
  EXPECT_EQ(app.GetAppFont()->logfont().lfHeight, -14);
}

// Every control inside the dialog, none overlapping (the group box holds
// its boxes), no label cut.
TEST_F(OptionsDlgTest, Screenshot) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  bool shot = false;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    if (info.template_id != kIddOptions) return 0;
    test::CheckDialogLayout(info.window->widget(), "options_dialog.png");
    shot = true;
    return gui::IDCANCEL;
  });
  Options(app);
  EXPECT_TRUE(shot);
}

}  // namespace
}  // namespace orv
