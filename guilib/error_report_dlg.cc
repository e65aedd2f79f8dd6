// The error report dialog (see error_report_dlg.h).
#include "guilib/error_report_dlg.h"

#include <cstdio>
#include <memory>
#include <new>

#include "foundation/error_report.h"
#include "foundation/status_routing.h"
#include "adminlib/admin_session.h"
#include "guilib/base_app.h"
#include "guilib/error_report.h"
#include "guilib/report_page.h"
#include "platform/gui/edit.h"
#include "platform/gui/resources.h"
#include "platform/msgbox/orvmsg.h"
#include "runtime/message_records.h"
#include "service/reporter.h"

namespace orv {
namespace {

// Gets an answer to a status chain, from the user or without asking. ShowWith builds the dialog
// and RunErrorReport chooses between showing it, printing the chain and the default answer. Once
// shown, OnInitDialog moves to the last status and fills the controls, the step handlers move
// status_ and position_ together and refill them, and OnOK stores the code that Run returns.
// Printing goes through the virtual MakeReport, where the two dialog classes differ.
template <typename Dialog>
uint16_t ShowWith(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id) {
  // A failed allocation leaves a null dialog, and RunErrorReport answers 0 where it would have
  // shown it. The 1 turns the print button on.
  std::unique_ptr<Dialog> dialog(new (std::nothrow) Dialog(reporter, chain, prompt_id, 1));
  return RunErrorReport(reporter, chain, prompt_id, dialog.get());
}

}  // namespace

BEGIN_MESSAGE_MAP(CErrorReportDlg, gui::CDialog)
ON_COMMAND(kIdcReportTowardsFirst, OnTowardsFirst)
ON_COMMAND(kIdcReportTowardsLast, OnTowardsLast)
ON_COMMAND(kIdcReportPrint, OnPrint)
END_MESSAGE_MAP()

CErrorReportDlg::CErrorReportDlg(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id,
                                 int print_flag)
    : gui::CDialog(kIddErrorReport, nullptr),
      status_(chain),
      reporter_(reporter),
      prompt_id_(prompt_id),
      print_flag_(print_flag) {}

uint16_t CErrorReportDlg::Run() {
  DoModal();
  return answer_;
}

void CErrorReportDlg::GetReportFont(std::string* face) { gui::AfxLoadString(kIdsReportFont, face); }

void CErrorReportDlg::OnPrint() {
  std::unique_ptr<CReportPage> report = MakeReport();
  // A null report ends the request quietly. The report stays owned here while the job, which gets
  // a bare pointer, prints it.
  if (report != nullptr) CPrintJob(report.get(), this).Print();
}

std::unique_ptr<CReportPage> CErrorReportDlg::MakeReport() {
  std::string face;
  GetReportFont(&face);
  return std::make_unique<CListReport>(face, report_title_id_, status_);
}

std::unique_ptr<CReportPage> CErrorReportDlgEx::MakeReport() {
  auto session = std::make_unique<CAdminSession>();
  if (Status opened = session->OpenInstallation(MSG_GetCurrentInstallation()); !opened.ok()) return nullptr;
  std::string face;
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  if (app != nullptr && app->GetSettings() != nullptr) face = app->GetSettings()->GetString();
  // The resource's font stands in when the application is no CBaseApp, has no settings or gives an
  // empty name.
  if (face.empty()) gui::AfxLoadString(kIdsReportFont, &face);
  char name[128] = {};
  // The status is dropped: a failed name lookup does not stop the report.
  session->GetInstallationName(name, sizeof name).reset();
  auto report = std::make_unique<CListReport>(face, kIdsInstallationReportTitle, current());
  report->SetSubtitle(name);
  return report;
}

gui::BOOL CErrorReportDlg::OnInitDialog() {
  if (!gui::CDialog::OnInitDialog()) return gui::FALSE;
  for (gui::UINT id : {kIdcReportDescription, kIdcReportRecommendation}) {
    if (auto* edit = dynamic_cast<gui::CEdit*>(GetDlgItem(id))) edit->SetReadOnly(gui::TRUE);
  }
  // Counted before status_ moves to the last status, since the count runs from the given status to
  // the chain's end and would come out as 1 afterwards. A chain of three opens as 1/3.
  count_ = StatusChainCount(status_);
  position_ = 1;
  if (status_ != nullptr) status_ = STATUS_Last(status_);
  FillControls();

  gui::BOOL result = gui::TRUE;
  PromptAnswers answers = ReadPromptAnswers(prompt_id_);
  for (size_t k = 0; k < answers.answers.size(); ++k) {
    SetDlgItemText(kIdcReportAnswer1 + gui::UINT(k), answers.answers[k].text.c_str());
    answer_codes_[k] = answers.answers[k].code;
  }
  // With two answers and the list ended, hide_from is 2 and the buttons 110 and 111 go; after a
  // failed fetch it is still 4 and none does.
  for (int k = answers.hide_from; k < kAnswerButtonCount; ++k) {
    if (gui::CWnd* button = GetDlgItem(kIdcReportAnswer1 + gui::UINT(k))) button->ShowWindow(gui::SW_HIDE);
  }
  if (answers.text_failed) result = gui::FALSE;  // the dialog then takes no initial focus
  // The first button is preselected, so a plain OK gives the prompt's first answer, or 0 when none
  // was read.
  CheckDlgButton(kIdcReportAnswer1, 1);
  return result;
}

void CErrorReportDlg::FillControls() {
  if (status_ == nullptr) return;
  std::string default_heading;  // empty when the resources have none
  gui::AfxLoadString(kIdsErrorReportHeading, &default_heading);
  SetDlgItemText(kIdcReportHeading, ErrorReportHeading(status_, default_heading).c_str());
  SetDlgItemText(kIdcReportPosition, ErrorReportPosition(position_, count_).c_str());
  if (auto* edit = dynamic_cast<gui::CEdit*>(GetDlgItem(kIdcReportDescription))) {
    char description[kDescriptionBufferSize];
    EditSetTextCrLf(edit, std::string(EH_FormattedMessage(status_, description, sizeof(description))));
  }
  if (auto* edit = dynamic_cast<gui::CEdit*>(GetDlgItem(kIdcReportRecommendation))) {
    EditSetTextCrLf(edit, EH_RecommendationText(status_));
  }
  if (gui::CWnd* help = GetDlgItem(kIdcReportHelp)) help->EnableWindow(reporter_ != nullptr && reporter_->help != 0);
  if (gui::CWnd* print = GetDlgItem(kIdcReportPrint)) print->EnableWindow(print_flag_ != 0);
  // Matches the guards in the step handlers: a button is live while a neighbour exists on its
  // side.
  if (gui::CWnd* first = GetDlgItem(kIdcReportTowardsFirst)) first->EnableWindow(status_->previous != nullptr);
  if (gui::CWnd* last = GetDlgItem(kIdcReportTowardsLast)) last->EnableWindow(status_->next != nullptr);
}

void CErrorReportDlg::OnTowardsFirst() {
  if (status_ == nullptr || status_->previous == nullptr) return;
  status_ = status_->previous;
  // The position counts from the last status, so moving towards the first raises it.
  ++position_;
  FillControls();
}

void CErrorReportDlg::OnTowardsLast() {
  if (status_ == nullptr || status_->next == nullptr) return;
  status_ = status_->next;
  --position_;
  FillControls();
}

void CErrorReportDlg::OnOK() {
  // The first checked button wins; with none checked answer_ stays 0. The buttons are read before
  // the base class ends the dialog.
  for (int k = 0; k < kAnswerButtonCount; ++k) {
    if (IsDlgButtonChecked(kIdcReportAnswer1 + gui::UINT(k))) {
      answer_ = answer_codes_[k];
      break;
    }
  }
  gui::CDialog::OnOK();
}

uint16_t RunErrorReport(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id,
                        CErrorReportDlg* dialog) {
  if (chain == nullptr) return 0;
  StatusObject* last = STATUS_Last(chain);
  // The last status decides for the whole chain. Its definitions are loaded before severity_class
  // is read; a status still without one takes the default answer.
  EH_LoadDefinitions(last);
  const SeverityClass* severity = last->severity_class;
  if (reporter != nullptr && reporter->display_flag != 0 && severity != nullptr && severity->console_flags != 0) {
    // The operator-question flag is the reporter's display-through-callback
    // flag in the windowed programs, as routing reads it.
    if (reporter->prompt_flag != 0) return dialog != nullptr ? dialog->Run() : 0;
    EH_PrintStatusChain(chain, stdout, kReportLog);
    std::fflush(stdout);
    return EHMGR_DefaultAnswer(reporter, prompt_id);
  }
  // Reached with a null reporter as well, which is passed on.
  return EHMGR_DefaultAnswer(reporter, prompt_id);
}

uint16_t ShowErrorReport(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id) {
  return ShowWith<CErrorReportDlg>(reporter, chain, prompt_id);
}

uint16_t ShowErrorReportEx(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id) {
  return ShowWith<CErrorReportDlgEx>(reporter, chain, prompt_id);
}

}  // namespace orv
