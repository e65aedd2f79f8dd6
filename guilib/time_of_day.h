// The time-of-day control: hours, minutes and seconds fields (each shown or
// not), an AM/PM field on the 12-hour clock, and one spin button shared by
// all of them. It follows the time format of the international settings and
// reads and writes the time as seconds since midnight or a calendar time.
//
// The format comes from the layer's international settings
// (platform/gui/intl_settings.h) and is read again on WM_WININICHANGE "intl".
//
// The fields and the spin are windows of the control's parent laid over the
// control's rectangle; the control itself paints the separators in the gaps.
// A field is two average characters wide, or wider when the texts it may
// hold (two digits, the morning and afternoon texts) need more in its font,
// so they always show whole; the fields after it move along.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"
#include "platform/gui/edit.h"

namespace orv {

// The spin's width in average character widths.
inline constexpr int kTimeSpinWidthFactor = 2;

class CAmPmEdit : public gui::CEdit {
 public:
  void SetTexts(const std::string& morning, const std::string& afternoon) {
    morning_ = morning;
    afternoon_ = afternoon;
  }
  int SetSpin(CSpinButton* spin) {
    spin_ = spin;
    return spin != nullptr ? 1 : 0;
  }
  gui::BOOL IsAm() const { return GetWindowText() == morning_; }
  void SetAm(gui::BOOL am) { SetWindowText(am ? morning_.c_str() : afternoon_.c_str()); }

 protected:
  void OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);
  void OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags);
  gui::LRESULT OnSpin(gui::WPARAM code, gui::LPARAM);
  gui::LRESULT OnSetFocus(gui::WPARAM, gui::LPARAM);

 private:
  std::string morning_;
  std::string afternoon_;
  CSpinButton* spin_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

class CTimeOfDayCtrl : public gui::CWnd {
 public:
  CTimeOfDayCtrl(int show_seconds, int show_minutes, int show_hours);
  ~CTimeOfDayCtrl() override;

  // Makes the control and its fields; FALSE when a window cannot be made
  // (those made until then remain).
  gui::BOOL Create(uint32_t style, const gui::RECT& rect, gui::CWnd* parent, gui::UINT id,
                   gui::CWnd* insert_after = nullptr);
  void EnableControl(gui::BOOL enable);

  int GetHours() const;
  int GetMinutes() const { return minutes_.GetValue(); }
  int GetSecondsField() const { return seconds_.GetValue(); }
  int GetSeconds() const;
  void SetSeconds(int seconds);
  void SetFromTime(time_t t);

  bool is_24_hour() const { return hour24_ != 0; }
  const std::string& separator() const { return separator_; }
  CRangeEdit& hours() { return hours_; }
  CRangeEdit& minutes() { return minutes_; }
  CRangeEdit& seconds() { return seconds_; }
  // Null in 24-hour mode or without an hours field.
  CAmPmEdit* am_pm() { return am_pm_.get(); }
  CSpinButton& spin() { return spin_; }

 protected:
  gui::LRESULT OnWinIniChange(gui::WPARAM, gui::LPARAM section);

 private:
  void ReadFormat();
  gui::BOOL MakeField(CRangeEdit* edit, int left);
  gui::BOOL MakeAmPm(int left);
  // The width `edit` needs for the widest of `texts`, at least two average
  // characters; the field is resized to it.
  int FitField(gui::CEdit* edit, const std::vector<std::string>& texts);
  // Puts the spin e/2 after the AM/PM field, else e + 2 after the last field.
  void PlaceSpin();
  void PlaceInTabOrder();
  void PaintSeparators();
  // The rightmost shown field.
  gui::CWnd* FirstField();
  gui::CWnd* LastField();
  void SetHoursShown(int hour);

  uint32_t style_ = 0;
  std::string separator_;
  int show_hours_;
  int show_minutes_;
  int show_seconds_;
  int hour24_ = 0;
  CRangeEdit hours_;
  CRangeEdit minutes_;
  CRangeEdit seconds_;
  std::unique_ptr<CAmPmEdit> am_pm_;
  CSpinButton spin_;
  gui::CWnd* insert_after_ = nullptr;
  gui::CWnd* parent_ = nullptr;
  gui::RECT rect_{};
  int char_width_ = 0;
  int field_width_ = 0;  // of each numeric field
  std::string morning_, afternoon_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
