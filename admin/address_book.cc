/*
 * Lets the user pick an e-mail name from the mail provider's address book. The provider is a
 * library loaded for the length of one call: its entry points are looked up, a picker is
 * installed, the service account is logged on, the address book is shown, and logging off and
 * unloading follow. The provider hands its entries back to this program through the picker, which
 * shows them in a dialog and answers with an index.
 */
#include "admin/address_book.h"

#include <cstring>

#include "admin/pick_dialogs.h"
#include "adminlib/admin_helpers.h"
#include "database/control/system_record.h"
#include "foundation/password.h"
#include "foundation/status_routing.h"
#include "platform/dynamic_library.h"
#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"
#include "platform/mail_api.h"

namespace orv {

namespace {
constexpr uint32_t kNewSession = 0x0002;
constexpr size_t kPasswordStored = 129;
constexpr const char* kAddressCaption = "Address Book";

// The provider's list, shown as the program's pick dialog.
int32_t PickFromList(uintptr_t window, const char* caption, const char* const* entries, uint32_t count) {
  std::vector<std::string> texts;
  // A null entry becomes an empty text, so that the indexes of the texts and of the provider's
  // entries stay the same.
  for (uint32_t i = 0; i < count; ++i) texts.emplace_back(entries[i] != nullptr ? entries[i] : "");
  gui::CWnd* parent = gui::CWnd::FromHandle(reinterpret_cast<gui::HWND>(window));
  CAddressPickDlg dlg(caption != nullptr && *caption != 0 ? caption : kAddressCaption, texts, parent);
  if (dlg.DoModal() != gui::IDOK || dlg.chosen().empty()) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    // Equal entries cannot be told apart by text: with Ann, Bob, Bob the choice of Bob gives 1,
    // the first match.
    if (texts[i] == dlg.chosen()) return int32_t(i);
  }
  return -1;
}

// The provider's entry points, released with the library.
struct MailProvider {
  void* library = nullptr;
  OrvMailLogon logon = nullptr;
  OrvMailLogoff logoff = nullptr;
  OrvMailAddress address = nullptr;
  OrvMailFreeBuffer free_buffer = nullptr;
  OrvMailSetPickerFn set_picker = nullptr;

  MailProvider() {
    uint32_t error = 0;
    library = platform::LoadLibraryFrom(gui::CWinApp::ProgramDirectory(), platform::kMailLibrary, &error);
    // All entry points stay null then, and complete() answers false.
    if (library == nullptr) return;
    logon = reinterpret_cast<OrvMailLogon>(platform::LibrarySymbol(library, platform::kMailLogonName));
    logoff = reinterpret_cast<OrvMailLogoff>(platform::LibrarySymbol(library, platform::kMailLogoffName));
    address = reinterpret_cast<OrvMailAddress>(platform::LibrarySymbol(library, platform::kMailAddressName));
    free_buffer = reinterpret_cast<OrvMailFreeBuffer>(platform::LibrarySymbol(library, platform::kMailFreeBufferName));
    set_picker = reinterpret_cast<OrvMailSetPickerFn>(platform::LibrarySymbol(library, platform::kMailSetPickerName));
  }
  ~MailProvider() {
    // The picker is a function of this program, so it is taken back while the library is still
    // loaded.
    if (set_picker != nullptr) set_picker(nullptr);
    platform::CloseLibrary(library);
  }
  bool complete() const {
    // The picker setter is left out because the callers work without it.
    return logon != nullptr && logoff != nullptr && address != nullptr && free_buffer != nullptr;
  }
};
}  // namespace

std::string MailProfileOf(const std::string& account) {
  const size_t slash = account.find('\\');
  return slash == std::string::npos ? account : account.substr(slash + 1);
}

bool PickMailAddress(const DbTable* system_table, gui::HWND window, std::string* address) {
  MailProvider provider;
  if (!provider.complete()) return false;
  if (provider.set_picker != nullptr) provider.set_picker(&PickFromList);
  DbSystemRecord system = DB_GetSystem(system_table);
  // The length is bounded because a name that fills the whole field has no terminator.
  const std::string profile =
      MailProfileOf(std::string(system.user_name, strnlen(system.user_name, sizeof(system.user_name))));
  char password[kPasswordStored] = {};
  PWD_Unscramble(system.password, password);
  ADMIN_Wipe(system.password, sizeof(system.password));
  uint32_t session = 0;
  const uintptr_t owner = reinterpret_cast<uintptr_t>(window);
  const uint32_t logged_on = provider.logon(owner, profile.c_str(), password, kNewSession, 0, &session);
  // The plain password is wiped before the logon's result is looked at, so it does not outlive the
  // call on the failure path either.
  ADMIN_Wipe(password, sizeof(password));
  if (logged_on != kMailSuccess) {
    EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kNfyMailLogon, nullptr, "%s%lu", profile.c_str(), logged_on));
    return false;
  }
  uint32_t count = 0;
  OrvMailRecipient* picked = nullptr;
  const uint32_t result = provider.address(session, owner, nullptr, 1, nullptr, 0, nullptr, 0, 0, &count, &picked);
  bool found = false;
  if (result == kMailSuccess && count > 0 && picked != nullptr && picked[0].name != nullptr) {
    *address = picked[0].name;
    found = true;
  }
  // Freed even when no usable name came back, and only after the name was copied out.
  if (picked != nullptr) provider.free_buffer(picked);
  provider.logoff(session, owner, 0, 0);
  return found;
}

}  // namespace orv
