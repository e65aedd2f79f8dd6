// The system limits page: worker processes, controllers, Status Database limits and the text error
// log.
#pragma once

#include <cstdint>

#include "admin/config_page.h"
#include "admin/number_field.h"

namespace orv {

// The exceptions of the Status Database are edited in units of this many.
inline constexpr int kExceptionUnit = 500;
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

  NumberField& processes() { return processes_; }
  NumberField& exception_age() { return age_; }
  NumberField& exception_units() { return units_; }
  NumberField& controllers() { return controllers_; }

 protected:
  void DoDataExchange(gui::CDataExchange* dx) override;
  void OnUnitsChanged();

 private:
  bool AttachFields();

  NumberField processes_;
  NumberField age_;
  NumberField units_;
  NumberField controllers_;
  int log_enabled_ = 0;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
