// The controls on their own: a password field shows only bullets, a field's
// text room is what it shows unscrolled, the text limit cuts typing and pasting but never a text the program sets, the
// multi-line field's line ends, button check rules, combo box order and
// notifications, and message box answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// A parent that records its controls' notifications.
class Host : public CWnd {
 public:
  std::vector<std::string> log;
  void OnChange() { log.push_back("change"); }
  void OnMax() { log.push_back("max"); }
  void OnClicked() { log.push_back("clicked"); }
  void OnSel() { log.push_back("sel"); }
  void OnListSel() { log.push_back("list sel"); }
  void OnListDouble() { log.push_back("list double"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Host, CWnd)
ON_EN_CHANGE(1, OnChange)
ON_EN_MAXTEXT(1, OnMax)
ON_BN_CLICKED(2, OnClicked)
ON_CBN_SELCHANGE(3, OnSel)
ON_LBN_SELCHANGE(4, OnListSel)
ON_LBN_DBLCLK(4, OnListDouble)
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApplication();
    ASSERT_TRUE(host_.Create(nullptr, RECT{0, 0, 300, 200}, "host"));
    host_.ShowWindow(SW_SHOW);
  }
  void TearDown() override { SetModalHook(nullptr); }

  Host host_;
};

TEST_F(ControlsTest, PasswordFieldShowsOnlyBullets) {
  CEdit a, b;
  ASSERT_TRUE(a.Create(kChild | WS_BORDER | ES_PASSWORD, RECT{10, 10, 110, 30}, &host_, 10));
  ASSERT_TRUE(b.Create(kChild | WS_BORDER | ES_PASSWORD, RECT{10, 40, 110, 60}, &host_, 11));
  QTest::keyClicks(a.widget(), "iiii");
  b.SetWindowText("WWWW");
  // The program reads the text; the screen has a bullet per character.
  EXPECT_EQ(a.GetWindowText(), "iiii");
  EXPECT_EQ(b.GetWindowText(), "WWWW");
  EXPECT_EQ(a.line()->displayText(), QString(4, QChar(0x25CF)));
  // Texts of different letters look the same once the caret is gone.
  a.line()->setCursorPosition(0);
  b.line()->setCursorPosition(0);
  a.line()->clearFocus();
  b.line()->clearFocus();
  EXPECT_EQ(a.widget()->grab().toImage(), b.widget()->grab().toImage());
}

// Whether the field shows `text` whole: painted with the caret at the start
// and then at the end, the caret moved by the text's full width only when the
// field did not scroll it.
bool ShowsWhole(CEdit& edit, const char* text) {
  QLineEdit* line = edit.line();
  edit.SetWindowText(text);
  line->setCursorPosition(0);
  line->grab();
  const int home = line->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
  line->end(false);
  line->grab();
  const int end = line->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
  return end - home == edit.GetTextWidth(text);
}

TEST_F(ControlsTest, TextRoomIsWhatTheFieldShowsUnscrolled) {
  struct Case {
    uint32_t style;
    const char* text;
  };
  const Case cases[] = {
      {kChild | WS_BORDER, "00"}, {kChild | WS_BORDER, "AM"}, {kChild, "59"}, {kChild | WS_BORDER, "Wednesday"}};
  for (const Case& c : cases) {
    CEdit edit;
    ASSERT_TRUE(edit.Create(c.style, RECT{10, 10, 100, 30}, &host_, 10));
    const int overhead = edit.widget()->width() - edit.GetTextRoom();
    const int width = edit.GetTextWidth(c.text);
    ASSERT_GT(width, 0);
    // Exactly as wide as the room needs: whole; a pixel less: scrolled.
    edit.widget()->resize(width + overhead, 20);
    EXPECT_EQ(edit.GetTextRoom(), width) << c.text;
    EXPECT_TRUE(ShowsWhole(edit, c.text)) << c.text;
    edit.widget()->resize(width + overhead - 1, 20);
    EXPECT_FALSE(ShowsWhole(edit, c.text)) << c.text;
    // The platform's edits keep a pixel of gap inside a one-pixel frame (and
    // Qt a pixel for the caret), so a field two digits wide plus six pixels
    // shows them.
    EXPECT_LE(overhead, (c.style & WS_BORDER) ? 5 : 3) << c.text;
  }
  CEdit box;
  ASSERT_TRUE(box.Create(kChild | ES_MULTILINE, RECT{10, 40, 100, 90}, &host_, 11));
  EXPECT_EQ(box.GetTextRoom(), 0);
}

TEST_F(ControlsTest, LimitCutsTypingAndPastingNotASetText) {
  CEdit edit;
  ASSERT_TRUE(edit.Create(kChild | WS_BORDER, RECT{10, 10, 200, 30}, &host_, 1));
  edit.LimitText(5);
  struct Case {
    const char* start;     // set by the program
    int sel_start, sel_end;  // then selected
    const char* typed;     // then typed (or, with paste, put on the clipboard)
    bool paste;
    const char* expected;
    bool max;              // EN_MAXTEXT heard
  };
  const Case cases[] = {
      {"", 0, 0, "abcdefg", false, "abcde", true},
      {"abc", 3, 3, "xyz", false, "abcxy", true},
      {"abcde", 1, 3, "X", false, "aXde", false},
      {"", 0, 0, "123456789", true, "12345", true},
      {"ab", 2, 2, "cdef", true, "abcde", true},
      // A longer text set by the program shows whole and reads back
      // unchanged; typing, even over a selection, adds nothing.
      {"0123456789", 10, 10, "x", false, "0123456789", true},
      {"0123456789", 0, 4, "x", false, "0123456789", true},
  };
  for (const Case& c : cases) {
    edit.SetWindowText(c.start);
    EXPECT_EQ(edit.GetWindowText(), c.start);
    edit.SetSel(c.sel_start, c.sel_end);
    host_.log.clear();
    if (c.paste) {
      QGuiApplication::clipboard()->setText(c.typed);
      QTest::keyClick(edit.widget(), Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(edit.widget(), c.typed);
    }
    EXPECT_EQ(edit.GetWindowText(), c.expected) << c.start << " + " << c.typed;
    bool max = std::find(host_.log.begin(), host_.log.end(), "max") != host_.log.end();
    EXPECT_EQ(max, c.max) << c.start << " + " << c.typed;
  }
  // Deleting from such a text still works, and then typing fits again.
  edit.SetSel(0, 6);
  QTest::keyClick(edit.widget(), Qt::Key_Delete);
  EXPECT_EQ(edit.GetWindowText(), "6789");
  QTest::keyClicks(edit.widget(), "ab");
  EXPECT_EQ(edit.GetWindowText(), "a6789");
  // Without a limit the same typing goes in whole.
  edit.LimitText(0);
  edit.SetWindowText("");
  QTest::keyClicks(edit.widget(), "abcdefg");
  EXPECT_EQ(edit.GetWindowText(), "abcdefg");
  EXPECT_EQ(host_.log.back(), "change");
}

TEST_F(ControlsTest, MultiLineFieldKeepsCrLfAndReadOnlyRefusesTyping) {
  CEdit box;
  ASSERT_TRUE(box.Create(kChild | WS_BORDER | ES_MULTILINE | ES_READONLY | WS_VSCROLL, RECT{10, 10, 200, 90},
                         &host_, 5));
  ASSERT_NE(box.text_box(), nullptr);
  box.SetWindowText("first\r\nsecond\r\n\r\nfourth");
  EXPECT_EQ(box.GetLineCount(), 4);
  EXPECT_EQ(box.GetWindowText(), "first\r\nsecond\r\n\r\nfourth");
  EXPECT_EQ(box.text_box()->toPlainText().toStdString(), "first\nsecond\n\nfourth");
  QTest::keyClicks(box.widget(), "xyz");
  EXPECT_EQ(box.GetWindowText(), "first\r\nsecond\r\n\r\nfourth");
  box.SetReadOnly(FALSE);
  box.SetSel(0, 5);
  box.ReplaceSel("1st");
  EXPECT_EQ(box.GetWindowText(), "1st\r\nsecond\r\n\r\nfourth");
  int start = 0, end = 0;
  box.GetSel(start, end);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 3);
}

TEST_F(ControlsTest, ButtonsChangeTheirCheckByTheirStyle) {
  struct Case {
    uint32_t type;
    int clicks;
    std::vector<int> checks;  // after each click
  };
  const Case cases[] = {
      {BS_CHECKBOX, 2, {BST_UNCHECKED, BST_UNCHECKED}},
      {BS_AUTOCHECKBOX, 2, {BST_CHECKED, BST_UNCHECKED}},
      {BS_AUTO3STATE, 3, {BST_INDETERMINATE, BST_CHECKED, BST_UNCHECKED}},
      {BS_RADIOBUTTON, 1, {BST_UNCHECKED}},
      {BS_AUTORADIOBUTTON, 2, {BST_CHECKED, BST_CHECKED}},
      {BS_PUSHBUTTON, 1, {BST_UNCHECKED}},
  };
  for (const Case& c : cases) {
    CButton button;
    ASSERT_TRUE(button.Create("&Option", kChild | c.type, RECT{10, 10, 150, 30}, &host_, 2));
    EXPECT_EQ(button.GetButtonStyle(), c.type);
    host_.log.clear();
    for (int i = 0; i < c.clicks; ++i) {
      QTest::mouseClick(button.widget(), Qt::LeftButton, {}, QPoint(6, 10));
      EXPECT_EQ(button.GetCheck(), c.checks[size_t(i)]) << c.type << " click " << i;
    }
    EXPECT_EQ(host_.log, std::vector<std::string>(size_t(c.clicks), "clicked")) << c.type;
    // The program sets any check through the message too.
    if (c.type != BS_PUSHBUTTON) {
      button.SendMessage(BM_SETCHECK, BST_CHECKED);
      EXPECT_EQ(button.SendMessage(BM_GETCHECK), BST_CHECKED) << c.type;
    }
    EXPECT_EQ(button.GetWindowText(), "&Option");
    button.DestroyWindow();
  }
}

// A disabled check box keeps its text readable on the dialog colour: the
// platform's grey text (128, 128, 128), not the background's grey.
TEST_F(ControlsTest, DisabledCheckBoxTextIsGrey) {
  CButton button;
  ASSERT_TRUE(button.Create("MMMMMMMM", kChild | BS_AUTOCHECKBOX, RECT{10, 10, 150, 30}, &host_, 2));
  button.EnableWindow(FALSE);
  QWidget* w = button.widget();
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  palette.setColor(QPalette::Button, QColor(192, 192, 192));
  w->setPalette(palette);
  w->setAutoFillBackground(true);
  QImage image = w->grab().toImage();
  int grey = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = image.width() / 3; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (c.red() < 150 && c.red() > 100 && c.green() < 150 && c.blue() < 150) ++grey;
    }
  }
  EXPECT_GT(grey, 10);
  button.DestroyWindow();
}

TEST_F(ControlsTest, ComboBoxSortsAndNotifiesOnlyTheUsersChoice) {
  CComboBox combo;
  ASSERT_TRUE(combo.Create(kChild | CBS_DROPDOWNLIST | CBS_SORT, RECT{10, 10, 150, 120}, &host_, 3));
  // The closed field takes the font's height, not the dropped list's.
  EXPECT_LT(combo.widget()->height(), 110);
  for (const char* s : {"delta", "Alpha", "charlie", "bravo"}) combo.AddString(s);
  std::vector<std::string> texts;
  for (int i = 0; i < combo.GetCount(); ++i) {
    std::string t;
    combo.GetLBText(i, &t);
    texts.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  EXPECT_EQ(combo.FindStringExact(-1, "CHARLIE"), 2);
  EXPECT_EQ(combo.FindString(2, "a"), 0);  // wraps round
  EXPECT_EQ(combo.FindString(-1, "x"), CB_ERR);
  combo.SetItemData(1, 77);
  EXPECT_EQ(combo.GetItemData(1), 77u);
  host_.log.clear();
  EXPECT_EQ(combo.SetCurSel(1), 1);
  EXPECT_TRUE(host_.log.empty());
  QTest::keyClick(combo.widget(), Qt::Key_Down);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(host_.log, std::vector<std::string>{"sel"});
  EXPECT_EQ(combo.GetWindowText(), "charlie");
}

TEST_F(ControlsTest, ListBoxNotifiesOnlyTheUsersChoice) {
  CListBox list;
  ASSERT_TRUE(list.Create(kChild | LBS_NOTIFY, RECT{10, 10, 150, 120}, &host_, 4));
  for (const char* s : {"one", "two", "three"}) list.AddString(s);
  host_.log.clear();
  list.SetCurSel(0);
  list.DeleteString(2);
  list.InsertString(0, "zero");
  EXPECT_TRUE(host_.log.empty());
  EXPECT_EQ(list.GetCurSel(), 1);
  QTest::keyClick(list.widget(), Qt::Key_Down);
  EXPECT_EQ(list.GetCurSel(), 2);
  QRect first = list.list()->visualItemRect(list.list()->item(0));
  QTest::mouseClick(list.list()->viewport(), Qt::LeftButton, {}, first.center());
  QTest::mouseDClick(list.list()->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(list.GetCurSel(), 0);
  ASSERT_FALSE(host_.log.empty());
  EXPECT_EQ(host_.log.front(), "list sel");
  EXPECT_EQ(host_.log.back(), "list double");
  // Without LBS_NOTIFY the parent hears nothing.
  CListBox quiet;
  ASSERT_TRUE(quiet.Create(kChild, RECT{160, 10, 290, 120}, &host_, 4));
  quiet.AddString("a");
  quiet.AddString("b");
  host_.log.clear();
  QTest::keyClick(quiet.widget(), Qt::Key_Down);
  EXPECT_TRUE(host_.log.empty());
}

TEST_F(ControlsTest, MessageBoxesAnswerTheIdOfThePressedButton) {
  struct Case {
    UINT type;
    QMessageBox::StandardButton press;
    int id;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONSTOP, QMessageBox::Retry, IDRETRY},
      {MB_ABORTRETRYIGNORE, QMessageBox::Ignore, IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::No, IDNO},
      {MB_YESNO | MB_ICONEXCLAMATION, QMessageBox::Yes, IDYES},
      {MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY},
  };
  for (const Case& c : cases) {
    std::string caption;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      caption = box->windowTitle().toStdString();
      buttons = int(box->buttons().size());
      box->button(c.press)->click();
    });
    EXPECT_EQ(MessageBox("Text", "Caption", c.type), c.id) << c.type;
    EXPECT_EQ(caption, "Caption");
    EXPECT_EQ(buttons, (c.type & 0xF) == MB_OK ? 1 : (c.type & 0xF) == MB_ABORTRETRYIGNORE ||
                                                         (c.type & 0xF) == MB_YESNOCANCEL
                                                     ? 3
                                                     : 2);
  }
  // With the hook set no box opens; the hook sees text, caption and type.
  ModalInfo seen;
  SetModalHook([&](const ModalInfo& info) {
    seen = info;
    return IDNO;
  });
  EXPECT_EQ(MessageBox("Remove?", "Admin", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(seen.text, "Remove?");
  EXPECT_EQ(seen.caption, "Admin");
  EXPECT_EQ(seen.type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(seen.template_id, 0u);
  EXPECT_EQ(seen.window, nullptr);
}

}  // namespace
}  // namespace orv::gui
