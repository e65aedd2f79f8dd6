// The time-of-day control (see time_of_day.h).
#include "guilib/time_of_day.h"

#include <strings.h>

#include <algorithm>

#include "platform/gui/intl_settings.h"
#include "platform/gui/window_layout.h"

namespace orv {
namespace {

bool StartsWithChar(const std::string& text, gui::UINT ch) {
  // Compares first characters without regard to case; an empty text never matches. The cast to
  // uint8_t keeps a byte above 127 from turning into a huge number through sign extension.
  return !text.empty() && UpperChar(gui::UINT(uint8_t(text[0]))) == UpperChar(ch);
}

// The value is 0xFFFF. The fields and the spin all share it, so they must be reached through their
// members and not looked up by id.
constexpr gui::UINT kFieldId = gui::UINT(-1) & 0xFFFF;

// Every text a numeric field shows at its widest: two digits, "00" to "59".
const std::vector<std::string>& TwoDigitTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (int n = 0; n < 60; ++n) all.push_back({char('0' + n / 10), char('0' + n % 10)});
    return all;
  }();
  return texts;
}

// The edit fields are children of the parent window, not of the control, so their places are
// worked out in the parent's client coordinates.
gui::RECT RectInParent(const gui::CWnd* wnd, gui::CWnd* parent) {
  gui::RECT r;
  wnd->GetWindowRect(&r);
  parent->ScreenToClient(&r);
  return r;
}

}  // namespace

// ---- CAmPmEdit

BEGIN_MESSAGE_MAP(CAmPmEdit, gui::CEdit)
ON_WM_CHAR()
ON_WM_KEYDOWN()
ON_MESSAGE(gui::WM_VSCROLL, OnSpin)
ON_MESSAGE(gui::WM_SETFOCUS, OnSetFocus)
END_MESSAGE_MAP()

void CAmPmEdit::OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  // The spin is shared with the numeric fields, so typing here claims it for this one.
  if (spin_ != nullptr) spin_->SetBuddy(this);
  // With the texts "AM" and "PM", typing a or A sets the first, p or P the second, and any other
  // character leaves the text as it is.
  if (StartsWithChar(morning_, ch)) SetWindowText(morning_.c_str());
  if (StartsWithChar(afternoon_, ch)) SetWindowText(afternoon_.c_str());
  // No typed character reaches the edit.
}

void CAmPmEdit::OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags) {
  // Backspace is a typed character too: it does not reach the edit.
  if (key == gui::VK_BACK) return;
  // Other keys get the default handling, with the repeat count and flags packed back into one
  // parameter.
  DefWindowProc(gui::WM_KEYDOWN, key, gui::MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
}

gui::LRESULT CAmPmEdit::OnSpin(gui::WPARAM code, gui::LPARAM) {
  gui::UINT c = gui::LOWORD(code);
  // There are only two values, so up and down do the same: each switches to the other one. Other
  // scroll codes are ignored.
  if (c == gui::SB_LINEUP || c == gui::SB_LINEDOWN) SetAm(!IsAm());
  return 0;
}

gui::LRESULT CAmPmEdit::OnSetFocus(gui::WPARAM w, gui::LPARAM l) {
  if (spin_ != nullptr) spin_->SetBuddy(this);
  // The default handling must still run for the edit to take the focus as usual.
  return DefWindowProc(gui::WM_SETFOCUS, w, l);
}

// ---- CTimeOfDayCtrl

BEGIN_MESSAGE_MAP(CTimeOfDayCtrl, gui::CWnd)
ON_MESSAGE(gui::WM_WININICHANGE, OnWinIniChange)
END_MESSAGE_MAP()

CTimeOfDayCtrl::CTimeOfDayCtrl(int show_seconds, int show_minutes, int show_hours)
    : show_hours_(show_hours), show_minutes_(show_minutes), show_seconds_(show_seconds) {
  minutes_.SetZeroPadding(1);
  seconds_.SetZeroPadding(1);
  hours_.SetSpinButton(&spin_);
  minutes_.SetSpinButton(&spin_);
  seconds_.SetSpinButton(&spin_);
}

CTimeOfDayCtrl::~CTimeOfDayCtrl() = default;

// Takes over the system's time format. It runs at the end of Create and again when the settings
// change, and it adjusts an AM/PM field only if there is one; adding or removing the field is left
// to the callers.
void CTimeOfDayCtrl::ReadFormat() {
  gui::IntlSettings f = gui::GetIntlSettings();
  morning_ = f.morning;
  afternoon_ = f.afternoon;
  // Just the first byte of the separator is used, and an empty one stays empty.
  separator_ = f.time_separator.empty() ? std::string() : f.time_separator.substr(0, 1);
  hour24_ = f.hour24 != 0 ? 1 : 0;
  if (hour24_) {
    // The upper limit comes first: 0 to 23 on the 24-hour clock, 1 to 12 otherwise.
    hours_.SetRange(23, 0);
  } else {
    hours_.SetRange(12, 1);
    if (am_pm_) {
      am_pm_->SetTexts(morning_, afternoon_);
      // New texts may need another width.
      FitField(am_pm_.get(), {morning_, afternoon_});
      PlaceSpin();
    }
  }
  minutes_.SetRange(59, 0);
  seconds_.SetRange(59, 0);
}

// Widens or narrows the edit to its widest text with the left edge fixed, and returns the width,
// or 0 when there is no window. The field's font must already be set, since the texts are measured
// with it.
int CTimeOfDayCtrl::FitField(gui::CEdit* edit, const std::vector<std::string>& texts) {
  if (edit->GetSafeHwnd() == nullptr) return 0;
  int widest = 0;
  for (const std::string& text : texts) widest = std::max(widest, edit->GetTextWidth(text));
  gui::RECT r = RectInParent(edit, parent_);
  // What the frame and the inner gaps take stays; the room grows to the text.
  const int frame = (r.right - r.left) - edit->GetTextRoom();
  // A field 20 wide with a text room of 14 has a frame of 6; a widest text of 17 then gives 23.
  // Two average characters are the lower limit.
  const int width = std::max(2 * char_width_, widest + frame);
  if (width != r.right - r.left) {
    r.right = r.left + width;
    edit->MoveWindow(r);
  }
  return width;
}

gui::BOOL CTimeOfDayCtrl::MakeField(CRangeEdit* edit, int left) {
  // This width is provisional; FitField corrects it once the font is known.
  gui::RECT r{left, rect_.top, left + 2 * char_width_, rect_.bottom};
  if (!edit->Create(style_ | gui::WS_BORDER | gui::WS_TABSTOP, r, parent_, kFieldId)) return gui::FALSE;
  gui::CopyFont(parent_, edit);
  // One width stands for all numeric fields, because each is fitted to the same texts in the
  // parent's font. Create and PaintSeparators step from field to field with it.
  field_width_ = FitField(edit, TwoDigitTexts());
  return gui::TRUE;
}

gui::BOOL CTimeOfDayCtrl::MakeAmPm(int left) {
  auto field = std::make_unique<CAmPmEdit>();
  gui::RECT r{left, rect_.top, left + 2 * char_width_, rect_.bottom};
  // The mask keeps the general window styles and drops the low 16 bits, which hold the styles
  // particular to an edit control.
  if (!field->Create((style_ & 0xFFFF0000u) | gui::WS_BORDER | gui::WS_TABSTOP, r, parent_, kFieldId)) {
    return gui::FALSE;
  }
  gui::CopyFont(parent_, field.get());
  field->SetSpin(&spin_);
  field->SetTexts(morning_, afternoon_);
  FitField(field.get(), {morning_, afternoon_});
  // The member is set only after the window exists, so after a failure am_pm_ stays null and the
  // half-made field is freed here.
  am_pm_ = std::move(field);
  return gui::TRUE;
}

// Puts the spin to the right of whatever comes last: the AM/PM field, else the last numeric field,
// else the control's left edge. With a character width of 8, an AM/PM field ending at 120 puts it
// at 124, and a numeric field ending at 90 puts it at 100.
void CTimeOfDayCtrl::PlaceSpin() {
  if (spin_.GetSafeHwnd() == nullptr) return;
  const int e = char_width_;
  int x = rect_.left;
  if (am_pm_ && am_pm_->GetSafeHwnd() != nullptr) {
    x = RectInParent(am_pm_.get(), parent_).right + e / 2;
  } else if (gui::CWnd* last = LastField()) {
    x = RectInParent(last, parent_).right + e + 2;
  }
  spin_.MoveWindow(gui::RECT{x, rect_.top, x + e * kTimeSpinWidthFactor, rect_.bottom});
}

// Makes the control's own window, then the shown fields and the spin as its siblings under the
// same parent. The parent and insert_after pointers are kept for later layout, so those windows
// must outlive their use here. A failure at any step returns FALSE and leaves the windows made so
// far.
gui::BOOL CTimeOfDayCtrl::Create(uint32_t style, const gui::RECT& rect, gui::CWnd* parent, gui::UINT id,
                                 gui::CWnd* insert_after) {
  style_ = style;
  parent_ = parent;
  rect_ = rect;
  insert_after_ = insert_after;
  if (!gui::CWnd::Create(parent, rect, nullptr, id)) return gui::FALSE;
  gui::CopyFont(parent, this);
  // The font has to be copied first, because every gap comes from this width.
  char_width_ = gui::GetAverageCharWidth(this);
  const int e = char_width_;

  gui::IntlSettings format = gui::GetIntlSettings();
  // The clock type and the texts are needed before ReadFormat runs, to decide on the AM/PM field
  // and to fit it.
  hour24_ = format.hour24 != 0 ? 1 : 0;
  morning_ = format.morning;
  afternoon_ = format.afternoon;
  int x = rect.left;
  struct Field {
    int shown;
    CRangeEdit* edit;
    int start;
  };
  const Field fields[] = {{show_hours_, &hours_, 12}, {show_minutes_, &minutes_, 0}, {show_seconds_, &seconds_, 0}};
  for (const Field& f : fields) {
    if (!f.shown) continue;
    if (!MakeField(f.edit, x)) return gui::FALSE;
    f.edit->SetValue(f.start, 2);
    // The gap of e + 2 between two fields holds the separator: fields 24 wide with e of 8 start 34
    // apart.
    x += field_width_ + e + 2;
  }
  if (!hour24_ && show_hours_) {
    // x already lies a full gap beyond the last field. Stepping back e / 2 + 2 leaves half a
    // character: with e of 8, 4 of the 10 remain.
    int left = x - (e / 2 + 2);
    if (!MakeAmPm(left)) return gui::FALSE;
    am_pm_->SetAm(gui::TRUE);
    x = RectInParent(am_pm_.get(), parent_).right + e / 2;
  }
  if (!spin_.Create(gui::RECT{x, rect.top, x + e * kTimeSpinWidthFactor, rect.bottom}, parent, kFieldId)) {
    return gui::FALSE;
  }
  PlaceInTabOrder();
  // This sets the separator, so it must come before the painting.
  ReadFormat();
  PaintSeparators();
  // The spin steps the field that last had the focus; before any has, the
  // first one shown (the constructor joined the spin to every field, the
  // last of them a field that may not be shown).
  if (gui::CWnd* first = FirstField()) spin_.SetBuddy(first);
  return gui::TRUE;
}

// Chains the existing fields in the order hours, minutes, seconds, AM/PM, each behind the one
// before, and leaves the spin out of the tab stops. Without an insert-after window the first field
// keeps its place and the others follow it.
void CTimeOfDayCtrl::PlaceInTabOrder() {
  gui::SetTabStop(&spin_, gui::FALSE);
  gui::CWnd* previous = insert_after_;
  gui::CWnd* order[] = {show_hours_ ? &hours_ : nullptr, show_minutes_ ? &minutes_ : nullptr,
                        show_seconds_ ? &seconds_ : nullptr, am_pm_.get()};
  gui::CWnd* first = nullptr;
  for (gui::CWnd* w : order) {
    if (w == nullptr || w->GetSafeHwnd() == nullptr) continue;
    if (previous != nullptr) gui::SetTabOrder(previous, w);
    previous = w;
    if (first == nullptr) first = w;
  }
  // The fields now follow the insert-after window among the siblings, which
  // may put them below the control's own window laid over them: that window
  // only paints the separators under the fields, and must not take their
  // clicks.
  gui::StackUnder(this, first);
}

void CTimeOfDayCtrl::PaintSeparators() {
  const int e = char_width_;
  const int w = field_width_;
  gui::RECT client;
  GetClientRect(&client);
  std::vector<gui::CenteredText> texts;
  // These are client coordinates of the control, whose left edge is also that of the first field.
  // With fields 24 wide and e of 8, the first gap is 24 to 34 and the second 58 to 68.
  gui::RECT gap{w, 0, w + e + 2, client.bottom};
  bool first = false;
  if (show_hours_ && show_minutes_) {
    texts.push_back({gap, separator_});
    first = true;
  }
  if (show_minutes_ && show_seconds_) {
    // Without hours, the minutes stand first, so their separator goes into the first gap.
    gui::RECT second = gap;
    if (first) {
      second.left += w + e + 2;
      second.right += w + e + 2;
    }
    texts.push_back({second, separator_});
  }
  gui::SetCenteredTexts(this, std::move(texts));
}

gui::CWnd* CTimeOfDayCtrl::FirstField() {
  if (show_hours_) return &hours_;
  if (show_minutes_) return &minutes_;
  if (show_seconds_) return &seconds_;
  return nullptr;
}

gui::CWnd* CTimeOfDayCtrl::LastField() {
  if (show_seconds_) return &seconds_;
  if (show_minutes_) return &minutes_;
  if (show_hours_) return &hours_;
  return nullptr;
}

gui::LRESULT CTimeOfDayCtrl::OnWinIniChange(gui::WPARAM, gui::LPARAM section) {
  const char* name = reinterpret_cast<const char*>(section);
  // The message names the settings section that changed; a missing name or another section is
  // ignored.
  if (name == nullptr || strcasecmp(name, gui::kIntlSectionName) != 0) return 0;
  // The format comes first, since the new clock type decides about the AM/PM field and MakeAmPm
  // uses the new texts.
  ReadFormat();
  if (hour24_) {
    am_pm_.reset();
  } else if (show_hours_ && !am_pm_) {
    gui::RECT r = RectInParent(LastField(), parent_);
    // If the field cannot be made, am_pm_ stays null and GetHours treats the hour as a morning
    // one.
    if (MakeAmPm(r.right + char_width_ + 2)) {
      am_pm_->SetAm(gui::TRUE);
      // The new window must be linked in behind the numeric fields.
      PlaceInTabOrder();
    }
  }
  // The spin follows the fields as they are now, so a new AM/PM field does
  // not cover it.
  PlaceSpin();
  PaintSeparators();
  return 0;
}

// Returns 0 to 23 on either clock: 12 AM gives 0, 5 AM gives 5, 12 PM gives 12 and 5 PM gives 17.
int CTimeOfDayCtrl::GetHours() const {
  int h = hours_.GetValue();
  if (hour24_) return h;
  bool am = am_pm_ ? am_pm_->IsAm() != 0 : true;
  if (am) return h == 12 ? 0 : h;
  return h == 12 ? 12 : h + 12;
}

// Gives the seconds since midnight, with hidden fields counting as 0. For 2:30:15 PM the fields
// give 7200 + 1800 + 15 = 9015, and the afternoon adds 43200, making 52215.
int CTimeOfDayCtrl::GetSeconds() const {
  int total = 0;
  if (show_hours_) {
    int h = hours_.GetValue();
    // On the 12-hour clock 12 stands for 0, so that 12 PM comes to 43200 and not twice that.
    if (!hour24_ && h == 12) h = 0;
    total += h * 3600;
  }
  if (show_minutes_) total += minutes_.GetValue() * 60;
  if (show_seconds_) total += seconds_.GetValue();
  // Without an AM/PM field (no hours shown) there is no afternoon to add.
  if (!hour24_ && am_pm_ && !am_pm_->IsAm()) total += 43200;
  return total;
}

// The reverse of GetHours: on the 12-hour clock 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
void CTimeOfDayCtrl::SetHoursShown(int hour) {
  if (hour24_) {
    hours_.SetValue(hour, 2);
    return;
  }
  if (hour < 12) {
    if (am_pm_) am_pm_->SetAm(gui::TRUE);
    hours_.SetValue(hour == 0 ? 12 : hour, 2);
  } else {
    if (am_pm_) am_pm_->SetAm(gui::FALSE);
    hours_.SetValue(hour > 12 ? hour - 12 : hour, 2);
  }
}

// Expects seconds since midnight, 0 to 86399. 52215 gives hour 14 and a rest of 1815, which is 30
// minutes and 15 seconds. The part of a hidden field is dropped, so without a seconds field the
// same value reads back as 52200.
void CTimeOfDayCtrl::SetSeconds(int s) {
  int h = s / 3600;
  if (show_hours_) SetHoursShown(h);
  int rest = s - h * 3600;
  if (show_minutes_) minutes_.SetValue(rest / 60, 2);
  if (show_seconds_) seconds_.SetValue(rest % 60, 2);
}

// Shows the time in the local time zone; the date is not kept.
void CTimeOfDayCtrl::SetFromTime(time_t t) {
  struct tm local{};
  localtime_r(&t, &local);
  if (show_hours_) SetHoursShown(local.tm_hour);
  if (show_minutes_) minutes_.SetValue(local.tm_min, 2);
  if (show_seconds_) seconds_.SetValue(local.tm_sec, 2);
}

void CTimeOfDayCtrl::EnableControl(gui::BOOL enable) {
  spin_.EnableSpin(enable);
  spin_.EnableWindow(enable);
  // Fields that are not shown were never created, so they are passed over.
  for (gui::CWnd* w : {show_hours_ ? static_cast<gui::CWnd*>(&hours_) : nullptr,
                       show_minutes_ ? static_cast<gui::CWnd*>(&minutes_) : nullptr,
                       show_seconds_ ? static_cast<gui::CWnd*>(&seconds_) : nullptr,
                       static_cast<gui::CWnd*>(am_pm_.get())}) {
    if (w != nullptr) w->EnableWindow(enable);
  }
  // Among other things this takes the spin out of the tab stops again.
  PlaceInTabOrder();
}

}  // namespace orv
