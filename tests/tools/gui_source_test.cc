// The resource source of the windowed programs: what each directive makes,
// the lines it refuses with their place, the family's own source, and a
// mutation run over the reader.
#include "tools/rsc/gui_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <span>

#include "database/messages/gui_records.h"

namespace orv::rsc {
namespace {

// Feeds resource source text to ParseGuiSource and turns the resulting records back into
// structures with the RSC_Decode functions, so that the text is checked against decoded fields.
// The reader adds to the vector its caller passes, which lets one test read two sources into the
// same set. Records are looked up by type and id together, because a menu and an accelerator table
// may share a number. Refused text is checked through the error string, which starts with the
// source name given to the reader.
const SourceRecord* Find(const std::vector<SourceRecord>& records, uint16_t type, uint32_t id) {
  for (const SourceRecord& r : records) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

// A raw string: \x41 and \t reach the reader as backslash sequences, which it has to resolve
// itself. Menu and accelerators both use id 9 to show that ids are separate for each kind.
constexpr const char* kSample = R"(# a sample
string 5 "Five \x41"
dialog 7 1 2 30 40 style=WS_POPUP|0x80 caption="Cap" font="DejaVu Sans" size=8
  control EDIT 100 3 4 20 10 style=WS_CHILD|WS_TABSTOP text="t"
  control BUTTON 1 3 16 20 10 style=BS_DEFPUSHBUTTON
end
menu 9
  popup "&File"
    item 300 "&Open\tCtrl+O" checked
    separator
    popup "&More" grayed
      item 301 "Deep"
    end
  end
  item 302 "&Now"
end
accelerators 9
  key "o" 300 ctrl
  vkey 0x70 301 shift alt
end
bitmap 11 2 2
  colour "." 1 2 3
  colour "x" 255 0 0
  row ".x"
  row "x."
end
)";

TEST(GuiSource, EachDirectiveMakesItsRecord) {
  std::vector<SourceRecord> records;
  std::string error;
  ASSERT_TRUE(ParseGuiSource(kSample, "sample.txt", &records, &error)) << error;
  // One record for each outer block or string; controls, menu items, keys and rows are stored
  // inside their parent's record.
  ASSERT_EQ(records.size(), 5u);

  const SourceRecord* s = Find(records, kRscTypeGuiString, 5);
  ASSERT_NE(s, nullptr);
  // \x41 has become 'A', and the stored text carries its closing zero.
  EXPECT_EQ(s->data, (std::vector<uint8_t>{'F', 'i', 'v', 'e', ' ', 'A', 0}));
  EXPECT_EQ(s->line, 2);

  gui::DialogTemplate d;
  const SourceRecord* r = Find(records, kRscTypeGuiDialog, 7);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(RSC_DecodeDialog(r->data, &d));
  // WS_POPUP is 0x80000000; the number after the bar is or-ed in, giving 0x80000080.
  EXPECT_EQ(d.style, 0x80000080u);
  EXPECT_EQ(d.caption, "Cap");
  EXPECT_EQ(d.font_face, "DejaVu Sans");
  EXPECT_EQ(d.point_size, 8);
  EXPECT_EQ(d.cy, 40);
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].window_class, "EDIT");
  // WS_CHILD 0x40000000 with WS_TABSTOP 0x00010000.
  EXPECT_EQ(d.items[0].style, 0x40010000u);
  EXPECT_EQ(d.items[0].text, "t");
  // BS_DEFPUSHBUTTON alone is 1: the reader adds no WS_CHILD of its own.
  EXPECT_EQ(d.items[1].style, 1u);

  gui::MenuTemplate m;
  r = Find(records, kRscTypeGuiMenu, 9);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(RSC_DecodeMenu(r->data, &m));
  ASSERT_EQ(m.items.size(), 2u);
  // Item 300, the separator and the inner popup; item 301 belongs to that popup and is not counted
  // here.
  ASSERT_EQ(m.items[0].items.size(), 3u);
  EXPECT_EQ(m.items[0].items[0].text, "&Open\tCtrl+O");
  EXPECT_EQ(m.items[0].items[0].flags, gui::MF_CHECKED);
  EXPECT_EQ(m.items[0].items[1].flags, gui::MF_SEPARATOR);
  EXPECT_EQ(m.items[0].items[2].flags, gui::MF_POPUP | gui::MF_GRAYED);
  EXPECT_EQ(m.items[0].items[2].items.at(0).id, 301u);
  EXPECT_EQ(m.items[1].id, 302u);

  gui::AcceleratorTable a;
  r = Find(records, kRscTypeGuiAccelerators, 9);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(RSC_DecodeAccelerators(r->data, &a));
  ASSERT_EQ(a.size(), 2u);
  // A "key" line holds a character code, so FVIRTKEY stays clear; the "vkey" line below sets it.
  EXPECT_EQ(a[0].flags, gui::FCONTROL);
  EXPECT_EQ(a[0].key, gui::UINT('o'));
  EXPECT_EQ(a[1].flags, gui::FVIRTKEY | gui::FSHIFT | gui::FALT);

  gui::BitmapImage b;
  r = Find(records, kRscTypeGuiBitmap, 11);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(RSC_DecodeBitmap(r->data, &b));
  // Red goes in the lowest byte: 1 2 3 becomes 0x030201, and 255 0 0 becomes 0x0000FF.
  EXPECT_EQ(b.colours, (std::vector<uint32_t>{0x030201, 0x0000FF}));
  // Each pixel is an index into the colours, rows from the top down: ".x" gives 0 1 and "x." gives
  // 1 0. Stored bottom up, the same rows would read 1 0 0 1.
  EXPECT_EQ(b.pixels, (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST(GuiSource, MalformedLinesStopTheReadWithTheirPlace) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"string 1 \"a\"\nstring 1 \"b\"\n", "s.txt:2: resource 1 of this kind is defined twice"},
      {"string x \"a\"\n", "s.txt:1: bad id \"x\""},
      {"dialog 1 0 0 10\n", "s.txt:1: dialog <id> <x> <y> <cx> <cy> [fields]"},
      {"dialog 1 0 0 10 10 style=WS_NOPE\nend\n", "s.txt:1: bad style \"WS_NOPE\""},
      {"dialog 1 0 0 10 10\n  item 1 \"x\"\nend\n", "s.txt:2: control <class> <id> <x> <y> <cx> <cy> [fields]"},
      {"menu 1\n  popup \"a\"\n    item 2 \"b\"\nend\n", "s.txt:1: the block has no \"end\""},
      {"menu 1\nend\n", "s.txt:2: the menu is empty"},
      {"end\n", "s.txt:1: \"end\" closes no block"},
      {"accelerators 1\n  vkey 0x100 5\nend\n", "s.txt:2: bad virtual key \"0x100\""},
      {"bitmap 1 2 1\n  colour \".\" 1 2 3\n  row \"..\"\n  row \"..\"\nend\n",
       "s.txt:4: more rows than the bitmap is high"},
      {"bitmap 1 2 2\n  colour \".\" 1 2 3\n  row \"..\"\nend\n", "s.txt:4: fewer rows than the bitmap is high"},
      {"bitmap 1 2 1\n  colour \".\" 1 2 3\n  row \".x\"\nend\n", "s.txt:3: no colour \"x\""},
      {"bitmap 1 2 1\n  colour \".\" 1 2 256\nend\n", "s.txt:2: bad colour value \"256\""},
      {"string 1 \"a\" \"b\"\n", "s.txt:1: string <id> \"<text>\""},
      {"string 1 \"a\\x00\"\n", "s.txt:1: a text cannot hold a zero byte"},
      {"icon 1\n", "s.txt:1: unknown directive \"icon\""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since the sources reuse id 1 and records kept from one case could raise
    // the duplicate error in another.
    std::vector<SourceRecord> records;
    std::string error;
    EXPECT_FALSE(ParseGuiSource(c.source, "s.txt", &records, &error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(GuiSource, AProgramSourceCannotRedefineTheFamilys) {
  std::vector<SourceRecord> records;
  std::string error;
  ASSERT_TRUE(ParseGuiSource("string 4 \"family\"\n", "family.txt", &records, &error));
  // The vector still holds string 4 from the first source, so the duplicate check reaches across
  // calls; the error names the second file, where the clash appears.
  EXPECT_FALSE(ParseGuiSource("string 4 \"own\"\n", "own.txt", &records, &error));
  EXPECT_EQ(error, "own.txt:1: resource 4 of this kind is defined twice");
}

// A file that cannot be opened yields an empty string, which the mutation run checks for before it
// starts.
std::string FamilySource() {
  std::ifstream in(std::string(ORV_TEST_SOURCE_DIR) + "/../tools/rsc/gui_family.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GuiSource, FamilySourceHasTheNamedResources) {
  std::vector<SourceRecord> records;
  std::string error;
  ASSERT_TRUE(ParseGuiSource(FamilySource(), "gui_family.txt", &records, &error)) << error;
  for (uint32_t id : {17130u, 17131u, 17133u, 17134u, 17135u, 17137u, 17138u, 17139u, 17150u, 17151u,
                      17152u, 17153u, 17201u, 17202u, 17203u, 17204u, 17205u, 17206u}) {
    EXPECT_NE(Find(records, kRscTypeGuiString, id), nullptr) << id;
  }
  EXPECT_NE(Find(records, kRscTypeGuiMenu, 17000), nullptr);
  EXPECT_NE(Find(records, kRscTypeGuiAccelerators, 17000), nullptr);
  EXPECT_NE(Find(records, kRscTypeGuiDialog, 17998), nullptr);
  EXPECT_NE(Find(records, kRscTypeGuiBitmap, 17998), nullptr);
}

// Random changes to the family's source: the reader refuses the text or
// makes records that all decode.
TEST(GuiSource, MutationRun) {
  const std::string seed = FamilySource();
  ASSERT_FALSE(seed.empty());
  // The fixed seed repeats the same changes on each run, so the round number in a failure is
  // enough to find its text again.
  std::mt19937 random(1713);
  // Mostly characters with a meaning in the source, such as quotes, backslashes, bars and line
  // ends, so that changes strike its structure.
  const char alphabet[] = " \t\n\"\\=|#x0-9end";
  for (int round = 0; round < 1500; ++round) {
    std::string text = seed;
    const int changes = 1 + int(random() % 6);
    for (int i = 0; i < changes; ++i) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        // The minus one leaves out the literal's closing zero.
        case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
        // Removes 1 to 40 characters, or fewer when the text ends first.
        case 1: text.erase(at, 1 + random() % 40); break;
        // Copies a piece of the text to another place, which can repeat an id or upset the nesting
        // of blocks.
        default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 60)); break;
      }
      // The next change takes a remainder by the text's size, so the size must not be zero.
      if (text.empty()) text = "x";
    }
    std::vector<SourceRecord> records;
    std::string error;
    if (!ParseGuiSource(text, "m.txt", &records, &error)) {
      // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of
      // the message varies with the change.
      EXPECT_EQ(error.rfind("m.txt:", 0), 0u) << error;
      continue;
    }
    for (const SourceRecord& r : records) {
      gui::DialogTemplate d;
      gui::MenuTemplate m;
      gui::AcceleratorTable a;
      gui::BitmapImage b;
      std::string s;
      // The last branch takes whatever type is left, so a record of an unexpected type would have
      // to decode as a bitmap to pass.
      bool ok = r.type == kRscTypeGuiString   ? RSC_DecodeGuiString(r.data, &s)
                : r.type == kRscTypeGuiDialog ? RSC_DecodeDialog(r.data, &d)
                : r.type == kRscTypeGuiMenu   ? RSC_DecodeMenu(r.data, &m)
                : r.type == kRscTypeGuiAccelerators ? RSC_DecodeAccelerators(r.data, &a)
                                                    : RSC_DecodeBitmap(r.data, &b);
      EXPECT_TRUE(ok) << round << " type " << r.type << " id " << r.id;
    }
  }
}

}  // namespace
}  // namespace orv::rsc
