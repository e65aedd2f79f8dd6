// The toolbar: a row of buttons drawn from one bitmap strip, with
// separators, button states, hit test, and update UI of its buttons at idle.
//
// A button's image is the next image of the strip in button order
// (separators take none). A click (press and release on the same enabled
// button) sends the button's command to the frame; a check box button flips
// its checked state first.
#pragma once

#include <vector>

#include "platform/gui/control_bar.h"
#include "platform/gui/resources.h"

namespace orv::gui {

// Button styles and states.
inline constexpr UINT TBBS_BUTTON = 0x0000;
inline constexpr UINT TBBS_SEPARATOR = 0x0001;
inline constexpr UINT TBBS_CHECKBOX = 0x0002;
inline constexpr UINT TBBS_GROUP = 0x0004;
inline constexpr UINT TBBS_CHECKGROUP = TBBS_GROUP | TBBS_CHECKBOX;
inline constexpr UINT TBBS_CHECKED = 0x0100;
inline constexpr UINT TBBS_INDETERMINATE = 0x0200;
inline constexpr UINT TBBS_DISABLED = 0x0400;
inline constexpr UINT TBBS_PRESSED = 0x0800;

inline constexpr UINT ID_SEPARATOR = 0;

class CToolBar : public CControlBar {
 public:
  // Room the bar keeps around its buttons, and a separator's width.
  static constexpr int kLeftBorder = 8;
  static constexpr int kTopBorder = 3;
  static constexpr int kBottomBorder = 3;
  static constexpr int kSeparatorWidth = 8;

  BOOL Create(CWnd* parent, uint32_t style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
  // The strip of button images; FALSE when the bitmap does not exist.
  BOOL LoadBitmap(UINT bitmap_id);
  void SetBitmap(const Bitmap& bitmap) { bitmap_ = bitmap; }
  // Sizes of a button and of its image.
  void SetSizes(int button_width, int button_height, int image_width, int image_height);
  // The bar's height (0: from the button height).
  void SetHeight(int height) { height_ = height; }
  // One button per id; ID_SEPARATOR makes a separator.
  BOOL SetButtons(const UINT* ids, int count);

  int GetCount() const { return int(buttons_.size()); }
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  void GetItemRect(int index, RECT* rect) const;
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  void GetButtonInfo(int index, UINT* id, UINT* style, int* image) const;
  void SetButtonInfo(int index, UINT id, UINT style, int image);
  // The button (not a separator) at a client point, or -1.
  int HitTest(int x, int y) const;
  // The button held down by the mouse, or -1.
  int CapturedButton() const { return capture_; }
  int ButtonWidth() const { return button_width_; }
  int ButtonHeight() const { return button_height_; }

  int CalcFixedHeight() const override;
  void OnUpdateCmdUI(CCmdTarget* target) override;
  void OnDraw(CDC* dc) override;

 protected:
  void OnLButtonDown(UINT flags, int x, int y);
  void OnLButtonUp(UINT flags, int x, int y);
  void OnMouseMove(UINT flags, int x, int y);

 private:
  struct Button {
    UINT id;
    UINT style;
    int image;
  };
  void SetStyleRedraw(int index, UINT style);
  // Draws image `image` of the strip at (x, y), embossed when disabled.
  void DrawImage(CDC* dc, int x, int y, int image, bool disabled);

  std::vector<Button> buttons_;
  Bitmap bitmap_;
  int button_width_ = 24;
  int button_height_ = 22;
  int image_width_ = 16;
  int image_height_ = 15;
  int height_ = 0;
  int capture_ = -1;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv::gui
