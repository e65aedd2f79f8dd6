// The mail volume dialog: the path in and out, the 1024-character limit, a
// path that is no full path name refused with the system's text while the
// dialog stays open, Cancel, Escape, and the template's layout.
#include "admin/mail_volume_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

// Gives null both for a missing control and for one that is not a line edit, so callers have a
// single case to test.
QLineEdit* PathEdit(const gui::ModalInfo& info) {
  gui::CWnd* item = info.window->GetDlgItem(kIdcMailVolumePath);
  return item != nullptr ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
}

class MailVolumeDlgTest : public ::testing::Test {
 protected:
  // The hook is global and the tests install lambdas that capture their own locals by reference.
  // Clearing it after each test keeps a later dialog from calling into a finished one.
  void TearDown() override { gui::SetModalHook(nullptr); }
  test::AdminResources resources_;
};

TEST_F(MailVolumeDlgTest, RefusesAPathThatIsNoFullNameAndStaysOpen) {
  std::string invalid_text;
  ASSERT_TRUE(gui::AfxLoadString(kIdsMailVolumeInvalid, &invalid_text));
  struct Typed {
    const char* text;
    bool refused;
  };
  // A server name longer than a location holds, an unknown location form,
  // then a full name.
  const std::string long_server = "\\\\" + std::string(60, 'S') + "\\SHARE\\MAIL";
  // The first entry points into long_server, which therefore has to outlive the array. The refused
  // path comes first, since the accepted one ends the dialog.
  const Typed typed[] = {{long_server.c_str(), true}, {"C:\\MAIL\\NEW", false}};
  std::vector<std::string> boxes;
  size_t step = 0;
  CMailVolumeDlg dialog;
  dialog.SetPath("C:\\MAIL\\VOLUME");
  // One hook serves the dialog and its message boxes. Pressing Return on a refused path raises the
  // box while the hook is still running for the dialog, so it is entered a second time, then with
  // template 0.
  gui::SetModalHook([&](const gui::ModalInfo& info) -> int {
    if (info.template_id == 0) {  // the refusal
      boxes.push_back(info.text);
      // The mask leaves the icon bits of the box type, so the button and default-button bits do
      // not matter.
      EXPECT_EQ(info.type & 0xF0, gui::MB_ICONSTOP);
      return gui::IDOK;
    }
    EXPECT_EQ(info.template_id, kIddMailVolume);
    QLineEdit* edit = PathEdit(info);
    // The comma records the failure and still hands back a result, so a missing field ends the
    // dialog instead of leaving it open.
    if (edit == nullptr) return ADD_FAILURE(), gui::IDCANCEL;
    EXPECT_EQ(edit->text().toStdString(), "C:\\MAIL\\VOLUME");
    auto* limited = dynamic_cast<gui::CEdit*>(info.window->GetDlgItem(kIdcMailVolumePath));
    EXPECT_TRUE(limited != nullptr && limited->GetLimitText() == kMailVolumePathMost);
    // The counter is declared outside the hook, so the check after DoModal can tell that the loop
    // reached its end and did not stop at an early return.
    for (step = 0; step < std::size(typed); ++step) {
      edit->clear();
      QTest::keyClicks(edit, typed[step].text);
      // Comparing with the count before the key press ties a box to the path just typed: one more
      // for the long server name, none for the full path.
      const size_t before = boxes.size();
      QTest::keyClick(edit, Qt::Key_Return);  // the default button, OK
      EXPECT_EQ(boxes.size(), before + (typed[step].refused ? 1 : 0)) << typed[step].text;
    }
    return 0;  // ended by OK already
  });
  EXPECT_EQ(dialog.DoModal(), gui::IDOK);
  EXPECT_EQ(step, std::size(typed));
  EXPECT_EQ(dialog.GetPath(), "C:\\MAIL\\NEW");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], invalid_text);
}

TEST_F(MailVolumeDlgTest, CancelAndEscapeKeepThePath) {
  // The first pass ends the dialog through the hook's result, the second through the Escape key
  // with a hook result of 0. Both have typed another path by then, and it must not reach GetPath.
  for (bool escape : {false, true}) {
    CMailVolumeDlg dialog;
    dialog.SetPath("C:\\MAIL\\VOLUME");
    gui::SetModalHook([&](const gui::ModalInfo& info) -> int {
      QLineEdit* edit = PathEdit(info);
      if (edit == nullptr) return ADD_FAILURE(), gui::IDCANCEL;
      edit->clear();
      QTest::keyClicks(edit, "D:\\OTHER");
      if (!escape) return gui::IDCANCEL;
      QTest::keyClick(edit, Qt::Key_Escape);
      return 0;
    });
    EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL) << escape;
    EXPECT_EQ(dialog.GetPath(), "C:\\MAIL\\VOLUME");
  }
}

TEST_F(MailVolumeDlgTest, TemplateLayout) {
  CMailVolumeDlg dialog;
  gui::SetModalHook([&](const gui::ModalInfo& info) -> int {
    QWidget* window = info.window->widget();
    EXPECT_NE(PathEdit(info), nullptr);  // the path field is an edit control
    for (gui::UINT id : {gui::UINT(gui::IDOK), gui::UINT(gui::IDCANCEL)}) {
      gui::CWnd* button = info.window->GetDlgItem(id);
      EXPECT_TRUE(button != nullptr && button->widget()->inherits("QPushButton")) << id;
    }
    EXPECT_LE(window->width(), 640);
    EXPECT_LE(window->height(), 480);
    test::CheckDialogLayout(window, "admin_mail_volume_18830.png");
    // Tab order: the path, OK, Cancel.
    window->activateWindow();
    // Keyboard focus needs an active window, so the Tab walk waits for activation first.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    info.window->GetDlgItem(kIdcMailVolumePath)->SetFocus();
    // Starting on the path, three Tab presses must visit OK, then Cancel, then the path again. The
    // last step shows that the order closes into a ring.
    for (gui::UINT id : {gui::UINT(gui::IDOK), gui::UINT(gui::IDCANCEL),
                         gui::UINT(kIdcMailVolumePath)}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_TRUE(info.window->GetDlgItem(id)->widget()->hasFocus()) << id;
    }
    return gui::IDCANCEL;
  });
  EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
}

}  // namespace
}  // namespace orv
