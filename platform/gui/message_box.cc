// Message boxes (see message_box.h).
#include "platform/gui/message_box.h"

#include <QMessageBox>

#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {
ModalHook g_modal_hook;
HelpHook g_help_hook;
}  // namespace

void SetModalHook(ModalHook hook) { g_modal_hook = std::move(hook); }

bool RunModalHook(const ModalInfo& info, int* answer) {
  if (!g_modal_hook) return false;
  *answer = g_modal_hook(info);
  return true;
}

int AfxMessageBox(const std::string& text, UINT type, UINT help_id) {
  CWinApp* app = AfxGetApp();
  return MessageBoxWithCaption(text, app != nullptr ? app->m_pszAppName : std::string(), type);
}

int MessageBoxWithCaption(const std::string& text, const std::string& caption, UINT type) {
  ModalInfo info;
  info.text = text;
  info.caption = caption;
  info.type = type;
  int answer = 0;
  if (RunModalHook(info, &answer)) return answer;
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(info.caption));
  box.setText(QString::fromStdString(text));
  switch (type & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (type & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

void SetHelpHook(HelpHook hook) { g_help_hook = std::move(hook); }

bool RunHelpHook(uint32_t context, UINT command) {
  if (!g_help_hook) return false;
  g_help_hook(context, command);
  return true;
}

}  // namespace orv::gui
