// Dialog data exchange: the DDX_ functions move one value between a control
// and a member, in the direction of the exchange (save: control to member);
// the DDV_ functions check a saved value. A value that does not parse or
// check shows the prompt of its string id (with %1 and %2 replaced by the
// bounds; no box when the resources lack the string) and fails the
// exchange: the later calls of that exchange do nothing, UpdateData answers
// FALSE and the focus goes to the failed control.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/wnd.h"

namespace orv::gui {

// String ids of the exchange's prompts.
inline constexpr UINT IDP_PARSE_INT = 0xF110;
inline constexpr UINT IDP_PARSE_REAL = 0xF111;
inline constexpr UINT IDP_PARSE_INT_RANGE = 0xF112;
inline constexpr UINT IDP_PARSE_STRING_SIZE = 0xF114;
inline constexpr UINT IDP_PARSE_UINT = 0xF117;

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}

  // Control `id` of the dialog, remembered as the one to return to when a
  // value fails; null (and the exchange failed) when there is none.
  CWnd* PrepareCtrl(UINT id);
  CWnd* PrepareEditCtrl(UINT id);
  // Fails the exchange.
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }
  CWnd* last_control() const { return last_; }
  bool last_is_edit() const { return last_is_edit_; }

  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;

 private:
  CWnd* last_ = nullptr;
  bool last_is_edit_ = false;
  bool failed_ = false;
};

void DDX_Text(CDataExchange* dx, UINT id, std::string& value);
void DDX_Text(CDataExchange* dx, UINT id, int& value);
void DDX_Text(CDataExchange* dx, UINT id, UINT& value);
void DDX_Text(CDataExchange* dx, UINT id, long& value);
void DDX_Text(CDataExchange* dx, UINT id, double& value);
// A check box's state (BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE).
void DDX_Check(CDataExchange* dx, UINT id, int& value);
// The index of the checked radio button of the group that starts at `id`
// (-1: none checked).
void DDX_Radio(CDataExchange* dx, UINT id, int& value);
// The selected index of a list box or combo box (-1: none).
void DDX_LBIndex(CDataExchange* dx, UINT id, int& index);
void DDX_CBIndex(CDataExchange* dx, UINT id, int& index);

// Saving: at most `count` characters; loading: the last edit control takes
// `count` as its text limit.
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int count);
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max);

}  // namespace orv::gui
