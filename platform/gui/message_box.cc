// Message boxes (see message_box.h).
#include "platform/gui/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <vector>

#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {
// Shows message boxes through Qt unless something else answers them first, and keeps the
// process-wide hooks for modal boxes and help. MessageBox describes the box in a ModalInfo and
// offers it to RunModalHook; only when that returns false does it build a QMessageBox from the
// type bits and wait. An empty function passed to either setter removes the hook.
ModalHook g_modal_hook;
HelpHook g_help_hook;
}  // namespace

void SetModalHook(ModalHook hook) { g_modal_hook = std::move(hook); }

bool RunModalHook(const ModalInfo& info, int* answer) {
  if (CWinApp::EndSessionPending()) {
    *answer = IDCANCEL;
    return true;
  }
  if (!g_modal_hook) return false;
  *answer = g_modal_hook(info);
  return true;
}

bool ModalBoxesCanBeAnswered() {
  if (g_modal_hook) return true;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int AfxMessageBox(const std::string& text, UINT type, UINT help_id) {
  return MessageBox(text, nullptr, type);
}

int MessageBox(const std::string& text, const char* caption, UINT type) {
  ModalInfo info;
  info.text = text;
  CWinApp* app = AfxGetApp();
  // Without a caption and without an application object the caption is empty.
  info.caption = caption != nullptr ? caption : app != nullptr ? app->m_pszAppName : std::string();
  info.type = type;
  int answer = 0;
  if (RunModalHook(info, &answer)) return answer;
  using B = QMessageBox::StandardButton;
  static const struct {
    B button;
    int id;
  } kIds[] = {{B::Ok, IDOK},         {B::Cancel, IDCANCEL}, {B::Abort, IDABORT}, {B::Retry, IDRETRY},
              {B::Ignore, IDIGNORE}, {B::Yes, IDYES},       {B::No, IDNO}};
  std::vector<B> buttons;
  // Each mask picks one field of the type: 0x24 gives 4 here, Yes and No, and 0x20 below, the
  // question icon.
  switch (type & 0x0F) {
    case MB_OKCANCEL: buttons = {B::Ok, B::Cancel}; break;
    case MB_ABORTRETRYIGNORE: buttons = {B::Abort, B::Retry, B::Ignore}; break;
    case MB_YESNOCANCEL: buttons = {B::Yes, B::No, B::Cancel}; break;
    case MB_YESNO: buttons = {B::Yes, B::No}; break;
    case MB_RETRYCANCEL: buttons = {B::Retry, B::Cancel}; break;
    default: buttons = {B::Ok}; break;
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(info.caption));
  box.setText(QString::fromStdString(text));
  QMessageBox::StandardButtons all;
  for (B b : buttons) all |= b;
  box.setStandardButtons(all);
  // The index counts in the order of the list above, not in the order on screen. A third default
  // on a box of two buttons gives 2, fails the range test and sets none.
  size_t def = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
  if (def < buttons.size()) box.setDefaultButton(buttons[def]);
  switch (type & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  int pressed = box.exec();
  for (const auto& k : kIds) {
    if (pressed == int(k.button)) return k.id;
  }
  // A result that matches no button of the table counts as Cancel.
  return IDCANCEL;
}

void SetHelpHook(HelpHook hook) { g_help_hook = std::move(hook); }

bool RunHelpHook(uint32_t context, UINT command) {
  // False tells the caller that no hook took the request.
  if (!g_help_hook) return false;
  g_help_hook(context, command);
  return true;
}

}  // namespace orv::gui
