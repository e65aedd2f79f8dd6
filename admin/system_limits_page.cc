/*
 * Shows the limits of the system record in number fields and writes them back. The fields are
 * attached at the first load; later loads only give them new ranges and values, and a save does
 * nothing until they exist. The exception limit is edited in units of kExceptionUnit, and a text
 * item follows the typed units with the resulting count.
 */
#include "admin/system_limits_page.h"

#include <algorithm>
#include <string>

#include "admin/config_document.h"
#include "admin/control_ids.h"
#include "admin/page_support.h"
#include "database/control/system_record.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/edit.h"

namespace orv {

IMPLEMENT_DYNCREATE(CSystemLimitsPage)

BEGIN_MESSAGE_MAP(CSystemLimitsPage, CConfigPage)
ON_EN_CHANGE(kIdcUnitsField, OnUnitsChanged)
END_MESSAGE_MAP()

CSystemLimitsPage::CSystemLimitsPage() : CConfigPage(18819) {}

void CSystemLimitsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr) return;
  const DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  // The division drops the remainder, so a limit below one unit gives 0; the field starts at 1 and
  // is then shown 1.
  const int units = system.max_exceptions / kExceptionUnit;
  // Compared unsigned, so the unlimited timeout (0xFFFFFFFF) counts too.
  const int min_controllers = system.restore_timeout > kSingleControllerTimeout ? 2 : 1;
  Show(&processes_, kIdcProcessesField, kIdcProcessesSpin, kIdcProcessesPlace, 1, 8, 2, system.max_processes);
  Show(&age_, kIdcAgeField, kIdcAgeSpin, kIdcAgePlace, 1, 99, 2, system.max_exception_age);
  Show(&units_, kIdcUnitsField, kIdcUnitsSpin, kIdcUnitsPlace, 1, 100, 5, units < 1 ? 1 : units);
  // A stored 1 is shown as 2 when the restore timeout needs two controllers:
  // the one value this page raises by its own rule.
  Show(&controllers_, kIdcControllersField, kIdcControllersSpin, kIdcControllersPlace, min_controllers, 8, 1,
       std::max<int>(system.max_controllers, min_controllers));
  // The record holds the opposite sense: a disable_text_log of 0 shows as a checked box.
  log_enabled_ = system.disable_text_log == 0 ? 1 : 0;
  UpdateData(gui::FALSE);
  // Sets the count text for the loaded units without relying on a change notification.
  OnUnitsChanged();
}

void CSystemLimitsPage::Show(CNumberField* field, gui::UINT edit, gui::UINT spin, gui::UINT placeholder, int minimum,
                             int maximum, int digits, int value) {
  if (!field->attached()) {
    field->Attach(this, edit, spin, placeholder, minimum, maximum, digits, value);
    return;
  }
  // The range goes first, since the value is meant for the new one: the controllers' minimum can
  // move between 1 and 2 from one load to the next.
  field->SetRange(minimum, maximum);
  field->Set(value);
}

void CSystemLimitsPage::DoDataExchange(gui::CDataExchange* dx) { gui::DDX_Check(dx, kIdcTextLogCheck, log_enabled_); }

void CSystemLimitsPage::OnUnitsChanged() {
  // A change notification that comes before the field is attached finds no edit to read.
  if (!units_.attached()) return;
  const int units = LeadingValue(units_.edit().GetWindowText());
  SetItemText(this, kIdcExceptionCountText, std::to_string(units * kExceptionUnit));
}

void CSystemLimitsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr || !units_.attached()) return;
  UpdateData(gui::TRUE);
  // Starts from the current record, so that its other fields, such as the restore timeout, are
  // kept.
  DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  system.max_processes = uint8_t(processes_.Get());
  system.max_exception_age = uint16_t(age_.Get());
  system.max_exceptions = uint16_t(units_.Get() * kExceptionUnit);
  system.disable_text_log = log_enabled_ ? 0 : 1;
  system.max_controllers = uint8_t(controllers_.Get());
  DB_PutSystem(doc->GetSystemRecord(), system);
}

void CSystemLimitsPage::ReleaseControls() {
  processes_.Release();
  age_.Release();
  units_.Release();
  controllers_.Release();
}

}  // namespace orv
