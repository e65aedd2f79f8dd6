// The administration program itself (its own main is linked in), brought
// into a state with the toolkit's own key events once it has opened its
// installation, for a test that then sends it a stop signal.
// ORV_TEST_ADMIN_STATE names the state:
//   open   nothing more;
//   help   the help window shown (F1 on the main window), a top-level
//          window that stays until the user closes it;
//   remove File > Installations..., the open installation's row clicked,
//          Remove...: the refusal (AP-48) stands over "Installations";
//   save   a new password typed twice differently on the service account
//          page, Ctrl+S, and in Confirm Password two other ones, OK: the
//          box saying they differ stands over Confirm Password.
// "ready" on standard output says that the state is reached. Whatever the
// state, each modal window that comes up (a refusal's report, say) is told
// once on standard output, "dialog: " and its texts joined by " | ".
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "admin/admin_app.h"
#include "admin/config_notebook_view.h"
#include "admin/control_ids.h"
#include "admin/installation_dialogs.h"
#include "admin/password_dialogs.h"
#include "admin/service_account_page.h"
#include "platform/gui/document.h"
#include "platform/gui/list_box.h"
#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/menu_items.h"

namespace {

using namespace orv;

class Scenario : public QObject {
 public:
  Scenario(std::string state, QObject* parent) : QObject(parent), state_(std::move(state)) {
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] { Tick(); });
    timer->start(10);
  }

 private:
  static bool InstallationOpen() {
    auto* app = dynamic_cast<CAdminApp*>(gui::AfxGetApp());
    return app != nullptr && app->m_pMainWnd != nullptr && app->GetDocTemplate() != nullptr &&
           app->GetDocTemplate()->GetFirstDocPosition() != 0;
  }
  static bool HelpShown() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() == "orv_help_window" && window->isVisible()) return true;
    }
    return false;
  }

  void TellModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == told_) return;
    told_ = modal;
    std::string texts;
    const auto add = [&texts](const QString& text) {
      if (text.isEmpty()) return;
      if (!texts.empty()) texts += " | ";
      texts += text.toStdString();
    };
    for (QLabel* label : modal->findChildren<QLabel*>()) add(label->text());
    for (QLineEdit* line : modal->findChildren<QLineEdit*>()) add(line->text());
    for (QPlainTextEdit* box : modal->findChildren<QPlainTextEdit*>()) add(box->toPlainText());
    for (char& c : texts) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::printf("dialog: %s\n", texts.c_str());
    std::fflush(stdout);
  }

  static int ModalShown() {
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) shown += window->isVisible() && window->isModal();
    return shown;
  }
  // An event that opens a modal window is given from a timer of its own:
  // the tick's timer does not fire again while its own call waits in the
  // window's loop, and the next steps are the ticks within that loop.
  void Later(std::function<void()> action) { QTimer::singleShot(0, this, std::move(action)); }
  static void Click(QWidget* widget) {
    if (widget != nullptr) QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  }
  static void TypeInto(gui::CWnd* window, gui::UINT id, const char* text) {
    gui::CWnd* item = window != nullptr ? window->GetDlgItem(id) : nullptr;
    auto* line = item != nullptr ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
    if (line == nullptr) return;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
  }
  // The dialog of template `id` when it is the modal window on top.
  static gui::CWnd* ModalDialog(gui::UINT id) {
    QWidget* modal = QApplication::activeModalWidget();
    gui::CWnd* window = modal != nullptr ? gui::CWnd::FromWidget(modal) : nullptr;
    auto* dialog = dynamic_cast<gui::CDialog*>(window);
    return dialog != nullptr && dialog->template_id() == id ? dialog : nullptr;
  }
  // File > Installations... with the keys: Alt with the popup's letter,
  // then (the popup shown, at a later tick) Down to the item and Enter.
  static bool InstallationsItem(QMenu** popup, QAction** item) {
    return test::FindMenuItem(gui::AfxGetApp()->m_pMainWnd, kCmdInstallationList, popup, item);
  }
  void ChooseInstallations(QWidget* main) {
    QMenu* popup = nullptr;
    QAction* item = nullptr;
    if (!InstallationsItem(&popup, &item)) return;
    if (step_ == 0) {
      step_ = 1;
      QTest::keyClick(main, test::MnemonicKey(popup->menuAction()->text()), Qt::AltModifier);
      return;
    }
    if (!popup->isVisible()) return;
    for (qsizetype i = 0; i < popup->actions().size() && popup->activeAction() != item; ++i) {
      QTest::keyClick(popup, Qt::Key_Down);
    }
    if (popup->activeAction() != item) return;
    step_ = 2;
    Later([popup = QPointer<QMenu>(popup)] {
      if (popup != nullptr) QTest::keyClick(popup, Qt::Key_Return);
    });
  }

  // One step toward the state; true once it is reached.
  bool Step(QWidget* main) {
    if (state_ == "open") return true;
    if (state_ == "help") {
      if (!HelpShown()) QTest::keyClick(main, Qt::Key_F1);
      return HelpShown();
    }
    if (state_ == "remove") {
      if (step_ < 2) {
        ChooseInstallations(main);
      } else if (gui::CWnd* list = ModalDialog(kIddInstallations); list != nullptr && step_ == 2) {
        step_ = 3;
        QListWidget* names = static_cast<gui::CListBox*>(list->GetDlgItem(kIdcInstallationNames))->list();
        if (names->count() > 0) {
          QTest::mouseClick(names->viewport(), Qt::LeftButton, Qt::NoModifier,
                            names->visualItemRect(names->item(0)).center());
        }
        Later([remove = QPointer<QWidget>(list->GetDlgItem(kIdcInstallationRemove)->widget())] { Click(remove); });
      }
      return step_ == 3 && ModalShown() == 2;
    }
    if (state_ == "save") {
      if (step_ == 0) {
        CConfigNotebookView* view = test::OnlyConfigurationView(*dynamic_cast<CAdminApp*>(gui::AfxGetApp()));
        gui::CWnd* page = view != nullptr ? view->service_account_page() : nullptr;
        if (page == nullptr) return false;
        step_ = 1;
        TypeInto(page, kIdcPasswordField, "First 1");
        TypeInto(page, kIdcConfirmationField, "Other 2");
        Later([main = QPointer<QWidget>(main)] {
          if (main != nullptr) QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier);
        });
      } else if (gui::CWnd* confirm = ModalDialog(kIddPasswordConfirm); confirm != nullptr && step_ == 1) {
        step_ = 2;
        TypeInto(confirm, kIdcPasswordField, "Third 3");
        TypeInto(confirm, kIdcConfirmationField, "Fourth 4");
        Later([ok = QPointer<QWidget>(confirm->GetDlgItem(gui::IDOK)->widget())] { Click(ok); });
      }
      return step_ == 2 && ModalShown() == 2;
    }
    return false;
  }

  void Tick() {
    TellModal();
    if (done_ || !InstallationOpen()) return;
    QWidget* main = gui::AfxGetApp()->m_pMainWnd->widget();
    if (step_ == 0 && QApplication::activeWindow() != main) {
      main->activateWindow();
      return;
    }
    if (!Step(main)) return;
    done_ = true;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }

  std::string state_;
  int step_ = 0;
  bool done_ = false;
  QPointer<QWidget> told_;
};

void StartScenario() {
  const char* state = std::getenv("ORV_TEST_ADMIN_STATE");
  if (state != nullptr) new Scenario(state, QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartScenario)
