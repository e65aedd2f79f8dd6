/*
 * Turns dialogs, menus, accelerator tables and bitmaps into flat little-endian records and back,
 * reads terminated strings, and builds the names of a program's own resource files. Each encoder
 * checks that values fit their fields, appends through a Writer that owns no storage, and finally
 * compares the total with the record limit. The dialog, menu, accelerator and bitmap decoders move
 * a Reader over the bytes in the same field order, so a change of layout must be made on both
 * sides. A decoder can fail after filling part of its output, so callers must test the result
 * first.
 */
#include "database/messages/gui_records.h"

#include "database/messages/resource_record.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Appends little-endian fields and counted texts to a record's data.
class Writer {
 public:
  // Clears the caller's vector, so an encoder's result replaces earlier content instead of being
  // added to it.
  explicit Writer(std::vector<uint8_t>* out) : out_(out) { out_->clear(); }
  void U16(uint16_t v) { StoreLe16(Grow(2), v); }
  void U32(uint32_t v) { StoreLe32(Grow(4), v); }
  void Text(const std::string& text) { out_->insert(out_->end(), text.begin(), text.end()); }
  void Byte(uint8_t v) { out_->push_back(v); }
  bool Fits() const { return out_->size() <= kRscMaxDataLength; }

 private:
  // Room for `n` more bytes at the end.
  uint8_t* Grow(size_t n) {
    // The resize may move the buffer, so the returned pointer holds only until the next append;
    // U16 and U32 store through it at once.
    const size_t at = out_->size();
    out_->resize(at + n);
    return out_->data() + at;
  }
  std::vector<uint8_t>* out_;
};

// Reads fields off untrusted data; every read past the end fails and stays
// failed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool U16(uint16_t* v) {
    if (!Has(2)) return false;
    *v = LoadLe16(data_.data() + at_);
    at_ += 2;
    return true;
  }
  bool I16(int16_t* v) {
    uint16_t u = 0;
    if (!U16(&u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    *v = LoadLe32(data_.data() + at_);
    at_ += 4;
    return true;
  }
  bool Text(size_t length, std::string* text) {
    if (!Has(length)) return false;
    text->assign(reinterpret_cast<const char*>(data_.data() + at_), length);
    at_ += length;
    return true;
  }
  bool Bytes(size_t length, std::vector<uint8_t>* bytes) {
    if (!Has(length)) return false;
    bytes->assign(data_.begin() + static_cast<ptrdiff_t>(at_),
                  data_.begin() + static_cast<ptrdiff_t>(at_ + length));
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == data_.size(); }
  size_t Left() const { return data_.size() - at_; }

 private:
  // Reads advance the position only after this test, so it never passes the size and the
  // subtraction cannot wrap. Adding the length to the position instead could overflow for a huge
  // length.
  bool Has(size_t n) const { return n <= data_.size() - at_; }
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

bool CountFits(size_t n) { return n <= 0xFFFF; }

// Writes the tree in preorder: each item is followed directly by its own items, one depth higher.
// The depth field alone carries the nesting, as no child count is stored.
bool EncodeMenuItems(Writer& w, const std::vector<gui::MenuItem>& items, uint16_t depth) {
  if (depth >= kGuiMenuMaxDepth) return false;
  for (const gui::MenuItem& item : items) {
    if (!CountFits(item.text.size()) || item.flags > 0xFFFF) return false;
    // Only a popup has items, and a popup always carries the flag.
    if (!item.items.empty() && (item.flags & gui::MF_POPUP) == 0) return false;
    w.U16(static_cast<uint16_t>(item.flags));
    w.U16(depth);
    w.U32(item.id);
    w.U16(static_cast<uint16_t>(item.text.size()));
    // RSC_DecodeMenu refuses an item whose last head field is not 0.
    w.U16(0);
    w.Text(item.text);
    if (!EncodeMenuItems(w, item.items, static_cast<uint16_t>(depth + 1))) return false;
  }
  return true;
}

}  // namespace

std::string RSC_GuiOwnIndexName(uint16_t program_number) {
  return "KPG" + std::to_string(program_number % 10) + "NDX";
}

std::string RSC_GuiOwnDataName(uint16_t program_number) {
  return "KPG" + std::to_string(program_number % 10) + "DAT";
}

bool RSC_EncodeDialog(const gui::DialogTemplate& d, std::vector<uint8_t>* data) {
  if (!CountFits(d.items.size()) || !CountFits(d.caption.size()) || !CountFits(d.font_face.size())) {
    return false;
  }
  Writer w(data);
  w.U32(d.style);
  w.U32(d.ex_style);
  // Negative coordinates keep their bit pattern: -1 is stored as 0xFFFF, and Reader::I16 turns it
  // back into -1.
  for (int16_t v : {d.x, d.y, d.cx, d.cy}) w.U16(static_cast<uint16_t>(v));
  w.U16(d.point_size);
  w.U16(static_cast<uint16_t>(d.items.size()));
  w.U16(static_cast<uint16_t>(d.caption.size()));
  w.U16(static_cast<uint16_t>(d.font_face.size()));
  w.Text(d.caption);
  w.Text(d.font_face);
  for (const gui::DialogItemTemplate& item : d.items) {
    if (!CountFits(item.window_class.size()) || !CountFits(item.text.size())) return false;
    w.U32(item.id);
    w.U32(item.style);
    w.U32(item.ex_style);
    for (int16_t v : {item.x, item.y, item.cx, item.cy}) w.U16(static_cast<uint16_t>(v));
    w.U16(static_cast<uint16_t>(item.window_class.size()));
    w.U16(static_cast<uint16_t>(item.text.size()));
    w.Text(item.window_class);
    w.Text(item.text);
  }
  return w.Fits();
}

bool RSC_DecodeDialog(std::span<const uint8_t> data, gui::DialogTemplate* d) {
  *d = gui::DialogTemplate{};
  Reader r(data);
  uint16_t count = 0, caption = 0, face = 0;
  // The || chain runs left to right and stops at the first failure, so the reads follow the stored
  // order and both lengths are known before their texts are taken.
  if (!r.U32(&d->style) || !r.U32(&d->ex_style) || !r.I16(&d->x) || !r.I16(&d->y) ||
      !r.I16(&d->cx) || !r.I16(&d->cy) || !r.U16(&d->point_size) || !r.U16(&count) ||
      !r.U16(&caption) || !r.U16(&face) || !r.Text(caption, &d->caption) ||
      !r.Text(face, &d->font_face)) {
    return false;
  }
  // Each item needs at least its head: a count beyond that is damage.
  if (count > r.Left() / sizeof(GuiDialogItemHead)) return false;
  // The test above bounds this allocation by the data really present: with 50 bytes left and
  // 24-byte heads, a count of 2 passes and 3 is refused.
  d->items.resize(count);
  for (gui::DialogItemTemplate& item : d->items) {
    uint16_t class_length = 0, text_length = 0;
    if (!r.U32(&item.id) || !r.U32(&item.style) || !r.U32(&item.ex_style) || !r.I16(&item.x) ||
        !r.I16(&item.y) || !r.I16(&item.cx) || !r.I16(&item.cy) || !r.U16(&class_length) ||
        !r.U16(&text_length) || !r.Text(class_length, &item.window_class) ||
        !r.Text(text_length, &item.text)) {
      return false;
    }
  }
  return r.AtEnd();
}

bool RSC_EncodeMenu(const gui::MenuTemplate& menu, std::vector<uint8_t>* data) {
  Writer w(data);
  return EncodeMenuItems(w, menu.items, 0) && w.Fits();
}

bool RSC_DecodeMenu(std::span<const uint8_t> data, gui::MenuTemplate* menu) {
  *menu = gui::MenuTemplate{};
  Reader r(data);
  // The open popups, outermost first: an item of depth n goes into the
  // list of the popup open at depth n - 1.
  std::vector<std::vector<gui::MenuItem>*> open{&menu->items};
  while (!r.AtEnd()) {
    uint16_t flags = 0, depth = 0, length = 0, zero = 0;
    uint32_t command = 0;
    gui::MenuItem item;
    if (!r.U16(&flags) || !r.U16(&depth) || !r.U32(&command) || !r.U16(&length) ||
        !r.U16(&zero) || !r.Text(length, &item.text)) {
      return false;
    }
    // An item may go at most one level below the item before it, and only if that one is a popup.
    // After a plain item at depth 0 the list of open popups has one entry, so depth 1 is refused.
    if (zero != 0 || depth >= open.size() || depth >= kGuiMenuMaxDepth) return false;
    item.flags = flags;
    item.id = command;
    // Closes the popups deeper than this item. This must come before the push_back, which may move
    // the items of this list and leave pointers to their child lists dangling; the outer lists do
    // not change, so their pointers stay good. After a popup at depth 0 and its child at depth 1,
    // an item at depth 0 cuts the stack from 2 entries to 1 and lands in the bar.
    open.resize(depth + 1u);
    std::vector<gui::MenuItem>* list = open.back();
    list->push_back(std::move(item));
    if ((flags & gui::MF_POPUP) != 0) open.push_back(&list->back().items);
  }
  return true;
}

bool RSC_EncodeAccelerators(const gui::AcceleratorTable& table, std::vector<uint8_t>* data) {
  Writer w(data);
  for (const gui::Accelerator& a : table) {
    if (a.flags > 0xFFFF || a.key > 0xFFFF) return false;
    w.U16(static_cast<uint16_t>(a.flags));
    w.U16(static_cast<uint16_t>(a.key));
    w.U32(a.command);
  }
  return w.Fits();
}

bool RSC_DecodeAccelerators(std::span<const uint8_t> data, gui::AcceleratorTable* table) {
  table->clear();
  // Only whole 8-byte records are taken: 16 bytes give two entries, 20 are refused.
  if (data.empty() || data.size() % sizeof(GuiAcceleratorRecord) != 0) return false;
  Reader r(data);
  while (!r.AtEnd()) {
    uint16_t flags = 0, key = 0;
    uint32_t command = 0;
    if (!r.U16(&flags) || !r.U16(&key) || !r.U32(&command)) return false;
    table->push_back({flags, key, command});
  }
  return true;
}

bool RSC_EncodeBitmap(const gui::BitmapImage& b, std::vector<uint8_t>* data) {
  if (b.width < 1 || b.height < 1 || b.width > 0xFFFF || b.height > 0xFFFF ||
      b.colours.empty() || b.colours.size() > 256 ||
      b.pixels.size() != size_t(b.width) * size_t(b.height)) {
    return false;
  }
  // Every pixel must index an existing colour; the decoder makes the same test.
  for (uint8_t p : b.pixels) {
    if (p >= b.colours.size()) return false;
  }
  Writer w(data);
  w.U16(static_cast<uint16_t>(b.width));
  w.U16(static_cast<uint16_t>(b.height));
  w.U16(static_cast<uint16_t>(b.colours.size()));
  w.U16(0);
  for (uint32_t c : b.colours) w.U32(c);
  for (uint8_t p : b.pixels) w.Byte(p);
  return w.Fits();
}

bool RSC_DecodeBitmap(std::span<const uint8_t> data, gui::BitmapImage* b) {
  *b = gui::BitmapImage{};
  Reader r(data);
  uint16_t width = 0, height = 0, count = 0, zero = 0;
  if (!r.U16(&width) || !r.U16(&height) || !r.U16(&count) || !r.U16(&zero)) return false;
  if (width == 0 || height == 0 || count == 0 || count > 256 || zero != 0) return false;
  // The cast makes the product size_t; two uint16_t operands would be multiplied as int, which
  // 65535 by 65535 overflows.
  const size_t pixels = size_t(width) * height;
  // An exact match replaces an AtEnd test and comes before any allocation. A 3 by 2 bitmap with 2
  // colours needs 8 + 6 = 14 bytes after its head.
  if (r.Left() != size_t(count) * 4 + pixels) return false;
  b->width = width;
  b->height = height;
  b->colours.resize(count);
  for (uint32_t& c : b->colours) {
    if (!r.U32(&c)) return false;
  }
  if (!r.Bytes(pixels, &b->pixels)) return false;
  for (uint8_t p : b->pixels) {
    if (p >= count) return false;
  }
  return true;
}

bool RSC_DecodeGuiString(std::span<const uint8_t> data, std::string* text) {
  text->clear();
  if (data.empty() || data.back() != 0) return false;
  // Looks at all bytes but the last, so an inner zero is refused; a lone zero byte gives an empty
  // text.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0) return false;
  }
  text->assign(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  return true;
}

}  // namespace orv
