// The mail volume dialog (template 18830): edits the installation's mail
// volume path, a full path name with its location prefix. OK refuses a path
// that does not parse, with a message box, and stays open.
#pragma once

#include <string>

#include "admin/control_ids.h"
#include "platform/gui/dialog.h"
#include "platform/gui/edit.h"

namespace orv {

inline constexpr gui::UINT kIddMailVolume = 18830;
inline constexpr gui::UINT kIdsMailVolumeInvalid = 18451;
inline constexpr gui::UINT kIdsConfigCaption = 18418;
inline constexpr int kMailVolumePathMost = 1024;

class CMailVolumeDlg : public gui::CDialog {
 public:
  explicit CMailVolumeDlg(gui::CWnd* parent = nullptr);

  void SetPath(const std::string& path) { path_ = path; }
  const std::string& GetPath() const { return path_; }

  gui::BOOL OnInitDialog() override;
  void DoDataExchange(gui::CDataExchange* dx) override;
  void OnOK() override;

 private:
  gui::CEdit edit_;
  std::string path_;
};

}  // namespace orv
