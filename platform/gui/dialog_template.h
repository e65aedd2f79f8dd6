// Dialog templates: what a dialog resource says of a dialog and its items.
//
// Positions and sizes are in dialog units; a dialog turns them into pixels
// by its font's average character width / 4 and height / 8. Items are kept
// in template order, which is also the Tab order of the WS_TABSTOP items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/win_types.h"

namespace orv::gui {

struct DialogItemTemplate {
  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR", or the
  // name of a window class a program registered.
  std::string window_class;
  UINT id = 0;
  std::string text;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  uint32_t style = 0;
  uint32_t ex_style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string font_face;     // empty: the system's dialog font
  uint16_t point_size = 0;
  std::vector<DialogItemTemplate> items;
};

}  // namespace orv::gui
