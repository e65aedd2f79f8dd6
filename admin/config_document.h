// The configuration document: the settings records of one installation's
// System Control Database while the administrator edits them.
//
// Loading reads the records into record tables (each with its working record
// and the before image read from the database) and the notification and
// name-entry records into lists of table copies; the pages edit the working
// records in place through the accessors below. Saving writes them back in a
// fixed order inside one locked update of the database. The document owns
// its session and the installation link, which holds the installation's job
// queue while the document is open and tells the server program of a save.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "admin/installation_link.h"
#include "database/core/db_table.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/runtime_class.h"
#include "runtime/array_handle.h"
#include "runtime/status.h"

namespace orv {

class CAdminSession;
struct Database;

// The fixed short user name of the installation-wide notification record.
inline constexpr const char* kTrapUserName = "TRP";
// Text 18459: the question at close when the configuration has changes.
inline constexpr gui::UINT kIdsSaveChanges = 18459;
// Text 18460: the question at close when a page's correction was cancelled
// (its changes cannot be saved as they stand).
inline constexpr gui::UINT kIdsCloseUnsaved = 18460;
// The class library's File > Close command.
inline constexpr gui::UINT kCmdFileClose = 57602;
// AP-46: a save would leave nobody whom the notification list lets open
// the installation.
inline constexpr StatusCode kApNoAdministratorLeft = MakeStatusCode(kModuleAp, 46);

class CConfigDocument : public gui::CDocument {
  DECLARE_DYNCREATE(CConfigDocument)

 public:
  CConfigDocument();
  ~CConfigDocument() override;

  // Reads the installation's records and shows them in the first view; takes
  // the session over. On failure the document's frame is sent a close.
  [[nodiscard]] Status LoadConfiguration(CAdminSession* session, uint32_t installation);
  // Writes the records back (one locked update), renames the installation to
  // the job queue description and tells the server program.
  [[nodiscard]] Status SaveConfiguration();
  // 1 to let the frame close (after offering to save changes), 0 to keep it.
  gui::BOOL CanCloseFrame(gui::CFrameWnd* frame) override;
  // File > Close (kCmdFileClose, routed from the frame through the view):
  // asks CanCloseFrame without a frame; closes when allowed.
  void OnFileClose();
  // 1 when anything differs from what was loaded or last saved.
  int HasChanges();

  // The working records the pages edit (null before a load).
  DbTable* GetSystemRecord() const { return system_.get(); }
  DbTable* GetRotationRecord() const { return rotation_.get(); }
  DbTable* GetRestoreRecord() const { return restore_.get(); }
  DbTable* GetMediaLibRecord() const { return media_lib_.get(); }
  DbTable* GetHsmRecord() const { return hsm_.get(); }
  DbTable* GetBackupRecord() const { return backup_.get(); }
  DbTable* GetArchiveRecord() const { return archive_.get(); }
  DbTable* GetMailVolumeRecord() const { return mail_volume_.get(); }
  // The DBNOTIFY recipients and the name entries: lists of DbTable* copies,
  // each owned by the list's document.
  CArrayHandle* GetNotifyList() { return &notify_list_; }
  CArrayHandle* GetNameList() { return &name_list_; }
  CAdminSession* GetSession() const { return session_.get(); }
  CInstallationLink* GetLink() { return &link_; }
  // The list elements (null past the end).
  DbTable* NotifyAt(uint32_t index);
  DbTable* NameAt(uint32_t index);
  // 1 after a successful load.
  int IsLoaded() const { return loaded_; }
  // The library name as loaded (or last saved) and the one last accepted.
  const std::string& LoadedLibraryName() const { return library_name_loaded_; }
  const std::string& CurrentLibraryName() const { return library_name_current_; }
  // The trap record (identifier 101), null when none was read or created.
  DbTable* GetTrapRecord() const { return trap_.get(); }
  // The view that shows the document (its configuration notebook): the one
  // that named itself, else the first of the document's views.
  void SetFirstView(gui::CView* view) { first_view_ = view; }
  gui::CView* GetFirstView() const;
  uint32_t GetInstallation() const { return installation_; }
  // The media library's rotation type is GFS (2).
  bool IsGfsRotation() const;
  // The text of the System Control Database's directory path.
  std::string GetDisplayName() const;

  // The installation-wide notification record (identifier 101): its SEND
  // levels, created when missing.
  void SetBroadcastLevels(int note, int warning, int error);
  void ClearBroadcastLevels();
  void GetBroadcastLevels(int* note, int* warning, int* error) const;

  // A change of rotation type: archive settings, active media sets and the
  // rotation defaults of the new type.
  void ResetForRotationType(int type);
  // 1 when `name` may become the library's name (see the .cc); the check
  // flag 1 refuses the unchanged name too.
  int AcceptLibraryName(const char* name, int check);

 protected:
  Status LoadRecords();
  Status ReadRecords(Database* db, const char* installation_name);
  std::array<DbTable*, 6> LibraryTables() const;
  void ShowConfiguration();
  // Sends a close to the first view's frame (when there is one).
  void CloseFrame();
  // The save's steps inside the update.
  Status CheckRecipients();
  Status WriteRecords();
  Status RenameLibrary(const std::string& old_name);
  Status WriteMailVolume();
  Status WriteRecipients(Database* db);
  Status WriteNameEntries(Database* db);

  std::unique_ptr<CAdminSession> session_;
  DbTablePtr system_;
  DbTablePtr rotation_;
  DbTablePtr restore_;
  DbTablePtr media_lib_;
  DbTablePtr hsm_;
  DbTablePtr backup_;
  DbTablePtr archive_;
  DbTablePtr mail_volume_;
  DbTablePtr trap_;
  std::string library_name_loaded_;
  std::string library_name_current_;
  int trap_present_ = 0;
  int notify_changed_ = 0;
  int loaded_ = 0;
  CArrayHandle notify_list_;
  uint32_t notify_count_ = 0;
  CArrayHandle name_list_;
  uint32_t name_count_ = 0;
  CInstallationLink link_;
  void* idle_work_ = nullptr;
  uint32_t installation_ = 0;
  gui::CView* first_view_ = nullptr;
  // The last save did not write every record.
  int last_save_failed_ = 0;

  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
