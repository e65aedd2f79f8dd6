// The water-marks dialog of the archiving and migration page: asks for a
// high water mark at least equal to the low one.
#pragma once

#include "admin/control_ids.h"
#include "admin/number_field.h"
#include "platform/gui/dialog.h"

namespace orv {

inline constexpr gui::UINT kIddWaterMarks = 18827;
inline constexpr gui::UINT kIdsWaterMarksRefused = 18412;
inline constexpr int kWaterMarkMax = 100;
inline constexpr int kWaterMarkDigits = 3;

class CWaterMarksDlg : public gui::CDialog {
 public:
  explicit CWaterMarksDlg(gui::CWnd* parent = nullptr);

  void SetValues(int high, int low);
  // The marks of an accepted OK; otherwise those given to SetValues.
  void GetValues(int* high, int* low) const;

  gui::BOOL OnInitDialog() override;
  // Refuses a high mark below the low one (message 18412) and stays open.
  void OnOK() override;
  void OnCancel() override;

 private:
  void ReleaseSpins();

  int high_ = 0;
  int low_ = 0;
  CNumberField high_field_;
  CNumberField low_field_;
};

}  // namespace orv
