// Window placement memory: document frames of a registered class open
// maximized first and at the default place after, or where the last one
// was saved when child placements are remembered, with the sizes of two
// inner windows; keys are cut to 39 characters.
#include "guilib/placement.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "guilib/suite_app.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/qt_ready.h"
#include "tests/guilib/screen.h"
#include "tests/helpers/test_env.h"
#include "tests/guilib/program_messages.h"

namespace orv {
namespace {

// Pane and Tree add nothing to a plain window but a runtime class of their own. DocFrame hands
// these classes to its base, so that the two inner windows are told apart by class.
class Pane : public gui::CWnd {
  DECLARE_DYNCREATE(Pane)
};
IMPLEMENT_DYNCREATE(Pane)

class Tree : public gui::CWnd {
  DECLARE_DYNCREATE(Tree)
};
IMPLEMENT_DYNCREATE(Tree)

// Measures the pane's height and the tree's width.
class DocFrame : public CPlacementChildFrame {
  DECLARE_DYNCREATE(DocFrame)
 public:
  // Each inner window's class comes with a number choosing the side to measure: 1 takes the
  // height, 0 the width. A pane of 100 by 55 is stored as 55, a tree of 77 by 30 as 77.
  DocFrame() : CPlacementChildFrame(RUNTIME_CLASS(Pane), 1, RUNTIME_CLASS(Tree), 0) {}
};
IMPLEMENT_DYNCREATE(DocFrame)

class OtherFrame : public CPlacementChildFrame {
  // Built without inner window classes, and used as a second frame class with a key separate from
  // DocFrame's.
  DECLARE_DYNCREATE(OtherFrame)
};
IMPLEMENT_DYNCREATE(OtherFrame)

class App : public CSuiteApp {
 public:
  App() : CSuiteApp("placement") { program_number_ = 2; }
};

class PlacementTest : public ::testing::Test {
 protected:
  // The resource source must be set before a test calls InitInstance. String 17134 is the same
  // file name that ProgramDirectory uses when it writes and reads the profile.
  void SetUp() override {
    strings_.Add(17133, "kestrali.hlp");
    strings_.Add(17134, "kestrali.ini");
    strings_.Add(17202, "Program Two");
    gui::AfxSetResourceHandle(&strings_);
    test::SetScreen(1024, 768);
  }
  // Runs before the fixture's members are destroyed, so the global resource handle is cleared
  // while strings_ still exists.
  void TearDown() override {
    gui::SetMetricsOverride(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }
  void WriteProfile(const std::string& text) { dir_.WriteProfile(text); }
  std::string Stored(const std::string& section, const char* key) { return dir_.ProfileValue(section, key, "<none>"); }
  template <typename Frame>
  std::unique_ptr<Frame> Open(App& app) {
    // The caller owns the frame, and the document stays open for as long as the returned pointer
    // lives. A failed Create is reported without ending the test, since a fatal assertion cannot
    // be used in a function that returns a value.
    auto frame = std::make_unique<Frame>();
    EXPECT_TRUE(frame->Create("Document", static_cast<gui::CFrameWnd*>(app.GetMainWindow())));
    return frame;
  }
  static bool Maximized(gui::CWnd* wnd) { return wnd->widget()->isMaximized(); }

  test::QtReady qt_;
  gui::StringTableSource strings_;
  test::CapturedStatuses captured_;
  test::ProgramDirectory dir_;
};

TEST_F(PlacementTest, KeysAreCutTo39Characters) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  CPlacementRegistry* registry = app.GetPlacementRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->size(), 0u);  // the system registers none itself
  // Of the 45 characters given, the first 39 are kept as the key.
  registry->Register(RUNTIME_CLASS(DocFrame), std::string(45, 'k').c_str());
  // A null class or a null key is ignored, so these two calls leave the count at 1.
  registry->Register(nullptr, "NoClass");
  registry->Register(RUNTIME_CLASS(OtherFrame), nullptr);
  EXPECT_EQ(registry->size(), 1u);
  EXPECT_EQ(std::string(registry->KeyOf(RUNTIME_CLASS(DocFrame))), std::string(39, 'k'));
}

TEST_F(PlacementTest, NotRememberedFirstOpensMaximizedSecondDefault) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  app.GetPlacementRegistry()->Register(RUNTIME_CLASS(DocFrame), "Documents");
  app.GetPlacementRegistry()->Register(RUNTIME_CLASS(OtherFrame), "Others");
  auto first = Open<DocFrame>(app);
  EXPECT_TRUE(Maximized(first.get()));
  // The first frame is still held here, so this one opens beside an existing document and takes
  // the default place.
  auto second = Open<DocFrame>(app);
  EXPECT_FALSE(Maximized(second.get()));
  // Another registered class while a document is open: the default too.
  auto other = Open<OtherFrame>(app);
  EXPECT_FALSE(Maximized(other.get()));
  // An unregistered class restores nothing.
  WINDOWPLACEMENT placement;
  EXPECT_FALSE(app.GetPlacementRegistry()->Restore(RUNTIME_CLASS(Pane), &placement, nullptr, nullptr));
}

TEST_F(PlacementTest, RememberedSaveThenRestore) {
  // The setting is in the profile before InitInstance runs.
  WriteProfile("[Settings]\nRememberChildWindows=Yes\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  CPlacementRegistry* registry = app.GetPlacementRegistry();
  registry->Register(RUNTIME_CLASS(DocFrame), "Documents");
  int32_t f1 = 0, f2 = 0;
  EXPECT_FALSE(registry->GetStoredValues(RUNTIME_CLASS(DocFrame), &f1, &f2));
  {
    // Nothing stored: the default place, not maximized.
    auto frame = Open<DocFrame>(app);
    EXPECT_FALSE(Maximized(frame.get()));
    // The rectangle is given as left, top, right, bottom but stored as top, left, bottom, right:
    // 30,40,330,240 becomes 40,30,240,330.
    frame->MoveWindow(gui::RECT{30, 40, 330, 240});
    Pane pane;
    ASSERT_TRUE(pane.Create(frame.get(), gui::RECT{0, 0, 100, 55}, nullptr));
    Tree tree;
    ASSERT_TRUE(tree.Create(frame.get(), gui::RECT{0, 60, 77, 90}, nullptr));
    // Saved inside the block, while the frame and both inner windows are alive to be measured.
    registry->Save(frame.get());
  }
  const std::string section = app.GetSettings()->GetSection(kPlacementSubsection);
  // top, left, bottom, right, the pane's height and the tree's width.
  EXPECT_EQ(Stored(section, "Documents"), "40,30,240,330,55,77");
  ASSERT_TRUE(registry->GetStoredValues(RUNTIME_CLASS(DocFrame), &f1, &f2));
  EXPECT_EQ(f1, 55);
  EXPECT_EQ(f2, 77);
  {
    auto frame = Open<DocFrame>(app);
    QRect r = frame->widget()->geometry();
    // Stored edges turn back into a size: 330 - 30 is 300 wide and 240 - 40 is 200 high.
    EXPECT_EQ(r, QRect(30, 40, 300, 200));
    EXPECT_FALSE(Maximized(frame.get()));
    frame->widget()->setWindowState(Qt::WindowMaximized);
    registry->Save(frame.get());
  }
  // This frame has no pane or tree, so both sizes are written as 0 over the earlier 55 and 77. The
  // rectangle is still the normal one, and the maximized state is a seventh field.
  EXPECT_EQ(Stored(section, "Documents"), "40,30,240,330,0,0,Maximized");
  auto frame = Open<DocFrame>(app);
  EXPECT_TRUE(Maximized(frame.get()));
  // The normal rectangle is restored along with the maximized state.
  EXPECT_EQ(frame->widget()->geometry(), QRect(30, 40, 300, 200));
}

TEST_F(PlacementTest, EmptyStoredTextRestoresNothing) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  const std::string section = app.GetSettings()->GetSection(kPlacementSubsection);
  // The section's name comes from the application's settings, so the profile is written after
  // InitInstance. The key exists but holds no text, unlike the missing key in the test above.
  WriteProfile("[Settings]\nRememberChildWindows=Yes\n\n[" + section + "]\nDocuments=\n");
  app.GetPlacementRegistry()->Register(RUNTIME_CLASS(DocFrame), "Documents");
  WINDOWPLACEMENT placement;
  int32_t f1 = -1, f2 = -1;
  EXPECT_FALSE(app.GetPlacementRegistry()->Restore(RUNTIME_CLASS(DocFrame), &placement, &f1, &f2));
  EXPECT_FALSE(app.GetPlacementRegistry()->GetStoredValues(RUNTIME_CLASS(DocFrame), &f1, &f2));
}

}  // namespace
}  // namespace orv
