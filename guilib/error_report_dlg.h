// The error report dialog: every status chain that reaches the reporter of a
// windowed program is shown here. The user steps through the statuses of the
// chain (position 1 is its last status), picks one of up to four answers of
// the prompt and ends with OK; the chosen answer code goes back to the
// reporter. Cancel answers 0.
// The print button prints the chain as a list report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/dialog.h"
#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv {

class CReportPage;

// The dialog's template and its texts in the family's resources.
inline constexpr gui::UINT kIddErrorReport = 17160;
inline constexpr gui::UINT kIdsErrorReportHeading = 17161;  // the default heading
inline constexpr gui::UINT kIdsReportFont = 17151;
// The class library's application title: the printed report's title.
inline constexpr uint32_t kAfxIdsAppTitle = 0xE000;

// Controls of the template.
inline constexpr gui::UINT kIdcReportHeading = 100;
inline constexpr gui::UINT kIdcReportDescription = 101;
inline constexpr gui::UINT kIdcReportTowardsLast = 103;
inline constexpr gui::UINT kIdcReportTowardsFirst = 104;
inline constexpr gui::UINT kIdcReportRecommendation = 106;
inline constexpr gui::UINT kIdcReportPosition = 107;
inline constexpr gui::UINT kIdcReportAnswer1 = 108;  // 108..111
inline constexpr gui::UINT kIdcReportPrint = 116;
inline constexpr gui::UINT kIdcReportHelp = 57669;

class CErrorReportDlg : public gui::CDialog {
 public:
  CErrorReportDlg(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id, int print_flag);

  // Shows the dialog modally; the answer code (0 unless OK chose one).
  uint16_t Run();
  void SetReportTitle(uint32_t string_id) { report_title_id_ = string_id; }

  // Shows the current status.
  virtual void FillControls();
  // The face name of the printed report's font.
  virtual void GetReportFont(std::string* face);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  // The print button: the report MakeReport gives, printed through the
  // print dialog.
  void OnPrint();
  // The whole chain as a list report; null when there is nothing to print.
  virtual std::unique_ptr<CReportPage> MakeReport();

  StatusObject* current() const { return status_; }
  uint16_t position() const { return position_; }
  uint16_t count() const { return count_; }
  uint16_t answer() const { return answer_; }
  uint16_t answer_code(int k) const { return answer_codes_[k]; }
  uint32_t report_title_id() const { return report_title_id_; }

 protected:
  void OnTowardsFirst();
  void OnTowardsLast();

 private:
  StatusObject* status_;
  StatusReporter* reporter_;
  uint32_t prompt_id_;
  uint16_t answer_ = 0;
  uint16_t answer_codes_[4] = {0, 0, 0, 0};
  uint16_t count_ = 0;
  uint16_t position_ = 0;
  uint32_t report_title_id_ = kAfxIdsAppTitle;
  int print_flag_;
  DECLARE_MESSAGE_MAP()
};

// The same dialog for the programs of the family; its print operation
// reports on the family's current installation.
class CErrorReportDlgEx : public CErrorReportDlg {
 public:
  using CErrorReportDlg::CErrorReportDlg;
  // The report with the printer-font setting, the installation report's
  // title and the installation's name; null (nothing printed, nothing
  // shown) when no session opens on the family's current installation.
  std::unique_ptr<CReportPage> MakeReport() override;
};
inline constexpr gui::UINT kIdsInstallationReportTitle = 14007;

// The common body of the answer callbacks: a missing chain answers 0; a
// chain whose last status is shown on the console goes to the dialog when
// the reporter shows through its callback (0 without a dialog), else it is
// printed on standard output and the prompt's default answer taken; any
// other chain takes the default answer.
uint16_t RunErrorReport(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id,
                        CErrorReportDlg* dialog);
// The answer callbacks of the application base and of the suite application.
uint16_t ShowErrorReport(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id);
uint16_t ShowErrorReportEx(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id);

}  // namespace orv
