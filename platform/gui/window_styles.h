// Window and control styles, control messages and control notification
// codes, numbered as the original platform numbered them (dialog templates
// store these words, and the programs test them).
#pragma once

#include <cstdint>

#include "platform/gui/win_types.h"

namespace orv::gui {

// Window styles.
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
// WS_OVERLAPPED is zero, so no bit test can find it; a window is overlapped when neither WS_POPUP
// nor WS_CHILD is set.
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_MAXIMIZE = 0x01000000;
// Two bits together, WS_BORDER | WS_DLGFRAME. A test for a caption has to compare (style &
// WS_CAPTION) == WS_CAPTION, since a window with just a border also gives a non-zero result.
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. Which meaning holds
// depends on the window: the boxes belong to windows with a caption, the group and tab stop to
// controls in a dialog.
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
// Belongs to the separate extended style word; in the ordinary style word the same bit means
// something else, such as CBS_HASSTRINGS for a combo box.
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;

// Dialog styles.
inline constexpr uint32_t DS_SETFONT = 0x0040;
// The low 16 bits are read per window class: 0x0080 is this frame on a dialog, ES_AUTOHSCROLL on
// an edit and SS_NOPREFIX on a static. Know the class before testing them.
inline constexpr uint32_t DS_MODALFRAME = 0x0080;
inline constexpr uint32_t DS_CENTER = 0x0800;

// Edit styles.
inline constexpr uint32_t ES_LEFT = 0x0000;
inline constexpr uint32_t ES_CENTER = 0x0001;
inline constexpr uint32_t ES_RIGHT = 0x0002;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_UPPERCASE = 0x0008;
inline constexpr uint32_t ES_LOWERCASE = 0x0010;
inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_NOHIDESEL = 0x0100;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t ES_WANTRETURN = 0x1000;

// Button styles (the low four bits are the button's type).
inline constexpr uint32_t BS_PUSHBUTTON = 0x0000;
// The types are numbers, not flags: BS_AUTOCHECKBOX (3) contains the bits of both 1 and 2. Mask
// with BS_TYPEMASK and compare for equality.
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
inline constexpr uint32_t BS_CHECKBOX = 0x0002;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x0003;
inline constexpr uint32_t BS_RADIOBUTTON = 0x0004;
inline constexpr uint32_t BS_3STATE = 0x0005;
inline constexpr uint32_t BS_AUTO3STATE = 0x0006;
inline constexpr uint32_t BS_GROUPBOX = 0x0007;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009;
inline constexpr uint32_t BS_OWNERDRAW = 0x000B;
// Cuts off the flags above the type: 0x0023 & 0x000F gives 3, an automatic check box that also has
// BS_LEFTTEXT.
inline constexpr uint32_t BS_TYPEMASK = 0x000F;
inline constexpr uint32_t BS_LEFTTEXT = 0x0020;

// Static styles (the low bits up to SS_TYPEMASK are the control's type).
inline constexpr uint32_t SS_LEFT = 0x0000;
inline constexpr uint32_t SS_CENTER = 0x0001;
inline constexpr uint32_t SS_RIGHT = 0x0002;
inline constexpr uint32_t SS_ICON = 0x0003;
inline constexpr uint32_t SS_BLACKRECT = 0x0004;
inline constexpr uint32_t SS_GRAYRECT = 0x0005;
inline constexpr uint32_t SS_WHITERECT = 0x0006;
inline constexpr uint32_t SS_BLACKFRAME = 0x0007;
inline constexpr uint32_t SS_GRAYFRAME = 0x0008;
inline constexpr uint32_t SS_WHITEFRAME = 0x0009;
inline constexpr uint32_t SS_SIMPLE = 0x000B;
inline constexpr uint32_t SS_LEFTNOWORDWRAP = 0x000C;
// Works as BS_TYPEMASK does: 0x008C & 0x001F gives 0x000C, SS_LEFTNOWORDWRAP with SS_NOPREFIX set
// beside it.
inline constexpr uint32_t SS_TYPEMASK = 0x001F;
inline constexpr uint32_t SS_NOPREFIX = 0x0080;

// Combo box styles.
inline constexpr uint32_t CBS_SIMPLE = 0x0001;
inline constexpr uint32_t CBS_DROPDOWN = 0x0002;
// Equal to CBS_SIMPLE | CBS_DROPDOWN, so the two low bits have to be compared as one number.
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr uint32_t CBS_AUTOHSCROLL = 0x0040;
inline constexpr uint32_t CBS_SORT = 0x0100;
inline constexpr uint32_t CBS_HASSTRINGS = 0x0200;

// List box styles beside those of list_box.h.
inline constexpr uint32_t LBS_NOTIFY = 0x0001;

// Window messages of texts, fonts and dialogs.
inline constexpr UINT WM_SETTEXT = 0x000C;
// WPARAM is the buffer size with room for the closing zero, LPARAM the buffer; the answer counts
// the characters copied without that zero.
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_PASTE = 0x0302;

// Edit control messages.
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETREADONLY = 0x00CF;

// Button messages and check states.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

// Dialog messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
// These numbers start at WM_USER, where each window class may define its own messages, so they
// mean this just when sent to a dialog.
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
// Stands in the high word of the answer to DM_GETDEFID when the dialog has a default button, whose
// id is then in the low word.
inline constexpr UINT DC_HASDEFID = 0x534B;

// Notification codes (the high word of WM_COMMAND's WPARAM).
inline constexpr UINT BN_CLICKED = 0;
// Codes are unique within one kind of control at most: CBN_SELCHANGE and LBN_SELCHANGE are both 1,
// and the control id in the low word tells them apart.
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_MAXTEXT = 0x0501;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;

// The control id goes in the low word and the notification code in the high word: id 101 with
// EN_CHANGE gives 0x03000065. The halves are widened first, so the shift stays unsigned.
constexpr WPARAM MAKEWPARAM(uint16_t low, uint16_t high) {
  return WPARAM(uint32_t(low) | (uint32_t(high) << 16));
}

}  // namespace orv::gui
