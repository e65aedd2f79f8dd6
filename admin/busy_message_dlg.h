// The busy window: a small modeless window with one line of text, shown
// while the program opens an installation or saves its configuration.
// Escape does not close it; with the capture flag it holds the mouse while
// shown, so nothing else is clicked meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "admin/control_ids.h"
#include "platform/gui/dialog.h"

namespace orv {

inline constexpr gui::UINT kIddBusyMessage = 18490;

class CBusyMessageDlg : public gui::CDialog {
 public:
  explicit CBusyMessageDlg(int32_t capture = 0);
  ~CBusyMessageDlg() override;

  gui::BOOL OnInitDialog() override;
  // Escape and IDCANCEL leave the window as it is.
  void OnCancel() override {}
  // Puts the text into control 100 while the window is shown.
  virtual void UpdateText();

  void Show(gui::CWnd* parent);
  void Hide();
  void SetText(const char* text);
  void SetTextId(gui::UINT string_id);
  const std::string& text() const { return text_; }
  bool shown() const { return shown_ != 0; }

 private:
  int32_t shown_ = 0;
  int32_t capture_;
  std::string text_;
};

}  // namespace orv
