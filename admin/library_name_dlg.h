// The library name dialog: asks for a new media library name when the one
// typed on the media library page is refused (template 18822) or when a
// rotation type change of a library with media sets in use needs one
// (template 18801). OK accepts only a name of at least 3 characters that
// the document accepts as new.
#pragma once

#include <string>

#include "guilib/filter_edit.h"
#include "platform/gui/dialog.h"

namespace orv {

class CConfigDocument;

class CLibraryNameDlg : public gui::CDialog {
 public:
  CLibraryNameDlg(gui::UINT template_id, gui::CWnd* parent);

  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetName() const { return name_; }
  void SetDocument(CConfigDocument* document) { document_ = document; }

  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::string name_;
  CConfigDocument* document_ = nullptr;
  CCharSetEdit name_edit_;
};

// The characters of library names (string 104).
std::string LibraryNameCharacters();
inline constexpr int kLibraryNameLimit = 10;

}  // namespace orv
