/*
 * Edits the rotation days, the time and the number of planned sets of a Tower of Hanoi rotation.
 * SaveRecords collects the controls' values in a local copy of the rotation record and asks for
 * days in a dialog when no box is checked. The record is written once a mask has been settled, and
 * the archive copies are adjusted last, against the new planned number. LoadRecords has to run
 * first, since it attaches the controls that saving reads.
 */
#include "admin/hanoi_schedule_page.h"

#include "admin/config_document.h"
#include "admin/page_controls.h"
#include "admin/rotation_dialogs.h"
#include "admin/rotation_ids.h"
#include "admin/schedule_time.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"

namespace orv {

IMPLEMENT_DYNCREATE(CHanoiSchedulePage)

CHanoiSchedulePage::CHanoiSchedulePage() : CConfigPage(kIddHanoiSchedule) {}
CHanoiSchedulePage::~CHanoiSchedulePage() = default;

void CHanoiSchedulePage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr) return;
  const DbRotationRecord r = DB_GetRotation(rotation);
  // Bit n of the mask belongs to the control kIdcHanoiFirstDay + n, so the seven ids must be
  // consecutive. A mask of 0x12 checks the second and fifth boxes.
  for (int day = 0; day < 7; ++day) SetItemCheck(this, kIdcHanoiFirstDay + gui::UINT(day), (r.rotation_days >> day) & 1);
  time_ = MakeRotationTimeControl(this, r.rotation_hour, r.rotation_minute);
  planned_.Attach(this, kIdcPlannedSets, kIdcPlannedSetsSpin, kIdcPlannedSetsPlace, kMinPlannedSets, kMaxPlannedSets,
                  2, r.planned_media_sets);
}

void CHanoiSchedulePage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr || !planned_.attached()) return;
  DbRotationRecord r = DB_GetRotation(rotation);
  planned_.NameIfOutOfRange(kIdsPlannedSetsName);
  // Kept before the field's value replaces it, because the archive step below has to know whether
  // the number changed.
  const int stored_planned = r.planned_media_sets;
  if (time_ != nullptr) {
    r.rotation_hour = uint8_t(time_->GetHours());
    r.rotation_minute = uint8_t(time_->GetMinutes());
  }
  r.planned_media_sets = uint8_t(planned_.Get());
  uint8_t mask = 0;
  for (int day = 0; day < 7; ++day) {
    if (GetItemCheck(this, kIdcHanoiFirstDay + gui::UINT(day))) mask |= uint8_t(1u << day);
  }
  if (mask == 0) {
    COperationFlagsDlg dialog(this);
    if (dialog.DoModal() != gui::IDOK) {
      // A rotation needs a day: without one nothing of the page is taken.
      CancelSave();
      return;
    }
    mask = dialog.GetMask();
    // Shows the days chosen in the dialog, so the boxes agree with the mask being stored.
    for (int day = 0; day < 7; ++day) SetItemCheck(this, kIdcHanoiFirstDay + gui::UINT(day), (mask >> day) & 1);
  }
  r.rotation_days = mask;
  DB_PutRotation(rotation, r);
  if (DbTable* archive = doc->GetArchiveRecord()) {
    DbArchiveRecord a;
    DB_DecodeArchive(archive->record->buffer, &a);
    // Fewer planned sets take the archive copies down with them; copies
    // stored above planned sets the operator left alone stay as they are.
    if (r.planned_media_sets != stored_planned && a.archive_copies > r.planned_media_sets) {
      // Lowering the planned sets from 8 to 5 takes 6 copies down to 5; with 5 planned before and
      // after, 6 copies stay.
      a.archive_copies = r.planned_media_sets;
      DB_EncodeArchive(a, archive->record->buffer);
    }
  }
}

void CHanoiSchedulePage::ReleaseControls() {
  planned_.Release();
  // From here on SaveRecords finds no time control and would leave the stored hour and minute
  // alone.
  time_.reset();
}

}  // namespace orv
