/*
 * Prepares a new installation for the administration program: administrator records, a job queue
 * database, a registry entry, and the share and network files of this computer. AdministrationPath
 * builds the \\COMPUTER\X$ form that RegisterInstallation and WriteNetworkPlaces work with, and
 * the latter reads the drive letter out of it by position. The steps that can fail return false
 * with the reason in `error`.
 */
#include "tools/inst/admin_access.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "adminlib/admin_session.h"
#include "adminlib/job_queue.h"
#include "adminlib/record_additions.h"
#include "adminlib/registry_place.h"
#include "adminlib/server_machine.h"
#include "database/control/notify_record.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "platform/file_modes.h"
#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "platform/host_path.h"
#include "platform/user_config.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/tool_messages.h"

namespace orv::tools {
namespace {

// Changes only the letters a to z; other bytes stay as they are, whatever the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The login part of "DOMAIN\NAME".
std::string Login(const std::string& account) {
  // "KESTRALI\OPER" gives "OPER"; a name without a backslash is returned whole.
  const size_t slash = account.rfind('\\');
  return slash == std::string::npos ? account : account.substr(slash + 1);
}

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// Null when the text does not parse; the path object made for it is deleted first.
PathName* DirectoryPath(const std::string& system_path) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  if (path != nullptr && PATH_ParseFullName(path, system_path.c_str()) != 0) {
    PATH_Delete(path);
    return nullptr;
  }
  return path;
}

// Writes `text` into a new file (its directories made); an existing file
// is left alone.
bool WriteNewFile(const std::string& file, const std::string& text, std::string* error) {
  std::error_code fs_error;
  // An existing file counts as success, so running again keeps what the user has changed in it.
  if (std::filesystem::exists(file, fs_error)) return true;
  const std::string parent = std::filesystem::path(file).parent_path().string();
  if (!platform::MakeUserDirectory(parent)) return Fail(error, "cannot make " + parent);
  if (!platform::WriteHostFile(file, text, platform::kOwnFileMode)) {
    return Fail(error, "cannot write " + file);
  }
  return true;
}

}  // namespace

bool ParseAdministrators(const DescriptionLine& line, std::vector<std::string>* accounts,
                         std::string* error) {
  if (line.words.empty()) return Fail(error, "administrators names no account");
  for (const std::string& word : line.words) {
    // A name as long as the field is refused too, because the last byte is needed for the ending
    // zero.
    if (word.empty() || word.size() >= sizeof(DbNotifyRecord::user_name)) {
      return Fail(error, "the account \"" + word + "\" is empty or longer than " +
                             std::to_string(sizeof(DbNotifyRecord::user_name) - 1) + " characters");
    }
    // Accounts are added as they are checked, so after a failure the list may already hold the
    // earlier words of the line.
    accounts->push_back(Upper(word));
  }
  return true;
}

std::string DefaultAdministrator() { return Upper(CServerMachine(nullptr).GetAccount()); }

bool WriteAdministrators(Database* scd, const std::vector<std::string>& accounts,
                         std::string* error) {
  DbTablePtr table(DB_AllocTable());
  DB_InitNotifyTable(table.get(), scd, kScdSingletonKey);
  // One table serves all the accounts, so it is reset before each record is put into it. The first
  // failure ends the loop, with the accounts before it already stored.
  for (const std::string& account : accounts) {
    DbNotifyRecord record{};
    DB_SetFieldText(record.user_name, account.c_str());
    DB_SetFieldText(record.server_name, platform::ComputerName().c_str());
    record.user_type = kNotifyAdmin;
    record.stored_identifier = kNotifyFirstRecipientStored;
    DB_ResetTableRecord(table.get());
    DB_PutNotify(table.get(), record);
    Status stored = DB_StoreNotify(table.get());
    if (stored) {
      return Fail(error, "the administrator " + account + " could not be recorded: " +
                             StatusLine(stored.get()));
    }
  }
  return true;
}

std::string AdministrationPath(const std::string& host_directory) {
  const std::string system = platform::HostDirectoryToSystem(host_directory);
  if (system.size() < 2 || system[1] != ':') return std::string();
  // On computer SRV1, C:\KESTRALI becomes \\SRV1\C$\KESTRALI: substr(2) drops "C:" and keeps the
  // backslash after it.
  return "\\\\" + platform::ComputerName() + "\\" + system[0] + "$" + system.substr(2);
}

// Creates the database, writes its single queue record and closes the files again. If the creation
// fails, the record and the closing are skipped and only the database object is deleted.
bool MakeJobQueue(const std::string& path, const std::string& name, std::string* error) {
  PathName* directory = DirectoryPath(path);
  if (directory == nullptr) return Fail(error, "the installation's path " + path + " does not parse");
  Status status;
  Database* db = DB_NewJobQueueDatabase(directory, &status);
  if (db == nullptr) return Fail(error, "the job queue could not be made: " + StatusLine(status.get()));
  status = DB_CreateDatabase(db);
  if (status.ok()) {
    DbTablePtr queue(JOBQ_NewQueueTable(db, kJobqQueueKey));
    uint8_t* r = queue->record->buffer;
    // Clearing the record first leaves zeros in the fields not set below and after the copied
    // names.
    std::memset(r, 0, kJobQueueRecordSize);
    StoreLe16(r, 1);
    std::strncpy(reinterpret_cast<char*>(r + jobq::kQueueName), name.c_str(), 127);
    // The run bit set: no administration program holds the queue.
    StoreLe16(r + jobq::kQueueState, 1 | kJobqRunBit);
    std::strncpy(reinterpret_cast<char*>(r + jobq::kQueueServer), platform::ComputerName().c_str(), 48);
    queue->record->length = kJobQueueRecordSize;
    status = DB_WriteTableRecord(queue.get());
    // The table belongs to the database, so it is released before the update is ended and the
    // files are closed.
    queue.reset();
    // Ending the update and closing the files happen even when the write failed; their results are
    // chained to its status.
    STATUS_Chain(&status, DB_EndUpdate(db));
    STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
  }
  DB_DeleteDatabase(db);
  if (status) return Fail(error, "the job queue could not be made: " + StatusLine(status.get()));
  return true;
}

bool RegisterInstallation(const std::string& path, const std::string& name, std::string* error) {
  CInstallationList list(nullptr);
  Status status = list.OpenRegistry(INSTREG_SystemDirectory().c_str());
  uint32_t number = 0;
  // Runs only when the registry opened, so the status still holds the opening's failure otherwise.
  // The entry's number is not passed on to the caller.
  if (status.ok()) status = list.RegisterInstallation(path.c_str(), name.c_str(), &number);
  if (status) {
    return Fail(error, "the installation could not be registered in " + INSTREG_HostDirectory() + ": " +
                           StatusLine(status.get()));
  }
  return true;
}

bool WriteNetworkPlaces(const std::string& path, const std::vector<std::string>& accounts,
                        const std::string& service_account, std::string* error) {
  // `path` must have the form AdministrationPath gives and must not be empty, since the drive
  // letter is taken by position. For \\SRV1\C$\KESTRALI the name has 4 characters, and index 4 + 3
  // = 7 is the C.
  const std::string computer = platform::ComputerName();
  // path is \\COMPUTER\X$\...: the share X of drive X.
  const char drive = path[computer.size() + 3];
  const std::string root = platform::RegistryRoot();
  if (root.empty()) return Fail(error, "no registry directory can be named (HOME is not set)");
  // The share is a file named by the drive letter alone, holding the drive's root, such as
  // "Path=C:\". It is written before the network file is considered, so it is made even when no
  // network file is wanted.
  if (!WriteNewFile(root + "/" + computer + "/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares/" +
                        std::string(1, drive),
                    std::string("Path=") + drive + ":\\", error)) {
    return false;
  }
  std::string network = platform::NetworkFile();
  // The default file is used only when ORV_NETWORK_FILE is not set at all. If it is set and still
  // no file results, the name stays empty and the function ends below with success.
  if (network.empty() && !platform::GetEnvironment("ORV_NETWORK_FILE")) {
    network = platform::UserConfigDirectory() + "/network";
  }
  // "/network" is what an empty configuration directory leaves of the default name.
  if (network.empty() || network == "/network") return true;  // none wanted, or none to name
  std::string text = "# This computer as orvinst found it: the network the administration program\n"
                     "# browses and the administrators' logins.\n"
                     "network Kestrali Network\n"
                     "  domain " + computer + "\n"
                     "    server " + computer + "\n"
                     "      share " + std::string(1, drive) + "\n";
  std::vector<std::string> users;
  for (const std::string& account : accounts) users.push_back(Login(account));
  // The service account the installation names is an account of this
  // computer, in its Administrators group, as the jobs' services need it:
  // the administration program then accepts it (a new password, say).
  const std::string service = Upper(Login(service_account));
  // Starts true when there is no service account, so that no empty user line is added.
  bool listed = service.empty();
  // The comparison ignores case, so a service account that is also an administrator is not listed
  // twice. With administrator SRV1\OPER and service account SRV1\oper, OPER has one user line and
  // is still made a group member below.
  for (const std::string& user : users) listed = listed || Upper(user) == service;
  if (!listed) users.push_back(service);
  for (const std::string& user : users) text += "      user " + user + "\n";
  if (!service.empty()) text += "      localgroup Administrators\n        member " + service + "\n";
  // When a network file already exists, the text built above is dropped and the result is still
  // true.
  return WriteNewFile(network, text, error);
}

}  // namespace orv::tools
