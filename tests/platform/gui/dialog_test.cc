// Dialogs from templates: items at the rectangles their dialog units give,
// Tab order, Enter and Escape, radio groups, data exchange both ways, a
// subclassed item, the modal hook, a registered item class, and a
// screenshot with layout checks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "platform/gui/button.h"
#include "platform/gui/ctl3d.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/dialog.h"
#include "platform/gui/edit.h"
#include "platform/gui/form_view.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/static_ctrl.h"
#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

constexpr UINT kDialogId = 100;
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// kFast and kSlow must stay next to each other, because the tests pass them to
// GetCheckedRadioButton as the two ends of a range. The ids start at 10 so that they stay clear of
// IDOK and IDCANCEL, which share the same dialog.
enum : UINT {
  kNameLabel = 10,
  kName = 11,
  kCountLabel = 12,
  kCount = 13,
  kEnabled = 14,
  kModeBox = 15,
  kFast = 16,
  kSlow = 17,
  kKind = 18,
  kList = 19,
  kPassword = 20,
  kDisabled = 21,
  kApply = 22,
};

// Positions and sizes are in dialog units, not pixels: x and cx count quarters of the base width,
// y and cy eighths of the base height.
DialogItemTemplate Item(const char* cls, UINT id, const char* text, uint32_t style, int16_t x, int16_t y, int16_t cx,
                        int16_t cy) {
  DialogItemTemplate item;
  item.window_class = cls;
  item.id = id;
  item.text = text;
  item.style = style;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  return item;
}

// The tests depend on these numbers: 15 items are counted in two places, and the unit rectangles
// are repeated in the geometry test. A change here must be made there too.
DialogTemplate SettingsTemplate(uint32_t dialog_style) {
  DialogTemplate t;
  // DS_SETFONT goes with the face and point size set below. The geometry test builds the same font
  // to work out the base units, so both must change together.
  t.style = dialog_style | DS_SETFONT | WS_CAPTION;
  t.cx = 218;
  t.cy = 152;
  t.caption = "Settings";
  t.font_face = "DejaVu Sans";
  t.point_size = 8;
  const uint32_t edit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
  // The order of the items is the Tab order. WS_GROUP on kFast opens the radio group and WS_GROUP
  // on kKind closes it, so an item put between them would join the group. The combo box's 60 units
  // would reach 160, past the dialog's 152; the layout test expects only its closed height to
  // count.
  t.items = {
      Item("STATIC", kNameLabel, "&Name:", kChild | SS_LEFT, 7, 9, 40, 8),
      Item("EDIT", kName, "", edit, 50, 7, 100, 12),
      Item("STATIC", kCountLabel, "&Count:", kChild | SS_LEFT, 7, 25, 40, 8),
      Item("EDIT", kCount, "", edit, 50, 23, 40, 12),
      Item("BUTTON", kEnabled, "&Enabled", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 7, 41, 80, 10),
      Item("BUTTON", kModeBox, "Mode", kChild | BS_GROUPBOX, 7, 55, 143, 40),
      Item("BUTTON", kFast, "&Fast", kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 66, 60, 10),
      Item("BUTTON", kSlow, "&Slow", kChild | BS_AUTORADIOBUTTON, 14, 78, 60, 10),
      Item("COMBOBOX", kKind, "", kChild | CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP, 7, 100, 80, 60),
      Item("LISTBOX", kList, "", kChild | WS_BORDER | WS_TABSTOP, 7, 118, 80, 30),
      Item("EDIT", kPassword, "", edit | ES_PASSWORD, 95, 100, 55, 12),
      Item("EDIT", kDisabled, "", edit | WS_DISABLED, 95, 118, 55, 12),
      Item("BUTTON", IDOK, "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 160, 7, 50, 14),
      Item("BUTTON", IDCANCEL, "Cancel", kChild | BS_PUSHBUTTON | WS_TABSTOP, 160, 24, 50, 14),
      Item("BUTTON", kApply, "&Apply", kChild | BS_PUSHBUTTON | WS_TABSTOP, 160, 41, 50, 14),
  };
  return t;
}

// An edit that takes digits only: other characters never reach the control.
class DigitsEdit : public CEdit {
 public:
  // A character is dropped simply by not passing it on. For a digit, the repeat count and flags
  // are packed back into the low and high words of the lParam, as WM_CHAR carries them. Text set
  // by the program does not come through here, so it may hold other characters.
  void OnChar(UINT ch, UINT repeat, UINT flags) {
    if (ch >= '0' && ch <= '9') DefWindowProc(WM_CHAR, ch, MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
  }
  DECLARE_MESSAGE_MAP()
};
// OnChar is not virtual; this entry is what routes WM_CHAR to it.
BEGIN_MESSAGE_MAP(DigitsEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

class SettingsDlg : public CDialog {
 public:
  SettingsDlg() : CDialog(kDialogId) {}

  // These starting values are checked by the tests. The indexes count from zero: mode 1 is kSlow,
  // kind 1 is "Incremental" and list_index 2 is "Wednesday".
  std::string name = "first";
  int count = 3;
  int enabled = BST_CHECKED;
  int mode = 1;
  int kind = 1;
  int list_index = 2;
  std::string password = "secret";
  // The handlers append here in the order they run. Loading the controls also changes the name
  // edit, so tests clear the log before they act.
  std::vector<std::string> log;
  DigitsEdit digits;

  // The base call comes last because it loads the members: kind 1 and list_index 2 select by
  // position, so the strings must be in the lists first. The count edit is subclassed before that,
  // so its value is loaded through `digits`.
  BOOL OnInitDialog() override {
    EXPECT_TRUE(digits.SubclassDlgItem(kCount, this));
    auto* combo = static_cast<CComboBox*>(GetDlgItem(kKind));
    for (const char* k : {"Full", "Incremental", "Differential"}) combo->AddString(k);
    auto* list = static_cast<CListBox*>(GetDlgItem(kList));
    for (const char* k : {"Monday", "Tuesday", "Wednesday", "Thursday"}) list->AddString(k);
    return CDialog::OnInitDialog();
  }

  // One list serves both directions, with `dx` deciding which way the values go. Each DDV check
  // stands right after the DDX call for its value, so a failed check puts the focus back on that
  // control.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kName, name);
    DDV_MaxChars(dx, name, 12);
    DDX_Text(dx, kCount, count);
    DDV_MinMaxInt(dx, count, 1, 99);
    DDX_Check(dx, kEnabled, enabled);
    // The group is named by its first button, and `mode` is the position within it: 0 for kFast, 1
    // for kSlow.
    DDX_Radio(dx, kFast, mode);
    DDX_CBIndex(dx, kKind, kind);
    DDX_LBIndex(dx, kList, list_index);
    DDX_Text(dx, kPassword, password);
  }

  void OnNameChanged() { log.push_back("name changed"); }
  void OnApply() { log.push_back("apply"); }
  // The selection is read when the notification arrives, so the entry shows the new index: Down
  // from kind 1 logs "kind 2".
  void OnKindChanged() { log.push_back("kind " + std::to_string(static_cast<CComboBox*>(GetDlgItem(kKind))->GetCurSel())); }
  LRESULT OnFirst(WPARAM, LPARAM) {
    log.push_back("posted");
    return 0;
  }
  // The unusual result 5 lets the test see that SendMessage hands back the handler's own answer.
  LRESULT OnSecond(WPARAM, LPARAM) {
    log.push_back("sent");
    return 5;
  }
  DECLARE_MESSAGE_MAP()
};
// Of the edits only kName has an entry, so changing the count or the password adds nothing to the
// log.
BEGIN_MESSAGE_MAP(SettingsDlg, CDialog)
ON_EN_CHANGE(kName, OnNameChanged)
ON_BN_CLICKED(kApply, OnApply)
ON_CBN_SELCHANGE(kKind, OnKindChanged)
ON_MESSAGE(WM_USER + 1, OnFirst)
ON_MESSAGE(WM_USER + 2, OnSecond)
END_MESSAGE_MAP()

// Clicks a check box or radio button on its box, as the user does.
void ClickBox(CWnd* button) {
  // Without a point, QTest clicks the middle of the widget. These controls are much wider than
  // their labels, and Qt ignores a click beyond the box and its text.
  QTest::mouseClick(button->widget(), Qt::LeftButton, {}, QPoint(6, button->widget()->height() / 2));
}

// Several rounds are run because handling one event may queue another. Each round is limited to 10
// ms, so a steady stream of events cannot hold up the test.
void Pump() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class DialogTest : public ::testing::Test {
 protected:
  // The application must exist before any widget is made. The fixture's own resource source then
  // replaces the current one, so dialogs find their templates by id.
  void SetUp() override {
    EnsureTestApplication();
    source_.AddDialog(kDialogId, SettingsTemplate(WS_POPUP | WS_VISIBLE));
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(&source_);
  }
  void TearDown() override {
    // Hooks capture locals of the test by reference, and those are gone by the time TearDown runs.
    SetModalHook(nullptr);
    // Restoring the handle here keeps the global from pointing at source_ once the fixture is
    // destroyed.
    AfxSetResourceHandle(previous_);
  }

  // Makes `dlg` modeless and active, with the focus on its first Tab stop
  // (the log starts after the loading of the controls).
  void Open(SettingsDlg* dlg) {
    ASSERT_TRUE(dlg->Create(kDialogId));
    dlg->widget()->activateWindow();
    // Qt reports a focus widget only while one of its windows is active, so sending keys before
    // this point would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg->widget(), 2000));
    dlg->log.clear();
  }

  // Answers 0 when no child has the focus; no item in the template uses that id.
  static UINT FocusId(const CDialog& dlg) {
    CWnd* focus = FocusedChild(&dlg);
    return focus != nullptr ? focus->GetDlgCtrlID() : 0;
  }
  // Asked again for each key, since the key before may have moved the focus.
  static QWidget* Focus() { return QApplication::focusWidget(); }

  StringTableSource source_;
  ResourceSource* previous_ = nullptr;
};

TEST_F(DialogTest, ItemsSitAtTheRectanglesOfTheirDialogUnits) {
  SettingsDlg dlg;
  Open(&dlg);
  // The base units of the template's font, worked out here from the font:
  // the 52 letters' average width rounded, and the line height.
  QFont font("DejaVu Sans");
  font.setPointSize(8);
  QFontMetrics fm(font);
  double average = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
  // Rounds to the nearest whole pixel: an average of 6.4 gives 6, and 6.5 gives 7.
  int cx = int(average + 0.5);
  int cy = fm.height();
  // With a missing font or empty metrics the rectangles would shrink to almost nothing and the
  // comparisons below would prove little.
  ASSERT_GT(cx, 3);
  ASSERT_GT(cy, 8);
  EXPECT_EQ(dlg.base_units().cx, cx);
  EXPECT_EQ(dlg.base_units().cy, cy);
  // Integer division with half the divisor added first, so halves round up: 50 units at a base
  // width of 7 give (350 + 2) / 4 = 88.
  auto px = [](int units, int base, int div) { return (units * base + div / 2) / div; };
  EXPECT_EQ(dlg.widget()->width(), px(218, cx, 4));
  EXPECT_EQ(dlg.widget()->height(), px(152, cy, 8));
  struct Case {
    UINT id;
    int x, y, cx, cy;
    bool fixed_height;  // a combo box's closed height is the font's
  };
  const Case cases[] = {
      {kNameLabel, 7, 9, 40, 8, true},  {kName, 50, 7, 100, 12, true},  {kCount, 50, 23, 40, 12, true},
      {kEnabled, 7, 41, 80, 10, true},  {kModeBox, 7, 55, 143, 40, true}, {kSlow, 14, 78, 60, 10, true},
      {kKind, 7, 100, 80, 60, false},   {kList, 7, 118, 80, 30, true},   {IDOK, 160, 7, 50, 14, true},
      {kApply, 160, 41, 50, 14, true},
  };
  for (const Case& c : cases) {
    CWnd* item = dlg.GetDlgItem(c.id);
    ASSERT_NE(item, nullptr) << c.id;
    QRect g = item->widget()->geometry();
    int left = px(c.x, cx, 4), top = px(c.y, cy, 8);
    EXPECT_EQ(g.left(), left) << c.id;
    EXPECT_EQ(g.top(), top) << c.id;
    // Both edges are rounded and then subtracted; the width is not converted on its own. With a
    // base width of 7, the group box at 7 with width 143 runs from 12 to 263, which is 251 pixels,
    // while converting 143 directly would give 250.
    EXPECT_EQ(g.width(), px(c.x + c.cx, cx, 4) - left) << c.id;
    if (c.fixed_height) {
      EXPECT_EQ(g.height(), px(c.y + c.cy, cy, 8) - top) << c.id;
    }
  }
  // MapDialogRect gives the same rule to the program.
  RECT r{4, 8, 8, 16};
  // Four units across or eight down make exactly one base unit, so the expected values involve no
  // rounding.
  dlg.MapDialogRect(&r);
  EXPECT_EQ(r.left, cx);
  EXPECT_EQ(r.top, cy);
  EXPECT_EQ(r.right, 2 * cx);
  EXPECT_EQ(r.bottom, 2 * cy);
}

TEST_F(DialogTest, TabFollowsTheTemplateOrderOfTabStops) {
  SettingsDlg dlg;
  Open(&dlg);
  // The first Tab stop has the focus; labels, the group box, the radio
  // button without WS_TABSTOP and the disabled edit are passed over.
  const UINT order[] = {kName, kCount, kEnabled, kFast, kKind, kList, kPassword, IDOK, IDCANCEL, kApply, kName};
  EXPECT_EQ(FocusId(dlg), kName);
  // The list ends with kName again, so the last press checks the wrap from kApply to the start.
  // kFast is expected although kSlow is the checked button: the WS_TABSTOP style decides.
  for (size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(Focus(), Qt::Key_Tab);
    EXPECT_EQ(FocusId(dlg), order[i]) << i;
  }
  for (size_t i = std::size(order) - 1; i > 0; --i) {
    // Qt reports Shift+Tab as a key of its own, Key_Backtab. The walk starts on the final kName,
    // so the first press must wrap back to kApply.
    QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(dlg), order[i - 1]) << i;
  }
  // Tab into an edit selects its text, so typing replaces it.
  QTest::keyClick(Focus(), Qt::Key_Tab);
  ASSERT_EQ(FocusId(dlg), kCount);
  // The edit was loaded with "3"; if its text were not selected, that digit would remain beside
  // the typed ones.
  QTest::keyClicks(Focus(), "42");
  EXPECT_EQ(dlg.GetDlgItemText(kCount), "42");
}

TEST_F(DialogTest, ArrowsMoveWithinARadioGroupAndCheckIt) {
  SettingsDlg dlg;
  Open(&dlg);
  EXPECT_EQ(dlg.GetCheckedRadioButton(kFast, kSlow), UINT(kSlow));  // mode 1 loaded
  dlg.GotoDlgCtrl(dlg.GetDlgItem(kFast));
  // kSlow was already checked when the dialog loaded, so the next press, which wraps to kFast, is
  // the clearer proof that an arrow checks the button it reaches.
  QTest::keyClick(Focus(), Qt::Key_Down);
  EXPECT_EQ(FocusId(dlg), kSlow);
  EXPECT_EQ(dlg.GetCheckedRadioButton(kFast, kSlow), UINT(kSlow));
  QTest::keyClick(Focus(), Qt::Key_Down);  // wraps within the group
  EXPECT_EQ(FocusId(dlg), kFast);
  EXPECT_EQ(dlg.IsDlgButtonChecked(kFast), BST_CHECKED);
  EXPECT_EQ(dlg.IsDlgButtonChecked(kSlow), BST_UNCHECKED);
  // A click on the other radio button clears this one; the check box
  // outside the group is not touched.
  ClickBox(dlg.GetDlgItem(kSlow));
  EXPECT_EQ(dlg.GetCheckedRadioButton(kFast, kSlow), UINT(kSlow));
  EXPECT_EQ(dlg.IsDlgButtonChecked(kEnabled), BST_CHECKED);
  // In a combo box the arrows change the selection and notify the dialog.
  dlg.GotoDlgCtrl(dlg.GetDlgItem(kKind));
  QTest::keyClick(Focus(), Qt::Key_Down);
  EXPECT_EQ(FocusId(dlg), kKind);
  // Only the combo box shows up here: the radio buttons and the check box have no entry in the
  // message map.
  EXPECT_EQ(dlg.log, std::vector<std::string>{"kind 2"});
}

TEST_F(DialogTest, EnterPressesTheDefaultOrFocusedButtonAndEscapeCancels) {
  struct Case {
    const char* name;
    UINT focus;  // 0: leave it on the first edit
    Qt::Key key;
    // Apply does not close the dialog, and the hook then returns 0, so DoModal ends with -1. The
    // other keys end the dialog themselves, and their result stands.
    int result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"enter in an edit", 0, Qt::Key_Return, IDOK, {}},
      {"enter on cancel", IDCANCEL, Qt::Key_Return, IDCANCEL, {}},
      {"escape", 0, Qt::Key_Escape, IDCANCEL, {}},
      {"enter on apply", kApply, Qt::Key_Return, -1, {"apply"}},
  };
  for (const Case& c : cases) {
    SettingsDlg dlg;
    ModalInfo seen;
    // The hook runs inside DoModal and plays the user. It returns 0 so that the result comes from
    // the key press and not from the hook.
    SetModalHook([&](const ModalInfo& info) {
      seen = info;
      auto* d = static_cast<SettingsDlg*>(info.window);
      d->log.clear();
      d->widget()->activateWindow();
      // EXPECT is used because ASSERT returns without a value, which a lambda that returns int
      // does not allow.
      EXPECT_TRUE(QTest::qWaitForWindowActive(d->widget(), 2000));
      if (c.focus != 0) d->GotoDlgCtrl(d->GetDlgItem(c.focus));
      QTest::keyClick(QApplication::focusWidget(), c.key);
      return 0;
    });
    EXPECT_EQ(dlg.DoModal(), c.result) << c.name;
    EXPECT_EQ(dlg.log, c.log) << c.name;
    EXPECT_EQ(seen.template_id, kDialogId);
    EXPECT_EQ(seen.caption, "Settings");
    // The window is gone after DoModal, but the C++ object remains, which is why its log can still
    // be read above.
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr) << c.name;
  }
}

TEST_F(DialogTest, DataExchangeRoundTrip) {
  SettingsDlg dlg;
  SetModalHook([&](const ModalInfo& info) {
    auto* d = static_cast<SettingsDlg*>(info.window);
    d->log.clear();
    // The members reached the controls.
    EXPECT_EQ(d->GetDlgItemText(kName), "first");
    EXPECT_EQ(d->GetDlgItemText(kCount), "3");
    EXPECT_EQ(d->IsDlgButtonChecked(kEnabled), BST_CHECKED);
    EXPECT_EQ(d->GetCheckedRadioButton(kFast, kSlow), UINT(kSlow));
    EXPECT_EQ(static_cast<CComboBox*>(d->GetDlgItem(kKind))->GetCurSel(), 1);
    EXPECT_EQ(static_cast<CListBox*>(d->GetDlgItem(kList))->GetCurSel(), 2);
    EXPECT_EQ(d->GetDlgItemText(kPassword), "secret");
    // The user changes each of them.
    d->SetDlgItemText(kName, "second");
    // The spaces get into the edit because setting the text bypasses the digit filter. The
    // exchange must still read the number as 77.
    d->SetDlgItemText(kCount, " 77 ");
    ClickBox(d->GetDlgItem(kEnabled));
    ClickBox(d->GetDlgItem(kFast));
    // Selecting from code sends no notification, so no "kind" entry is expected in the log at the
    // end.
    static_cast<CComboBox*>(d->GetDlgItem(kKind))->SetCurSel(2);
    static_cast<CListBox*>(d->GetDlgItem(kList))->SetCurSel(0);
    d->SetDlgItemText(kPassword, "hidden");
    // Returning IDOK acts as pressing OK, so the controls are read back into the members before
    // DoModal returns.
    return IDOK;
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.name, "second");
  EXPECT_EQ(dlg.count, 77);
  EXPECT_EQ(dlg.enabled, BST_UNCHECKED);
  EXPECT_EQ(dlg.mode, 0);
  EXPECT_EQ(dlg.kind, 2);
  EXPECT_EQ(dlg.list_index, 0);
  EXPECT_EQ(dlg.password, "hidden");
  EXPECT_EQ(dlg.log, std::vector<std::string>{"name changed"});
}

TEST_F(DialogTest, AValueThatFailsKeepsTheDialogOpenOnItsControl) {
  source_.Add(IDP_PARSE_INT, "Please enter an integer.");
  // The limits given to DDV_MinMaxInt take the places of %1 and %2, here 1 and 99.
  source_.Add(IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2.");
  struct Case {
    const char* count_text;
    const char* prompt;
  };
  const Case cases[] = {
      {"12x", "Please enter an integer."},
      {"", "Please enter an integer."},
      {"99999999999", "Please enter an integer."},
      {"100", "Please enter an integer between 1 and 99."},
  };
  for (const Case& c : cases) {
    SettingsDlg dlg;
    Open(&dlg);
    std::vector<std::string> prompts;
    // The prompt is itself modal, so it reaches this hook, which records its text and answers OK.
    // The hook is set after Open, so it sees only what the command below causes.
    SetModalHook([&](const ModalInfo& info) {
      prompts.push_back(info.text);
      return IDOK;
    });
    dlg.SetDlgItemText(kName, "changed");
    dlg.SetDlgItemText(kCount, c.count_text);
    // This is the message a click on OK sends, delivered directly so that the exchange has
    // finished when the call returns.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Exactly one prompt is expected, since the first failure ends the exchange. 99999999999 does
    // not fit in an int, so it fails as a number and never gets to the range check.
    EXPECT_EQ(prompts, std::vector<std::string>{c.prompt}) << c.count_text;
    EXPECT_TRUE(dlg.IsWindowVisible()) << c.count_text;
    // A text that is no number leaves the member as it was.
    if (c.count_text != std::string("100")) {
      // The case "100" is left out because it is a valid number: DDX_Text can store it before the
      // range check refuses it.
      EXPECT_EQ(dlg.count, 3) << c.count_text;
    }
    EXPECT_EQ(FocusId(dlg), kCount) << c.count_text;
    // The hook refers to `prompts`, which ends with this pass of the loop.
    SetModalHook(nullptr);
  }
}

TEST_F(DialogTest, ASubclassedItemKeepsItsWindowAndDropsCharacters) {
  SettingsDlg dlg;
  Open(&dlg);
  // The program's object answers for the item from now on.
  EXPECT_EQ(dlg.GetDlgItem(kCount), &dlg.digits);
  dlg.GotoDlgCtrl(&dlg.digits);
  // GotoDlgCtrl selects the loaded "3", so the typing replaces it; the letters and the dash are
  // dropped, which leaves "123".
  QTest::keyClicks(Focus(), "1a2-b3");
  EXPECT_EQ(dlg.digits.GetWindowText(), "123");
  QTest::keyClick(Focus(), Qt::Key_Backspace);
  EXPECT_EQ(dlg.digits.GetWindowText(), "12");
  // The dialog's keys still work from the subclassed item.
  QTest::keyClick(Focus(), Qt::Key_Tab);
  EXPECT_EQ(FocusId(dlg), kEnabled);
}

TEST_F(DialogTest, APostedMessageRunsAfterASend) {
  SettingsDlg dlg;
  Open(&dlg);
  // The message only waits in the queue here: nothing handles events until Pump, so the later
  // SendMessage is logged first.
  ASSERT_TRUE(dlg.PostMessage(WM_USER + 1));
  EXPECT_EQ(dlg.SendMessage(WM_USER + 2), 5);
  EXPECT_EQ(dlg.log, std::vector<std::string>{"sent"});
  Pump();
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"sent", "posted"}));
}

TEST_F(DialogTest, ModalDialogsThatCannotBeMadeAnswerMinusOne) {
  // No template of that id; an item of a class nobody registered.
  CDialog missing(999);
  EXPECT_EQ(missing.DoModal(), -1);
  DialogTemplate t = SettingsTemplate(WS_POPUP);
  t.items.push_back(Item("OrvGauge", 50, "", kChild, 1, 1, 20, 10));
  // The new template has its own id, so the fixture's dialog 100 stays as it was for the last
  // case.
  source_.AddDialog(101, t);
  CDialog unknown(101);
  EXPECT_EQ(unknown.DoModal(), -1);
  // Once registered, the class makes the program's own window.
  int made = 0;
  // Registered in lower case although the template says "OrvGauge": class names are matched
  // without regard to case. The factory gives ownership of the window to the caller, and a null
  // pointer when it cannot be created.
  RegisterDialogItemClass("orvgauge", [&](const DialogItemTemplate& item, const RECT& rect, CWnd* parent) {
    ++made;
    auto wnd = std::make_unique<CWnd>();
    if (!wnd->Create(parent, rect, nullptr, item.id)) wnd.reset();
    return wnd;
  });
  CDialog known(101);
  SetModalHook([&](const ModalInfo& info) {
    EXPECT_NE(info.window->GetDlgItem(50), nullptr);
    return IDCANCEL;
  });
  EXPECT_EQ(known.DoModal(), IDCANCEL);
  EXPECT_EQ(made, 1);
  // The factory refers to the local `made`, so it must not stay registered after this test.
  UnregisterDialogItemClass("OrvGauge");
  // A hook that presses nothing leaves no dialog waiting.
  SetModalHook([](const ModalInfo&) { return 0; });
  CDialog plain(kDialogId);
  EXPECT_EQ(plain.DoModal(), -1);
}

// Whether `inner` lies wholly inside `outer`.
bool Inside(const QRect& inner, const QRect& outer) { return outer.contains(inner); }

TEST_F(DialogTest, ScreenshotWithLayoutChecks) {
  SettingsDlg dlg;
  Open(&dlg);
  Pump();
  QImage shot = dlg.widget()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  QString path = QDir::current().absoluteFilePath("dialog_settings.png");
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  QRect client = dlg.widget()->rect();
  std::vector<CWnd*> items = ChildWindows(&dlg);
  // A missing or extra item would make the pair checks below cover the wrong set, so the count is
  // settled first.
  ASSERT_EQ(items.size(), 15u);
  QRect group = dlg.GetDlgItem(kModeBox)->widget()->geometry();
  for (size_t i = 0; i < items.size(); ++i) {
    QRect a = items[i]->widget()->geometry();
    EXPECT_TRUE(Inside(a, client)) << items[i]->GetDlgCtrlID();
    for (size_t j = i + 1; j < items.size(); ++j) {
      QRect b = items[j]->widget()->geometry();
      // Only the group box holds other items.
      if (items[i]->GetDlgCtrlID() == kModeBox) {
        // Items inside the group box must come after it in the list. An earlier item meets the box
        // as `j` and falls under the plain rule that no two items overlap.
        EXPECT_TRUE(Inside(b, group) || !a.intersects(b)) << items[j]->GetDlgCtrlID();
        continue;
      }
      EXPECT_FALSE(a.intersects(b)) << items[i]->GetDlgCtrlID() << " " << items[j]->GetDlgCtrlID();
    }
    // Labels and buttons show their whole text.
    if (auto* label = qobject_cast<QLabel*>(items[i]->widget())) {
      QFontMetrics fm(label->font());
      EXPECT_LE(fm.horizontalAdvance(label->text()), a.width()) << label->text().toStdString();
      EXPECT_LE(fm.height(), a.height()) << label->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(items[i]->widget())) {
      QFontMetrics fm(button->font());
      // LabelDisplayText takes out the mnemonic mark, which takes no room on screen, so only the
      // visible text is measured.
      EXPECT_LT(fm.horizontalAdvance(LabelDisplayText(button->text().toStdString()).c_str()), a.width())
          << button->text().toStdString();
    }
  }
  // The mnemonic mark of a label is not shown; its window text keeps it.
  EXPECT_EQ(static_cast<QLabel*>(dlg.GetDlgItem(kNameLabel)->widget())->text().toStdString(), "Name:");
  EXPECT_EQ(dlg.GetDlgItemText(kNameLabel), "&Name:");
}

TEST_F(DialogTest, ModelessDialogHidesOnEndAndGoesWithItsObject) {
  // Kept outside the block so that the handle can be looked up after the dialog is destroyed.
  HWND edit = nullptr;
  {
    SettingsDlg dlg;
    Open(&dlg);
    edit = dlg.GetDlgItem(kName)->GetSafeHwnd();
    QTest::keyClick(Focus(), Qt::Key_Escape);
    // Escape only hides a modeless dialog; the window and its handle stay until the object goes.
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_NE(dlg.GetSafeHwnd(), nullptr);
  }
  // The items' handles went with the dialog.
  EXPECT_EQ(CWnd::FromHandle(edit), nullptr);
  // Runs events still queued after the dialog is gone, so that one relying on the destroyed object
  // would show up in this test.
  Pump();
}

TEST_F(DialogTest, DialogColourAndThreeDeeCalls) {
  EXPECT_TRUE(Ctl3dRegister(nullptr));
  EXPECT_TRUE(Ctl3dAutoSubclass(nullptr));
  EXPECT_TRUE(Ctl3dColorChange());
  EXPECT_TRUE(Ctl3dWinIniChange());
  EXPECT_TRUE(Ctl3dUnregister(nullptr));
  // Dialogs made after the call take the colour (0x00BBGGRR).
  SetDialogBkColor(0x00102030, 0);
  SettingsDlg dlg;
  Open(&dlg);
  QImage shot = dlg.widget()->grab().toImage();
  // A point of the client area that no item covers.
  EXPECT_EQ(shot.pixelColor(dlg.widget()->width() - 2, dlg.widget()->height() - 2), QColor(0x30, 0x20, 0x10));
  // The colour applies to every dialog made later, so it is set back to grey for the tests that
  // follow.
  SetDialogBkColor(0x00C0C0C0, 0);
}

class NameForm : public CFormView {
 public:
  NameForm() : CFormView(kDialogId) {}
  std::string name = "form";
  // Only the name is exchanged; the form leaves the template's other controls unloaded.
  void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, kName, name); }
};

TEST_F(DialogTest, FormViewHoldsTheTemplatesItems) {
  CWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, RECT{0, 0, 600, 500}, "frame"));
  frame.ShowWindow(SW_SHOW);
  NameForm form;
  // The view starts 20 pixels down in the frame. That strip must survive the resizing, hence
  // form_height() + 20 below.
  ASSERT_TRUE(form.Create(kChild, RECT{0, 20, 600, 500}, &frame, 0xE900));
  EXPECT_EQ(form.GetParent(), &frame);
  EXPECT_EQ(ChildWindows(&form).size(), 15u);
  // This loads the members into the controls, so the name can be read from the edit only after it.
  form.OnInitialUpdate();
  EXPECT_EQ(form.GetDlgItem(kName)->GetWindowText(), "form");
  // The frame takes the page's size, keeping what lies around the view.
  form.ResizeParentToFit(FALSE);
  EXPECT_EQ(form.widget()->width(), form.form_width());
  EXPECT_EQ(form.widget()->height(), form.form_height());
  EXPECT_EQ(frame.widget()->height(), form.form_height() + 20);
  frame.widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.widget(), 2000));
  FocusItem(form.GetDlgItem(kName));
  QTest::keyClicks(Focus(), "view");
  QTest::keyClick(Focus(), Qt::Key_Tab);
  // Tab must move between the items of a form just as it does in a dialog.
  EXPECT_EQ(FocusedChild(&form)->GetDlgCtrlID(), UINT(kCount));
  ASSERT_TRUE(form.UpdateData(TRUE));
  EXPECT_EQ(form.name, "view");
  // Destroying the frame takes the child view's window with it, while the `form` object lives on
  // with a null handle.
  frame.DestroyWindow();
  EXPECT_EQ(form.GetSafeHwnd(), nullptr);
}

}  // namespace
}  // namespace orv::gui
