// Edit fields through real key events: the character filter by mode, set and
// upper-case flag; '+' and '-' stepping with wrap and without a range;
// validation when the focus goes; the last valid text; special values;
// character-set stepping; spin notifications; and text limits that bind
// typing but not a text the program sets.
#include "guilib/filter_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QtTest/QTest>

#include <string>

#include "platform/gui/dialog.h"
#include "platform/gui/resources.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"

namespace orv {
namespace {

constexpr uint32_t kStyle = gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER | gui::WS_TABSTOP;

class FilterEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    ASSERT_TRUE(parent_.Create(nullptr, gui::RECT{0, 0, 300, 200}, "dialog"));
    parent_.ShowWindow(gui::SW_SHOW);
    parent_.widget()->activateWindow();
    QApplication::setActiveWindow(parent_.widget());
    ASSERT_TRUE(other_.Create(kStyle, gui::RECT{10, 100, 100, 124}, &parent_, 2));
  }
  template <typename Edit>
  void Make(Edit* edit) {
    ASSERT_TRUE(edit->Create(kStyle, gui::RECT{10, 10, 100, 34}, &parent_, 1));
    edit->SetFocus();
  }
  static void Type(gui::CEdit* edit, const char* keys) { QTest::keyClicks(edit->widget(), keys); }
  static void Key(gui::CEdit* edit, Qt::Key key) { QTest::keyClick(edit->widget(), key); }
  // Moves the focus to the other field.
  void LoseFocus(gui::CEdit* edit) {
    other_.SetFocus();
    ASSERT_FALSE(edit->widget()->hasFocus());
  }

  gui::CWnd parent_;
  gui::CEdit other_;
};

TEST_F(FilterEditTest, TypedCharactersAreFiltered) {
  struct Case {
    int mode;
    int upper;
    const char* set;  // non-null: a character-set field
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {kEditDigits, 0, nullptr, "a 7b9", "79"},
      {kEditLetters, 1, nullptr, "x1y!", "XY"},
      {kEditLettersOrDigits, 0, nullptr, "a1 -Z", "a1Z"},
      {kEditPrintable, 0, nullptr, "a b!~", "a b!~"},
      {kEditPrintable, 0, "AB", "xAbB", "AB"},
      {kEditPrintable, 1, "AB", "aAbB", "AB"},  // the set is tested before upper-casing
      {kEditPrintable, 0, "", "q", "q"},        // an empty set takes anything
  };
  for (const auto& c : cases) {
    CCharSetEdit edit;
    Make(&edit);
    if (c.set != nullptr) edit.SetCharSet(c.set);
    edit.SetTextMode("", c.mode);
    edit.SetUpperCase(c.upper);
    Type(&edit, c.keys);
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.keys;
  }
  // Control characters pass every mode: Backspace in a digits field.
  CFilterEdit digits;
  Make(&digits);
  digits.SetTextMode("", kEditDigits);
  Type(&digits, "78");
  Key(&digits, Qt::Key_Backspace);
  EXPECT_EQ(digits.GetWindowText(), "7");
}

TEST_F(FilterEditTest, PlusAndMinusStep) {
  struct Case {
    int maximum, minimum;  // maximum < minimum: no range
    int step;
    int padding, width;
    int value;
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {61, 0, 1, 0, 2, 61, "+", "0"},      // wraps to the minimum
      {61, 0, 1, 0, 2, 0, "-", "61"},      // wraps to the maximum
      {61, 0, 5, 0, 2, 58, "+", "0"},
      {61, 0, 5, 0, 2, 3, "-", "61"},
      {-1, 0, 1, 0, 4, 999, "+", "1000"},  // no range: no wrap, and no limit on stepping
      {61, 5, 1, 0, 2, 0, "+", "0"},       // 1 is below the minimum: unchanged
      {59, 0, 1, 1, 2, 8, "++", "10"},
      {59, 0, 1, 1, 2, 10, "--", "08"},
      {-1, 0, 1, 1, 3, 7, "+", "008"},     // padding without a range
  };
  for (const auto& c : cases) {
    CRangeEdit edit;
    Make(&edit);
    edit.SetZeroPadding(c.padding);
    edit.SetStep(c.step);
    edit.SetValue(c.value, c.width);
    if (c.maximum >= c.minimum) {
      // The range validates: set the value again after it.
      edit.SetRange(c.maximum, c.minimum);
      edit.SetValue(c.value, c.width);
    }
    Type(&edit, c.keys);
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.value << c.keys;
    EXPECT_EQ(edit.last_valid_text(), c.shown);
  }
}

TEST_F(FilterEditTest, ValidationWhenTheFocusGoes) {
  struct Case {
    int padding, width;
    const char* keys;
    const char* shown;
    int value;
  };
  const Case cases[] = {
      {0, 20, "250", "100", 100},
      {0, 20, "0", "1", 1},
      {0, 20, "42", "42", 42},
      {1, 3, "7", "007", 7},
  };
  for (const auto& c : cases) {
    CRangeEdit edit;
    Make(&edit);
    edit.SetZeroPadding(c.padding);
    edit.SetValue(50, c.width);
    edit.SetRange(100, 1);
    edit.line()->selectAll();
    Type(&edit, c.keys);
    LoseFocus(&edit);
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.keys;
    EXPECT_EQ(edit.GetValue(), c.value) << c.keys;
  }
  // SetRange on an empty field: zeros to the digit width with padding, else
  // the default text; then clamped.
  struct Empty {
    int padding;
    int minimum;
    const char* shown;
  };
  for (const Empty& c : {Empty{1, 0, "000"}, Empty{1, 1, "001"}, Empty{0, 0, "0"}, Empty{0, 3, "3"}}) {
    CRangeEdit edit;
    Make(&edit);
    edit.SetZeroPadding(c.padding);
    edit.SetValue(0, 3);
    edit.line()->selectAll();
    Key(&edit, Qt::Key_Delete);
    Type(&edit, "x");  // confirms the empty text
    edit.SetRange(100, c.minimum);
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.padding << c.minimum;
  }
}

TEST_F(FilterEditTest, OnlyTypedCharactersConfirmAText) {
  CRangeEdit edit;
  Make(&edit);
  edit.SetValue(42, 5);
  edit.line()->selectAll();
  Key(&edit, Qt::Key_Delete);  // not a typed character
  EXPECT_EQ(edit.GetWindowText(), "");
  EXPECT_EQ(edit.GetValue(), 42);
  Type(&edit, "x");  // refused: the text stays empty, which is all digits
  EXPECT_EQ(edit.GetValue(), 0);
  Type(&edit, "17");
  EXPECT_EQ(edit.GetValue(), 17);
  edit.line()->setText("9a");  // not all digits
  Type(&edit, "3");
  EXPECT_EQ(edit.GetWindowText(), "9a3");
  EXPECT_EQ(edit.GetValue(), 17);
  edit.SetRange(50, 0);
  EXPECT_EQ(edit.GetWindowText(), "17");
}

TEST_F(FilterEditTest, SpecialValueShowsItsText) {
  CSpecialValueEdit edit;
  Make(&edit);
  edit.SetSpecial(0, "None");
  edit.SetValue(5, 3);
  edit.SetRange(100, 0);
  Type(&edit, "n");
  EXPECT_EQ(edit.GetWindowText(), "None");
  EXPECT_EQ(edit.GetValue(), 0);
  edit.Validate();
  EXPECT_EQ(edit.GetWindowText(), "None");
  Type(&edit, "+");
  EXPECT_EQ(edit.GetWindowText(), "1");
  Type(&edit, "-");
  EXPECT_EQ(edit.GetWindowText(), "None");
  edit.SetValue(7, 3);
  EXPECT_EQ(edit.GetWindowText(), "7");
}

TEST_F(FilterEditTest, CharacterSetStepping) {
  struct Case {
    const char* set;
    const char* text;
    const char* keys;  // u: StepUp, d: StepDown
    const char* shown;
  };
  const Case cases[] = {
      {"AB", "xA", "u", "xB"}, {"AB", "xA", "uu", "xA"}, {"AB", "", "d", "A"},
      {"AB", "xZ", "u", "xA"}, {"AB", "xZ", "d", "xA"},  {"ABC", "A", "d", "C"},
      {"", "xy", "u", "xy"},  // an empty set steps nothing
  };
  for (const auto& c : cases) {
    CCharSetEdit edit;
    Make(&edit);
    edit.SetCharSet(c.set);
    edit.SetPrintableText(c.text);
    for (const char* k = c.keys; *k; ++k) (*k == 'u') ? edit.StepUp() : edit.StepDown();
    EXPECT_EQ(edit.GetWindowText(), c.shown) << c.set << " " << c.text << " " << c.keys;
  }
}

TEST_F(FilterEditTest, SpinStepsItsBuddy) {
  gui::ManualTimerDriver driver;
  gui::TimerDriver* before = gui::SetTimerDriver(&driver);
  CRangeEdit first, second;
  ASSERT_TRUE(first.Create(kStyle, gui::RECT{10, 10, 50, 34}, &parent_, 1));
  ASSERT_TRUE(second.Create(kStyle, gui::RECT{60, 10, 100, 34}, &parent_, 3));
  CSpinButton spin;
  ASSERT_TRUE(spin.Create(gui::RECT{110, 10, 126, 34}, &parent_, 4));
  EXPECT_EQ(first.SetSpinButton(nullptr), 0);
  EXPECT_EQ(first.SetSpinButton(&spin), 1);
  EXPECT_EQ(second.SetSpinButton(&spin), 1);  // the last attached is the buddy
  first.SetValue(5, 2);
  second.SetValue(5, 2);
  first.SetRange(9, 0);
  second.SetRange(9, 0);
  QTest::mouseClick(spin.widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 3));
  EXPECT_EQ(second.GetWindowText(), "6");
  Type(&first, "x");  // a typed character takes the spin back
  QTest::mouseClick(spin.widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 20));
  EXPECT_EQ(first.GetWindowText(), "4");
  EXPECT_EQ(second.GetWindowText(), "6");
  gui::SetTimerDriver(before);
}

TEST_F(FilterEditTest, LimitBindsTypingNotSetText) {
  CRangeEdit edit;
  Make(&edit);
  edit.SetValue(5, 2);  // the digit width is the limit
  edit.line()->end(false);
  Type(&edit, "123");
  EXPECT_EQ(edit.GetWindowText(), "51");
  edit.SetTextMode("12345", kEditDigits);
  EXPECT_EQ(edit.GetWindowText(), "12345");  // shown whole
  edit.line()->end(false);
  Type(&edit, "6");
  EXPECT_EQ(edit.GetWindowText(), "12345");
  edit.line()->selectAll();
  Type(&edit, "9");  // typing over a selection stays within the limit
  EXPECT_EQ(edit.GetWindowText(), "9");
}

// A dialog whose edit item a number field takes over.
class CountDlg : public gui::CDialog {
 public:
  CRangeEdit count;
  gui::BOOL OnInitDialog() override {
    EXPECT_TRUE(count.SubclassDlgItem(10, this));
    count.SetValue(5, 2);
    count.SetRange(9, 1);
    return gui::CDialog::OnInitDialog();
  }
};

TEST_F(FilterEditTest, SubclassedDialogItem) {
  gui::DialogTemplate t;
  t.style = gui::WS_POPUP | gui::WS_CAPTION | gui::DS_SETFONT;
  t.cx = 100;
  t.cy = 40;
  t.font_face = "DejaVu Sans";
  t.point_size = 8;
  t.items = {{"EDIT", 10, "", gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER | gui::WS_TABSTOP, 0, 5, 5, 30, 12}};
  gui::StringTableSource resources;
  resources.AddDialog(900, t);
  gui::AfxSetResourceHandle(&resources);
  CountDlg dlg;
  ASSERT_TRUE(dlg.Create(900));
  dlg.count.SetFocus();
  dlg.count.line()->end(false);
  Type(&dlg.count, "a+");  // the letter is dropped; '+' steps 5 to 6
  EXPECT_EQ(dlg.GetDlgItemText(10), "6");
  Type(&dlg.count, "++++");  // wraps past 9 to 1
  EXPECT_EQ(dlg.GetDlgItemText(10), "1");
  dlg.DestroyWindow();
  gui::AfxSetResourceHandle(nullptr);
}

}  // namespace
}  // namespace orv
