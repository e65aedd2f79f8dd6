// The Tower of Hanoi and GFS schedule and media sets pages over a loaded
// document of a real installation: rotation days (none opens the days
// dialog; Cancel keeps none), planned sets 2 to 12 and the sets on site
// following them, archive copies lowered to the planned sets or the period
// sum, the archive-copies question once per page life, the yearly day
// (365, 59, the first entry of March 90), a rotation day mask of several
// days, counts of 32 sets and one more, an active library's locked counts,
// the level boxes of the GFS media sets page, and the templates'
// screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>

#include "admin/gfs_media_sets_page.h"
#include "admin/gfs_schedule_page.h"
#include "admin/hanoi_media_sets_page.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/rotation_ids.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "platform/gui/combo_box.h"
#include "tests/admin/rotation_test_pages.h"
#include "tests/admin/support/control_checks.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::UINT;

// The tests of stored values stage records, make a page over them, work its controls as a user
// would, save, and compare the records read back with what the page shows. Order matters: MakePage
// loads the page as it makes it, so records are put first, and a test that changes one later calls
// RefreshRecords. The helpers reach through document_, which is null until Open succeeds. What was
// asked on the way collects in dialogs_ and boxes_ of the base fixture, which Close does not
// empty.
class SchedulePagesTest : public test::RotationPageTest {
 protected:
  // Gives a decoded copy: changing a field of it leaves the document alone until PutRotation
  // writes the struct back, and a copy taken before a page's save is stale afterwards.
  DbRotationRecord Rotation() { return DB_GetRotation(document_->GetRotationRecord()); }
  void PutRotation(const DbRotationRecord& r) { DB_PutRotation(document_->GetRotationRecord(), r); }
  // Decodes straight from the archive record's buffer, so a test sees what a page has written
  // there, not what its fields show.
  int Copies() {
    DbArchiveRecord a{};
    DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &a);
    return a.archive_copies;
  }
  // Decodes, changes one field and encodes again, so the rest of the archive record keeps its
  // values. The count is narrowed to a byte: 256 would be stored as 0.
  void SetCopies(int copies) {
    DbArchiveRecord a{};
    DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &a);
    a.archive_copies = uint8_t(copies);
    DB_EncodeArchive(a, document_->GetArchiveRecord()->record->buffer);
  }
  void SetActive(int sets) {
    DbMediaLibRecord lib = DB_GetMediaLib(document_->GetMediaLibRecord());
    lib.active_media_sets = uint8_t(sets);
    DB_PutMediaLib(document_->GetMediaLibRecord(), lib);
  }
  // The cast is unchecked: `id` must name a combo box on the page, since callers use the result at
  // once without testing it for null.
  static gui::CComboBox* Combo(gui::CWnd* page, UINT id) { return static_cast<gui::CComboBox*>(page->GetDlgItem(id)); }
  // Selecting the whole text first makes the keys replace the old value instead of adding to it.
  // With empty `keys` nothing is typed, so the call only moves the focus into the field. A failed
  // ASSERT leaves this helper, not the calling test.
  static void Type(gui::CWnd* page, UINT id, const char* keys) {
    gui::CWnd* field = page->GetDlgItem(id);
    ASSERT_NE(field, nullptr);
    field->SetFocus();
    qobject_cast<QLineEdit*>(field->widget())->selectAll();
    QTest::keyClicks(field->widget(), keys);
  }
  // Options for the tests of the GFS pages. No media sets are in use, so a test that wants a
  // library with active sets says so itself through SetActive.
  static test::AdminInstallationOptions Gfs() {
    test::AdminInstallationOptions options;
    options.rotation_type = 2;
    options.media_sets_in_use = 0;
    return options;
  }
};

// In the day masks bit n stands for day n, counted from Sunday as 0. Friday is therefore 1 << 5 =
// 0x20, and days 1 and 3 together give 0x02 + 0x08 = 0x0A.
TEST_F(SchedulePagesTest, HanoiScheduleWithoutDaysAsksForThem) {
  struct Case {
    const char* name;
    int answer;
    uint8_t mask;
  };
  // Cancelled: nothing of the page is taken (the stored Friday, hour and
  // minute stay), the page keeps what was typed and says the save stops.
  const Case cases[] = {{"days chosen", gui::IDOK, 0x0A}, {"cancelled", gui::IDCANCEL, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Close drops the pages and the document of the previous pass before the next installation is
    // opened. The case name also names the scratch directory, where Open turns every character
    // that is not a letter or digit into '_', so "days chosen" becomes "days_chosen".
    Close();
    Open({}, c.name);
    DbRotationRecord r = Rotation();
    r.rotation_days = 0x20;
    r.rotation_hour = 21;
    r.rotation_minute = 45;
    PutRotation(r);
    auto* page = MakePage<CHanoiSchedulePage>();
    EXPECT_EQ(test::IsChecked(page, kIdcHanoiFirstDay + 5), 1);  // Friday
    ASSERT_NE(page->time_control(), nullptr);
    EXPECT_EQ(page->time_control()->GetDlgCtrlID(), kIdcTimeControl);
    EXPECT_EQ(page->time_control()->GetSeconds(), 21 * 3600 + 45 * 60);
    // Friday was the one day checked, so this click leaves the page without a day, which is what
    // makes the save ask.
    test::ClickBox(page, kIdcHanoiFirstDay + 5);
    Answer([&](const gui::ModalInfo& info) {
      EXPECT_EQ(info.template_id, kIddOperationFlags);
      auto* d = static_cast<gui::CDialog*>(info.window);
      for (UINT id : kIdcFlagsDay) EXPECT_EQ(d->IsDlgButtonChecked(id), 0);
      if (c.answer == gui::IDOK) {
        test::ClickBox(d, kIdcFlagsDay[1]);
        test::ClickBox(d, kIdcFlagsDay[3]);
      }
      return c.answer;
    });
    page->SaveRecords();
    EXPECT_EQ(page->TakeSaveCancelled(), c.answer == gui::IDCANCEL);
    EXPECT_EQ(dialogs_, std::vector<UINT>{kIddOperationFlags});
    // Close does not empty this list, so without the clear the second pass would find two dialogs
    // where it expects one.
    dialogs_.clear();
    EXPECT_EQ(Rotation().rotation_days, c.mask);
    // After Cancel the page and the record differ on purpose: the boxes stay empty while the
    // record still holds 0x20, so the boxes cannot be compared with c.mask in both cases.
    const uint8_t shown = c.answer == gui::IDOK ? c.mask : 0;
    for (int day = 0; day < 7; ++day) {
      EXPECT_EQ(test::IsChecked(page, kIdcHanoiFirstDay + UINT(day)), (shown >> day) & 1) << day;
    }
    EXPECT_EQ(Rotation().rotation_hour, 21);
    EXPECT_EQ(Rotation().rotation_minute, 45);
  }
}

// Follows one change across two pages. Planned sets go from 8 to 5; saving the schedule page
// lowers the copies from 7 to 5, and the sets page, loaded earlier with 6 on site, comes down to 5
// when it is refreshed.
TEST_F(SchedulePagesTest, HanoiPlannedSetsLowerTheSetsOnSiteAndTheCopies) {
  Open();
  DbRotationRecord r = Rotation();
  r.planned_media_sets = 8;
  r.media_sets_on_site = 6;
  PutRotation(r);
  SetCopies(7);
  auto* schedule = MakePage<CHanoiSchedulePage>();
  auto* sets = MakePage<CHanoiMediaSetsPage>();
  EXPECT_EQ(test::ItemText(sets, kIdcSetsOnSite), "6");
  // Planned sets range from 2 to 12: '+' at 12 comes round to 2.
  Type(schedule, kIdcPlannedSets, "12");
  // The keys go straight to the field, not through Type, which would select the text first. The
  // three steps that follow count on from the wrapped value: 2, 3, 4, 5.
  QTest::keyClicks(schedule->GetDlgItem(kIdcPlannedSets)->widget(), "+");
  EXPECT_EQ(test::ItemText(schedule, kIdcPlannedSets), "2");
  QTest::keyClicks(schedule->GetDlgItem(kIdcPlannedSets)->widget(), "+++");
  EXPECT_EQ(test::ItemText(schedule, kIdcPlannedSets), "5");
  // With no body, Answer records a dialog that opens and cancels it. The empty dialogs_ after the
  // save thus shows that the copies were lowered without a question.
  Answer(nullptr);
  schedule->SaveRecords();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(Rotation().planned_media_sets, 5);
  EXPECT_EQ(Copies(), 5);
  sets->RefreshRecords();
  EXPECT_EQ(test::ItemText(sets, kIdcSetsOnSite), "5");
}

// Stored values outside the fields' ranges (an installation written before
// its tools knew the ranges) are shown as they are and kept: leaving the
// page names each once, saves change nothing the operator left alone, and
// the archive-copies question, which would replace them, is not asked. A
// value the operator types is the field's again. Planned sets at 1, 2, 12
// and 13.
TEST_F(SchedulePagesTest, HanoiStoredValuesOutsideTheRangesAreKeptAndNamed) {
  struct Case {
    uint8_t planned;
    bool planned_named;
  };
  const Case cases[] = {{1, true}, {2, false}, {12, false}, {13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.planned));
    Close();
    Open({}, "inst" + std::to_string(c.planned));
    DbRotationRecord r = Rotation();
    r.planned_media_sets = c.planned;
    r.media_sets_on_site = 32;
    r.rotation_hour = 22;
    PutRotation(r);
    SetCopies(0);
    auto* schedule = MakePage<CHanoiSchedulePage>();
    auto* sets = MakePage<CHanoiMediaSetsPage>();
    EXPECT_EQ(test::ItemText(schedule, kIdcPlannedSets), std::to_string(c.planned));
    EXPECT_EQ(test::ItemText(sets, kIdcSetsOnSite), "32");
    boxes_.clear();
    // Drops the copies dialog recorded at the end of the previous pass; the check near the end of
    // this one expects exactly one entry.
    dialogs_.clear();
    Answer(nullptr);
    // Only the hour changes (the field is left: validation keeps the
    // values as they are).
    schedule->time_control()->SetSeconds(23 * 3600);
    // No key is sent: the field only gains the focus and loses it again on the next line, so it is
    // left without having been edited.
    Type(schedule, kIdcPlannedSets, "");
    sets->GetDlgItem(kIdcSetsOnSite)->SetFocus();
    schedule->SaveRecords();
    sets->RefreshRecords();
    sets->SaveRecords();
    std::vector<std::string> named;
    // The upper bound named for the sets on site is the planned count held within 2 to 12. A
    // stored 1 gives "2", 2 and 12 give themselves, and 13 gives "12".
    const std::string range = c.planned < 2 ? "2" : std::to_string(std::min<int>(c.planned, 12));
    if (c.planned_named) {
      named.push_back("Planned sets: the stored value " + std::to_string(c.planned) +
                      " lies outside 2 to 12. It is kept as it is until you type or step a value in that range here.");
    }
    named.push_back("Media sets on site: the stored value 32 lies outside 1 to " + range +
                    ". It is kept as it is until you type or step a value in that range here.");
    // Compares order as well as text: the schedule page's message comes before the sets page's.
    // For a planned count of 2 or 12 only the second message is expected.
    EXPECT_EQ(boxes_, named);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(Rotation().rotation_hour, 23);
    EXPECT_EQ(Rotation().planned_media_sets, c.planned);
    EXPECT_EQ(Rotation().media_sets_on_site, 32);
    EXPECT_EQ(Copies(), 0);
    EXPECT_EQ(test::ItemText(sets, kIdcSetsOnSite), "32");
    // Named once per page life.
    boxes_.clear();
    schedule->SaveRecords();
    sets->SaveRecords();
    EXPECT_TRUE(boxes_.empty());
    // Typed values are the fields' own again, within their ranges (the
    // copies question they bring is answered OK).
    Type(schedule, kIdcPlannedSets, "4");
    Type(sets, kIdcSetsOnSite, "40");
    Answer([](const gui::ModalInfo&) { return int(gui::IDOK); });
    // The schedule page is saved before the sets page is refreshed and saved, so the new planned
    // count of 4 is in the record by then and bounds the sets on site: the typed 40 ends as 4.
    schedule->SaveRecords();
    sets->RefreshRecords();
    sets->SaveRecords();
    EXPECT_EQ(dialogs_, std::vector<UINT>{kIddHanoiSetsCopies});
    EXPECT_EQ(Rotation().planned_media_sets, 4);
    EXPECT_EQ(Rotation().media_sets_on_site, 4);
  }
}

// The lead time is stored in seconds and shown in whole days: 10 * 86400 + 500 shows as "10". Both
// saves start with fewer copies than sets on site, 3 against 4 and then 5 against 6, but only the
// first one asks.
TEST_F(SchedulePagesTest, HanoiCopiesAskedOncePerPageLife) {
  Open();
  DbRotationRecord r = Rotation();
  r.planned_media_sets = 6;
  r.media_sets_on_site = 4;
  r.vault_lead_time = 10 * 86400 + 500;
  PutRotation(r);
  SetCopies(3);
  auto* sets = MakePage<CHanoiMediaSetsPage>();
  EXPECT_EQ(test::ItemText(sets, kIdcVaultDays), "10");
  int asked = 0;
  Answer([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddHanoiSetsCopies);
    auto* d = static_cast<gui::CDialog*>(info.window);
    EXPECT_EQ(test::ItemText(d, kIdcSetsOnSite), "4");
    EXPECT_EQ(test::ItemText(d, kIdcArchiveCopies), "3");
    ++asked;
    // The answers differ from the values the dialog opened with, 4 and 3, so the checks after the
    // save can tell that they reached the records and the page's own field.
    test::SetField(d, kIdcSetsOnSite, 2);
    test::SetField(d, kIdcArchiveCopies, 5);
    return int(gui::IDOK);
  });
  Type(sets, kIdcVaultDays, "400");  // brought back to 365
  sets->SaveRecords();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Rotation().media_sets_on_site, 2);
  EXPECT_EQ(Copies(), 5);
  EXPECT_EQ(Rotation().vault_lead_time, 365u * 86400u);
  EXPECT_EQ(test::ItemText(sets, kIdcSetsOnSite), "2");
  // The condition holds again; the page does not ask twice.
  Type(sets, kIdcSetsOnSite, "6");
  sets->SaveRecords();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Rotation().media_sets_on_site, 6);
  EXPECT_TRUE(sets->copies_asked());
}

// The month entries count from 0, while entry 0 of the day list is the last day of the month and
// entries 1 to 31 are the days themselves. Day 32 is thus 32 - 31 = 1 February, shown as month 1,
// day 1, and 365 is 31 December, shown as 11 and 31. A stored 0 selects entry 0 in both lists.
TEST_F(SchedulePagesTest, GfsYearlyDayShowsAsMonthAndDay) {
  struct Case {
    uint16_t stored;
    int month, day;
  };
  const Case cases[] = {{365, 11, 31}, {59, 1, 28}, {0, 0, 0}, {32, 1, 1}};
  Open(Gfs());
  for (const Case& c : cases) {
    DbRotationRecord r = Rotation();
    r.yearly_backup_day = c.stored;
    PutRotation(r);
    auto* page = MakePage<CGfsSchedulePage>();
    EXPECT_EQ(Combo(page, kIdcYearlyMonth)->GetCurSel(), c.month) << c.stored;
    EXPECT_EQ(Combo(page, kIdcYearlyDay)->GetCurSel(), c.day) << c.stored;
    // The fixture owns the page until Close, which calls ReleaseControls on it once more. Hiding
    // it keeps it from lying over the next page, as they share one parent window and the same
    // position.
    page->ReleaseControls();
    page->ShowWindow(gui::SW_HIDE);
  }
  auto* page = MakePage<CGfsSchedulePage>();
  ASSERT_EQ(Combo(page, kIdcYearlyDay)->GetCount(), 32);
  std::string text;
  Combo(page, kIdcYearlyDay)->GetLBText(0, &text);
  EXPECT_EQ(text, test::Text(kIdsLastDayOfMonth));
  Combo(page, kIdcYearlyMonth)->SetCurSel(2);  // March, its last day
  Combo(page, kIdcYearlyDay)->SetCurSel(0);
  page->SaveRecords();
  // The last day of March in a year of 365 days: 31 + 28 + 31 = 90.
  EXPECT_EQ(Rotation().yearly_backup_day, 90);
}

// The rotation day is a single choice here, so the save does not give back the mask it loaded:
// 0x23 (bits 0, 1 and 5) shows as entry 5 and is stored as 0x20. Retire monthly is the one box the
// test changes; the other fields must come back as they were put.
TEST_F(SchedulePagesTest, GfsScheduleRoundTripsItsFields) {
  Open(Gfs());
  DbRotationRecord r = Rotation();
  r.rotation_days = 0x23;  // Sunday, Monday, Friday: Friday is shown
  r.monthly_backup_day = 15;
  r.quarterly_backup_month = 4;
  r.quarterly_backup_day = 0;
  r.retire_weekly = 1;
  r.retire_yearly = 1;
  r.rotation_hour = 3;
  r.rotation_minute = 5;
  PutRotation(r);
  SetCopies(30);
  auto* page = MakePage<CGfsSchedulePage>();
  EXPECT_EQ(Combo(page, kIdcRotationDay)->GetCurSel(), 5);
  std::string sunday;
  Combo(page, kIdcRotationDay)->GetLBText(0, &sunday);
  EXPECT_EQ(sunday, test::Text(kIdsSunday));
  EXPECT_EQ(Combo(page, kIdcMonthlyDay)->GetCurSel(), 15);
  EXPECT_EQ(Combo(page, kIdcQuarterlyMonth)->GetCurSel(), 4);
  EXPECT_EQ(Combo(page, kIdcQuarterlyDay)->GetCurSel(), 0);
  EXPECT_EQ(test::IsChecked(page, kIdcRetireWeekly), 1);
  EXPECT_EQ(test::IsChecked(page, kIdcRetireMonthly), 0);
  EXPECT_EQ(test::IsChecked(page, kIdcRetireYearly), 1);
  EXPECT_EQ(page->time_control()->GetSeconds(), 3 * 3600 + 5 * 60);
  test::ClickBox(page, kIdcRetireMonthly);
  Answer(nullptr);
  page->SaveRecords();
  EXPECT_TRUE(dialogs_.empty());
  const DbRotationRecord saved = Rotation();
  EXPECT_EQ(saved.rotation_days, 0x20);
  EXPECT_EQ(saved.monthly_backup_day, 15);
  EXPECT_EQ(saved.quarterly_backup_month, 4);
  EXPECT_EQ(saved.retire_monthly, 1);
  EXPECT_EQ(saved.rotation_hour, 3);
  EXPECT_EQ(saved.rotation_minute, 5);
  // Planned sets: the periods without the daily sets; copies lowered to them.
  EXPECT_EQ(saved.planned_media_sets, 5 + 12);
  EXPECT_EQ(Copies(), 17);
}

// The limit counts seven daily sets on top of the four periods. With 5 weeks, 12 months and 4
// quarters, 4 years make 7 + 5 + 12 + 4 + 4 = 32, which is accepted, and 5 years make 33, which
// opens the dialog.
TEST_F(SchedulePagesTest, GfsCountsBeyondThirtyTwoSetsOpenThePeriodDialog) {
  struct Case {
    const char* name;
    const char* years;
    bool dialog;
    int want_years;
  };
  const Case cases[] = {{"7 + 25 = 32", "4", false, 4}, {"33", "5", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    Open(Gfs(), c.name);
    DbRotationRecord r = Rotation();
    r.number_of_weeks = 5;
    r.number_of_months = 12;
    r.number_of_quarters = 4;
    r.number_of_years = 2;
    PutRotation(r);
    auto* page = MakePage<CGfsSchedulePage>();
    Type(page, kIdcCountField[3], c.years);
    GfsCounts given{};
    // The hook refers to `given` and the other locals of this pass. It stays installed after the
    // pass ends, until Close removes it as its first step, so nothing that opens a dialog may run
    // in between.
    Answer([&](const gui::ModalInfo& info) {
      EXPECT_EQ(info.template_id, kIddPeriodCounts);
      auto* d = static_cast<gui::CDialog*>(info.window);
      for (int i = 0; i < 4; ++i) given[size_t(i)] = std::stoi(test::ItemText(d, kIdcCountField[i]));
      return int(gui::IDOK);
    });
    page->SaveRecords();
    EXPECT_EQ(dialogs_.size(), c.dialog ? 1u : 0u);
    dialogs_.clear();
    if (c.dialog) {
      // The dialog starts from the counts as stored before this save.
      EXPECT_EQ(given, (GfsCounts{5, 12, 4, 2}));
    }
    // OK was pressed on the stored counts, so the typed 5 is lost and the years return to 2. The
    // planned sets leave out the daily ones: 5 + 12 + 4 = 21 plus the years, 25 in the first case
    // and 23 in the second.
    EXPECT_EQ(Rotation().number_of_years, c.want_years);
    EXPECT_EQ(test::ItemText(page, kIdcCountField[3]), std::to_string(c.want_years));
    EXPECT_EQ(Rotation().planned_media_sets, 21 + c.want_years);
  }
}

// With sets active, the weeks are locked outright, while the months and quarters stay open to
// typing but may only grow: 2 typed over 6 months is stored as 6, and 3 over 0 quarters is taken.
// The sum is 7 + 4 + 6 + 3 = 20, below the limit of 32, so no dialog is expected and no Answer is
// set.
TEST_F(SchedulePagesTest, ActiveGfsLibraryCannotLowerItsCounts) {
  Open(Gfs());
  DbRotationRecord r = Rotation();
  r.number_of_weeks = 4;
  r.number_of_months = 6;
  r.number_of_quarters = 0;
  r.number_of_years = 0;
  PutRotation(r);
  SetActive(3);
  auto* page = MakePage<CGfsSchedulePage>();
  EXPECT_FALSE(page->GetDlgItem(kIdcCountField[0])->IsWindowEnabled());
  EXPECT_FALSE(page->GetDlgItem(kIdcCountSpin[0])->IsWindowEnabled());
  EXPECT_TRUE(page->GetDlgItem(kIdcCountField[1])->IsWindowEnabled());
  EXPECT_TRUE(page->GetDlgItem(kIdcCountField[2])->IsWindowEnabled());
  Type(page, kIdcCountField[1], "2");
  Type(page, kIdcCountField[2], "3");
  page->SaveRecords();
  EXPECT_EQ(Rotation().number_of_months, 6);
  EXPECT_EQ(Rotation().number_of_quarters, 3);
}

// The sets on site are stored as one sum, from which the page works out its boxes: 12 = 7 daily +
// 5 weekly checks the first two levels. The quarterly box is disabled because its count is 0.
TEST_F(SchedulePagesTest, GfsMediaSetsLevelsCascadeAndAskOnce) {
  Open(Gfs());
  DbRotationRecord r = Rotation();
  r.number_of_weeks = 5;
  r.number_of_months = 12;
  r.number_of_quarters = 0;
  r.number_of_years = 2;
  r.media_sets_on_site = 7 + 5;
  PutRotation(r);
  SetCopies(6);
  auto* page = MakePage<CGfsMediaSetsPage>();
  const int shown[5] = {1, 1, 0, 0, 0};
  for (int level = 0; level < 5; ++level) EXPECT_EQ(test::IsChecked(page, kIdcLevel[level]), shown[level]) << level;
  EXPECT_FALSE(page->GetDlgItem(kIdcLevel[kGfsQuarterly])->IsWindowEnabled());
  EXPECT_TRUE(page->GetDlgItem(kIdcLevel[kGfsYearly])->IsWindowEnabled());
  // Yearly checks every lower level; unchecking weekly unchecks those above.
  test::ClickBox(page, kIdcLevel[kGfsYearly]);
  EXPECT_EQ(test::IsChecked(page, kIdcLevel[kGfsMonthly]), 1);
  test::ClickBox(page, kIdcLevel[kGfsWeekly]);
  EXPECT_EQ(test::IsChecked(page, kIdcLevel[kGfsYearly]), 0);
  EXPECT_EQ(test::IsChecked(page, kIdcLevel[kGfsDaily]), 1);
  // Weekly was unchecked just before, so this click has to bring it back along with monthly: 7 + 5
  // + 12 = 24.
  test::ClickBox(page, kIdcLevel[kGfsMonthly]);  // daily, weekly, monthly: 24
  int asked = 0;
  Answer([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddGfsSetCount);
    auto* d = static_cast<gui::CDialog*>(info.window);
    EXPECT_EQ(d->GetDlgItemText(kIdcExtraSetsText), test::Text(kIdsExtraSets) + "17");
    ++asked;
    test::ClickBox(d, kIdcLevel[kGfsMonthly]);  // back to daily and weekly
    test::SetField(d, kIdcArchiveCopies, 8);
    return int(gui::IDOK);
  });
  page->SaveRecords();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Rotation().media_sets_on_site, 12);
  EXPECT_EQ(Copies(), 8);
  EXPECT_EQ(test::IsChecked(page, kIdcLevel[kGfsMonthly]), 0);
  // Brings the sum back to 24, now against 8 copies. The save stores it without asking again.
  test::ClickBox(page, kIdcLevel[kGfsMonthly]);
  page->SaveRecords();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Rotation().media_sets_on_site, 24);
  // Unchecking daily unchecks all: no sets on site.
  test::ClickBox(page, kIdcLevel[kGfsDaily]);
  for (UINT id : kIdcLevel) EXPECT_EQ(test::IsChecked(page, id), 0);
  page->SaveRecords();
  EXPECT_EQ(Rotation().media_sets_on_site, 0);
  // A count set elsewhere enables its box when the page is shown again.
  r = Rotation();
  r.number_of_quarters = 4;
  PutRotation(r);
  page->RefreshRecords();
  EXPECT_TRUE(page->GetDlgItem(kIdcLevel[kGfsQuarterly])->IsWindowEnabled());
}

// The pages are only laid out and not saved, so the Hanoi pages can be made over a GFS document
// too. Each check ends by hiding its page, before the next one is made in the same parent window.
TEST_F(SchedulePagesTest, PageTemplatesLayOutAndHoldTheirControls) {
  Open(Gfs());
  auto check = [&](CConfigPage* page, const std::vector<test::ExpectedControl>& controls, const char* png) {
    test::ExpectControls(page, controls, png);
    test::CheckDialogLayout(page->widget(), png);
    EXPECT_LE(page->form_width(), 640) << png;
    EXPECT_LE(page->form_height(), 480) << png;
    page->ShowWindow(gui::SW_HIDE);
  };
  std::vector<test::ExpectedControl> hanoi_schedule = {{kIdcTimeControl, test::kTime},
                                                   {kIdcPlannedSets, test::kEdit},
                                                   {kIdcPlannedSetsSpin, test::kSpin}};
  // The seven day boxes have consecutive ids, with Sunday at kIdcHanoiFirstDay; the other tests
  // here count on this as well.
  for (int day = 0; day < 7; ++day) hanoi_schedule.push_back({kIdcHanoiFirstDay + UINT(day), test::kCheck});
  check(MakePage<CHanoiSchedulePage>(), hanoi_schedule, "hanoi_schedule_18813.png");
  check(MakePage<CHanoiMediaSetsPage>(),
        {{kIdcVaultDays, test::kEdit}, {kIdcVaultDaysSpin, test::kSpin}, {kIdcSetsOnSite, test::kEdit},
         {kIdcSetsOnSiteSpin, test::kSpin}},
        "hanoi_media_sets_18814.png");
  std::vector<test::ExpectedControl> gfs_schedule = {
      {kIdcTimeControl, test::kTime},   {kIdcRotationDay, test::kCombo},    {kIdcMonthlyDay, test::kCombo},
      {kIdcQuarterlyDay, test::kCombo}, {kIdcYearlyDay, test::kCombo},      {kIdcQuarterlyMonth, test::kCombo},
      {kIdcYearlyMonth, test::kCombo},  {kIdcRetireWeekly, test::kCheck},   {kIdcRetireMonthly, test::kCheck},
      {kIdcRetireQuarterly, test::kCheck}, {kIdcRetireYearly, test::kCheck}};
  for (int i = 0; i < 4; ++i) {
    gfs_schedule.push_back({kIdcCountField[i], test::kEdit});
    gfs_schedule.push_back({kIdcCountSpin[i], test::kSpin});
  }
  check(MakePage<CGfsSchedulePage>(), gfs_schedule, "gfs_schedule_18821.png");
  std::vector<test::ExpectedControl> gfs_sets = {{kIdcVaultDays, test::kEdit}, {kIdcVaultDaysSpin, test::kSpin}};
  for (UINT id : kIdcLevel) gfs_sets.push_back({id, test::kCheck});
  check(MakePage<CGfsMediaSetsPage>(), gfs_sets, "gfs_media_sets_18833.png");
}

TEST_F(SchedulePagesTest, HanoiScheduleTabOrder) {
  Open();
  auto* page = MakePage<CHanoiSchedulePage>();
  // Qt reports a focus widget only while the application has an active window, so the window is
  // activated before the focus is set and followed.
  test::Activate(page);
  page->GetDlgItem(kIdcHanoiFirstDay)->SetFocus();
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(test::FocusId(), kIdcHanoiFirstDay + UINT(i));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // The time control's hours and minutes, then the planned sets.
  EXPECT_EQ(QApplication::focusWidget(), page->time_control()->hours().widget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), page->time_control()->minutes().widget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // am_pm() gives null on the 24-hour clock, where the minutes are followed directly by the
  // planned sets. On the 12-hour clock there is one more stop, which takes a Tab of its own.
  if (CAmPmEdit* am_pm = page->time_control()->am_pm()) {  // on the 12-hour clock
    EXPECT_EQ(QApplication::focusWidget(), am_pm->widget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(test::FocusId(), kIdcPlannedSets);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // One Tab from the planned sets comes round to the first day, so the spin button beside that
  // field is not a stop.
  EXPECT_EQ(test::FocusId(), kIdcHanoiFirstDay);
}

}  // namespace
}  // namespace orv
