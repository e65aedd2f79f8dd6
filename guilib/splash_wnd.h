// The splash window a program of the family shows while it starts: a
// modeless dialog from a template with one bitmap drawn transparently into a
// 48 by 48 picture area. It closes after its seconds, at the first click or
// key that reaches it, or when the application closes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"

namespace orv {

// The dialog item whose top left corner places the picture.
inline constexpr gui::UINT kSplashPictureItem = 123;
// Where the picture goes when the template has no such item.
inline constexpr int kSplashPictureLeft = 7;
inline constexpr int kSplashPictureTop = 10;
inline constexpr int kSplashPictureSize = 48;
// The picture's transparent colour (RGB 128, 128, 0).
inline constexpr uint32_t kSplashKeyColor = 0x008080;
inline constexpr gui::UINT kSplashTimer = 1;

class CSplashWnd : public gui::CDialog {
 public:
  // Makes the modeless dialog from template `template_id` and starts its
  // timer of `seconds`.
  CSplashWnd(gui::UINT template_id, gui::CWnd* parent, gui::UINT bitmap_id, uint16_t seconds);
  // The same with the template and the bitmap given by resource name (the
  // decimal id, or "#id").
  CSplashWnd(const char* template_name, gui::CWnd* parent, const char* bitmap_name, uint16_t seconds);
  ~CSplashWnd() override;

  // Stops the timer, destroys the window and gives the focus to the main
  // window; does nothing once the timer no longer runs.
  void Close();
  // Runs the application's message pump until the splash has closed.
  void WaitClosed();
  bool IsOpen() const { return timer_id_ != 0; }
  const gui::RECT& picture_rect() const { return picture_; }

  gui::BOOL OnInitDialog() override;
  gui::BOOL PreTranslateMessage(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override;
  void OnPaint();
  void OnTimer(gui::UINT id);
  void OnLButtonDown(gui::UINT flags, int x, int y);

 private:
  void Start(gui::UINT template_id, gui::CWnd* parent, uint16_t seconds);

  gui::UINT timer_id_ = 0;
  gui::UINT bitmap_id_ = 0;
  gui::RECT picture_{0, 0, 0, 0};
  gui::CWnd picture_ctrl_;

  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
