// Edit fields that filter what the user may type: by character class and an
// optional character set, and numbers that stay inside a range and step with
// the '+' and '-' keys or an attached spin button.
//
// A number field keeps the "last valid text": the text as it stood after the
// last typed character that left the field all digits, or as last set or
// validated. Every read (stepping, validation, GetValue) starts from it, so a
// text changed other than by typing (Delete, paste) counts only once a typed
// character confirms it.
#pragma once

#include <string>

#include "guilib/spin_button.h"
#include "platform/gui/edit.h"

namespace orv {

// Character modes of a filter field.
inline constexpr int kEditDigits = 0;
inline constexpr int kEditLetters = 1;
inline constexpr int kEditLettersOrDigits = 2;
inline constexpr int kEditPrintable = 3;

// The text SetRange puts into an empty field without zero padding.
inline constexpr const char* kRangeEmptyText = "0";

class CFilterEdit : public gui::CEdit {
 public:
  // Creates the edit with the window styles (the high 16 bits) of `style`.
  gui::BOOL Create(uint32_t style, const gui::RECT& rect, gui::CWnd* parent, gui::UINT id);

  void SetTextMode(const std::string& text, int mode);
  void SetPrintableText(const std::string& text) { SetTextMode(text, kEditPrintable); }
  void GetText(std::string* text) const { *text = GetWindowText(); }
  void SetUpperCase(int flag) { upper_case_ = flag; }
  // Attaches the spin and makes this field its buddy; 0 for a missing spin.
  int SetSpinButton(CSpinButton* spin);

  virtual gui::BOOL AcceptChar(gui::UINT ch) { return gui::TRUE; }
  virtual void StepUp() {}
  virtual void StepDown() {}
  virtual void Validate() {}
  virtual void Reformat(std::string* text) {}

  int mode() const { return mode_; }

 protected:
  void OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);
  gui::LRESULT OnSpin(gui::WPARAM code, gui::LPARAM);
  gui::LRESULT OnKillFocus(gui::WPARAM, gui::LPARAM);
  gui::LRESULT OnSetFocus(gui::WPARAM, gui::LPARAM);
  // The edit's own handling of a typed character.
  void PassChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);
  void RenewBuddy() {
    if (spin_flag_ && spin_ != nullptr) spin_->SetBuddy(this);
  }

 private:
  int mode_ = kEditPrintable;
  int upper_case_ = 0;
  int spin_flag_ = 0;
  CSpinButton* spin_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

class CCharSetEdit : public CFilterEdit {
 public:
  void SetCharSet(const std::string& set) { set_ = set; }
  const std::string& GetCharSet() const { return set_; }
  void ClearCharSet() { set_.clear(); }

  gui::BOOL AcceptChar(gui::UINT ch) override;
  void StepUp() override { Step(+1); }
  void StepDown() override { Step(-1); }

 private:
  void Step(int direction);
  std::string set_;
};

class CRangeEdit : public CFilterEdit {
 public:
  // The maximum comes first; then the field is validated.
  void SetRange(int maximum, int minimum);
  int GetMax() const { return maximum_; }
  int GetMin() const { return minimum_; }
  void SetStep(int step) { step_ = step; }
  void SetZeroPadding(int flag) { zero_padding_ = flag; }
  void SetValue(int value, int digit_width);
  int GetValue() const;

  void StepUp() override { Step(step_); }
  void StepDown() override { Step(-step_); }
  void Validate() override;

  const std::string& last_valid_text() const { return last_valid_; }

 protected:
  void OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);
  // The window text, or the last valid text when the two differ.
  std::string CurrentText() const;
  // Pads, remembers, reformats and shows `text`.
  void Show(std::string text);
  void SetLastValid(std::string text) { last_valid_ = std::move(text); }

 private:
  void Step(int delta);

  int digit_width_ = 20;
  int step_ = 1;
  int range_ = 0;
  int maximum_ = 0;
  int minimum_ = 0;
  std::string last_valid_;
  int zero_padding_ = 0;
  DECLARE_MESSAGE_MAP()
};

class CSpecialValueEdit : public CRangeEdit {
 public:
  void SetSpecial(int value, const std::string& text) {
    special_value_ = value;
    special_text_ = text;
  }
  void Reformat(std::string* text) override;

 protected:
  void OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);

 private:
  int special_value_ = 0;
  std::string special_text_;
  DECLARE_MESSAGE_MAP()
};

// The value of a text's leading decimal digits (0 when there are none).
int LeadingValue(const std::string& text);
// A typed character upper-cased (ASCII letters; others unchanged).
gui::UINT UpperChar(gui::UINT ch);

}  // namespace orv
