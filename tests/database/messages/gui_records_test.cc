// Records of the windowed programs' resource files: each layout pinned with
// bytes written out from its offsets, damaged records refused, and a
// mutation run over every decoder.
#include "database/messages/gui_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Must agree field by field with kDialogBytes below. The texts have different lengths, so swapped
// length fields would show.
gui::DialogTemplate SampleDialog() {
  gui::DialogTemplate d;
  d.style = 0x80C80080;
  d.ex_style = 0x10;
  d.x = 2;
  // Negative to pin the signed 16-bit form: -3 is 0xFFFD, stored as FD FF.
  d.y = -3;
  d.cx = 200;
  d.cy = 80;
  d.point_size = 8;
  d.caption = "Ab";
  d.font_face = "F";
  gui::DialogItemTemplate item;
  item.window_class = "EDIT";
  item.id = 0x1234;
  item.text = "x";
  item.style = 0x50010080;
  item.ex_style = 0x200;
  item.x = 7;
  item.y = 9;
  item.cx = 50;
  item.cy = 12;
  d.items.push_back(item);
  return d;
}

// Dialog head: style, ex_style, x, y, cx, cy, point size, item count,
// caption length, face length, then the texts; the item's head the same way.
const Bytes kDialogBytes = {
    0x80, 0x00, 0xC8, 0x80,  0x10, 0x00, 0x00, 0x00,  // style, ex_style
    0x02, 0x00, 0xFD, 0xFF, 0xC8, 0x00, 0x50, 0x00,   // 2, -3, 200, 80
    0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00,   // 8 pt, 1 item, 2, 1
    'A', 'b', 'F',                                    // caption, face
    0x34, 0x12, 0x00, 0x00,  0x80, 0x00, 0x01, 0x50,  // id, style
    0x00, 0x02, 0x00, 0x00,                           // ex_style
    0x07, 0x00, 0x09, 0x00, 0x32, 0x00, 0x0C, 0x00,   // 7, 9, 50, 12
    0x04, 0x00, 0x01, 0x00,                           // class 4, text 1
    'E', 'D', 'I', 'T', 'x'};

// One popup with two children, then an item back at the top level, so the depths run 0, 1, 1, 0.
// Depth alone tells the decoder where the popup ends.
gui::MenuTemplate SampleMenu() {
  gui::MenuTemplate m;
  gui::MenuItem file{gui::MF_POPUP, 0, "&F", {}};
  file.items.push_back({0, 0x9010, "Go", {}});
  file.items.push_back({gui::MF_SEPARATOR, 0, "", {}});
  // push_back() copies the popup, so its children have to be in place before this.
  m.items.push_back(file);
  m.items.push_back({gui::MF_GRAYED, 5, "", {}});
  return m;
}

// Items in order with their depth: flags, depth, command, text length, 0.
const Bytes kMenuBytes = {
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, '&', 'F',
    0x00, 0x00, 0x01, 0x00, 0x10, 0x90, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'G', 'o',
    0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Eight bytes an entry: flags, key, then a 32-bit command. 37016 is 0x9098, stored as 98 90 00 00;
// 0x10002 does not fit 16 bits and so proves that the upper half is kept.
const gui::AcceleratorTable kAccelerators = {{gui::FVIRTKEY | gui::FALT, 0x73, 37016},
                                            {gui::FCONTROL, 'C', 0x10002}};
const Bytes kAcceleratorBytes = {0x11, 0x00, 0x73, 0x00, 0x98, 0x90, 0x00, 0x00,
                                 0x08, 0x00, 0x43, 0x00, 0x02, 0x00, 0x01, 0x00};

// The width of 3 shows that rows are not padded: the six indexes follow each other directly.
gui::BitmapImage SampleBitmap() {
  return gui::BitmapImage{3, 2, {0x00C0C0C0, 0x00800000}, {0, 1, 0, 1, 1, 0}};
}
// Width 3, height 2, 2 colours, 0; the colours; one index a pixel.
const Bytes kBitmapBytes = {0x03, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00,
                            0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x00, 0x80, 0x00,
                            0x00, 0x01, 0x00, 0x01, 0x01, 0x00};

// Compares two menus level by level, including the order of items. The size test comes first so
// that the index is valid in both lists.
bool SameMenu(const std::vector<gui::MenuItem>& a, const std::vector<gui::MenuItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].flags != b[i].flags || a[i].id != b[i].id || a[i].text != b[i].text ||
        !SameMenu(a[i].items, b[i].items)) {
      return false;
    }
  }
  return true;
}

// The same vector is used for all four records, so each encoder must replace its contents and not
// append to them.
TEST(GuiRecords, LayoutsAsWrittenOut) {
  Bytes data;
  ASSERT_TRUE(RSC_EncodeDialog(SampleDialog(), &data));
  EXPECT_EQ(data, kDialogBytes);
  ASSERT_TRUE(RSC_EncodeMenu(SampleMenu(), &data));
  EXPECT_EQ(data, kMenuBytes);
  ASSERT_TRUE(RSC_EncodeAccelerators(kAccelerators, &data));
  EXPECT_EQ(data, kAcceleratorBytes);
  ASSERT_TRUE(RSC_EncodeBitmap(SampleBitmap(), &data));
  EXPECT_EQ(data, kBitmapBytes);
}

// Reads the hand-written bytes and not the encoder's output, so a mistake made alike in both
// directions cannot cancel out.
TEST(GuiRecords, DecodersReadTheWrittenOutBytes) {
  gui::DialogTemplate d;
  ASSERT_TRUE(RSC_DecodeDialog(kDialogBytes, &d));
  EXPECT_EQ(d.style, 0x80C80080u);
  EXPECT_EQ(d.y, -3);
  EXPECT_EQ(d.caption, "Ab");
  EXPECT_EQ(d.font_face, "F");
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.items[0].window_class, "EDIT");
  EXPECT_EQ(d.items[0].id, 0x1234u);
  EXPECT_EQ(d.items[0].cy, 12);
  EXPECT_EQ(d.items[0].text, "x");

  gui::MenuTemplate m;
  ASSERT_TRUE(RSC_DecodeMenu(kMenuBytes, &m));
  EXPECT_TRUE(SameMenu(m.items, SampleMenu().items));

  gui::AcceleratorTable a;
  ASSERT_TRUE(RSC_DecodeAccelerators(kAcceleratorBytes, &a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].command, 0x10002u);
  EXPECT_EQ(a[1].key, gui::UINT('C'));

  gui::BitmapImage b;
  ASSERT_TRUE(RSC_DecodeBitmap(kBitmapBytes, &b));
  EXPECT_EQ(b.colours, SampleBitmap().colours);
  EXPECT_EQ(b.pixels, SampleBitmap().pixels);

  std::string text;
  // The terminator is part of the stored record but not of the decoded text.
  const Bytes string_record = {'O', 'k', 0};
  ASSERT_TRUE(RSC_DecodeGuiString(string_record, &text));
  EXPECT_EQ(text, "Ok");
}

// Takes the record by value, so the shared constant stays whole and calls can be nested. `at` is
// not checked and must lie inside the record.
Bytes With(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(GuiRecords, DamagedRecordsAreRefused) {
  enum Kind { kDialog, kMenu, kAccel, kBitmap, kString };
  struct Case {
    const char* what;
    Kind kind;
    Bytes data;
  };
  // Every field of this record is still valid; only the length is wrong, so the decoder must check
  // that it used up all the data.
  Bytes dialog_extra = kDialogBytes;
  dialog_extra.push_back(0);
  Bytes accel_short(kAcceleratorBytes.begin(), kAcceleratorBytes.end() - 1);
  // Offsets follow the layouts above. In the dialog, 18 is the item count, 21 the high byte of the
  // caption length (0x4002 characters), and 49 the item's text length after a 24-byte head and
  // three text bytes. In the menu, 16 and 42 are the depths of the second and last items, 10 is
  // the first item's reserved word and 48 the last text length. In the bitmap, 2 is the height,
  // where 3 rows need 9 pixels but 6 are there, and 21 is the last pixel.
  const Case cases[] = {
      {"dialog: item count beyond the data", kDialog, With(kDialogBytes, 18, 0x02)},
      {"dialog: huge item count", kDialog, With(kDialogBytes, 19, 0xFF)},
      {"dialog: caption past the end", kDialog, With(kDialogBytes, 21, 0x40)},
      {"dialog: item text past the end", kDialog, With(kDialogBytes, 49, 0x09)},
      {"dialog: a byte left over", kDialog, dialog_extra},
      {"dialog: only a head", kDialog, Bytes(kDialogBytes.begin(), kDialogBytes.begin() + 24)},
      {"menu: an item two levels deeper", kMenu, With(kMenuBytes, 16, 0x02)},
      {"menu: an item under a non-popup", kMenu, With(kMenuBytes, 42, 0x02)},
      {"menu: non-zero reserved word", kMenu, With(kMenuBytes, 10, 0x01)},
      {"menu: text past the end", kMenu, With(kMenuBytes, 48, 0x05)},
      {"accelerators: empty", kAccel, Bytes{}},
      {"accelerators: a part entry", kAccel, accel_short},
      {"bitmap: index beyond the colours", kBitmap, With(kBitmapBytes, 21, 0x02)},
      {"bitmap: no colours", kBitmap, With(kBitmapBytes, 4, 0x00)},
      {"bitmap: 257 colours", kBitmap, With(With(kBitmapBytes, 4, 0x01), 5, 0x01)},
      {"bitmap: fewer pixels than stated", kBitmap, With(kBitmapBytes, 2, 0x03)},
      {"bitmap: zero width", kBitmap, With(kBitmapBytes, 0, 0x00)},
      {"string: no terminator", kString, Bytes{'a', 'b'}},
      {"string: a zero inside", kString, Bytes{'a', 0, 'b', 0}},
      {"string: empty record", kString, Bytes{}},
  };
  for (const Case& c : cases) {
    gui::DialogTemplate d;
    gui::MenuTemplate m;
    gui::AcceleratorTable a;
    gui::BitmapImage b;
    std::string s;
    bool read = false;
    switch (c.kind) {
      case kDialog: read = RSC_DecodeDialog(c.data, &d); break;
      case kMenu: read = RSC_DecodeMenu(c.data, &m); break;
      case kAccel: read = RSC_DecodeAccelerators(c.data, &a); break;
      case kBitmap: read = RSC_DecodeBitmap(c.data, &b); break;
      case kString: read = RSC_DecodeGuiString(c.data, &s); break;
    }
    EXPECT_FALSE(read) << c.what;
  }
}

// Each value here can be built in memory but has no valid record: a pixel index of 2 with two
// colours, children under an item that is not a popup, nesting that is too deep, and a caption
// longer than a 16-bit length can state.
TEST(GuiRecords, EncodersRefuseWhatTheirFieldsCannotHold) {
  Bytes data;
  gui::BitmapImage b = SampleBitmap();
  b.pixels[0] = 2;
  EXPECT_FALSE(RSC_EncodeBitmap(b, &data));
  gui::MenuTemplate m;
  m.items.push_back({0, 1, "not a popup", {{0, 2, "child", {}}}});
  EXPECT_FALSE(RSC_EncodeMenu(m, &data));
  gui::MenuItem deep{gui::MF_POPUP, 0, "p", {}};
  // Each turn wraps one more popup around the last, so the result has kGuiMenuMaxDepth + 1 levels,
  // one too many.
  for (int i = 0; i < kGuiMenuMaxDepth; ++i) deep = gui::MenuItem{gui::MF_POPUP, 0, "p", {deep}};
  EXPECT_FALSE(RSC_EncodeMenu(gui::MenuTemplate{{deep}}, &data));
  gui::DialogTemplate d = SampleDialog();
  d.caption.assign(70000, 'c');
  EXPECT_FALSE(RSC_EncodeDialog(d, &data));
}

// Random mutations of valid records: a decoder either refuses the bytes or
// reads a value that encodes back to exactly those bytes.
TEST(GuiRecords, MutationRun) {
  // The fixed seed gives the same mutations on every run, so a printed round number is enough to
  // find a failing record again.
  std::mt19937 random(17);
  const Bytes seeds[] = {kDialogBytes, kMenuBytes, kAcceleratorBytes, kBitmapBytes};
  for (int round = 0; round < 4000; ++round) {
    // Indexes `seeds` and picks the decoder below, so the order of the seeds must match the
    // branches. Each kind gets 1000 rounds.
    const int kind = round % 4;
    Bytes data = seeds[kind];
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
      switch (random() % 3) {
        case 0:
          if (!data.empty()) data[random() % data.size()] = uint8_t(random());
          break;
        case 1:
          // The remainder is below the current size, so this always drops at least one byte and
          // may leave none. That is why both cases test for empty data: a remainder by zero is
          // undefined.
          if (!data.empty()) data.resize(random() % data.size());
          break;
        default:
          data.push_back(uint8_t(random()));
          break;
      }
    }
    Bytes again;
    if (kind == 0) {
      gui::DialogTemplate d;
      if (RSC_DecodeDialog(data, &d)) {
        // Anything a decoder accepts must also be accepted by its encoder. The byte comparison
        // then catches input that was silently ignored: a non-zero reserved word in a menu, for
        // example, would come back as 0.
        ASSERT_TRUE(RSC_EncodeDialog(d, &again));
        EXPECT_EQ(again, data) << round;
      }
    } else if (kind == 1) {
      gui::MenuTemplate m;
      if (RSC_DecodeMenu(data, &m)) {
        ASSERT_TRUE(RSC_EncodeMenu(m, &again));
        EXPECT_EQ(again, data) << round;
      }
    } else if (kind == 2) {
      gui::AcceleratorTable a;
      if (RSC_DecodeAccelerators(data, &a)) {
        ASSERT_TRUE(RSC_EncodeAccelerators(a, &again));
        EXPECT_EQ(again, data) << round;
      }
    } else {
      gui::BitmapImage b;
      if (RSC_DecodeBitmap(data, &b)) {
        ASSERT_TRUE(RSC_EncodeBitmap(b, &again));
        EXPECT_EQ(again, data) << round;
      }
    }
  }
}

}  // namespace
}  // namespace orv
