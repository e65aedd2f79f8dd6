// The splash window (see splash_wnd.h).
#include "guilib/splash_wnd.h"

#include <cstdlib>

#include "guilib/base_app.h"
#include "guilib/bitmap_paint.h"
#include "platform/gui/dc.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/win_app.h"

namespace orv {

namespace {
constexpr gui::UINT kWmNcLButtonDown = 0x00A1;
constexpr gui::UINT kWmNcRButtonDown = 0x00A4;
constexpr gui::UINT kWmRButtonDown = 0x0204;

// A resource name: "#123" or "123"; 0 when it is no number.
gui::UINT ResourceIdOf(const char* name) {
  // 0 serves as "no resource", so a null name, text that is not a number and an id of 0 all look
  // the same to the callers.
  if (name == nullptr) return 0;
  if (*name == '#') ++name;
  char* end = nullptr;
  unsigned long id = std::strtoul(name, &end, 10);
  // The whole text must be digits that fit 16 bits: "#123" gives 123, while "#", "12a" and "65536"
  // give 0.
  return end != name && *end == '\0' && id <= 0xFFFF ? gui::UINT(id) : 0;
}
}  // namespace

BEGIN_MESSAGE_MAP(CSplashWnd, gui::CDialog)
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CSplashWnd::CSplashWnd(gui::UINT template_id, gui::CWnd* parent, gui::UINT bitmap_id, uint16_t seconds)
    : bitmap_id_(bitmap_id) {
  // bitmap_id_ is set before the window is made, so a paint during creation already finds it.
  Start(template_id, parent, seconds);
}

CSplashWnd::CSplashWnd(const char* template_name, gui::CWnd* parent, const char* bitmap_name,
                       uint16_t seconds)
    : bitmap_id_(ResourceIdOf(bitmap_name)) {
  Start(ResourceIdOf(template_name), parent, seconds);
}

void CSplashWnd::Start(gui::UINT template_id, gui::CWnd* parent, uint16_t seconds) {
  // When the dialog cannot be made, timer_id_ stays 0: IsOpen answers false and WaitClosed returns
  // at once.
  if (!Create(template_id, parent)) return;
  timer_id_ = SetTimer(kSplashTimer, gui::UINT(seconds) * 1000u);
}

CSplashWnd::~CSplashWnd() {
  if (timer_id_ != 0) {
    KillTimer(timer_id_);
    timer_id_ = 0;
  }
  // The picture control is a child of the dialog, so its window goes first. Unlike Close, the
  // destructor leaves the focus alone.
  picture_ctrl_.DestroyWindow();
  DestroyWindow();
}

void CSplashWnd::Close() {
  // The running timer marks the splash as open. Clearing timer_id_ before the window is destroyed
  // makes a second call, from another click or key, do nothing.
  if (timer_id_ == 0) return;
  KillTimer(timer_id_);
  timer_id_ = 0;
  DestroyWindow();
  gui::CWinApp* app = gui::AfxGetApp();
  gui::CWnd* main = app != nullptr ? app->m_pMainWnd : nullptr;
  if (main != nullptr && main->GetSafeHwnd() != nullptr) main->SetFocus();
}

void CSplashWnd::WaitClosed() {
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  while (timer_id_ != 0 && GetSafeHwnd() != nullptr) {
    // Without a CBaseApp there is no pump to run, and a pump that answers false ends the wait even
    // if the splash is still open.
    if (app == nullptr || !app->PumpMessages()) break;
  }
}

gui::BOOL CSplashWnd::OnInitDialog() {
  gui::RECT window{};
  GetWindowRect(&window);
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  // Centres the dialog: a width of 300 on a screen 1024 wide gives x = 362.
  const int x = (gui::GetSystemMetrics(gui::SM_CXSCREEN) - width) / 2;
  const int y = (gui::GetSystemMetrics(gui::SM_CYSCREEN) - height) / 2;
  MoveWindow(gui::RECT{x, y, x + width, y + height});
  picture_ = gui::RECT{kSplashPictureLeft, kSplashPictureTop, 0, 0};
  // The item only supplies the top left corner, turned from screen to client coordinates. The size
  // always comes from kSplashPictureSize, whatever the item's own size.
  if (GetDlgItem(kSplashPictureItem) != nullptr && picture_ctrl_.SubclassDlgItem(kSplashPictureItem, this)) {
    gui::RECT item{};
    picture_ctrl_.GetWindowRect(&item);
    ScreenToClient(&item);
    picture_.left = item.left;
    picture_.top = item.top;
  }
  picture_.right = picture_.left + kSplashPictureSize;
  picture_.bottom = picture_.top + kSplashPictureSize;
  return gui::CDialog::OnInitDialog();
}

void CSplashWnd::OnPaint() {
  // The paint DC is made even when there is no bitmap to draw, since it validates the window;
  // otherwise WM_PAINT would keep coming.
  gui::CPaintDC dc(this);
  CBitmapPainter painter;
  painter.SetKeyColor(kSplashKeyColor);
  painter.SetBackColor(gui::GetSysColor(gui::COLOR_BTNFACE));
  // Each step needs the one before it, and Release is called only after Prepare has succeeded.
  if (bitmap_id_ != 0 && painter.LoadBitmap(bitmap_id_) && painter.Prepare(&dc, kPaintPrecomposed)) {
    painter.Draw(picture_, 0, kPlaceTopLeft);
    painter.Release();
  }
}

// The id is not looked at, as the class starts a single timer.
void CSplashWnd::OnTimer(gui::UINT id) { Close(); }

void CSplashWnd::OnLButtonDown(gui::UINT flags, int x, int y) { Close(); }

gui::BOOL CSplashWnd::PreTranslateMessage(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) {
  if (GetSafeHwnd() == nullptr) return gui::CDialog::PreTranslateMessage(message, wparam, lparam);
  switch (message) {
    case gui::WM_LBUTTONDOWN:
    case kWmRButtonDown:
    case kWmNcLButtonDown:
    case kWmNcRButtonDown:
    case gui::WM_KEYDOWN:
    case gui::WM_SYSKEYDOWN:
      Close();
      // TRUE marks the message as handled. The window is gone by now, so the message must not be
      // passed on to it.
      return gui::TRUE;
    default:
      return gui::FALSE;
  }
}

}  // namespace orv
