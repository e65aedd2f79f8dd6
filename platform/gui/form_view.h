// The form view: a view whose client area holds the items of a dialog
// template, made as the view's window is created. Tab, Shift+Tab and the
// arrow keys move among the items as in a dialog; UpdateData and
// DoDataExchange work as in a dialog.
#pragma once

#include <memory>
#include <vector>

#include "platform/gui/dialog_items.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/window_styles.h"

namespace orv::gui {

class CFormView : public CView {
 public:
  explicit CFormView(UINT template_id) : template_id_(template_id) {}

  // Makes the view (a child of `parent` at `rect`, in pixels) and its items;
  // FALSE when the template is missing or an item cannot be made.
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);
  // Once the view is made and has its document: fills the controls
  // (UpdateData(FALSE)).
  void OnInitialUpdate() override;
  // Sizes the parent frame (else the parent window) so that this view's
  // client area is the template's size; with `shrink_only` the frame only
  // gets smaller.
  void ResizeParentToFit(BOOL shrink_only = TRUE);

  UINT template_id() const { return template_id_; }
  DialogBaseUnits base_units() const { return units_; }
  // The template's size in pixels.
  int form_width() const { return width_; }
  int form_height() const { return height_; }

  BOOL PreTranslateMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  UINT template_id_;
  DialogBaseUnits units_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::unique_ptr<CWnd>> items_;
};

}  // namespace orv::gui
