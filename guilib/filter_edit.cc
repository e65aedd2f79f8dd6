// Edit fields (see filter_edit.h).
#include "guilib/filter_edit.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace orv {
namespace {

// Filters what is typed into edit fields and keeps numeric fields within bounds. OnChar tests a
// typed character against the field's mode and AcceptChar, may upper-case it and hands it on by
// PassChar. The numeric classes hold their value in last_valid_, apart from the text on display,
// which Reformat may change. Validate, Step and SetRange work from last_valid_ and write both
// again.
bool IsDigit(gui::UINT ch) { return ch >= '0' && ch <= '9'; }
bool IsLetter(gui::UINT ch) { return ch < 0x80 && std::isalpha(int(ch)); }

// The class test of a filter field's mode; control characters always pass.
bool PassesMode(gui::UINT ch, int mode) {
  if (ch < 0x20) return true;
  switch (mode) {
    case kEditDigits: return IsDigit(ch);
    case kEditLetters: return IsLetter(ch);
    case kEditLettersOrDigits: return IsDigit(ch) || IsLetter(ch);
    default:
      // Letters, digits, punctuation and blanks; beyond ASCII the printable
      // characters of the code page.
      if (ch >= 0xA0) return true;
      return ch < 0x80 && (std::isalnum(int(ch)) || std::ispunct(int(ch)) || std::isblank(int(ch)));
  }
}

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

gui::UINT UpperChar(gui::UINT ch) { return ch < 0x80 ? gui::UINT(std::toupper(int(ch))) : ch; }

// "12ab" gives 12; an empty text or a leading sign gives 0. The cap is tested at each digit, so a
// long run of digits cannot overflow the sum.
int LeadingValue(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return int(value);
}

// ---- CFilterEdit

BEGIN_MESSAGE_MAP(CFilterEdit, gui::CEdit)
ON_WM_CHAR()
ON_MESSAGE(gui::WM_VSCROLL, OnSpin)
ON_MESSAGE(gui::WM_KILLFOCUS, OnKillFocus)
ON_MESSAGE(gui::WM_SETFOCUS, OnSetFocus)
END_MESSAGE_MAP()

gui::BOOL CFilterEdit::Create(uint32_t style, const gui::RECT& rect, gui::CWnd* parent, gui::UINT id) {
  // Keeps the general window styles of the upper half and drops the edit control's own styles in
  // the lower 16 bits.
  return gui::CEdit::Create(style & 0xFFFF0000u, rect, parent, id);
}

void CFilterEdit::SetTextMode(const std::string& text, int mode) {
  mode_ = mode;
  std::string shown = text;
  Reformat(&shown);
  SetWindowText(shown.c_str());
}

int CFilterEdit::SetSpinButton(CSpinButton* spin) {
  if (spin == nullptr) return 0;
  spin_ = spin;
  spin_flag_ = 1;
  spin->SetBuddy(this);
  return 1;
}

void CFilterEdit::PassChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  DefWindowProc(gui::WM_CHAR, ch, gui::MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
}

void CFilterEdit::OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  RenewBuddy();
  // The tests see the character as typed, before upper-casing, so a character set must hold the
  // small letters it is to let in.
  if (!PassesMode(ch, mode_) || !AcceptChar(ch)) return;  // dropped without a sound
  if (upper_case_ == 1) ch = UpperChar(ch);
  PassChar(ch, repeat, flags);
}

gui::LRESULT CFilterEdit::OnSpin(gui::WPARAM code, gui::LPARAM) {
  if (gui::LOWORD(code) == gui::SB_LINEUP) StepUp();
  if (gui::LOWORD(code) == gui::SB_LINEDOWN) StepDown();
  return 0;
}

gui::LRESULT CFilterEdit::OnKillFocus(gui::WPARAM w, gui::LPARAM l) {
  Validate();
  return DefWindowProc(gui::WM_KILLFOCUS, w, l);
}

gui::LRESULT CFilterEdit::OnSetFocus(gui::WPARAM w, gui::LPARAM l) {
  RenewBuddy();
  return DefWindowProc(gui::WM_SETFOCUS, w, l);
}

// ---- CCharSetEdit

gui::BOOL CCharSetEdit::AcceptChar(gui::UINT ch) {
  // An empty set lets everything through. Without the 0x100 limit the cast would take 0x141 for
  // 'A'.
  return set_.empty() || ch < 0x20 || (ch < 0x100 && set_.find(char(ch)) != std::string::npos);
}

// Changes the last character alone and wraps: with the set ABC, up turns XC into XA and down turns
// XA into XC. A character outside the set becomes the set's first.
void CCharSetEdit::Step(int direction) {
  if (set_.empty()) return;  // nothing to step through
  std::string text = GetWindowText();
  if (text.empty()) text.push_back(' ');  // not = " ": g++ 12 warns falsely (-Wrestrict)
  size_t at = set_.find(text.back());
  char next;
  if (at == std::string::npos) {
    next = set_.front();
  } else if (direction > 0) {
    next = set_[(at + 1) % set_.size()];
  } else {
    next = set_[(at + set_.size() - 1) % set_.size()];
  }
  text.back() = next;
  SetWindowText(text.c_str());
}

// ---- CRangeEdit

BEGIN_MESSAGE_MAP(CRangeEdit, CFilterEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

std::string CRangeEdit::CurrentText() const {
  std::string text = GetWindowText();
  // Both branches give last_valid_, so text on display that was not taken as valid has no
  // influence on the value.
  return text == last_valid_ ? text : last_valid_;
}

void CRangeEdit::Show(std::string text) {
  if (zero_padding_ && int(text.size()) < digit_width_) {
    text.insert(0, size_t(digit_width_) - text.size(), '0');
  }
  // Stored after padding but before Reformat, so the special text does not get in: with padding, 7
  // at width 4 is kept as 0007.
  last_valid_ = text;
  Reformat(&text);
  SetWindowText(text.c_str());
}

void CRangeEdit::OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  if (ch == '+') {
    StepUp();
    return;
  }
  if (ch == '-') {
    StepDown();
    return;
  }
  CFilterEdit::OnChar(ch, repeat, flags);
  std::string text = GetWindowText();
  // Any other text leaves the earlier value in force; a cleared field counts as all digits and is
  // taken.
  if (AllDigits(text)) last_valid_ = text;
}

void CRangeEdit::Validate() {
  std::string text = CurrentText();
  if (range_) {
    if (LeadingValue(text) < minimum_) text = std::to_string(minimum_);
    if (LeadingValue(text) > maximum_) text = std::to_string(maximum_);
    Show(std::move(text));
    return;
  }
  last_valid_ = text;
  Reformat(&text);
  SetWindowText(text.c_str());
}

void CRangeEdit::Step(int delta) {
  std::string text = CurrentText();
  SetFocus();
  // Computed wide so that INT_MAX plus a step does not overflow. Wrapping goes to the far bound,
  // not by remainder: in a range of 1 to 12, 11 plus 5 gives 1.
  long long next = (long long)LeadingValue(text) + delta;
  if (range_ && delta > 0 && next > maximum_) next = minimum_;
  if (range_ && delta < 0 && next < minimum_) next = maximum_;
  if (next > INT_MAX) next = INT_MAX;
  if (!range_ || (minimum_ <= next && next <= maximum_)) text = std::to_string(next);
  Show(std::move(text));
}

void CRangeEdit::SetValue(int value, int digit_width) {
  digit_width_ = digit_width;
  std::string text = std::to_string(value);
  if (zero_padding_ && int(text.size()) < digit_width_) {
    text.insert(0, size_t(digit_width_) - text.size(), '0');
  }
  LimitText(digit_width);
  SetTextMode(text, kEditDigits);
  last_valid_ = text;
}

void CRangeEdit::SetRange(int maximum, int minimum) {
  std::string text = CurrentText();
  if (text.empty()) {
    // An empty field gets a starting value for Validate: width 3 with zero padding gives 000,
    // which a minimum of 1 turns into 001.
    text = zero_padding_ ? std::string(size_t(digit_width_ > 0 ? digit_width_ : 0), '0') : kRangeEmptyText;
    last_valid_ = text;
    SetWindowText(text.c_str());
  }
  maximum_ = maximum;
  minimum_ = minimum;
  range_ = 1;
  Validate();
}

int CRangeEdit::GetValue() const { return LeadingValue(CurrentText()); }

// ---- CSpecialValueEdit

BEGIN_MESSAGE_MAP(CSpecialValueEdit, CRangeEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CSpecialValueEdit::OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  // The cast keeps a first character beyond ASCII from being sign-extended. This key fills in the
  // whole special text while its number goes to SetLastValid.
  if (!special_text_.empty() && UpperChar(ch) == UpperChar(gui::UINT(uint8_t(special_text_[0])))) {
    SetLastValid(std::to_string(special_value_));
    SetWindowText(special_text_.c_str());
    return;
  }
  CRangeEdit::OnChar(ch, repeat, flags);
}

void CSpecialValueEdit::Reformat(std::string* text) {
  // Compares numbers, not text: with a special value of 0, both 000 and an empty text become the
  // special text.
  if (LeadingValue(*text) == special_value_) *text = special_text_;
}

}  // namespace orv
