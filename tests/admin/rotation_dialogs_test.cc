// The rotation pages' small dialogs: the rotation days (none refused with
// 18427, the dialog staying open), the period counts (25 accepted, 26
// refused with 18445; the counts of an active library neither shrink nor
// unlock lower levels), the Tower of Hanoi sets and copies (lowered to the
// planned sets, kept in range) and the GFS sets on site (levels from the
// total, cascading boxes, the total after Cancel); keys (Tab, '+' and '-',
// Enter and Escape), the GFS set arithmetic, and screenshots of the four
// templates with an id and kind check of their controls.
#include "admin/rotation_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/control_ids.h"
#include "admin/gfs_sets.h"
#include "admin/rotation_ids.h"
#include "engine/ct_engine.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/admin/support/control_checks.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::UINT;

// Drives the four rotation dialogs as a user would and compares the values they give back with the
// numbers expected. Run passes a dialog and a body to the shared runner; the body checks controls,
// types and clicks, then returns a button id, or 0 when it has already closed the dialog itself.
// Afterwards the test reads the dialog's getter, since what survives a Cancel differs from dialog
// to dialog. Two further tests need no window and check the set arithmetic and the day-of-year
// conversion directly.
class RotationDialogsTest : public ::testing::Test {
 protected:
  // The hook is set through a free function and does not belong to the fixture, so without this it
  // would stay in place for the next test.
  void TearDown() override { gui::SetModalHook(nullptr); }

  // Runs `dialog` with `body` as the user: the boxes it meets are recorded
  // and answered OK; the body's answer presses a button of the dialog.
  int Run(gui::CDialog* dialog, std::function<int(gui::CDialog*)> body) {
    return test::RunDialog(dialog, std::move(body), &boxes_);
  }

  test::AdminResources resources_;
  std::vector<std::string> boxes_;
};

TEST_F(RotationDialogsTest, RotationDaysRefuseAnEmptyMaskAndStayOpen) {
  COperationFlagsDlg dialog;
  EXPECT_EQ(Run(&dialog,
                [&](gui::CDialog* d) {
                  for (UINT id : kIdcFlagsDay) EXPECT_EQ(d->IsDlgButtonChecked(id), 0);
                  test::PressButton(d, gui::IDOK);
                  EXPECT_TRUE(d->IsWindowVisible());  // still open
                  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsNoRotationDay)});
                  test::ClickBox(d, kIdcFlagsDay[2]);  // Tuesday
                  test::ClickBox(d, kIdcFlagsDay[6]);  // Saturday
                  test::KeyToFocus(d, Qt::Key_Return);
                  return 0;
                }),
            gui::IDOK);
  // The bit number is the day's index with Sunday as 0: Tuesday gives 1 << 2 = 4 and Saturday 1 <<
  // 6 = 64, together 68 or 0x44.
  EXPECT_EQ(dialog.GetMask(), 0x44);

  // Cancel leaves the mask empty, whatever was checked.
  COperationFlagsDlg cancelled;
  EXPECT_EQ(Run(&cancelled,
                [&](gui::CDialog* d) {
                  test::ClickBox(d, kIdcFlagsDay[0]);
                  test::KeyToFocus(d, Qt::Key_Escape);
                  return 0;
                }),
            gui::IDCANCEL);
  EXPECT_EQ(cancelled.GetMask(), 0);
}

TEST_F(RotationDialogsTest, PeriodCountsAcceptTwentyFiveAndRefuseMore) {
  struct Case {
    const char* name;
    GfsCounts typed;
    bool accepted;
  };
  // The limit applies to the four typed counts without the seven daily sets: 5 + 12 + 4 + 4 = 25
  // passes, a fifth year makes 26 and is refused. Only the sum matters, so a single field may hold
  // 25.
  const Case cases[] = {
      {"7 + 25 = 32 sets", {5, 12, 4, 4}, true},
      {"one more", {5, 12, 4, 5}, false},
      {"all zero", {0, 0, 0, 0}, true},
      {"one count 25", {25, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    boxes_.clear();
    CPeriodCountsDlg dialog;
    // The starting counts also add up to 25 but match no case, so counts typed and counts kept can
    // be told apart at the end.
    dialog.SetValues(false, 4, 12, 4, 5);
    const int result = Run(&dialog, [&](gui::CDialog* d) {
      // The fields are filled one after another and the sum may pass the limit on the way: weeks 5
      // over the start values gives 5 + 12 + 4 + 5 = 26 until years drops to 4. The accepted cases
      // expect no box, so the sum must be judged at OK and not while typing.
      for (int i = 0; i < 4; ++i) test::SetField(d, kIdcCountField[i], c.typed[size_t(i)]);
      test::PressButton(d, gui::IDOK);
      if (c.accepted) return 0;
      EXPECT_TRUE(d->IsWindowVisible()) << c.name;
      return int(gui::IDCANCEL);
    });
    int w = 0, m = 0, q = 0, y = 0;
    dialog.GetValues(&w, &m, &q, &y);
    if (c.accepted) {
      EXPECT_EQ(result, gui::IDOK) << c.name;
      EXPECT_TRUE(boxes_.empty()) << c.name;
      EXPECT_EQ((GfsCounts{w, m, q, y}), c.typed) << c.name;
    } else {
      EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsTooManySets)}) << c.name;
      // Refused, then cancelled: the counts given.
      EXPECT_EQ((GfsCounts{w, m, q, y}), (GfsCounts{4, 12, 4, 5})) << c.name;
    }
  }
}

TEST_F(RotationDialogsTest, PeriodCountsOfAnActiveLibraryGrowOnlyAndLockLowerLevels) {
  struct Case {
    const char* name;
    GfsCounts stored;
    std::array<bool, 4> enabled;
  };
  // The highest level with a count decides: it and the levels above stay open, those below are
  // locked. With 2, 3, 1, 0 that is quarters, so weeks and months are disabled.
  const Case cases[] = {
      {"years set", {2, 3, 1, 1}, {false, false, false, true}},
      {"quarters highest", {2, 3, 1, 0}, {false, false, true, true}},
      {"months highest", {2, 3, 0, 0}, {false, true, true, true}},
      {"weeks only", {2, 0, 0, 0}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    CPeriodCountsDlg dialog;
    dialog.SetValues(true, c.stored[0], c.stored[1], c.stored[2], c.stored[3]);
    Run(&dialog, [&](gui::CDialog* d) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d->GetDlgItem(kIdcCountField[i])->IsWindowEnabled() != 0, c.enabled[size_t(i)])
            << c.name << " " << i;
        EXPECT_EQ(d->GetDlgItem(kIdcCountSpin[i])->IsWindowEnabled() != 0, c.enabled[size_t(i)])
            << c.name << " " << i;
      }
      // Below the stored count: the field brings itself back.
      test::SetField(d, kIdcCountField[3], 0);
      return int(gui::IDOK);
    });
    int w = 0, m = 0, q = 0, y = 0;
    dialog.GetValues(&w, &m, &q, &y);
    EXPECT_EQ((GfsCounts{w, m, q, y}), c.stored) << c.name;
  }
}

TEST_F(RotationDialogsTest, PeriodCountFieldsStepWithPlusAndMinusAndTabInOrder) {
  CPeriodCountsDlg dialog;
  dialog.SetValues(false, 4, 6, 2, 0);
  Run(&dialog, [&](gui::CDialog* d) {
    test::Activate(d);
    EXPECT_EQ(test::FocusId(), kIdcCountField[0]);
    // Tab goes from field to field without stopping at the spin buttons, and the sixth step comes
    // back to weeks, which is why the '+' keys below reach that field.
    const UINT order[] = {kIdcCountField[1], kIdcCountField[2], kIdcCountField[3], gui::IDOK, gui::IDCANCEL,
                          kIdcCountField[0]};
    for (UINT id : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(test::FocusId(), id);
    }
    QTest::keyClicks(QApplication::focusWidget(), "+++");  // weeks 4 -> 7
    d->GotoDlgCtrl(d->GetDlgItem(kIdcCountField[3]));
    QTest::keyClicks(QApplication::focusWidget(), "-");  // years 0 wraps to 25
    d->GotoDlgCtrl(d->GetDlgItem(kIdcCountField[1]));
    QTest::keyClicks(QApplication::focusWidget(), "--");  // months 6 -> 4
    // Years must come down from 25 before Return: 7 + 4 + 2 + 25 = 38 would be refused, 7 + 4 + 2
    // + 1 = 14 is not.
    test::SetField(d, kIdcCountField[3], 1);
    test::KeyToFocus(d, Qt::Key_Return);
    return 0;
  });
  int w = 0, m = 0, q = 0, y = 0;
  dialog.GetValues(&w, &m, &q, &y);
  EXPECT_EQ((GfsCounts{w, m, q, y}), (GfsCounts{7, 4, 2, 1}));
}

TEST_F(RotationDialogsTest, HanoiSetsAndCopiesStartLoweredToThePlannedSets) {
  struct Case {
    const char* name;
    int on_site, copies, planned;
    std::function<void(gui::CDialog*)> act;
    int result;
    int want_on_site, want_copies;
  };
  // The planned sets are the upper bound for both fields, so 9 and 10 come down to 6; the lower
  // bounds differ, 1 for the sets on site and 2 for the copies. The Cancel case yields 6 and 6
  // too, so the lowering belongs to the start values and not to OK.
  const Case cases[] = {
      {"lowered, OK", 9, 10, 6, [](gui::CDialog*) {}, gui::IDOK, 6, 6},
      {"lowered, Cancel", 9, 10, 6, [](gui::CDialog*) {}, gui::IDCANCEL, 6, 6},
      {"typed beyond the range", 3, 4, 6,
       [](gui::CDialog* d) {
         test::SetField(d, kIdcSetsOnSite, 0);
         test::SetField(d, kIdcArchiveCopies, 12);
       },
       gui::IDOK, 1, 6},
      {"stepped", 3, 4, 6,
       [](gui::CDialog* d) {
         test::StepField(d, kIdcSetsOnSite, "-");
         test::StepField(d, kIdcArchiveCopies, "+++");  // 4, 5, 6, then round to 2
       },
       gui::IDOK, 2, 2},
  };
  for (const Case& c : cases) {
    CHanoiSetsCopiesDlg dialog;
    dialog.SetValues(c.on_site, c.copies, c.planned);
    EXPECT_EQ(Run(&dialog,
                  [&](gui::CDialog* d) {
                    c.act(d);
                    return c.result;
                  }),
              c.result)
        << c.name;
    int on_site = 0, copies = 0;
    dialog.GetValues(&on_site, &copies);
    EXPECT_EQ(on_site, c.want_on_site) << c.name;
    EXPECT_EQ(copies, c.want_copies) << c.name;
  }
}

TEST_F(RotationDialogsTest, GfsSetCountShowsLevelsCascadesAndCountsTheTotal) {
  // Weeks 5, months 12, quarters 4, no years; on site: daily, weekly, monthly.
  CGfsSetCountDlg dialog;
  dialog.SetCounts(7 + 5 + 12, 5, 12, 4, 0, 3);
  Run(&dialog, [&](gui::CDialog* d) {
    EXPECT_EQ(d->IsDlgButtonChecked(kIdcLevel[kGfsWeekly]), 1);
    EXPECT_EQ(d->IsDlgButtonChecked(kIdcLevel[kGfsMonthly]), 1);
    EXPECT_EQ(d->IsDlgButtonChecked(kIdcLevel[kGfsQuarterly]), 0);
    // No years: yearly off, then the unchecked quarterly, up to monthly.
    EXPECT_FALSE(d->GetDlgItem(kIdcLevel[kGfsYearly])->IsWindowEnabled());
    EXPECT_FALSE(d->GetDlgItem(kIdcLevel[kGfsQuarterly])->IsWindowEnabled());
    EXPECT_TRUE(d->GetDlgItem(kIdcLevel[kGfsMonthly])->IsWindowEnabled());
    // The text leaves out the 7 daily sets: 24 - 7 = 17, that is 5 weekly plus 12 monthly.
    EXPECT_EQ(d->GetDlgItemText(kIdcExtraSetsText), test::Text(kIdsExtraSets) + "17");
    // Unchecking weekly unchecks monthly; checking monthly checks weekly.
    test::ClickBox(d, kIdcLevel[kGfsWeekly]);
    EXPECT_EQ(d->IsDlgButtonChecked(kIdcLevel[kGfsMonthly]), 0);
    EXPECT_EQ(d->GetDlgItemText(kIdcExtraSetsText), test::Text(kIdsExtraSets) + "0");
    test::ClickBox(d, kIdcLevel[kGfsMonthly]);
    EXPECT_EQ(d->IsDlgButtonChecked(kIdcLevel[kGfsWeekly]), 1);
    // Clears weekly and with it monthly again, so the boxes end at 7 sets while the dialog was
    // given 24. Cancel must then return 7, but 3 copies rather than the 9 typed next.
    test::ClickBox(d, kIdcLevel[kGfsWeekly]);
    test::SetField(d, kIdcArchiveCopies, 9);
    return int(gui::IDCANCEL);
  });
  // Cancel: the total of the boxes as left (daily only), the copies given.
  int total = 0, copies = 0;
  dialog.GetResult(&total, &copies);
  EXPECT_EQ(total, 7);
  EXPECT_EQ(copies, 3);

  CGfsSetCountDlg accepted;
  accepted.SetCounts(7, 5, 12, 4, 4, 3);
  Run(&accepted, [&](gui::CDialog* d) {
    EXPECT_TRUE(d->GetDlgItem(kIdcLevel[kGfsYearly])->IsWindowEnabled());
    test::ClickBox(d, kIdcLevel[kGfsYearly]);  // checks every level
    test::SetField(d, kIdcArchiveCopies, 40);  // brought back to 32
    return int(gui::IDOK);
  });
  accepted.GetResult(&total, &copies);
  EXPECT_EQ(total, 32);
  EXPECT_EQ(copies, 32);
}

TEST(GfsSetsTest, LevelsFromTheSetsOnSite) {
  // The counts leave out the daily level, which stands for 7 sets; the levels have five entries
  // with daily first. Adding the counts one by one gives the totals at which the next level
  // switches on: 7, 12, 24, 28 and 32.
  const GfsCounts counts = {5, 12, 4, 4};
  struct Case {
    int total;
    GfsLevels levels;
  };
  const Case cases[] = {
      {0, {false, false, false, false, false}},  {6, {false, false, false, false, false}},
      {7, {true, false, false, false, false}},   {11, {true, false, false, false, false}},
      {12, {true, true, false, false, false}},   {24, {true, true, true, false, false}},
      {28, {true, true, true, true, false}},     {32, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GFS_LevelsFromTotal(c.total, counts), c.levels) << c.total;
    // A total of 6 reaches no level and cannot be rebuilt, so it skips the way back. 11 comes back
    // as 7, because the 4 sets above daily fall short of the 5 weekly ones.
    if (c.total == 0 || c.total >= 7) {
      EXPECT_EQ(GFS_TotalFromLevels(c.levels, counts), c.total == 11 ? 7 : c.total);
    }
  }
  // A level without sets stands on the levels below it only.
  EXPECT_EQ(GFS_LevelsFromTotal(0, GfsCounts{0, 0, 0, 0}), (GfsLevels{false, false, false, false, false}));
  // Weekly would start at 7 + 2 = 9. The empty levels above it add nothing and would start at 9
  // too, so 7 sets must not switch them on.
  EXPECT_EQ(GFS_LevelsFromTotal(7, GfsCounts{2, 0, 0, 0}), (GfsLevels{true, false, false, false, false}));
}

TEST(GfsSetsTest, YearlyDayAsMonthAndDay) {
  struct Case {
    int day_of_year, month, day_index;
  };
  // Months count from 0 and days from 1, in a year with 28 days in February: 60 is 31 + 28 + 1, so
  // month 2, day 1. Past the end, 400 is held at December 31, and 0 gives 0 for both.
  const Case cases[] = {{365, 11, 31}, {59, 1, 28}, {60, 2, 1}, {1, 0, 1}, {31, 0, 31}, {0, 0, 0}, {400, 11, 31}};
  for (const Case& c : cases) {
    int month = -1, day = -1;
    GFS_SplitYearlyDay(c.day_of_year, &month, &day);
    EXPECT_EQ(month, c.month) << c.day_of_year;
    EXPECT_EQ(day, c.day_index) << c.day_of_year;
  }
  // Day entry 0 means the last day of the month, here March 31, which is day 90 of the year.
  EXPECT_EQ(GFS_JoinYearlyDay(2, 0), 31 + 28 + 31);  // the first entry in March
  EXPECT_EQ(GFS_JoinYearlyDay(11, 31), 365);
  EXPECT_EQ(GFS_JoinYearlyDay(1, 28), 59);
  // The same day 59 as entry 28, so the last of February can be given in two ways; splitting 59
  // gives back the numbered one, 28.
  EXPECT_EQ(GFS_JoinYearlyDay(1, 0), 59);
}

TEST_F(RotationDialogsTest, TemplatesLayOutAndHoldTheirControls) {
  struct Case {
    const char* png;
    std::function<gui::CDialog*()> make;
    std::vector<test::ExpectedControl> controls;
  };
  const std::vector<Case> cases = {
      {"rotation_days_18825.png",
       [] { return new COperationFlagsDlg; },
       {{kIdcFlagsSunday, test::kCheck}, {kIdcFlagsMonday, test::kCheck}, {kIdcFlagsTuesday, test::kCheck},
        {kIdcFlagsWednesday, test::kCheck}, {kIdcFlagsThursday, test::kCheck}, {kIdcFlagsFriday, test::kCheck},
        {kIdcFlagsSaturday, test::kCheck}, {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}}},
      {"hanoi_sets_copies_18823.png",
       [] {
         auto* d = new CHanoiSetsCopiesDlg;
         d->SetValues(3, 4, 12);
         return d;
       },
       {{kIdcSetsOnSite, test::kEdit}, {kIdcSetsOnSiteSpin, test::kSpin}, {kIdcArchiveCopies, test::kEdit},
        {kIdcArchiveCopiesSpin, test::kSpin}, {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}}},
      {"period_counts_18828.png",
       [] {
         auto* d = new CPeriodCountsDlg;
         d->SetValues(false, 5, 12, 4, 4);
         return d;
       },
       {{kIdcCountWeeks, test::kEdit}, {kIdcCountWeeksSpin, test::kSpin}, {kIdcCountMonths, test::kEdit},
        {kIdcCountMonthsSpin, test::kSpin}, {kIdcCountQuarters, test::kEdit}, {kIdcCountQuartersSpin, test::kSpin},
        {kIdcCountYears, test::kEdit}, {kIdcCountYearsSpin, test::kSpin}, {gui::IDOK, test::kPush},
        {gui::IDCANCEL, test::kPush}}},
      {"gfs_set_count_18834.png",
       [] {
         auto* d = new CGfsSetCountDlg;
         // A total of 24 with these counts checks weekly and monthly and leaves quarterly and
         // yearly unchecked. The daily level has no box among the controls below.
         d->SetCounts(24, 5, 12, 4, 4, 3);
         return d;
       },
       {{kIdcLevelWeekly, test::kCheck}, {kIdcLevelMonthly, test::kCheck}, {kIdcLevelQuarterly, test::kCheck},
        {kIdcLevelYearly, test::kCheck}, {kIdcExtraSetsText, test::kLabel}, {kIdcArchiveCopies, test::kEdit},
        {kIdcArchiveCopiesSpin, test::kSpin}, {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<gui::CDialog> dialog(c.make());
    Run(dialog.get(), [&](gui::CDialog* d) {
      test::ExpectControls(d, c.controls, c.png);
      test::CheckDialogLayout(d->widget(), c.png);
      EXPECT_LE(d->widget()->width(), 640) << c.png;
      EXPECT_LE(d->widget()->height(), 480) << c.png;
      // Cancel ends the run without the checks made at OK, which the rotation days dialog would
      // not pass, as it opens with no day checked.
      return int(gui::IDCANCEL);
    });
  }
}

}  // namespace
}  // namespace orv
