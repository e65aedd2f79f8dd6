// The configuration notebook: the view of a configuration document's frame,
// a notebook of configuration pages shown one page group at a time (system,
// options, rotation). Switching groups saves the pages of the group left,
// destroys them and makes the pages of the new one.
#pragma once

#include <string>

#include "guilib/notebook_wnd.h"
#include "platform/gui/gdi.h"

namespace orv {

class CConfigPage;
class CConfigDocument;
class CServiceAccountPage;
class CNotifyUsersPage;
class CSystemLimitsPage;
class CRetentionPage;
class CMigrationOptionsPage;
class CVerifyOptionsPage;
class CMediaLibraryPage;
class CWeeklyOperationsPage;
class CGfsSchedulePage;
class CGfsMediaSetsPage;
class CHanoiSchedulePage;
class CHanoiMediaSetsPage;
struct DbTable;

// A notebook whose pages are views of the frame's document.
class CPageNotebook : public CNotebookWnd {
 public:
  gui::BOOL OnPageChanged(gui::CWnd* old_page, gui::CWnd* new_page) override { return gui::TRUE; }
  // Removes the tab at `index` (not its page); the first tab remaining
  // becomes the current one.
  void RemovePage(int index);
};

// The twelve pages, each with its tab label string.
enum class ConfigPageSlot : int {
  kServiceAccount,
  kNotifyUsers,
  kSystemLimits,
  kRetention,
  kMigrationOptions,
  kVerifyOptions,
  kMediaLibrary,
  kWeeklyOperations,
  kGfsSchedule,
  kGfsMediaSets,
  kHanoiSchedule,
  kHanoiMediaSets,
};

// Group titles, the title separator, the save's busy text and the tab
// extent of the configuration notebook.
inline constexpr gui::UINT kIdsRotationGroup = 18300;
inline constexpr gui::UINT kIdsSystemGroup = 18301;
inline constexpr gui::UINT kIdsOptionsGroup = 18302;
inline constexpr gui::UINT kIdsTitleSeparator = 18457;
inline constexpr gui::UINT kIdsSavingConfiguration = 18478;
inline constexpr int kConfigTabExtent = 130;

class CConfigNotebookView : public CPageNotebook {
  DECLARE_DYNCREATE(CConfigNotebookView)

 public:
  CConfigNotebookView();
  ~CConfigNotebookView() override;

  CConfigDocument* GetConfigDocument() const;
  void OnInitialUpdate() override;
  // The document has read the installation's records: title, system pages.
  void ShowConfiguration();
  void CreateSystemGroup();
  void CreateOptionsGroup();
  void CreateRotationGroup();
  bool IsSystemGroupOpen() const { return system_open_ != 0; }
  bool IsOptionsGroupOpen() const { return options_open_ != 0; }
  bool IsRotationGroupOpen() const { return rotation_open_ != 0; }
  // SaveRecords of every page of every open group, in tab order; false,
  // with the pages after it left alone, when the operator cancelled a
  // page's correction.
  [[nodiscard]] bool SaveCurrentGroup();
  // Command 18308: the current group's pages, then the configuration; a
  // cancelled correction saves nothing.
  void SaveAll();
  // Saves the document under the busy window; a failure is reported.
  void SaveConfiguration();
  void CloseGroup();
  // A new DBNOTIFY record for the notification page (when it is open).
  void AddRecipient(DbTable* entry);
  // After the media library's rotation type changed: the two pages of the
  // former type give way to the two of the new one.
  void SwitchRotationPages();
  gui::BOOL OnPageChanged(gui::CWnd* old_page, gui::CWnd* new_page) override;

  // The run-time class the notebook makes the page of `slot` from (an
  // object of that page's class).
  virtual const gui::CRuntimeClass* PageClass(ConfigPageSlot slot) const;
  // The page of `slot`, or null.
  CConfigPage* Page(ConfigPageSlot slot) const;
  // The tab label string of `slot`.
  static gui::UINT PageLabelId(ConfigPageSlot slot);

  // The page of each class, null when it does not exist.
  CServiceAccountPage* service_account_page() const { return service_account_; }
  CNotifyUsersPage* notify_users_page() const { return notify_users_; }
  CSystemLimitsPage* system_limits_page() const { return system_limits_; }
  CRetentionPage* retention_page() const { return retention_; }
  CMigrationOptionsPage* migration_options_page() const { return migration_options_; }
  CVerifyOptionsPage* verify_options_page() const { return verify_options_; }
  CMediaLibraryPage* media_library_page() const { return media_library_; }
  CWeeklyOperationsPage* weekly_operations_page() const { return weekly_operations_; }
  CGfsSchedulePage* gfs_schedule_page() const { return gfs_schedule_; }
  CGfsMediaSetsPage* gfs_media_sets_page() const { return gfs_media_sets_; }
  CHanoiSchedulePage* hanoi_schedule_page() const { return hanoi_schedule_; }
  CHanoiMediaSetsPage* hanoi_media_sets_page() const { return hanoi_media_sets_; }

 protected:
  gui::BOOL OnEraseBkgnd(gui::CDC* dc);
  gui::LRESULT OnDestroyMessage(gui::WPARAM wparam, gui::LPARAM lparam);

  // Adds the page of `slot` behind the tabs there are; null when it could
  // not be made.
  CConfigPage* AddGroupPage(ConfigPageSlot slot);
  // Takes the page of `slot` out of the document's views and deletes it.
  void DeletePage(ConfigPageSlot slot);
  void SetPage(ConfigPageSlot slot, CConfigPage* page);
  // The two pages of the document's rotation type, each loaded as it is
  // added.
  void AddRotationTypePages();
  // The document title: the group's title string, string 18457 and the
  // name of the family's current installation.
  void SetGroupTitle(gui::UINT group_title);
  // Tab 0 becomes the current one and its page shows; the frame takes the
  // size of the group's pages.
  void ShowFirstPage();
  void FitFrameToPages();

  gui::CBrush background_;
  uint8_t system_open_ = 0;
  uint8_t options_open_ = 0;
  uint8_t rotation_open_ = 0;
  CServiceAccountPage* service_account_ = nullptr;
  CNotifyUsersPage* notify_users_ = nullptr;
  CSystemLimitsPage* system_limits_ = nullptr;
  CRetentionPage* retention_ = nullptr;
  CMigrationOptionsPage* migration_options_ = nullptr;
  CVerifyOptionsPage* verify_options_ = nullptr;
  CMediaLibraryPage* media_library_ = nullptr;
  CWeeklyOperationsPage* weekly_operations_ = nullptr;
  CGfsSchedulePage* gfs_schedule_ = nullptr;
  CGfsMediaSetsPage* gfs_media_sets_ = nullptr;
  CHanoiSchedulePage* hanoi_schedule_ = nullptr;
  CHanoiMediaSetsPage* hanoi_media_sets_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
