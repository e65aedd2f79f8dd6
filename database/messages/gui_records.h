// Records of the windowed programs' resource files: strings, dialog
// templates, menus, accelerator tables and bitmaps, stored in resource files
// of the message-resource engine under resource types of their own.
//
// Every number is little-endian. Texts inside a record are counted (no
// terminator) and follow their fixed head in the order the head names them;
// a string record is the text with its terminator, as message texts are.
//
//   dialog      0 u32 style        item   0 u32 id
//               4 u32 ex_style            4 u32 style
//               8 i16 x, y, cx, cy        8 u32 ex_style
//              16 u16 point size         12 i16 x, y, cx, cy
//              18 u16 item count         20 u16 class length
//              20 u16 caption length     22 u16 text length
//              22 u16 face length        then class, text
//              then caption, face, then the items
//   menu item   0 u16 MF_ flags, 2 u16 depth (0: the bar), 4 u32 command,
//               8 u16 text length, 10 u16 zero, then the text; a popup's
//               items follow it one level deeper
//   accelerator 0 u16 flags, 2 u16 key, 4 u32 command (a table of them)
//   bitmap      0 u16 width, 2 u16 height, 4 u16 colour count (1..256),
//               6 u16 zero, then the colours (u32 0x00BBGGRR), then one
//               colour index byte a pixel, rows from the top
//
// The decoders take the data as untrusted: every count and length must lie
// within the record, and a record with bytes left over is refused too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/dialog_template.h"
#include "platform/gui/resource_types.h"

namespace orv {

inline constexpr uint16_t kRscTypeGuiString = 0x0200;
inline constexpr uint16_t kRscTypeGuiDialog = 0x0201;
inline constexpr uint16_t kRscTypeGuiMenu = 0x0202;
inline constexpr uint16_t kRscTypeGuiAccelerators = 0x0203;
inline constexpr uint16_t kRscTypeGuiBitmap = 0x0204;

// The version the windowed programs expect of their resource files.
inline constexpr const char* kGuiResourceVersion = "4.0a";
// Base names of the family's resource library, in the program's directory.
inline constexpr const char* kGuiLibraryIndexName = "KGUINDX";
inline constexpr const char* kGuiLibraryDataName = "KGUIDAT";
// Base names of a program's own resource file: "KPG<n>NDX" / "KPG<n>DAT"
// with the program number n (0 to 9).
std::string RSC_GuiOwnIndexName(uint16_t program_number);
std::string RSC_GuiOwnDataName(uint16_t program_number);

struct GuiDialogHead {
  uint32_t style;
  uint32_t ex_style;
  int16_t x, y, cx, cy;
  uint16_t point_size;
  uint16_t item_count;
  uint16_t caption_length;
  uint16_t face_length;
};
static_assert(sizeof(GuiDialogHead) == 24);
static_assert(offsetof(GuiDialogHead, x) == 8 && offsetof(GuiDialogHead, cy) == 14);
static_assert(offsetof(GuiDialogHead, point_size) == 16 && offsetof(GuiDialogHead, item_count) == 18);
static_assert(offsetof(GuiDialogHead, caption_length) == 20 && offsetof(GuiDialogHead, face_length) == 22);

struct GuiDialogItemHead {
  uint32_t id;
  uint32_t style;
  uint32_t ex_style;
  int16_t x, y, cx, cy;
  uint16_t class_length;
  uint16_t text_length;
};
static_assert(sizeof(GuiDialogItemHead) == 24);
static_assert(offsetof(GuiDialogItemHead, x) == 12 && offsetof(GuiDialogItemHead, cy) == 18);
static_assert(offsetof(GuiDialogItemHead, class_length) == 20 && offsetof(GuiDialogItemHead, text_length) == 22);

struct GuiMenuItemHead {
  uint16_t flags;
  uint16_t depth;
  uint32_t command;
  uint16_t text_length;
  uint16_t zero;
};
static_assert(sizeof(GuiMenuItemHead) == 12);
static_assert(offsetof(GuiMenuItemHead, command) == 4 && offsetof(GuiMenuItemHead, text_length) == 8);

struct GuiAcceleratorRecord {
  uint16_t flags;
  uint16_t key;
  uint32_t command;
};
static_assert(sizeof(GuiAcceleratorRecord) == 8);
static_assert(offsetof(GuiAcceleratorRecord, key) == 2 && offsetof(GuiAcceleratorRecord, command) == 4);

struct GuiBitmapHead {
  uint16_t width;
  uint16_t height;
  uint16_t colour_count;
  uint16_t zero;
};
static_assert(sizeof(GuiBitmapHead) == 8);
static_assert(offsetof(GuiBitmapHead, colour_count) == 4);

// Deepest popup nesting a menu record may hold.
inline constexpr uint16_t kGuiMenuMaxDepth = 8;

// Encoders: false when a count or length does not fit its field or the
// record (the data is then unusable).
bool RSC_EncodeDialog(const gui::DialogTemplate& dialog, std::vector<uint8_t>* data);
bool RSC_EncodeMenu(const gui::MenuTemplate& menu, std::vector<uint8_t>* data);
bool RSC_EncodeAccelerators(const gui::AcceleratorTable& table, std::vector<uint8_t>* data);
bool RSC_EncodeBitmap(const gui::BitmapImage& bitmap, std::vector<uint8_t>* data);

// Decoders of untrusted record data: false (output unspecified) for any
// record that is not exactly one well-formed value.
bool RSC_DecodeDialog(std::span<const uint8_t> data, gui::DialogTemplate* dialog);
bool RSC_DecodeMenu(std::span<const uint8_t> data, gui::MenuTemplate* menu);
bool RSC_DecodeAccelerators(std::span<const uint8_t> data, gui::AcceleratorTable* table);
bool RSC_DecodeBitmap(std::span<const uint8_t> data, gui::BitmapImage* bitmap);
// A string record: the text up to its terminator, which must be the last
// byte.
bool RSC_DecodeGuiString(std::span<const uint8_t> data, std::string* text);

}  // namespace orv
