// The media library page: the library's name and rotation type.
//
// Saving weighs a rename and a type change: a refused name asks for another
// in the library name dialog, a type change of a library with media sets in
// use needs a new name, and a confirmed rename is copied into every record
// keyed by the library name. A type change resets the rotation records to
// the new type's defaults and exchanges the type's pages in the notebook.
#pragma once

#include <cstdint>
#include <string>

#include "admin/config_page.h"
#include "guilib/filter_edit.h"

namespace orv {

class CMediaLibraryPage : public CConfigPage {
  DECLARE_DYNCREATE(CMediaLibraryPage)

 public:
  CMediaLibraryPage();
  void LoadRecords() override;
  void SaveRecords() override;
  void ReleaseControls() override;

  // The rotation type (1 Tower of Hanoi, 2 GFS) and name as last accepted.
  uint8_t accepted_type() const { return last_type_; }
  const std::string& accepted_name() const { return last_name_; }

 private:
  // The records keyed by the library name get `name`.
  void CopyLibraryName(const std::string& name);
  void ShowValues();

  uint8_t type_ = 0;
  uint8_t last_type_ = 0;
  std::string name_;
  std::string last_name_;
  CCharSetEdit name_edit_;
};

}  // namespace orv
