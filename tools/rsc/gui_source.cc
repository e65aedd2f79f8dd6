/*
 * Compiles a line-based description of strings, dialogs, menus, accelerator tables and bitmaps
 * into encoded resource records. Parse hands each line to ParseLine, which tokenizes it and passes
 * it to the handler for the open block. A string becomes a record at once; the other kinds open a
 * block whose lines gather in a member template until "end" encodes it, and Add appends the result
 * to the caller's list. Fail stores the message with file and line, and its false result travels
 * up to Parse, which stops there.
 */
#include "tools/rsc/gui_source.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "database/messages/gui_records.h"
#include "tools/rsc/source_lines.h"

namespace orv::rsc {
namespace {

// The style names a source may use beside numbers, joined with '|'.
const std::map<std::string, uint32_t>& StyleNames() {
  // Several names share a value because their meaning depends on the window class: 0x1 is
  // BS_DEFPUSHBUTTON, SS_CENTER and LBS_NOTIFY. No check is made that a name suits the control it
  // is used on.
  static const std::map<std::string, uint32_t> names = {
      {"WS_POPUP", 0x80000000},   {"WS_CHILD", 0x40000000},    {"WS_VISIBLE", 0x10000000},
      {"WS_DISABLED", 0x08000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
      {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},  {"WS_SYSMENU", 0x00080000},
      {"WS_GROUP", 0x00020000},   {"WS_TABSTOP", 0x00010000},  {"DS_MODALFRAME", 0x00000080},
      {"DS_SETFONT", 0x00000040}, {"BS_DEFPUSHBUTTON", 0x1},   {"BS_AUTOCHECKBOX", 0x3},
      {"BS_GROUPBOX", 0x7},       {"BS_AUTORADIOBUTTON", 0x9}, {"ES_MULTILINE", 0x4},
      {"ES_PASSWORD", 0x20},      {"ES_AUTOHSCROLL", 0x80},    {"ES_READONLY", 0x800},
      {"SS_CENTER", 0x1},         {"SS_RIGHT", 0x2},           {"LBS_NOTIFY", 0x1},
      {"SS_NOPREFIX", 0x80},
      {"LBS_SORT", 0x2},          {"CBS_DROPDOWNLIST", 0x3},   {"WS_EX_CLIENTEDGE", 0x200},
  };
  return names;
}

// Combines the parts by OR, each looked up as a name first and read as a number otherwise:
// "WS_CHILD|BS_AUTOCHECKBOX" gives 0x40000003. One bad part makes the whole text invalid.
std::optional<uint32_t> ParseStyle(const std::string& text) {
  uint32_t value = 0;
  size_t start = 0;
  // The comparison includes the end, so an empty text or the empty part after a closing '|' is
  // still examined and not silently dropped.
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    auto named = StyleNames().find(part);
    std::optional<uint32_t> number =
        named != StyleNames().end() ? std::optional<uint32_t>(named->second) : ParseNumber(part, 0xFFFFFFFF);
    if (!number) return std::nullopt;
    value |= *number;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return value;
}

// The sign is taken off first because the two limits differ: "-32768" has the magnitude 0x8000 and
// fits, while "32768" is beyond 0x7FFF. The negation is done in 32 bits, where it cannot overflow.
std::optional<int16_t> ParseCoordinate(const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  auto value = ParseNumber(negative ? text.substr(1) : text, negative ? 0x8000 : 0x7FFF);
  if (!value) return std::nullopt;
  return static_cast<int16_t>(negative ? -static_cast<int32_t>(*value) : static_cast<int32_t>(*value));
}

// Holds the state of one source text. At most one block is open at a time, and block_ decides
// which handler reads the next line; nesting exists only inside a menu, where open_ tracks it.
class GuiParser {
 public:
  GuiParser(std::string_view file, std::vector<SourceRecord>* records)
      : file_(file), records_(records) {
    // Records already in the list count as defined, so an id repeated from an earlier source that
    // filled the same list is refused too.
    for (const SourceRecord& r : *records) seen_.insert({r.type, r.id});
  }

  // Lines are numbered from 1 for the messages. Parsing stops at the first error, and records
  // added before it stay in the list.
  bool Parse(std::string_view text, std::string* error) {
    int number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      ++number;
      if (!ParseLine(line, number)) {
        *error = error_;
        return false;
      }
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    if (block_ != Block::kNone) {
      // The message names the line that opened the block, since the end of the text would not show
      // which block was left open.
      Fail(block_line_, "the block has no \"end\"");
      *error = error_;
      return false;
    }
    return true;
  }

 private:
  enum class Block { kNone, kDialog, kMenu, kAccelerators, kBitmap };

  // Returns false so that a caller can record the error and leave in one statement.
  bool Fail(int line, const std::string& message) {
    error_ = std::string(file_) + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  // Splits the tokens into words (positional) and fields.
  struct Line {
    // The directive is words[0]; its positional arguments follow in source order, quoted texts
    // among them.
    std::vector<Token> words;
    std::map<std::string, Token> fields;
  };

  bool Split(const std::vector<Token>& tokens, Line* out, int number) {
    for (const Token& t : tokens) {
      if (t.kind == Token::Kind::kField) {
        if (!out->fields.emplace(t.key, t).second) return Fail(number, "the field " + t.key + " is given twice");
      } else {
        out->words.push_back(t);
      }
    }
    return true;
  }

  bool Number(const Token& t, uint32_t max, uint32_t* value, int number, const char* what) {
    // Only unquoted tokens count as numbers, whether a word or a field's value; a quoted "12" is
    // refused.
    const bool bare = t.kind == Token::Kind::kWord || (t.kind == Token::Kind::kField && !t.value_is_string);
    auto v = bare ? ParseNumber(t.text, max) : std::nullopt;
    if (!v) return Fail(number, std::string("bad ") + what + " \"" + t.text + "\"");
    *value = *v;
    return true;
  }

  // The four coordinates at words[first..first+3].
  bool Rect(const Line& l, size_t first, int16_t* x, int16_t* y, int16_t* cx, int16_t* cy, int number) {
    // Only a lack of words is noticed here. Extra ones are caught by the exact word counts that
    // TopLevel and DialogLine check beforehand.
    if (l.words.size() < first + 4) return Fail(number, "x, y, cx and cy are needed");
    int16_t* out[4] = {x, y, cx, cy};
    for (size_t i = 0; i < 4; ++i) {
      const Token& t = l.words[first + i];
      auto v = t.kind == Token::Kind::kWord ? ParseCoordinate(t.text) : std::nullopt;
      if (!v) return Fail(number, "bad coordinate \"" + t.text + "\"");
      *out[i] = *v;
    }
    return true;
  }

  bool Style(const Line& l, const char* key, uint32_t* value, int number) {
    auto it = l.fields.find(key);
    // A missing field is no error and leaves *value as it was, so the caller's template must
    // already hold the default. Text works the same way.
    if (it == l.fields.end()) return true;
    auto v = it->second.value_is_string ? std::nullopt : ParseStyle(it->second.text);
    if (!v) return Fail(number, std::string("bad ") + key + " \"" + it->second.text + "\"");
    *value = *v;
    return true;
  }

  bool Text(const Line& l, const char* key, std::string* value, int number) {
    auto it = l.fields.find(key);
    if (it == l.fields.end()) return true;
    if (!it->second.value_is_string) return Fail(number, std::string("the field ") + key + " takes a quoted text");
    *value = it->second.text;
    return true;
  }

  // Style and Text pass over fields they do not look for, so without this check a misspelled field
  // name would be ignored silently.
  bool OnlyFields(const Line& l, std::initializer_list<const char*> allowed, int number) {
    for (const auto& [key, token] : l.fields) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || key == a;
      if (!ok) return Fail(number, "unknown field " + key);
    }
    return true;
  }

  bool Add(int line, uint16_t type, uint32_t id, std::vector<uint8_t> data) {
    // Type and id together form the key, so a string 5 and a menu 5 can stand side by side, but
    // not two menus 5.
    if (!seen_.insert({type, id}).second) {
      return Fail(line, "resource " + std::to_string(id) + " of this kind is defined twice");
    }
    records_->push_back(SourceRecord{type, id, std::move(data), line});
    return true;
  }

  bool ParseLine(std::string_view text, int number) {
    // Comment lines are skipped before tokenizing, so they may hold an unclosed quote. Counting
    // '\r' as a blank lets empty lines with CR LF ends pass.
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || text[first] == '#') return true;
    LineReader reader(text);
    std::vector<Token> tokens;
    if (!reader.Tokenize(&tokens)) return Fail(number, reader.error());
    if (tokens.empty()) return true;
    // This also guarantees that words[0] exists below: a line made only of fields would leave the
    // words empty.
    if (tokens[0].kind != Token::Kind::kWord) return Fail(number, "a line starts with a directive");
    Line l;
    if (!Split(tokens, &l, number)) return false;
    const std::string& directive = l.words[0].text;
    // "end" is handled before the choice by block because it closes every kind; End itself refuses
    // it when none is open.
    if (directive == "end") {
      if (l.words.size() != 1 || !l.fields.empty()) return Fail(number, "\"end\" stands alone");
      return End(number);
    }
    switch (block_) {
      case Block::kNone: return TopLevel(directive, l, number);
      case Block::kDialog: return DialogLine(directive, l, number);
      case Block::kMenu: return MenuLine(directive, l, number);
      case Block::kAccelerators: return AcceleratorLine(directive, l, number);
      case Block::kBitmap: return BitmapLine(directive, l, number);
    }
    return false;
  }

  // Called only after the opening line has been checked in full, so a faulty one never leaves a
  // block open.
  bool Open(Block block, uint32_t id, int number) {
    block_ = block;
    block_id_ = id;
    block_line_ = number;
    return true;
  }

  bool TopLevel(const std::string& directive, const Line& l, int number) {
    if (directive != "string" && directive != "dialog" && directive != "menu" &&
        directive != "accelerators" && directive != "bitmap") {
      return Fail(number, "unknown directive \"" + directive + "\"");
    }
    if (l.words.size() < 2) return Fail(number, directive + " needs an id");
    uint32_t id = 0;
    if (!Number(l.words[1], 0xFFFFFFFF, &id, number, "id")) return false;
    if (directive == "string") {
      if (l.words.size() != 3 || l.words[2].kind != Token::Kind::kString || !l.fields.empty()) {
        return Fail(number, "string <id> \"<text>\"");
      }
      std::vector<uint8_t> data(l.words[2].text.begin(), l.words[2].text.end());
      // The record's text ends with a zero byte, which the token does not include.
      data.push_back(0);
      return Add(number, kRscTypeGuiString, id, std::move(data));
    }
    if (directive == "dialog") {
      // The template is reset for each dialog; otherwise fields left out here would keep the
      // values of the dialog before.
      dialog_ = gui::DialogTemplate{};
      if (l.words.size() != 6) return Fail(number, "dialog <id> <x> <y> <cx> <cy> [fields]");
      if (!OnlyFields(l, {"style", "exstyle", "caption", "font", "size"}, number) ||
          !Rect(l, 2, &dialog_.x, &dialog_.y, &dialog_.cx, &dialog_.cy, number) ||
          !Style(l, "style", &dialog_.style, number) || !Style(l, "exstyle", &dialog_.ex_style, number) ||
          !Text(l, "caption", &dialog_.caption, number) || !Text(l, "font", &dialog_.font_face, number)) {
        return false;
      }
      if (auto it = l.fields.find("size"); it != l.fields.end()) {
        uint32_t size = 0;
        if (!Number(it->second, 0xFFFF, &size, number, "point size")) return false;
        dialog_.point_size = static_cast<uint16_t>(size);
      }
      return Open(Block::kDialog, id, number);
    }
    // A bitmap is exempt because its width and height follow the id; its own branch checks the
    // count.
    if (l.words.size() != 2 && directive != "bitmap") return Fail(number, directive + " <id>");
    if (directive == "menu") {
      menu_ = gui::MenuTemplate{};
      // The stack starts with the menu's top list, replacing whatever an earlier menu left in it.
      open_ = {&menu_.items};
      return Open(Block::kMenu, id, number);
    }
    if (directive == "accelerators") {
      accelerators_.clear();
      return Open(Block::kAccelerators, id, number);
    }
    if (directive == "bitmap") {
      bitmap_ = gui::BitmapImage{};
      palette_.clear();
      uint32_t width = 0, height = 0;
      // The word count is tested first, so words[2] and words[3] exist when read. Any failure here
      // ends in the usage message, which replaces the one Number stored.
      if (l.words.size() != 4 || !Number(l.words[2], 0xFFFF, &width, number, "width") ||
          !Number(l.words[3], 0xFFFF, &height, number, "height") || width == 0 || height == 0) {
        return Fail(number, "bitmap <id> <width> <height>, both at least 1");
      }
      bitmap_.width = int(width);
      bitmap_.height = int(height);
      return Open(Block::kBitmap, id, number);
    }
    return false;
  }

  bool DialogLine(const std::string& directive, const Line& l, int number) {
    if (directive != "control" || l.words.size() != 7 || l.words[1].kind != Token::Kind::kWord) {
      return Fail(number, "control <class> <id> <x> <y> <cx> <cy> [fields]");
    }
    gui::DialogItemTemplate item;
    // The class name is taken as written, without comparison against a list of known classes.
    item.window_class = l.words[1].text;
    if (!Number(l.words[2], 0xFFFFFFFF, &item.id, number, "id") ||
        !Rect(l, 3, &item.x, &item.y, &item.cx, &item.cy, number) ||
        !OnlyFields(l, {"style", "exstyle", "text"}, number) ||
        !Style(l, "style", &item.style, number) || !Style(l, "exstyle", &item.ex_style, number) ||
        !Text(l, "text", &item.text, number)) {
      return false;
    }
    dialog_.items.push_back(std::move(item));
    return true;
  }

  // Adds the bits of each word from `first` on to what *flags already holds, so MF_POPUP or
  // FVIRTKEY set beforehand is kept. No such words is valid too.
  bool Flags(const Line& l, size_t first, std::map<std::string, uint32_t> names, uint32_t* flags, int number) {
    for (size_t i = first; i < l.words.size(); ++i) {
      auto it = names.find(l.words[i].text);
      if (l.words[i].kind != Token::Kind::kWord || it == names.end()) {
        return Fail(number, "unknown word \"" + l.words[i].text + "\"");
      }
      *flags |= it->second;
    }
    return true;
  }

  bool MenuLine(const std::string& directive, const Line& l, int number) {
    if (!l.fields.empty()) return Fail(number, "menu lines take no fields");
    gui::MenuItem item;
    const std::map<std::string, uint32_t> states = {{"grayed", gui::MF_GRAYED}, {"checked", gui::MF_CHECKED}};
    if (directive == "separator") {
      if (l.words.size() != 1) return Fail(number, "\"separator\" stands alone");
      item.flags = gui::MF_SEPARATOR;
    } else if (directive == "popup") {
      if (l.words.size() < 2 || l.words[1].kind != Token::Kind::kString) return Fail(number, "popup \"<text>\"");
      // The stack's size includes the top list. With a limit of 3, say, two popups could be nested
      // below it and a third would be refused.
      if (open_.size() >= kGuiMenuMaxDepth) return Fail(number, "popups nest too deep");
      item.flags = gui::MF_POPUP;
      item.text = l.words[1].text;
      if (!Flags(l, 2, states, &item.flags, number)) return false;
    } else if (directive == "item") {
      if (l.words.size() < 3 || l.words[2].kind != Token::Kind::kString) {
        return Fail(number, "item <command> \"<text>\"");
      }
      if (!Number(l.words[1], 0xFFFFFFFF, &item.id, number, "command")) return false;
      item.text = l.words[2].text;
      if (!Flags(l, 3, states, &item.flags, number)) return false;
    } else {
      return Fail(number, "a menu holds popup, item and separator lines");
    }
    // New entries go only into the innermost open list. The outer lists do not grow meanwhile, so
    // their elements stay in place and the pointers in open_ that lead into them remain valid.
    std::vector<gui::MenuItem>* list = open_.back();
    list->push_back(std::move(item));
    // The popup's own list becomes the innermost one until its "end" pops it. The address is taken
    // after the push, from the stored element, because `item` was moved from.
    if (directive == "popup") open_.push_back(&list->back().items);
    return true;
  }

  bool AcceleratorLine(const std::string& directive, const Line& l, int number) {
    gui::Accelerator a;
    if (!l.fields.empty() || l.words.size() < 3) return Fail(number, "key \"<c>\" <command> or vkey <n> <command>");
    if (directive == "key") {
      // The size counts bytes, so a character that takes several bytes in UTF-8 is refused as
      // well.
      if (l.words[1].kind != Token::Kind::kString || l.words[1].text.size() != 1) {
        return Fail(number, "key takes one quoted character");
      }
      a.key = static_cast<uint8_t>(l.words[1].text[0]);
    } else if (directive == "vkey") {
      a.flags = gui::FVIRTKEY;
      if (!Number(l.words[1], 0xFF, &a.key, number, "virtual key")) return false;
    } else {
      return Fail(number, "an accelerator table holds key and vkey lines");
    }
    if (!Number(l.words[2], 0xFFFFFFFF, &a.command, number, "command")) return false;
    // Modifier words from the fourth position on are added to the flags, which for a vkey line
    // already hold FVIRTKEY.
    if (!Flags(l, 3, {{"shift", gui::FSHIFT}, {"ctrl", gui::FCONTROL}, {"alt", gui::FALT}}, &a.flags, number)) {
      return false;
    }
    accelerators_.push_back(a);
    return true;
  }

  bool BitmapLine(const std::string& directive, const Line& l, int number) {
    if (!l.fields.empty()) return Fail(number, "bitmap lines take no fields");
    if (directive == "colour") {
      uint32_t rgb[3] = {};
      if (l.words.size() != 5 || l.words[1].kind != Token::Kind::kString || l.words[1].text.size() != 1) {
        return Fail(number, "colour \"<c>\" <red> <green> <blue>");
      }
      for (int i = 0; i < 3; ++i) {
        if (!Number(l.words[2 + i], 255, &rgb[i], number, "colour value")) return false;
      }
      // A palette index is stored in 8 bits, so the highest is 255. The test comes before the
      // index is formed, which would otherwise wrap to 0.
      if (bitmap_.colours.size() >= 256) return Fail(number, "a bitmap has at most 256 colours");
      // The index is the number of colours so far, taken before the push below: the first colour
      // gets 0, the second 1.
      if (!palette_.emplace(l.words[1].text[0], uint8_t(bitmap_.colours.size())).second) {
        return Fail(number, "the colour \"" + l.words[1].text + "\" is given twice");
      }
      // Red goes into the lowest byte, then green, then blue: 255 128 0 becomes 0x000080FF.
      bitmap_.colours.push_back(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
      return true;
    }
    if (directive != "row" || l.words.size() != 2 || l.words[1].kind != Token::Kind::kString) {
      return Fail(number, "a bitmap holds colour and row \"<pixels>\" lines");
    }
    const std::string& row = l.words[1].text;
    // One byte of the text stands for one pixel, so the row's byte length must equal the width.
    if (row.size() != size_t(bitmap_.width)) return Fail(number, "the row is not as wide as the bitmap");
    // Each accepted row adds exactly `width` pixels, so the total shows how many rows are in. For
    // a bitmap 3 wide and 2 high, a third row finds 6 pixels and is refused.
    if (bitmap_.pixels.size() >= size_t(bitmap_.width) * size_t(bitmap_.height)) {
      return Fail(number, "more rows than the bitmap is high");
    }
    for (char c : row) {
      // A colour must be given above the first row that uses it, as pixels are turned into indices
      // at once.
      auto it = palette_.find(c);
      if (it == palette_.end()) return Fail(number, std::string("no colour \"") + c + "\"");
      bitmap_.pixels.push_back(it->second);
    }
    return true;
  }

  // Closes the innermost open block, encodes what it gathered and adds the record. Encoding errors
  // name the line of "end", while the record carries the line that opened the block, which is also
  // where a duplicate id is reported.
  bool End(int number) {
    std::vector<uint8_t> data;
    switch (block_) {
      case Block::kNone:
        return Fail(number, "\"end\" closes no block");
      case Block::kMenu:
        // Inside a popup, "end" closes just that popup and the menu stays open. Only when the top
        // list alone remains does it finish the menu.
        if (open_.size() > 1) {
          open_.pop_back();
          return true;
        }
        block_ = Block::kNone;
        if (menu_.items.empty()) return Fail(number, "the menu is empty");
        if (!RSC_EncodeMenu(menu_, &data)) return Fail(number, "the menu does not fit a record");
        return Add(block_line_, kRscTypeGuiMenu, block_id_, std::move(data));
      case Block::kDialog:
        block_ = Block::kNone;
        if (!RSC_EncodeDialog(dialog_, &data)) return Fail(number, "the dialog does not fit a record");
        return Add(block_line_, kRscTypeGuiDialog, block_id_, std::move(data));
      case Block::kAccelerators:
        block_ = Block::kNone;
        if (accelerators_.empty()) return Fail(number, "the accelerator table is empty");
        if (!RSC_EncodeAccelerators(accelerators_, &data)) return Fail(number, "the table does not fit a record");
        return Add(block_line_, kRscTypeGuiAccelerators, block_id_, std::move(data));
      case Block::kBitmap:
        block_ = Block::kNone;
        // BitmapLine has already refused surplus rows, so a difference here means that some are
        // missing: 3 by 2 with one row has 3 pixels, not 6.
        if (bitmap_.pixels.size() != size_t(bitmap_.width) * size_t(bitmap_.height)) {
          return Fail(number, "fewer rows than the bitmap is high");
        }
        if (!RSC_EncodeBitmap(bitmap_, &data)) return Fail(number, "the bitmap does not fit a record");
        return Add(block_line_, kRscTypeGuiBitmap, block_id_, std::move(data));
    }
    return false;
  }

  // Only a view: the name passed to the constructor must outlive the parser.
  std::string_view file_;
  std::vector<SourceRecord>* records_;
  std::set<std::pair<uint16_t, uint32_t>> seen_;
  std::string error_;
  Block block_ = Block::kNone;
  // Open sets the id and line together with block_, and End reads them when it adds the record.
  uint32_t block_id_ = 0;
  int block_line_ = 0;
  gui::DialogTemplate dialog_;
  gui::MenuTemplate menu_;
  // The menu lists still open, outermost first; the pointers lead into menu_, which must not be
  // replaced while a menu block is open.
  std::vector<std::vector<gui::MenuItem>*> open_;
  gui::AcceleratorTable accelerators_;
  gui::BitmapImage bitmap_;
  // Maps each colour's character to its index in bitmap_.colours; both are emptied when a bitmap
  // opens.
  std::map<char, uint8_t> palette_;
};

}  // namespace

bool ParseGuiSource(std::string_view text, std::string_view file_name,
                    std::vector<SourceRecord>* records, std::string* error) {
  // A new parser for each call means that a block cannot continue from one source into the next;
  // only the records carry over.
  GuiParser parser(file_name, records);
  return parser.Parse(text, error);
}

}  // namespace orv::rsc
