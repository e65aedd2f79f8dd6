// List boxes: type-ahead selection by prefix through real key events, a
// click that starts a new prefix, Backspace, owner-drawn lists, and the
// Insert and Delete commands of the add/remove list.
#include "guilib/list_boxes.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QtTest/QTest>

#include "platform/gui/win_app.h"

namespace orv {
namespace {

// The type-ahead tests create their list inside a shown parent window, send key and mouse events
// to the Qt widget beneath it, and read the selection and prefix back through the list's own
// methods. Their expected indexes rest on the strings Fill adds: Alpha 0, Beta 1, Bravo 2.
class ListBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    ASSERT_TRUE(parent_.Create(nullptr, gui::RECT{0, 0, 300, 300}, "dialog"));
    parent_.ShowWindow(gui::SW_SHOW);
  }
  template <typename List>
  void Fill(List* list, uint32_t style) {
    ASSERT_TRUE(list->Create(style, gui::RECT{10, 10, 200, 200}, &parent_, 1000));
    for (const char* s : {"Alpha", "Beta", "Bravo"}) list->AddString(s);
  }
  gui::CWnd parent_;
};

TEST_F(ListBoxesTest, TypingSelectsByPrefix) {
  CTypeAheadListBox list;
  Fill(&list, 0);
  struct Step {
    const char* keys;
    int selected;
    const char* prefix;
  };
  // "b" finds Beta and "br" moves on to Bravo. "brx" would match nothing, so the x is dropped and
  // both prefix and selection stay. "brA" still finds Bravo: matching ignores case, while the
  // prefix keeps the letters as typed.
  const Step steps[] = {{"b", 1, "b"}, {"r", 2, "br"}, {"x", 2, "br"}, {"A", 2, "brA"}};
  for (const auto& s : steps) {
    QTest::keyClicks(list.list(), s.keys);
    EXPECT_EQ(list.GetCurSel(), s.selected) << s.keys;
    EXPECT_EQ(list.prefix(), s.prefix) << s.keys;
  }
  QTest::keyClick(list.list(), Qt::Key_Backspace);
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.prefix(), "br");
  QTest::keyClick(list.list(), Qt::Key_Backspace);
  EXPECT_EQ(list.GetCurSel(), 1);  // Beta again
  EXPECT_EQ(list.prefix(), "b");
  QTest::keyClick(list.list(), Qt::Key_Backspace);
  EXPECT_EQ(list.GetCurSel(), 0);  // prefix gone: the first item
  EXPECT_EQ(list.prefix(), "");
}

TEST_F(ListBoxesTest, AClickStartsANewPrefix) {
  CTypeAheadListBox list;
  Fill(&list, 0);
  QTest::keyClicks(list.list(), "br");
  ASSERT_EQ(list.GetCurSel(), 2);
  QRect alpha = list.list()->visualItemRect(list.list()->item(0));
  // The click goes to the viewport because visualItemRect gives viewport coordinates and an item
  // view takes its mouse events there.
  QTest::mouseClick(list.list()->viewport(), Qt::LeftButton, Qt::NoModifier, alpha.center());
  ASSERT_EQ(list.GetCurSel(), 0);
  // With the old prefix kept, these keys would try "brb" and "bre", match nothing and leave Alpha
  // selected.
  QTest::keyClicks(list.list(), "be");
  EXPECT_EQ(list.GetCurSel(), 1);
  EXPECT_EQ(list.prefix(), "be");
}

TEST_F(ListBoxesTest, OwnerDrawnListsSelectByFirstLetter) {
  CTypeAheadListBox list;
  Fill(&list, gui::LBS_OWNERDRAWFIXED);
  QTest::keyClicks(list.list(), "b");
  EXPECT_EQ(list.GetCurSel(), 1);
  EXPECT_EQ(list.prefix(), "");  // no type-ahead state
}

// The overrides only count calls and leave the strings alone, so the selection at 1 is still there
// when Down later moves it to 2.
class Entries : public CAddRemoveListBox {
 public:
  void AddEntry() override { ++added; }
  void RemoveEntry() override { ++removed; }
  int added = 0;
  int removed = 0;
};

TEST_F(ListBoxesTest, InsertAndDeleteAreCommands) {
  Entries list;
  Fill(&list, 0);
  list.SetCurSel(1);
  QTest::keyClick(list.list(), Qt::Key_Insert);
  QTest::keyClick(list.list(), Qt::Key_Delete);
  QTest::keyClick(list.list(), Qt::Key_Delete);
  EXPECT_EQ(list.added, 1);
  EXPECT_EQ(list.removed, 2);
  // Other keys keep their default handling: Down moves the selection.
  QTest::keyClick(list.list(), Qt::Key_Down);
  EXPECT_EQ(list.GetCurSel(), 2);
  // Backspace does not shorten a prefix here.
  QTest::keyClicks(list.list(), "b");
  QTest::keyClick(list.list(), Qt::Key_Backspace);
  EXPECT_EQ(list.prefix(), "b");
}

TEST_F(ListBoxesTest, SortedListsAndItemData) {
  gui::CListBox list;
  ASSERT_TRUE(list.Create(gui::LBS_SORT, gui::RECT{0, 0, 100, 100}, &parent_, 1001));
  for (const char* s : {"delta", "Alpha", "charlie", "Bravo"}) list.AddString(s);
  std::string text;
  std::vector<std::string> order;
  for (int i = 0; i < list.GetCount(); ++i) {
    list.GetText(i, &text);
    order.push_back(text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  // Indexes refer to the sorted order, so 2 is charlie although it was added third only by chance
  // of the input.
  list.SetItemData(2, 77);
  EXPECT_EQ(list.GetItemData(2), 77u);
  // The search starts after the given index: from 2 it tries delta, then goes round to Alpha,
  // which "a" matches regardless of case.
  EXPECT_EQ(list.SelectString(2, "a"), 0);  // wraps round
  // -1 searches from the first item. A failed search leaves the earlier selection in place, as the
  // next check shows.
  EXPECT_EQ(list.SelectString(-1, "zz"), gui::LB_ERR);
  EXPECT_EQ(list.GetCurSel(), 0);
}

}  // namespace
}  // namespace orv
