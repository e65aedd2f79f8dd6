// Window message, style and result values of the windowed class library.
//
// The values are the ones the windowed programs test and store, kept as the
// original platform numbered them.
#pragma once

#include <cstdint>

namespace orv::gui {

using BOOL = int;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
// HWND__ stays an incomplete type, so HWND is a pointer type of its own that the compiler keeps
// apart from other pointers. The value behind it is a counting number from the handle table in
// wnd.cc, so a handle must not be dereferenced.
struct HWND__;
using HWND = HWND__*;

// BOOL is a plain int, so an answer may be true with another value than 1. Compare with FALSE, or
// test for non-zero, instead of comparing with TRUE.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Messages.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
inline constexpr UINT WM_USER = 0x0400;

// Goes in the WPARAM of WM_SYSCOMMAND when Alt is pressed with a letter or digit; the LPARAM then
// holds the character, letters in lower case.
inline constexpr UINT SC_KEYMENU = 0xF100;

// Virtual keys.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;

// Mouse key state (WPARAM of mouse messages).
inline constexpr UINT MK_LBUTTON = 0x0001;

// Scroll codes.
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINEDOWN = 1;

// The cast to int16_t brings back the sign: x = -5 is packed as 0xFFFB and read here as -5, where
// LOWORD would give 65531. Mouse positions left of or above the client area need this.
constexpr int16_t GET_X_LPARAM(LPARAM l) { return int16_t(l & 0xFFFF); }
constexpr int16_t GET_Y_LPARAM(LPARAM l) { return int16_t((l >> 16) & 0xFFFF); }

// Commands of the library's help menu.
inline constexpr UINT ID_HELP_INDEX = 0xE142;
inline constexpr UINT ID_HELP_USING = 0xE143;
inline constexpr UINT ID_CONTEXT_HELP = 0xE144;
inline constexpr UINT ID_HELP = 0xE146;

// Results of modal dialogs and message boxes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP flags switch steps off: without this bit a SetWindowPos call moves the window, even when
// x and y are both 0.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_RESTORE = 9;

constexpr uint16_t LOWORD(uintptr_t v) { return uint16_t(v & 0xFFFF); }
// Both halves come back unsigned: 0x03000065 gives 0x0300 here and 0x0065 from LOWORD.
constexpr uint16_t HIWORD(uintptr_t v) { return uint16_t((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(uint16_t low, uint16_t high) {
  // Each half is widened to uint32_t before the shift, as a uint16_t would be promoted to a signed
  // int. A size of 640 by 480 packs to 0x01E00280.
  return LPARAM(uint32_t(low) | (uint32_t(high) << 16));
}

// The right and bottom edges lie just outside the rectangle, so the width is right - left and the
// height bottom - top.
struct RECT {
  int32_t left, top, right, bottom;
};

}  // namespace orv::gui
