// Dialogs from templates: modal (DoModal runs a nested message loop until
// EndDialog) and modeless (Create).
//
// The template is looked up by id through the current resource handle; its
// items are made in template order at the rectangles their dialog units
// give (dialog_items.h). The dialog answers the keys the way dialogs do:
// Tab and Shift+Tab move along the WS_TABSTOP items in template order; the
// arrow keys move within a WS_GROUP group of buttons (an automatic radio
// button reached so is checked); Enter presses the focused push button, or
// else the default one (IDOK when none); Escape presses IDCANCEL. Pressing
// IDOK runs OnOK (UpdateData, then EndDialog(IDOK)) and IDCANCEL runs
// OnCancel, unless the message map takes the command first.
//
// When a modal dialog opens, the modal hook (message_box.h) runs with its
// template id, caption and window: it may fill fields, press keys, and
// answers a button id to press (0: none). A dialog still open after that
// ends with -1, so a test never waits for a user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dialog_items.h"
#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

class QEventLoop;

namespace orv::gui {

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT template_id, CWnd* parent = nullptr) : template_id_(template_id), parent_wnd_(parent) {}
  ~CDialog() override;

  // Makes the modeless dialog (shown when the template has WS_VISIBLE);
  // FALSE when the template is missing or an item cannot be made.
  BOOL Create(UINT template_id, CWnd* parent = nullptr);
  // Runs the dialog modally; the value given to EndDialog, or -1 when it
  // could not be made.
  virtual int DoModal();
  // Ends a modal dialog with `result` (a modeless one is hidden).
  void EndDialog(int result);

  // After the items are made; TRUE puts the focus on the first Tab stop.
  // The default fills the controls (UpdateData(FALSE)).
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  void SetDefID(UINT id);
  UINT GetDefID() const;
  // Moves the focus to `control` (an edit's text is then selected).
  void GotoDlgCtrl(CWnd* control);
  void NextDlgCtrl();
  void PrevDlgCtrl();

  void SetDlgItemText(UINT id, const char* text);
  std::string GetDlgItemText(UINT id) const;
  void SetDlgItemInt(UINT id, int value);
  void CheckDlgButton(UINT id, int check);
  int IsDlgButtonChecked(UINT id) const;
  // Checks radio button `check` and clears the others from `first` to `last`.
  void CheckRadioButton(UINT first, UINT last, UINT check);
  // The id of the checked button from `first` to `last`; 0 when none.
  UINT GetCheckedRadioButton(UINT first, UINT last) const;

  // `rect` in this dialog's units to pixels.
  void MapDialogRect(RECT* rect) const;
  DialogBaseUnits base_units() const { return units_; }
  UINT template_id() const { return template_id_; }
  bool is_modal() const { return loop_ != nullptr || modal_; }

  BOOL PreTranslateMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 protected:
  UINT template_id_ = 0;
  CWnd* parent_wnd_ = nullptr;

 private:
  BOOL CreateFromTemplate(bool modal);
  // Presses button `id` as the keyboard does: a disabled button is skipped.
  void PressButton(UINT id);

  std::vector<std::unique_ptr<CWnd>> items_;
  DialogBaseUnits units_;
  UINT def_id_ = 0;
  QEventLoop* loop_ = nullptr;
  bool modal_ = false;
  bool ended_ = false;
  int result_ = -1;
};

// The background and text colours (0x00BBGGRR) of the dialogs made from
// now on.
void SetDialogBkColor(uint32_t background, uint32_t text);

}  // namespace orv::gui
