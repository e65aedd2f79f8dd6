// The weekly operations page: the backup of each weekday and what the
// rotation operation and the weekday operations do besides backing up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "admin/config_page.h"
#include "database/control/rotation_record.h"

namespace orv {

class CWeeklyOperationsPage : public CConfigPage {
  DECLARE_DYNCREATE(CWeeklyOperationsPage)

 public:
  CWeeklyOperationsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  // Takes the check values and the weekday blocks from the rotation record
  // again (after a rotation type change reset it) and shows them.
  void ReloadFromRecord();

 protected:
  // Button kIdcRotationArchive: switching archiving off asks first.
  void OnRotationArchive();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowOperations();

  // Change media daily; rotation: archiving, migration, fully protected,
  // when archived; weekdays: confirm on disk, fully protected, when archived.
  std::array<int, 8> checks_{};
  std::array<RotationOperations, 7> weekdays_{};
  bool lists_filled_ = false;
};

}  // namespace orv
