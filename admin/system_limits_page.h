// The system limits page: worker processes, controllers, Status Database limits and the text error
// log.
#pragma once

#include <cstdint>

#include "admin/config_page.h"
#include "admin/number_field.h"
#include "database/control/system_record.h"

namespace orv {

// A restore timeout above this many seconds (the unlimited value too) needs
// at least two controllers.
inline constexpr uint32_t kSingleControllerTimeout = 3600;

class CSystemLimitsPage : public CConfigPage {
  DECLARE_DYNCREATE(CSystemLimitsPage)

 public:
  CSystemLimitsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

  CNumberField& processes() { return processes_; }
  CNumberField& exception_age() { return age_; }
  CNumberField& exception_units() { return units_; }
  CNumberField& controllers() { return controllers_; }

 protected:
  void DoDataExchange(gui::CDataExchange* dx) override;
  void OnUnitsChanged();

 private:
  // Attaches the field at the first load; shows the value in the range.
  void Show(CNumberField* field, gui::UINT edit, gui::UINT spin, gui::UINT placeholder, int minimum, int maximum,
            int digits, int value);

  CNumberField processes_;
  CNumberField age_;
  CNumberField units_;
  CNumberField controllers_;
  int log_enabled_ = 0;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
