// The media library page: the library's name and rotation type.
#pragma once

#include "admin/config_page.h"

namespace orv {

class CMediaLibraryPage : public CConfigPage {
  DECLARE_DYNCREATE(CMediaLibraryPage)

 public:
  CMediaLibraryPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;
};

}  // namespace orv
