// The time-of-day control: 12- and 24-hour forms of seconds since midnight,
// fields left out, the layout by the font's average character width, the
// separators painted in the gaps, every text a field holds shown whole, the
// AM/PM field typed and spun, and a change of the international settings
// switching the clock.
#include "guilib/time_of_day.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/intl_settings.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_layout.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

constexpr uint32_t kStyle = gui::WS_CHILD | gui::WS_VISIBLE;

class TimeOfDayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    setenv("ORV_PROFILE_DIR", dir_.path().c_str(), 1);
    before_driver_ = gui::SetTimerDriver(&driver_);
    ASSERT_TRUE(parent_.Create(nullptr, gui::RECT{0, 0, 300, 100}, "page"));
    parent_.ShowWindow(gui::SW_SHOW);
    QApplication::setActiveWindow(parent_.widget());
  }
  void TearDown() override {
    unsetenv("ORV_PROFILE_DIR");
    gui::SetTimerDriver(before_driver_);
  }
  // "h:mm:ss AM" as the fields show it.
  static std::string Shown(CTimeOfDayCtrl& c) {
    std::string s = c.hours().GetWindowText() + ":" + c.minutes().GetWindowText() + ":" +
                    c.seconds().GetWindowText();
    if (c.am_pm() != nullptr) s += " " + c.am_pm()->GetWindowText();
    return s;
  }
  // Stores the settings; the layer tells every window.
  void Settings(int hour24, const char* separator = ":", const char* morning = "AM", const char* afternoon = "PM") {
    gui::IntlSettings s;
    s.hour24 = hour24;
    s.time_separator = separator;
    s.morning = morning;
    s.afternoon = afternoon;
    ASSERT_TRUE(gui::SetIntlSettings(s));
  }

  test::ScratchDir dir_;
  gui::TimerDriver* before_driver_ = nullptr;
  gui::ManualTimerDriver driver_;
  gui::CWnd parent_;
};

TEST_F(TimeOfDayTest, SecondsInBothClocks) {
  struct Case {
    int hour24;
    int seconds;
    const char* shown;
    int hours;
  };
  const Case cases[] = {
      {0, 0, "12:00:00 AM", 0},      {0, 43200, "12:00:00 PM", 12}, {0, 46800, "1:00:00 PM", 13},
      {0, 3661, "1:01:01 AM", 1},    {0, 86399, "11:59:59 PM", 23}, {1, 86399, "23:59:59", 23},
      {1, 0, "0:00:00", 0},          {1, 45296, "12:34:56", 12},
  };
  for (const auto& c : cases) {
    Settings(c.hour24);
    CTimeOfDayCtrl ctrl(1, 1, 1);
    ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 200, 34}, &parent_, 100));
    EXPECT_EQ(Shown(ctrl), c.hour24 ? "12:00:00" : "12:00:00 AM");  // the starting values
    ctrl.SetSeconds(c.seconds);
    EXPECT_EQ(Shown(ctrl), c.shown) << c.seconds;
    EXPECT_EQ(ctrl.GetSeconds(), c.seconds) << c.seconds;
    EXPECT_EQ(ctrl.GetHours(), c.hours) << c.seconds;
  }
}

TEST_F(TimeOfDayTest, FieldsLeftOut) {
  CTimeOfDayCtrl hm(0, 1, 1);
  ASSERT_TRUE(hm.Create(kStyle, gui::RECT{10, 10, 200, 34}, &parent_, 100));
  hm.SetSeconds(3725);  // 1:02:05
  EXPECT_EQ(hm.minutes().GetWindowText(), "02");
  EXPECT_EQ(hm.seconds().GetSafeHwnd(), nullptr);
  EXPECT_EQ(hm.GetSeconds(), 3720);
  // Minutes and seconds only: no AM/PM field, and nothing added for it.
  CTimeOfDayCtrl ms(1, 1, 0);
  ASSERT_TRUE(ms.Create(kStyle, gui::RECT{10, 40, 200, 64}, &parent_, 101));
  EXPECT_EQ(ms.am_pm(), nullptr);
  ms.SetSeconds(125);
  EXPECT_EQ(ms.GetSeconds(), 125);
}

gui::RECT PlacedIn(gui::CWnd& parent, gui::CWnd& w) {
  gui::RECT r;
  w.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  return r;
}

TEST_F(TimeOfDayTest, LayoutByAverageCharacterWidth) {
  CTimeOfDayCtrl ctrl(1, 1, 1);
  ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 200, 34}, &parent_, 100));
  const int e = gui::GetAverageCharWidth(&parent_);
  ASSERT_GT(e, 2);
  // Two characters wide, or as wide as the widest text needs with the
  // field's frame (two digits of the pinned font need more).
  auto needs = [e](gui::CEdit& f, std::initializer_list<const char*> texts) {
    int widest = 0;
    for (const char* t : texts) widest = std::max(widest, f.GetTextWidth(t));
    return std::max(2 * e, widest + f.widget()->width() - f.GetTextRoom());
  };
  const int w = needs(ctrl.hours(), {"00", "23", "59"});
  ASSERT_NE(ctrl.am_pm(), nullptr);
  const int a = needs(*ctrl.am_pm(), {"AM", "PM"});
  EXPECT_GT(w, 2 * e);
  struct Expect {
    gui::CWnd* wnd;
    int left, width;
  };
  const int ampm = 10 + 3 * (w + e + 2) - (e / 2 + 2);
  const Expect expect[] = {
      {&ctrl.hours(), 10, w},
      {&ctrl.minutes(), 10 + w + e + 2, w},
      {&ctrl.seconds(), 10 + 2 * (w + e + 2), w},
      {ctrl.am_pm(), ampm, a},
      {&ctrl.spin(), ampm + a + e / 2, e * kTimeSpinWidthFactor},
  };
  for (const auto& x : expect) {
    gui::RECT r = PlacedIn(parent_, *x.wnd);
    EXPECT_EQ(r.left, x.left);
    EXPECT_EQ(r.right - r.left, x.width);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.bottom, 34);
  }
  // The separators are painted in the gaps between the fields.
  QImage image = parent_.widget()->grab().toImage();
  auto dark_in = [&](int x0, int x1) {
    for (int y = 10; y < 34; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (qGray(image.pixel(x, y)) < 128) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(dark_in(10 + w, 10 + w + e + 2));
  EXPECT_TRUE(dark_in(10 + 2 * w + e + 2, 10 + 2 * w + 2 * e + 4));
}

// Every text a field may hold shows whole in it with the pinned font: the
// hours of both clocks, the minutes and seconds, and the morning and
// afternoon texts of the settings, short and long.
TEST_F(TimeOfDayTest, EveryTextFitsItsField) {
  struct Case {
    int hour24;
    const char* morning;
    const char* afternoon;
  };
  const Case cases[] = {{0, "AM", "PM"}, {1, "AM", "PM"}, {0, "vorm.", "nachm."}, {0, "WW", "MMMMMMMM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afternoon);
    Settings(c.hour24, ":", c.morning, c.afternoon);
    CTimeOfDayCtrl ctrl(1, 1, 1);
    ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 200, 34}, &parent_, 100));
    auto expect_fits = [](gui::CEdit& field) {
      const QString text = qobject_cast<QLineEdit*>(field.widget())->displayText();
      EXPECT_LE(QFontMetrics(field.widget()->font()).horizontalAdvance(text), field.GetTextRoom())
          << text.toStdString();
    };
    for (int s = 0; s < 86400; s += 3600 + 60 + 1) {
      ctrl.SetSeconds(s);
      for (gui::CEdit* f : {static_cast<gui::CEdit*>(&ctrl.hours()), static_cast<gui::CEdit*>(&ctrl.minutes()),
                            static_cast<gui::CEdit*>(&ctrl.seconds())}) {
        expect_fits(*f);
      }
      if (ctrl.am_pm() != nullptr) expect_fits(*ctrl.am_pm());
    }
    ctrl.SetSeconds(23 * 3600 + 59 * 60 + 59);
    expect_fits(ctrl.hours());
    expect_fits(ctrl.minutes());
    if (ctrl.am_pm() != nullptr) expect_fits(*ctrl.am_pm());
    // The fields lie apart and the spin follows them.
    std::vector<gui::RECT> placed;
    for (gui::CWnd* f : {static_cast<gui::CWnd*>(&ctrl.hours()), static_cast<gui::CWnd*>(&ctrl.minutes()),
                         static_cast<gui::CWnd*>(&ctrl.seconds()), static_cast<gui::CWnd*>(ctrl.am_pm()),
                         static_cast<gui::CWnd*>(&ctrl.spin())}) {
      if (f != nullptr) placed.push_back(PlacedIn(parent_, *f));
    }
    for (size_t i = 1; i < placed.size(); ++i) EXPECT_GT(placed[i].left, placed[i - 1].right) << i;
  }
}

TEST_F(TimeOfDayTest, FieldsFollowTheInsertAfterWindowInTabOrder) {
  gui::CEdit after, last;
  const uint32_t stop = gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_TABSTOP;
  ASSERT_TRUE(after.Create(stop, gui::RECT{10, 60, 60, 80}, &parent_, 1));
  ASSERT_TRUE(last.Create(stop, gui::RECT{70, 60, 120, 80}, &parent_, 2));
  CTimeOfDayCtrl ctrl(1, 1, 1);
  ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 250, 34}, &parent_, 100, &after));
  after.SetFocus();
  ASSERT_TRUE(after.widget()->hasFocus());
  for (gui::CWnd* w : {static_cast<gui::CWnd*>(&ctrl.hours()), static_cast<gui::CWnd*>(&ctrl.minutes()),
                       static_cast<gui::CWnd*>(&ctrl.seconds()), static_cast<gui::CWnd*>(ctrl.am_pm())}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(w->widget()->hasFocus());
  }
  // Disabled, the fields are skipped; enabled again, they are back in order.
  ctrl.EnableControl(gui::FALSE);
  after.SetFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_FALSE(ctrl.hours().widget()->hasFocus());
  ctrl.EnableControl(gui::TRUE);
  after.SetFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(ctrl.hours().widget()->hasFocus());
}

// Clicked as a user clicks: at a place in the window, which gives the click
// to whatever window is seen there. A control placed after a window of its
// parent (as the pages place it, behind their placeholder) still gives a
// click on its hours or minutes to that field, which takes the typing; the
// spin's arrows step the field clicked last, the hours before any.
TEST_F(TimeOfDayTest, ClicksReachTheFieldsAndTheSpinStepsTheFieldClicked) {
  Settings(1);
  gui::CEdit placeholder;
  ASSERT_TRUE(placeholder.Create(gui::WS_CHILD, gui::RECT{10, 10, 250, 34}, &parent_, 1));
  CTimeOfDayCtrl ctrl(0, 1, 1);
  ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 250, 34}, &parent_, 100, &placeholder));
  QWidget* top = parent_.widget();
  top->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top, 2000));
  // A click at the middle of `w`, or at a point of its own (x, y).
  auto click = [top](gui::CWnd* w, QPoint at = QPoint()) {
    QWidget* widget = w->widget();
    if (at.isNull()) at = widget->rect().center();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, at));
  };
  const QPoint up(ctrl.spin().widget()->width() / 2, ctrl.spin().widget()->height() / 4);
  const QPoint down(up.x(), ctrl.spin().widget()->height() * 3 / 4);
  ctrl.SetSeconds(12 * 3600 + 30 * 60);

  click(&ctrl.spin(), up);  // nothing clicked yet: the hours
  EXPECT_EQ(ctrl.hours().GetWindowText(), "13");
  click(&ctrl.minutes());
  EXPECT_TRUE(ctrl.minutes().widget()->hasFocus());
  click(&ctrl.spin(), up);
  click(&ctrl.spin(), up);
  EXPECT_EQ(ctrl.minutes().GetWindowText(), "32");
  click(&ctrl.spin(), down);
  EXPECT_EQ(ctrl.minutes().GetWindowText(), "31");
  EXPECT_EQ(ctrl.hours().GetWindowText(), "13");

  click(&ctrl.hours());
  EXPECT_TRUE(ctrl.hours().widget()->hasFocus());
  // Typed keys go to the window that has the focus: the hours rubbed out
  // and typed anew.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  QTest::keyClicks(QApplication::focusWidget(), "21");
  EXPECT_EQ(ctrl.hours().GetWindowText(), "21");
  click(&ctrl.spin(), down);
  EXPECT_EQ(ctrl.hours().GetWindowText(), "20");
  EXPECT_EQ(ctrl.GetSeconds(), 20 * 3600 + 31 * 60);
  // Two quick clicks on an arrow are two steps.
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, ctrl.spin().widget()->mapTo(top, up));
  EXPECT_EQ(ctrl.hours().GetWindowText(), "22");
}

TEST_F(TimeOfDayTest, AmPmFieldTypedAndSpun) {
  Settings(0, ":", "mane", "post");
  CTimeOfDayCtrl ctrl(0, 1, 1);
  ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 250, 34}, &parent_, 100));
  CAmPmEdit* f = ctrl.am_pm();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetWindowText(), "mane");
  QTest::keyClicks(f->widget(), "P");
  EXPECT_EQ(f->GetWindowText(), "post");
  EXPECT_FALSE(f->IsAm());
  QTest::keyClicks(f->widget(), "xM");  // x is dropped; M picks the morning text
  EXPECT_EQ(f->GetWindowText(), "mane");
  QTest::keyClick(f->widget(), Qt::Key_Backspace);
  EXPECT_EQ(f->GetWindowText(), "mane");
  QTest::mouseClick(ctrl.spin().widget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(f->GetWindowText(), "post");
  QTest::mouseClick(ctrl.spin().widget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 20));
  EXPECT_EQ(f->GetWindowText(), "mane");
  f->SetWindowText("?");
  f->SendMessage(gui::WM_VSCROLL, gui::SB_LINEUP);
  EXPECT_TRUE(f->IsAm());
  // The spin steps the hours once stepping gave them the focus.
  ctrl.SetSeconds(3600 * 11);
  QTest::keyClicks(ctrl.hours().widget(), "+");
  EXPECT_EQ(ctrl.hours().GetWindowText(), "12");
  QTest::mouseClick(ctrl.spin().widget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(ctrl.hours().GetWindowText(), "1");  // 12-hour range wraps 12 -> 1
}

TEST_F(TimeOfDayTest, InternationalChangeSwitchesTheClock) {
  CTimeOfDayCtrl ctrl(1, 1, 1);
  ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 250, 34}, &parent_, 100));
  ctrl.SetSeconds(13 * 3600);
  EXPECT_EQ(Shown(ctrl), "1:00:00 PM");
  EXPECT_EQ(ctrl.hours().GetMax(), 12);
  EXPECT_EQ(ctrl.hours().GetMin(), 1);
  // Another section changes nothing.
  gui::WriteProfileEntry(gui::ProfilePath(gui::kSystemProfileName), "intl", "iTime", "1");
  ctrl.SendMessage(gui::WM_WININICHANGE, 0, reinterpret_cast<gui::LPARAM>("windows"));
  EXPECT_NE(ctrl.am_pm(), nullptr);
  Settings(1);
  EXPECT_TRUE(ctrl.is_24_hour());
  EXPECT_EQ(ctrl.am_pm(), nullptr);
  EXPECT_EQ(ctrl.hours().GetMax(), 23);
  EXPECT_EQ(ctrl.hours().GetMin(), 0);
  ctrl.SetSeconds(23 * 3600);
  EXPECT_EQ(ctrl.GetHours(), 23);
  Settings(0, ".");
  EXPECT_EQ(ctrl.separator(), ".");
  ASSERT_NE(ctrl.am_pm(), nullptr);
  EXPECT_EQ(ctrl.hours().GetWindowText(), "12");  // 23 clamped into 1..12
  const int e = gui::GetAverageCharWidth(&parent_);
  gui::RECT seconds = PlacedIn(parent_, ctrl.seconds());
  gui::RECT ampm = PlacedIn(parent_, *ctrl.am_pm());
  EXPECT_EQ(ampm.left, seconds.right + e + 2);
  const int frame = ctrl.am_pm()->widget()->width() - ctrl.am_pm()->GetTextRoom();
  EXPECT_EQ(ampm.right - ampm.left, std::max(2 * e, ctrl.am_pm()->GetTextWidth("AM") + frame));
  // The spin moves on behind the new field instead of lying under it.
  EXPECT_EQ(PlacedIn(parent_, ctrl.spin()).left, ampm.right + e / 2);
  // Longer texts widen the field; the spin moves along.
  Settings(0, ":", "forenoon", "evening");
  ampm = PlacedIn(parent_, *ctrl.am_pm());
  EXPECT_GE(ctrl.am_pm()->GetTextRoom(), ctrl.am_pm()->GetTextWidth("forenoon"));
  EXPECT_GE(ctrl.am_pm()->GetTextRoom(), ctrl.am_pm()->GetTextWidth("evening"));
  EXPECT_EQ(PlacedIn(parent_, ctrl.spin()).left, ampm.right + e / 2);
  // Back on the 24-hour clock the spin follows the last field again.
  Settings(1);
  EXPECT_EQ(PlacedIn(parent_, ctrl.spin()).left, seconds.right + e + 2);
}

TEST_F(TimeOfDayTest, FromCalendarTime) {
  setenv("TZ", "UTC0", 1);
  tzset();
  struct Case {
    int hour24;
    time_t t;
    const char* shown;
  };
  const Case cases[] = {
      {0, 86400 * 3 + 0, "12:00:00 AM"},
      {0, 86400 * 3 + 12 * 3600 + 61, "12:01:01 PM"},
      {0, 86400 * 3 + 23 * 3600 + 5, "11:00:05 PM"},
      {1, 86400 * 3 + 23 * 3600 + 5, "23:00:05"},
  };
  for (const auto& c : cases) {
    Settings(c.hour24);
    CTimeOfDayCtrl ctrl(1, 1, 1);
    ASSERT_TRUE(ctrl.Create(kStyle, gui::RECT{10, 10, 200, 34}, &parent_, 100));
    ctrl.SetFromTime(c.t);
    EXPECT_EQ(Shown(ctrl), c.shown);
    EXPECT_EQ(ctrl.GetSeconds(), int(c.t % 86400));
  }
}

}  // namespace
}  // namespace orv
