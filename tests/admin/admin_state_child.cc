// The administration program itself (its own main is linked in), brought
// into a state with the toolkit's own key events once it has opened its
// installation, for a test that then sends it a stop signal.
// ORV_TEST_ADMIN_STATE names the state:
//   open   nothing more;
//   help   the help window shown (F1 on the main window), a top-level
//          window that stays until the user closes it.
// "ready" on standard output says that the state is reached. Whatever the
// state, each modal window that comes up (a refusal's report, say) is told
// once on standard output, "dialog: " and its texts joined by " | ".
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/admin_app.h"
#include "platform/gui/document.h"
#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"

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

  void Tick() {
    TellModal();
    if (done_ || !InstallationOpen()) return;
    QWidget* main = gui::AfxGetApp()->m_pMainWnd->widget();
    if (QApplication::activeWindow() != main) {
      main->activateWindow();
      return;
    }
    if (state_ == "help") {
      if (!HelpShown()) {
        QTest::keyClick(main, Qt::Key_F1);
        return;
      }
    } else if (state_ != "open") {
      return;
    }
    done_ = true;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }

  std::string state_;
  bool done_ = false;
  QPointer<QWidget> told_;
};

void StartScenario() {
  const char* state = std::getenv("ORV_TEST_ADMIN_STATE");
  if (state != nullptr) new Scenario(state, QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartScenario)
