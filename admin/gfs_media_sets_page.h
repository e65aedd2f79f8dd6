// The GFS media sets page: which levels of sets stay on site (daily,
// weekly, monthly, quarterly, yearly) and the vault lead time; the archive
// copies are weighed against the sets beyond the daily ones once per page
// life.
#pragma once

#include "admin/config_page.h"
#include "admin/gfs_sets.h"
#include "admin/number_field.h"

namespace orv {

class CGfsMediaSetsPage : public CConfigPage {
  DECLARE_DYNCREATE(CGfsMediaSetsPage)

 public:
  CGfsMediaSetsPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
  void RefreshRecords() override;

  bool copies_asked() const { return copies_asked_ != 0; }

 protected:
  void OnLevelClicked(int level);
  void OnDaily() { OnLevelClicked(kGfsDaily); }
  void OnWeekly() { OnLevelClicked(kGfsWeekly); }
  void OnMonthly() { OnLevelClicked(kGfsMonthly); }
  void OnQuarterly() { OnLevelClicked(kGfsQuarterly); }
  void OnYearly() { OnLevelClicked(kGfsYearly); }
  DECLARE_MESSAGE_MAP()

 private:
  GfsLevels ReadLevels() const;
  void ShowLevels(const GfsLevels& levels);
  // Each level box is enabled exactly when its level has sets.
  void EnableLevels(const GfsCounts& counts);

  CNumberField vault_days_;
  int copies_asked_ = 0;
};

}  // namespace orv
