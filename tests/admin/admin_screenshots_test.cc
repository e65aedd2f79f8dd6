// Pictures of the administration program as a user sees it, saved as PNG in
// the build folder and checked for layout: the main frame, each page of
// each configuration group in its notebook over a real installation (both
// rotation types), and every dialog template of the program's own
// resources. Each is checked: controls inside the window and overlapping no
// other (group boxes aside), texts fitting the pinned font, the window
// fitting 640 x 480, every item of the template present with the widget
// its window class makes, and password fields showing bullets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_child_frame.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "database/control/media_lib_record.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/document.h"
#include "platform/gui/form_view.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/admin/support/notebook_host.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// The id a template gives the items no code addresses.
constexpr gui::UINT kStaticId = 0xFFFF;
// Resource ids the program and the family use for dialog templates.
constexpr gui::UINT kFirstDialogId = 17000;
constexpr gui::UINT kLastDialogId = 19999;

void ExpectFitsScreen(QWidget* window, const std::string& what) {
  EXPECT_LE(window->frameGeometry().width(), kScreenWidth) << what;
  EXPECT_LE(window->frameGeometry().height(), kScreenHeight) << what;
}

// The Qt class each window class of a template makes.
bool MadeAsItsClass(const gui::DialogItemTemplate& item, QWidget* widget) {
  const std::string& kind = item.window_class;
  if (kind == "BUTTON") return widget->inherits("QAbstractButton") || widget->inherits("QGroupBox") ||
                               widget->inherits("QFrame");
  if (kind == "EDIT") return widget->inherits("QLineEdit") || widget->inherits("QPlainTextEdit") ||
                             widget->inherits("QTextEdit");
  if (kind == "COMBOBOX") return widget->inherits("QComboBox");
  if (kind == "LISTBOX") return widget->inherits("QListWidget");
  if (kind == "STATIC") return widget->inherits("QFrame");
  return true;  // a class a program registered: any widget
}

// Every addressed item of the template exists with its kind; a password
// field masks what is typed with one bullet a character.
void ExpectTemplateItems(gui::CWnd* window, const gui::DialogTemplate& dialog, const std::string& what) {
  for (const gui::DialogItemTemplate& item : dialog.items) {
    if (item.id == kStaticId || item.id == 0) continue;
    gui::CWnd* control = window->GetDlgItem(item.id);
    ASSERT_NE(control, nullptr) << what << " item " << item.id;
    QWidget* widget = control->widget();
    ASSERT_NE(widget, nullptr) << what << " item " << item.id;
    EXPECT_TRUE(MadeAsItsClass(item, widget))
        << what << " item " << item.id << " " << item.window_class << " is " << widget->metaObject()->className();
    if (item.window_class != "EDIT" || (item.style & gui::ES_PASSWORD) == 0) continue;
    auto* edit = qobject_cast<QLineEdit*>(widget);
    ASSERT_NE(edit, nullptr) << what << " item " << item.id;
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << what << " item " << item.id;
    const QString saved = edit->text();
    edit->setText("abc");
    EXPECT_EQ(edit->displayText().size(), 3) << what << " item " << item.id;
    EXPECT_FALSE(edit->displayText().contains('a')) << what << " item " << item.id;
    edit->setText(saved);
  }
}

// Every choice of a drop-down list shows whole in its closed field (the
// arrow button takes the right end).
void ExpectChoicesFit(QWidget* window, const std::string& what) {
  for (QComboBox* combo : window->findChildren<QComboBox*>()) {
    if (!combo->isVisible()) continue;
    const QFontMetrics fm(combo->font());
    for (int i = 0; i < combo->count(); ++i) {
      EXPECT_LE(fm.horizontalAdvance(combo->itemText(i)), combo->width() - 26)
          << what << " " << combo->itemText(i).toStdString();
    }
  }
}

// ---------------------------------------------------------------------------
// Dialog templates of the program's own resource source, each made as a
// plain modeless dialog so that every template is seen whatever code uses it.

TEST(AdminScreenshotsTest, EveryDialogTemplateOfTheProgram) {
  gui::EnsureTestApplication();
  test::AdminWorld world;
  test::AdminProgramDirectory program(&world);
  std::unique_ptr<CResourceFileSource> own = OpenProgramResources(ORV_ADMIN_DIR, 5);
  std::unique_ptr<CResourceFileSource> family = OpenFamilyResourceLibrary(ORV_ADMIN_DIR);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(family, nullptr);
  gui::AfxSetResourceHandle(own.get());
  // Whatever a dialog's start-up would ask is declined.
  gui::SetModalHook([](const gui::ModalInfo&) { return int(gui::IDCANCEL); });

  std::vector<gui::UINT> ids;
  for (gui::UINT id = kFirstDialogId; id <= kLastDialogId; ++id) {
    gui::DialogTemplate dialog;
    if (!own->LoadDialog(id, &dialog)) continue;
    gui::DialogTemplate in_family;
    if (family->LoadDialog(id, &in_family)) continue;  // the family's own, shown by its tests
    ids.push_back(id);
  }
  // The frame's, the installation dialogs', the pages' and their dialogs'.
  EXPECT_GE(ids.size(), 30u);
  for (gui::UINT page : test::kPageTemplates) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), page), ids.end()) << page;
  }

  gui::CWnd host;  // the parent of the templates made as child windows
  ASSERT_TRUE(host.Create(nullptr, gui::RECT{0, 0, 800, 600}, "host"));
  for (gui::UINT id : ids) {
    const std::string what = "dialog " + std::to_string(id);
    SCOPED_TRACE(what);
    gui::DialogTemplate dialog;
    ASSERT_TRUE(own->LoadDialog(id, &dialog));
    const bool child = (dialog.style & gui::WS_CHILD) != 0;
    gui::CDialog window;
    ASSERT_TRUE(window.Create(id, child ? &host : nullptr));
    window.ShowWindow(gui::SW_SHOW);
    QWidget* widget = window.widget();
    ASSERT_NE(widget, nullptr);
    QCoreApplication::processEvents();
    test::CheckDialogLayout(widget, ("admin_dialog_" + std::to_string(id) + ".png").c_str());
    ExpectFitsScreen(widget, what);
    ExpectTemplateItems(&window, dialog, what);
    window.DestroyWindow();
  }
  host.DestroyWindow();
  gui::SetModalHook(nullptr);
  gui::AfxSetResourceHandle(program.source());
}

// ---------------------------------------------------------------------------
// The configuration notebook over a real installation: each group, each tab.

class NotebookShotsTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    // A page's question or correction on leaving it is answered with OK (a
    // cancelled correction would keep its group open).
    gui::SetModalHook([](const gui::ModalInfo&) { return int(gui::IDOK); });
  }
  void TearDown() override { gui::SetModalHook(nullptr); }

  CConfigNotebookView* Open(uint8_t rotation_type) {
    test::AdminInstallationOptions options;
    options.rotation_type = rotation_type;
    const uint32_t number = world_.MakeInstallation(rotation_type == kRotationGfs ? "gfs" : "hanoi", options);
    EXPECT_NE(number, 0u);
    return host_.Open(number);
  }

  // Every tab of the open group, shown in turn: the frame and the page.
  void ShootGroup(CConfigNotebookView* view, const std::string& name, std::set<gui::UINT>* seen) {
    QWidget* frame = view->GetParentFrame()->widget();
    for (int i = 0; i < view->tab_count(); ++i) {
      view->SelectPage(i);
      QCoreApplication::processEvents();
      ASSERT_EQ(view->current_index(), i) << name;
      auto* page = dynamic_cast<gui::CFormView*>(view->current_page());
      ASSERT_NE(page, nullptr) << name << " " << i;
      const std::string shot = "admin_notebook_" + name + "_" + std::to_string(i);
      SCOPED_TRACE(shot);
      test::CheckDialogLayout(frame, (shot + ".png").c_str());
      test::CheckDialogLayout(page->widget(), (shot + "_page.png").c_str());
      ExpectFitsScreen(frame, shot);
      // The page lies whole inside its frame.
      const QRect placed(page->widget()->mapTo(frame, QPoint(0, 0)), page->widget()->size());
      EXPECT_TRUE(frame->rect().contains(placed)) << shot;
      // Its template's items are all there.
      gui::DialogTemplate dialog;
      const gui::UINT template_id = page->template_id();
      ASSERT_TRUE(gui::AfxGetResourceHandle()->LoadDialog(template_id, &dialog)) << template_id;
      ExpectTemplateItems(page, dialog, shot);
      ExpectChoicesFit(page->widget(), shot);
      seen->insert(template_id);
    }
  }

  test::NotebookHost host_{&world_};
};

TEST_F(NotebookShotsTest, EveryPageOfEveryGroupWithBothRotationTypes) {
  std::set<gui::UINT> seen;
  for (uint8_t rotation : {kRotationTowerOfHanoi, kRotationGfs}) {
    const std::string type = rotation == kRotationGfs ? "gfs" : "hanoi";
    CConfigNotebookView* view = Open(rotation);
    ASSERT_NE(view, nullptr) << type;
    view->CreateSystemGroup();
    ShootGroup(view, type + "_system", &seen);
    view->CreateOptionsGroup();
    ShootGroup(view, type + "_options", &seen);
    view->CreateRotationGroup();
    ShootGroup(view, type + "_rotation", &seen);
    view->GetParentFrame()->SendMessage(gui::WM_CLOSE);
  }
  // Each of the twelve page templates was shown.
  for (gui::UINT page : test::kPageTemplates) EXPECT_EQ(seen.count(page), 1u) << page;
}

// ---------------------------------------------------------------------------
// The program's main frame as it starts, with its installation open.

TEST(AdminMainFrameShotTest, MainFrameWithItsInstallationOpen) {
  gui::EnsureTestApplication();
  test::AdminWorld world;
  test::AdminProgramDirectory program(&world);
  test::CapturedStatuses captured;
  gui::SetModalHook([](const gui::ModalInfo&) { return int(gui::IDCANCEL); });
  ASSERT_NE(world.MakeInstallation("inst"), 0u);
  {
    CAdminApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.m_pMainWnd, nullptr);
    QCoreApplication::processEvents();
    test::CheckDialogLayout(app.m_pMainWnd->widget(), "admin_main_frame_shot.png");
    app.m_pMainWnd->DestroyWindow();
  }
  gui::SetModalHook(nullptr);
}

}  // namespace
}  // namespace orv
