#include "admin/system_limits_page.h"

#include <string>

#include "admin/config_document.h"
#include "admin/page_support.h"
#include "database/control/system_record.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/edit.h"

namespace orv {

namespace {
constexpr gui::UINT kProcessesField = 18693, kProcessesSpin = 18746, kProcessesPlace = 18694;
constexpr gui::UINT kAgeField = 18778, kAgeSpin = 18803, kAgePlace = 18783;
constexpr gui::UINT kUnitsField = 18779, kUnitsSpin = 18804, kUnitsPlace = 18785;
constexpr gui::UINT kControllersField = 18795, kControllersSpin = 18797, kControllersPlace = 18799;
constexpr gui::UINT kTextLogCheck = 18844;
constexpr gui::UINT kExceptionCountText = 18847;
}  // namespace

IMPLEMENT_DYNCREATE(CSystemLimitsPage)

BEGIN_MESSAGE_MAP(CSystemLimitsPage, CConfigPage)
ON_EN_CHANGE(kUnitsField, OnUnitsChanged)
END_MESSAGE_MAP()

CSystemLimitsPage::CSystemLimitsPage() : CConfigPage(18819) {}

bool CSystemLimitsPage::AttachFields() {
  return AttachNumberField(this, &processes_, kProcessesField, kProcessesSpin, kProcessesPlace) &&
         AttachNumberField(this, &age_, kAgeField, kAgeSpin, kAgePlace) &&
         AttachNumberField(this, &units_, kUnitsField, kUnitsSpin, kUnitsPlace) &&
         AttachNumberField(this, &controllers_, kControllersField, kControllersSpin, kControllersPlace);
}

void CSystemLimitsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr || !AttachFields()) return;
  const DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  const int units = system.max_exceptions / kExceptionUnit;
  // Compared unsigned, so the unlimited timeout (0xFFFFFFFF) counts too.
  const int min_controllers = system.restore_timeout > kSingleControllerTimeout ? 2 : 1;
  SetNumberField(&processes_, 1, 8, 2, system.max_processes);
  SetNumberField(&age_, 1, 99, 2, system.max_exception_age);
  SetNumberField(&units_, 1, 100, 5, units < 1 ? 1 : units);
  SetNumberField(&controllers_, min_controllers, 8, 1, system.max_controllers);
  log_enabled_ = system.disable_text_log == 0 ? 1 : 0;
  UpdateData(gui::FALSE);
  OnUnitsChanged();
}

void CSystemLimitsPage::DoDataExchange(gui::CDataExchange* dx) { gui::DDX_Check(dx, kTextLogCheck, log_enabled_); }

void CSystemLimitsPage::OnUnitsChanged() {
  if (!units_.attached) return;
  const int units = LeadingValue(units_.edit.GetWindowText());
  SetItemText(this, kExceptionCountText, std::to_string(units * kExceptionUnit));
}

void CSystemLimitsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr || !units_.attached) return;
  UpdateData(gui::TRUE);
  DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  system.max_processes = uint8_t(NumberFieldValue(&processes_));
  system.max_exception_age = uint16_t(NumberFieldValue(&age_));
  system.max_exceptions = uint16_t(NumberFieldValue(&units_) * kExceptionUnit);
  system.disable_text_log = log_enabled_ ? 0 : 1;
  system.max_controllers = uint8_t(NumberFieldValue(&controllers_));
  DB_PutSystem(doc->GetSystemRecord(), system);
}

void CSystemLimitsPage::ReleaseControls() {
  ReleaseNumberField(&processes_);
  ReleaseNumberField(&age_);
  ReleaseNumberField(&units_);
  ReleaseNumberField(&controllers_);
}

}  // namespace orv
