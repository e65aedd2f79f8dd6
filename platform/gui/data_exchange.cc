// Dialog data exchange (see data_exchange.h).
#include "platform/gui/data_exchange.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// Shows prompt `id` with %1 and %2 replaced, and fails the exchange.
void FailWith(CDataExchange* dx, UINT id, const std::string& one = "", const std::string& two = "") {
  std::string text;
  if (AfxLoadString(id, &text)) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // Only %1 and %2 are markers. Any other percent sign is copied as it stands, and inserted
      // text is not scanned again. With "1" and "9", "From %1 to %2" becomes "From 1 to 9".
      if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
        out += text[i + 1] == '1' ? one : two;
        ++i;
      } else {
        out += text[i];
      }
    }
    AfxMessageBox(out, MB_OK | MB_ICONEXCLAMATION);
  }
  dx->Fail();
}

// The text without leading and trailing blanks.
std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// A whole decimal number within [min, max]; false when the text is not one.
bool ParseWhole(const std::string& text, long long min, long long max, bool allow_sign, long long* out) {
  std::string t = Trimmed(text);
  // Where no sign is allowed, a leading minus is refused here, so "-0" fails although its value
  // would lie in range.
  if (t.empty() || (!allow_sign && t[0] == '-')) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  // The end test refuses "12x" and the errno test a number too long for long long. *out is written
  // only after every test has passed.
  if (errno != 0 || end == t.c_str() || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so a two-byte letter such as
// C3 A9 counts once.
size_t CharacterCount(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Exchanges a whole number of type T through the control's text.
template <typename T>
void ExchangeWhole(CDataExchange* dx, UINT id, T& value, long long min, long long max, bool sign, UINT prompt) {
  // Text that fails to parse leaves value as it was.
  if (dx->failed()) return;
  CWnd* control = dx->PrepareEditCtrl(id);
  if (control == nullptr) return;
  if (!dx->m_bSaveAndValidate) {
    control->SetWindowText(std::to_string(value).c_str());
    return;
  }
  long long v = 0;
  if (!ParseWhole(control->GetWindowText(), min, max, sign, &v)) return FailWith(dx, prompt);
  // The cast loses nothing as long as the caller's min and max lie within the range of T.
  value = T(v);
}

// Exchanges the selected index of a list control of class T.
template <typename T>
void ExchangeIndex(CDataExchange* dx, UINT id, int& index) {
  if (dx->failed()) return;
  auto* list = dynamic_cast<T*>(dx->PrepareCtrl(id));
  // A missing control and one of another class both arrive here as null. In the second case
  // PrepareCtrl has already recorded the control, so the focus can go to it.
  if (list == nullptr) return dx->Fail();
  if (dx->m_bSaveAndValidate) {
    index = list->GetCurSel();
  } else {
    list->SetCurSel(index);
  }
}

}  // namespace

CWnd* CDataExchange::PrepareCtrl(UINT id) {
  CWnd* control = m_pDlgWnd != nullptr ? m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (control == nullptr) {
    // last_ is left alone here, so after a failed lookup the focus goes to the control prepared
    // before it, if there was one.
    Fail();
    return nullptr;
  }
  last_ = control;
  last_is_edit_ = false;
  return control;
}

CWnd* CDataExchange::PrepareEditCtrl(UINT id) {
  CWnd* control = PrepareCtrl(id);
  // Must follow PrepareCtrl, which clears the flag for each control it finds.
  if (control != nullptr) last_is_edit_ = true;
  return control;
}

BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  if (!dx.failed()) return TRUE;
  // The last prepared control is the one that failed, because later calls of a failed exchange
  // return before preparing another. Its text is selected so that typing replaces it.
  if (CWnd* control = dx.last_control(); control != nullptr && control->widget() != nullptr) {
    control->widget()->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget())) edit->selectAll();
    if (auto* box = qobject_cast<QPlainTextEdit*>(control->widget())) box->selectAll();
  }
  return FALSE;
}

void DDX_Text(CDataExchange* dx, UINT id, std::string& value) {
  if (dx->failed()) return;
  CWnd* control = dx->PrepareEditCtrl(id);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    value = control->GetWindowText();
  } else {
    control->SetWindowText(value.c_str());
  }
}

void DDX_Text(CDataExchange* dx, UINT id, int& value) {
  ExchangeWhole(dx, id, value, INT_MIN, INT_MAX, true, IDP_PARSE_INT);
}

void DDX_Text(CDataExchange* dx, UINT id, UINT& value) {
  ExchangeWhole(dx, id, value, 0, UINT32_MAX, false, IDP_PARSE_UINT);
}

void DDX_Text(CDataExchange* dx, UINT id, long& value) {
  ExchangeWhole(dx, id, value, LONG_MIN, LONG_MAX, true, IDP_PARSE_INT);
}

void DDX_Text(CDataExchange* dx, UINT id, double& value) {
  if (dx->failed()) return;
  CWnd* control = dx->PrepareEditCtrl(id);
  if (control == nullptr) return;
  if (!dx->m_bSaveAndValidate) {
    char text[64];
    // Fifteen significant digits keep a decimal such as 0.1 readable as "0.1" instead of showing
    // its binary rounding.
    std::snprintf(text, sizeof text, "%.15g", value);
    control->SetWindowText(text);
    return;
  }
  std::string t = Trimmed(control->GetWindowText());
  char* end = nullptr;
  errno = 0;
  double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
  // The empty test must come first: strtod was not called for empty text and end is still null.
  if (t.empty() || errno != 0 || *end != '\0') return FailWith(dx, IDP_PARSE_REAL);
  value = v;
}

void DDX_Check(CDataExchange* dx, UINT id, int& value) {
  if (dx->failed()) return;
  CWnd* control = dx->PrepareCtrl(id);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    value = int(control->SendMessage(BM_GETCHECK));
  } else {
    control->SendMessage(BM_SETCHECK, WPARAM(value));
  }
}

void DDX_Radio(CDataExchange* dx, UINT id, int& value) {
  if (dx->failed()) return;
  CWnd* first = dx->PrepareCtrl(id);
  if (first == nullptr) return;
  std::vector<CWnd*> group = DialogGroupOf(first);
  // Buttons of the group that stand before `id` are not counted. If the group does not contain
  // first, the loop has nothing to visit.
  auto start = std::find(group.begin(), group.end(), first);
  int index = 0;
  if (dx->m_bSaveAndValidate) value = -1;
  for (auto it = start; it != group.end(); ++it) {
    if (!IsRadioButton(*it)) continue;
    if (dx->m_bSaveAndValidate) {
      // The value < 0 test keeps the first checked button should several be checked.
      if ((*it)->SendMessage(BM_GETCHECK) == BST_CHECKED && value < 0) value = index;
    } else {
      (*it)->SendMessage(BM_SETCHECK, WPARAM(index == value ? BST_CHECKED : BST_UNCHECKED));
    }
    // Only radio buttons advance the index. With a radio button, a label and a radio button, the
    // second radio button has index 1.
    ++index;
  }
}

void DDX_LBIndex(CDataExchange* dx, UINT id, int& index) { ExchangeIndex<CListBox>(dx, id, index); }
void DDX_CBIndex(CDataExchange* dx, UINT id, int& index) { ExchangeIndex<CComboBox>(dx, id, index); }

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int count) {
  if (dx->failed()) return;
  if (dx->m_bSaveAndValidate) {
    if (CharacterCount(value) > size_t(count)) FailWith(dx, IDP_PARSE_STRING_SIZE, std::to_string(count));
    return;
  }
  // The limit goes to whichever edit control was prepared last, so this call belongs directly
  // after the DDX_Text of the same field.
  if (auto* edit = dynamic_cast<CEdit*>(dx->last_control()); edit != nullptr && dx->last_is_edit()) {
    edit->LimitText(count);
  }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
  if (dx->failed() || !dx->m_bSaveAndValidate) return;
  // Both bounds are allowed values. The DDX_ call before this one has already stored the number,
  // so the member keeps it even when the check fails.
  if (value < min || value > max) FailWith(dx, IDP_PARSE_INT_RANGE, std::to_string(min), std::to_string(max));
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max) {
  if (dx->failed() || !dx->m_bSaveAndValidate) return;
  if (value < min || value > max) FailWith(dx, IDP_PARSE_INT_RANGE, std::to_string(min), std::to_string(max));
}

}  // namespace orv::gui
