// The media library and weekly operations pages over a loaded document of a
// real installation: a rename copied into the six library-keyed records
// (upper case, zero padded), asked with 18442 only for a library with media
// sets in use and not after the dialog; a refused name leading to the name
// dialog (18441 and 18437 with the dialog staying open, Cancel taking
// nothing of the page and stopping the save); type changes (18485, the
// new-name dialog for an active library, the records reset to the new
// type's defaults); the
// weekday operation lists and check values; the archiving question; and the
// templates' screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "admin/library_name_dlg.h"
#include "admin/media_library_page.h"
#include "admin/rotation_ids.h"
#include "admin/weekly_operations_page.h"
#include "adminlib/record_additions.h"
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

// The 17 bytes of a record's library name field.
std::string NameField(DbTable* table) {
  // The name sits at the start of the record buffer. The explicit length keeps the zero bytes in
  // the string, so a comparison covers the padding as well as the letters.
  return std::string(reinterpret_cast<const char*>(table->record->buffer), 17);
}
// Builds the expected field: "LIB" becomes three letters and 14 zero bytes. The copy has no length
// check, so the name must not be longer than 17 characters.
std::string Padded(const char* name) {
  std::string field(17, '\0');
  std::memcpy(field.data(), name, std::strlen(name));
  return field;
}

// The type has two numberings here. The list has GFS at index 0 and Tower of Hanoi at index 1,
// while the record stores 2 for GFS and 1 for Tower of Hanoi.
class MediaLibraryPageTest : public test::RotationPageTest {
 protected:
  // The six tables that carry the library name as their first field. They must agree on it, so the
  // tests check a name in each of them. The pointers belong to the current document, and the list
  // is asked for again after another one is opened.
  std::vector<DbTable*> Keyed() {
    CConfigDocument* d = document_.get();
    return {d->GetMediaLibRecord(), d->GetRotationRecord(), d->GetRestoreRecord(),
            d->GetBackupRecord(),   d->GetHsmRecord(),      d->GetArchiveRecord()};
  }
  // Sets the text through the window and not by key strokes, so the filtering of typed characters
  // is not what these tests exercise.
  void TypeName(CMediaLibraryPage* page, const char* name) {
    page->GetDlgItem(kIdcLibraryName)->SetWindowText(name);
  }
  // Takes a list index, not a stored type: 0 chooses GFS, which ends up as type 2 in the record.
  void ChooseType(CMediaLibraryPage* page, int index) {
    static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcRotationType))->SetCurSel(index);
  }
  uint8_t StoredType() { return DB_GetMediaLib(document_->GetMediaLibRecord()).rotation_type; }
  // Decodes the archive record's buffer afresh on each call, so it shows what a save has just
  // written.
  uint8_t Copies() {
    DbArchiveRecord a{};
    DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &a);
    return a.archive_copies;
  }
};

TEST_F(MediaLibraryPageTest, LoadsAndSavesUnchangedWithoutAsking) {
  Open();
  auto* page = MakePage<CMediaLibraryPage>();
  EXPECT_EQ(test::ItemText(page, kIdcLibraryName), "LIB");
  auto* types = static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcRotationType));
  ASSERT_EQ(types->GetCount(), 2);
  EXPECT_EQ(types->GetCurSel(), 1);  // Tower of Hanoi
  std::string text;
  types->GetLBText(0, &text);
  EXPECT_EQ(text, test::Text(kIdsRotationGfs));
  std::vector<std::string> before;
  // Copies each whole record with its length, zero bytes included, so that a change in any field
  // would show and not just one in the name.
  for (DbTable* t : Keyed()) before.emplace_back(reinterpret_cast<char*>(t->record->buffer), t->record->length);
  // No dialog handler is given, because an unchanged page must open neither a dialog nor a message
  // box.
  Answer(nullptr);
  page->SaveRecords();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(dialogs_.empty());
  for (size_t i = 0; i < Keyed().size(); ++i) {
    DbTable* t = Keyed()[i];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t->record->buffer), t->record->length), before[i]) << i;
  }
  // The name field takes at most 10 characters of the library set.
  auto* line = qobject_cast<QLineEdit*>(page->GetDlgItem(kIdcLibraryName)->widget());
  // With the old text selected, the first character typed replaces "LIB" instead of being added to
  // it.
  line->selectAll();
  // Space, asterisk and full stop are dropped as they are typed and do not use up the limit: 13
  // letters remain, of which the first ten stay.
  QTest::keyClicks(line, "ab c*d.efghijklm");
  EXPECT_EQ(test::ItemText(page, kIdcLibraryName), "abcdefghij");
}

TEST_F(MediaLibraryPageTest, RenameIsCopiedIntoEveryKeyedRecord) {
  struct Case {
    // The name goes into the trace and is also passed to Open as its second argument.
    const char* name;
    int sets_in_use;
    int answer;  // of message 18442
    std::vector<std::string> boxes;
    const char* stored;
  };
  const std::string rename = test::Text(kIdsRenameActiveLibrary);
  const Case cases[] = {
      {"no sets in use: no question", 0, gui::IDOK, {}, "NEWLIB"},
      {"sets in use, confirmed", 2, gui::IDOK, {rename}, "NEWLIB"},
      {"sets in use, cancelled", 2, gui::IDCANCEL, {rename}, "LIB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs an installation with its own number of media sets in use, so the document
    // of the round before is closed and the recorded boxes are cleared first.
    Close();
    boxes_.clear();
    test::AdminInstallationOptions options;
    options.media_sets_in_use = c.sets_in_use;
    Open(options, c.name);
    auto* page = MakePage<CMediaLibraryPage>();
    // Typed in lower case to show that the save turns the name into upper case: "newlib" is stored
    // as "NEWLIB".
    TypeName(page, "newlib");
    Answer(nullptr, c.answer);
    page->SaveRecords();
    // The list of boxes is compared whole, so a question that is missing, doubled or out of place
    // fails: none for 0 sets in use, one for 2.
    EXPECT_EQ(boxes_, c.boxes);
    for (DbTable* t : Keyed()) EXPECT_EQ(NameField(t), Padded(c.stored));
    // The accepted name follows the records and not the text typed: after a cancelled question it
    // is still "LIB".
    EXPECT_EQ(page->accepted_name(), c.stored);
    // After the save the page shows the stored name. With the question cancelled, "newlib" gives
    // way to "LIB" again.
    EXPECT_EQ(test::ItemText(page, kIdcLibraryName), c.stored);
    // A rename must leave the rotation type alone.
    EXPECT_EQ(StoredType(), 1);
  }
}

TEST_F(MediaLibraryPageTest, RefusedNameOpensTheDialogWhichInsistsOnANewName) {
  Open();
  auto* page = MakePage<CMediaLibraryPage>();
  // Two characters are too short for a library name, so the save opens the name dialog instead of
  // storing it.
  TypeName(page, "ab");
  std::vector<std::string> seen_boxes;
  Answer([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddLibraryNameRefused);
    auto* d = static_cast<gui::CDialog*>(info.window);
    // The dialog starts out with the refused name, already in upper case.
    EXPECT_EQ(test::ItemText(d, kIdcLibraryNameDlgName), "AB");
    // The press raises the message box from within the call and returns once the box is answered.
    // That the dialog is still visible afterwards shows OK was refused.
    test::PressButton(d, gui::IDOK);  // 2 characters: 18441
    EXPECT_TRUE(d->IsWindowVisible());
    // The name in use is refused even in lower case, so the comparison with the stored "LIB" does
    // not depend on the case typed.
    test::SetText(d, kIdcLibraryNameDlgName, "lib");  // the name it has: 18437
    test::PressButton(d, gui::IDOK);
    EXPECT_TRUE(d->IsWindowVisible());
    // Taken before the valid name is entered, so it holds just the two refusals. The size check
    // after the save then shows that the accepted name raised no third box.
    seen_boxes = boxes_;
    test::SetText(d, kIdcLibraryNameDlgName, "vault2");
    // Return takes the path of the default button, where the earlier attempts pressed OK directly.
    test::KeyToFocus(d, Qt::Key_Return);
    return 0;
  });
  page->SaveRecords();
  EXPECT_EQ(seen_boxes, (std::vector<std::string>{test::Text(kIdsLibraryNameShort), test::Text(kIdsLibraryNameTaken)}));
  // The dialog's name needs no further question, though sets are in use.
  EXPECT_EQ(boxes_.size(), 2u);
  // The name from the dialog, not the "AB" of the page, must have reached the six records.
  for (DbTable* t : Keyed()) EXPECT_EQ(NameField(t), Padded("VAULT2"));
  EXPECT_EQ(test::ItemText(page, kIdcLibraryName), "VAULT2");
}

TEST_F(MediaLibraryPageTest, CancelledNameDialogTakesNothingAndStopsTheSave) {
  Open();
  auto* page = MakePage<CMediaLibraryPage>();
  // One save carries two changes: a name that will be refused and a new type. Cancelling over the
  // name must drop the type as well.
  TypeName(page, "x");
  ChooseType(page, 0);  // GFS
  Answer([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddLibraryNameRefused);
    // Escape ends the dialog from inside the hook, so the hook's own result is 0.
    test::KeyToFocus(static_cast<gui::CDialog*>(info.window), Qt::Key_Escape);
    return 0;
  });
  page->SaveRecords();
  EXPECT_TRUE(page->TakeSaveCancelled());
  // The type question came up and was the only message box. Its answer does not commit anything
  // yet, since the name dialog can still call off the save.
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsChangeRotationType)});
  // The records stay as they were; the page shows what the user chose.
  for (DbTable* t : Keyed()) EXPECT_EQ(NameField(t), Padded("LIB"));
  // Record and page differ on purpose here: the record keeps type 1 while the list still stands at
  // index 0, so the user finds the choice again.
  EXPECT_EQ(StoredType(), 1);
  EXPECT_EQ(page->accepted_type(), 1);
  EXPECT_EQ(static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcRotationType))->GetCurSel(), 0);
  EXPECT_EQ(test::ItemText(page, kIdcLibraryName), "x");
}

TEST_F(MediaLibraryPageTest, TypeChangeResetsTheRotationRecordsToTheNewTypesDefaults) {
  struct Case {
    const char* name;
    int sets_in_use;
    int question;         // answer to 18485
    int new_name_answer;  // 0: the dialog must not open
    uint8_t type;
    const char* stored;
  };
  // The four ways through a type change. Cancelling the question ends it before any dialog.
  // Confirming it with no sets in use keeps the name, and with sets in use it takes a new name as
  // well.
  const Case cases[] = {
      {"no sets in use", 0, gui::IDOK, 0, 2, "LIB"},
      {"question cancelled", 0, gui::IDCANCEL, 0, 1, "LIB"},
      {"sets in use: a new name", 2, gui::IDOK, gui::IDOK, 2, "GFSLIB"},
      {"sets in use, no new name", 2, gui::IDOK, gui::IDCANCEL, 1, "LIB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    boxes_.clear();
    // Both records of what was shown are cleared, because the checks below count the boxes and
    // dialogs of one round.
    dialogs_.clear();
    test::AdminInstallationOptions options;
    options.media_sets_in_use = c.sets_in_use;
    Open(options, c.name);
    auto* page = MakePage<CMediaLibraryPage>();
    ChooseType(page, 0);  // GFS
    // The first argument answers dialogs and the second answers message boxes, so the question and
    // the name dialog can be given different answers in one save.
    Answer(
        [&](const gui::ModalInfo& info) {
          EXPECT_EQ(info.template_id, kIddLibraryNameNew);
          auto* d = static_cast<gui::CDialog*>(info.window);
          // A name is entered for the OK case alone. Being typed in lower case, "gfslib" must come
          // back as "GFSLIB".
          if (c.new_name_answer == gui::IDOK) test::SetText(d, kIdcLibraryNameDlgName, "gfslib");
          return c.new_name_answer;
        },
        c.question);
    // The two refusals end differently. Cancelling the question keeps the old type but does not
    // count as a stopped save, while cancelling the name dialog does.
    page->SaveRecords();
    // No new name: nothing of the page is taken and the save stops.
    EXPECT_EQ(page->TakeSaveCancelled(), c.new_name_answer == gui::IDCANCEL);
    // The type question is asked with no sets in use too, unlike the rename question, which needs
    // sets in use.
    EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsChangeRotationType)});
    // The dialog opens in the last two cases: it takes both sets in use and a confirmed question.
    EXPECT_EQ(dialogs_.size(), c.new_name_answer != 0 ? 1u : 0u);
    EXPECT_EQ(StoredType(), c.type);
    EXPECT_EQ(page->accepted_type(), c.type);
    for (DbTable* t : Keyed()) EXPECT_EQ(NameField(t), Padded(c.stored));
    // Decoded after the save, so the values below are those of the record and not of the page.
    const DbRotationRecord r = DB_GetRotation(document_->GetRotationRecord());
    if (c.type == 2) {
      // The GFS defaults under the library's name; archive copies 3, no sets.
      EXPECT_EQ(r.media_sets_on_site, 7);
      EXPECT_EQ(r.planned_media_sets, 17);
      EXPECT_EQ(r.vault_lead_time, 604800u);
      EXPECT_EQ(Copies(), 3);
      EXPECT_EQ(DB_GetMediaLib(document_->GetMediaLibRecord()).active_media_sets, 0);
    } else {
      // Where the type stays 1, the planned sets and the count of active sets must be untouched. A
      // reset begun before the last answer would show up here.
      EXPECT_EQ(r.planned_media_sets, 5);
      EXPECT_EQ(DB_GetMediaLib(document_->GetMediaLibRecord()).active_media_sets, c.sets_in_use);
    }
  }
}

class WeeklyOperationsPageTest : public test::RotationPageTest {
 protected:
  // Gives a decoded copy. A change to it reaches the record only through PutRotation.
  DbRotationRecord Rotation() { return DB_GetRotation(document_->GetRotationRecord()); }
  void PutRotation(const DbRotationRecord& r) { DB_PutRotation(document_->GetRotationRecord(), r); }
};

TEST_F(WeeklyOperationsPageTest, WeekdayListsAndCheckValuesRoundTrip) {
  Open();
  DbRotationRecord r = Rotation();
  // The days run from Sunday at 0 to Saturday at 6. The values 4361 and 0 have no entry of their
  // own among the three list choices, which is why they are included.
  const uint16_t codes[7] = {4358, 4359, 4360, 4361, 0, 4358, 4359};
  for (int day = 0; day < 7; ++day) {
    r.operations[day].operation = codes[day];
    // The flags without a weekday control get a pattern that differs by day: archiving on the odd
    // days, ejecting on day 3. A save that cleared them or copied one day over the others would be
    // noticed.
    r.operations[day].perform_archiving = uint8_t(day & 1);
    r.operations[day].perform_migration = 1;
    r.operations[day].eject_media = uint8_t(day == 3);
  }
  // The three weekday boxes stand for seven days at once. Day 0 is given values that differ from
  // each other, and the page is expected to show these.
  r.operations[0].confirm_on_disk = 1;
  r.operations[0].backup_fully_protected = 0;
  r.operations[0].backup_when_archived = 1;
  // Entry 7, after the seven days, holds the settings of the rotation as a whole.
  r.operations[7].perform_migration = 1;
  r.change_media_daily = 1;
  // The record has to be written before the page is made, because the page shows the values it
  // finds then.
  PutRotation(r);
  auto* page = MakePage<CWeeklyOperationsPage>();
  // 4358 is shown as index 0, 4359 as 1 and 4360 as 2. The values 4361 on day 3 and 0 on day 4
  // fall to index 2 as well.
  const int indexes[7] = {0, 1, 2, 2, 2, 0, 1};
  for (int day = 0; day < 7; ++day) {
    auto* list = static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcWeekdayOperation[day]));
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetCurSel(), indexes[day]) << day;
  }
  EXPECT_EQ(test::IsChecked(page, kIdcWeekdayConfirm), 1);
  EXPECT_EQ(test::IsChecked(page, kIdcWeekdayFullyProtected), 0);
  EXPECT_EQ(test::IsChecked(page, kIdcWeekdayWhenArchived), 1);
  EXPECT_EQ(test::IsChecked(page, kIdcChangeMediaDaily), 1);
  EXPECT_TRUE(page->GetDlgItem(kIdcChangeMediaDaily)->IsWindowEnabled());
  // The migration box exists but is hidden, so its value has to survive a save that the user
  // cannot influence.
  EXPECT_FALSE(page->GetDlgItem(kIdcRotationMigrate)->IsWindowVisible());

  // Sunday becomes a differential backup; weekdays fully protected.
  static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcWeekdayOperation[0]))->SetCurSel(2);
  // Two boxes change and one does not: fully protected goes from 0 to 1, confirm from 1 to 0, and
  // when-archived stays at 1.
  test::ClickBox(page, kIdcWeekdayFullyProtected);
  test::ClickBox(page, kIdcWeekdayConfirm);
  page->SaveRecords();
  const DbRotationRecord saved = Rotation();
  // Day 0 becomes 4360 because index 2 was chosen. Days 3 and 4 become 4360 without being touched,
  // since the save writes the value of the index shown: 4361 and 0 are not kept.
  const uint16_t want[7] = {4360, 4359, 4360, 4360, 4360, 4358, 4359};
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(saved.operations[day].operation, want[day]) << day;
    // The shared boxes are written to each of the seven days, not just to the day they were loaded
    // from.
    EXPECT_EQ(saved.operations[day].backup_fully_protected, 1) << day;
    EXPECT_EQ(saved.operations[day].backup_when_archived, 1) << day;
    EXPECT_EQ(saved.operations[day].confirm_on_disk, 0) << day;
    // Bytes 0, 1 and 5 as they were.
    EXPECT_EQ(saved.operations[day].perform_archiving, day & 1) << day;
    EXPECT_EQ(saved.operations[day].perform_migration, 1) << day;
    EXPECT_EQ(saved.operations[day].eject_media, day == 3 ? 1 : 0) << day;
  }
  // The hidden migration box keeps the rotation's value.
  EXPECT_EQ(saved.operations[7].perform_migration, 1);
  EXPECT_EQ(saved.change_media_daily, 1);
}

TEST_F(WeeklyOperationsPageTest, GfsLibraryNeverChangesMediaDaily) {
  test::AdminInstallationOptions options;
  // Type 2 is GFS in the record.
  options.rotation_type = 2;
  Open(options);
  DbRotationRecord r = Rotation();
  // Put in by hand, so the record starts out with a value that the page must not show for this
  // type.
  r.change_media_daily = 1;
  PutRotation(r);
  auto* page = MakePage<CWeeklyOperationsPage>();
  EXPECT_EQ(test::IsChecked(page, kIdcChangeMediaDaily), 0);
  EXPECT_FALSE(page->GetDlgItem(kIdcChangeMediaDaily)->IsWindowEnabled());
  // Saving corrects the record too: the box is disabled and unchecked, and the 1 put in above
  // becomes 0.
  page->SaveRecords();
  EXPECT_EQ(Rotation().change_media_daily, 0);
}

TEST_F(WeeklyOperationsPageTest, SwitchingArchivingOffAsksAndCancelChecksItAgain) {
  Open();
  auto* page = MakePage<CWeeklyOperationsPage>();
  // The question belongs to switching off, so the box must be checked at the start for the first
  // click to mean that.
  ASSERT_EQ(test::IsChecked(page, kIdcRotationArchive), 1);
  Answer(nullptr, gui::IDCANCEL);
  // The click unchecks the box and raises the question at once, before any save. Cancelling has to
  // put the check back.
  test::ClickBox(page, kIdcRotationArchive);
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsStopArchiving)});
  EXPECT_EQ(test::IsChecked(page, kIdcRotationArchive), 1);
  Answer(nullptr, gui::IDOK);
  test::ClickBox(page, kIdcRotationArchive);
  EXPECT_EQ(test::IsChecked(page, kIdcRotationArchive), 0);
  test::ClickBox(page, kIdcRotationArchive);  // checking asks nothing
  // Two boxes for three clicks: the two that switched archiving off asked, and the one that
  // switched it on did not.
  EXPECT_EQ(boxes_.size(), 2u);
  page->SaveRecords();
  // The box ends up checked, so entry 7 gets 1 although archiving was switched off in between.
  EXPECT_EQ(Rotation().operations[7].perform_archiving, 1);
}

TEST_F(WeeklyOperationsPageTest, ReloadShowsTheResetRecordWhole) {
  Open();
  auto* page = MakePage<CWeeklyOperationsPage>();
  // The record is changed after the page was made, as happens when a type change resets it. The
  // page does not know of it until it is told to reload.
  DbRotationRecord r = Rotation();
  for (int day = 0; day < 7; ++day) r.operations[day].operation = 4358;
  r.operations[0].confirm_on_disk = 1;
  PutRotation(r);
  // Without the reload the page would go on showing its old values, and a later save would write
  // them over the reset record.
  page->ReloadFromRecord();
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(static_cast<gui::CComboBox*>(page->GetDlgItem(kIdcWeekdayOperation[day]))->GetCurSel(), 0);
  }
  EXPECT_EQ(test::IsChecked(page, kIdcWeekdayConfirm), 1);
}

TEST_F(MediaLibraryPageTest, TemplatesLayOutAndHoldTheirControls) {
  Open();
  auto* library = MakePage<CMediaLibraryPage>();
  test::ExpectControls(library, {{kIdcLibraryName, test::kEdit}, {kIdcRotationType, test::kCombo}}, "18815");
  test::CheckDialogLayout(library->widget(), "media_library_18815.png");
  library->ShowWindow(gui::SW_HIDE);
  auto* weekly = MakePage<CWeeklyOperationsPage>();
  std::vector<test::ExpectedControl> controls = {
      {kIdcChangeMediaDaily, test::kCheck},       {kIdcRotationArchive, test::kCheck},
      {.id = kIdcRotationMigrate, .kind = test::kCheck, .shown = false},  // kept in the record, not offered
      {kIdcRotationFullyProtected, test::kCheck},
      {kIdcRotationWhenArchived, test::kCheck},   {kIdcWeekdayConfirm, test::kCheck},
      {kIdcWeekdayFullyProtected, test::kCheck},  {kIdcWeekdayWhenArchived, test::kCheck}};
  // The seven lists are added from the same identifiers that the page uses for its days.
  for (UINT id : kIdcWeekdayOperation) controls.push_back({id, test::kCombo});
  test::ExpectControls(weekly, controls, "18824");
  test::CheckDialogLayout(weekly->widget(), "weekly_operations_18824.png");
  // Each weekday list is labelled with the day's whole name, and the
  // rotation group shows its boxes on rows that follow one another: the box
  // the page hides leaves no empty row between them.
  QStringList labels;
  // The ampersand that marks the shortcut letter is removed, so the comparison does not depend on
  // which letter a day uses.
  for (QLabel* label : weekly->widget()->findChildren<QLabel*>()) {
    if (label->isVisible()) labels.push_back(label->text().remove('&'));
  }
  for (const char* day : {"Sunday:", "Monday:", "Tuesday:", "Wednesday:", "Thursday:", "Friday:",
                          "Saturday:"}) {
    EXPECT_TRUE(labels.contains(day)) << day << " in " << labels.join(" | ").toStdString();
  }
  std::vector<int> rows;
  for (UINT id : {kIdcRotationArchive, kIdcRotationFullyProtected, kIdcRotationWhenArchived}) {
    rows.push_back(weekly->GetDlgItem(id)->widget()->geometry().top());
  }
  // Sorted by position, because the identifiers need not be listed in the order of the rows.
  std::sort(rows.begin(), rows.end());
  // Equal gaps show that no row is left free. If the hidden box kept a row between two of them,
  // one gap would be larger than the other.
  EXPECT_EQ(rows[2] - rows[1], rows[1] - rows[0]);
  const QWidget* migrate = weekly->GetDlgItem(kIdcRotationMigrate)->widget();
  // The hidden box may share a row with the others or lie above the last one, but not below it,
  // where it would stretch the group.
  EXPECT_LE(migrate->geometry().top(), rows[2]) << "the hidden box lies below the rows";
  EXPECT_LE(weekly->form_width(), 640);
  EXPECT_LE(weekly->form_height(), 480);

  // The same dialog class runs with both templates, which must offer the same three controls.
  for (UINT id : {kIddLibraryNameRefused, kIddLibraryNameNew}) {
    CLibraryNameDlg dialog(id, nullptr);
    dialog.SetName("LIB");
    std::vector<std::string> boxes;
    test::RunDialog(
        &dialog,
        [&](gui::CDialog* d) {
          test::ExpectControls(d, {{kIdcLibraryNameDlgName, test::kEdit, "LIB"}, {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}},
                               "name dialog");
          test::CheckDialogLayout(d->widget(), id == kIddLibraryNameNew ? "library_name_18801.png"
                                                                   : "library_name_18822.png");
          return int(gui::IDCANCEL);
        },
        &boxes);
  }
}

}  // namespace
}  // namespace orv
