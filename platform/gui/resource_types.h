// What a menu, an accelerator table and a bitmap resource say, as the
// resource sources hand them to the windows that use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/win_types.h"

namespace orv::gui {

// Menu item flags.
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

struct MenuItem {
  UINT flags = 0;     // MF_ flags
  UINT id = 0;        // command id (0 for popups and separators)
  std::string text;   // '&' marks the mnemonic; "\t" starts the shortcut text
  std::vector<MenuItem> items;  // a popup's items
};

struct MenuTemplate {
  std::vector<MenuItem> items;  // the menu bar's entries
};

// Accelerator flags; without FVIRTKEY the key is a character code.
inline constexpr UINT FVIRTKEY = 0x01;
inline constexpr UINT FSHIFT = 0x04;
inline constexpr UINT FCONTROL = 0x08;
inline constexpr UINT FALT = 0x10;

struct Accelerator {
  UINT flags = 0;
  UINT key = 0;      // virtual key (FVIRTKEY) or character
  UINT command = 0;
};

using AcceleratorTable = std::vector<Accelerator>;

// A bitmap as stored: each pixel indexes the colour table (COLORREF values,
// 0x00BBGGRR), rows from the top. Sources hand it out as a Bitmap
// (resources.h).
struct BitmapImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> colours;
  std::vector<uint8_t> pixels;  // width * height indices
};

}  // namespace orv::gui
