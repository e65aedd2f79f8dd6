/*
 * Runs a modeless dialog whose text may be set at any time: text_ keeps it, and it reaches the
 * control only while the window is shown.
 */
#include "admin/busy_message_dlg.h"

#include "platform/gui/resources.h"

namespace orv {

CBusyMessageDlg::CBusyMessageDlg(int32_t capture) : capture_(capture) {}

CBusyMessageDlg::~CBusyMessageDlg() {
  if (shown_ != 0) Hide();
}

gui::BOOL CBusyMessageDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  CenterWindow();
  UpdateText();
  return gui::TRUE;
}

void CBusyMessageDlg::UpdateText() {
  if (shown_ != 0 && GetSafeHwnd() != nullptr) SetDlgItemText(kIdcBusyText, text_.c_str());
}

void CBusyMessageDlg::Show(gui::CWnd* parent) {
  shown_ = 1;
  // shown_ is already set here because Create runs OnInitDialog, whose UpdateText would otherwise
  // skip the text set before the window existed.
  if (GetSafeHwnd() == nullptr && !Create(kIddBusyMessage, parent)) return;
  ShowWindow(gui::SW_SHOW);
  UpdateWindow();
  if (capture_ == 1) SetCapture();
}

void CBusyMessageDlg::Hide() {
  shown_ = 0;
  if (capture_ == 1) ReleaseCapture();
  DestroyWindow();
}

void CBusyMessageDlg::SetText(const char* text) {
  text_ = text != nullptr ? text : "";
  UpdateText();
}

void CBusyMessageDlg::SetTextId(gui::UINT string_id) {
  std::string text;
  gui::AfxLoadString(string_id, &text);
  SetText(text.c_str());
}

}  // namespace orv
