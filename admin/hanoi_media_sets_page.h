// The Tower of Hanoi media sets page: the sets kept on site (at most the
// planned sets) and the vault lead time; the archive copies are weighed
// against the sets on site once per page life.
#pragma once

#include "admin/config_page.h"
#include "admin/number_field.h"

namespace orv {

class CHanoiMediaSetsPage : public CConfigPage {
  DECLARE_DYNCREATE(CHanoiMediaSetsPage)

 public:
  CHanoiMediaSetsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void RefreshRecords() override;

  bool copies_asked() const { return copies_asked_ != 0; }

 private:
  CNumberField vault_days_;
  CNumberField on_site_;
  int copies_asked_ = 0;
};

// Days of vault lead time shown on the media sets pages, and the record's
// seconds.
inline constexpr uint32_t kVaultSecondsPerDay = 86400;
inline constexpr int kMaxVaultDays = 365;
// The name of the sets-on-site field (string) in the message that names a
// stored value outside its range.
inline constexpr gui::UINT kIdsSetsOnSiteName = 18493;

}  // namespace orv
