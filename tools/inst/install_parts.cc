/*
 * Makes the pieces of an installation that lie outside its control database: a random password,
 * the targets.conf that carries the login, a repeatable sample tree and a volume's history
 * database. The functions are independent and share no state. targets.conf goes through
 * InstallationDirectory, which refuses a name that exists; the sample tree is made through
 * descriptors of its own. A failure leaves the part already written in place, since nothing here
 * removes it.
 */
#include "tools/inst/install_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "database/core/file_history_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/path_record.h"
#include "foundation/password.h"
#include "jobctl/default_rules.h"
#include "platform/files.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/common/tool_messages.h"
#include "tools/inst/installation_directory.h"

namespace orv::tools {

std::string GeneratePassword() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  try {
    std::random_device source("/dev/urandom");
    // Both ends of the range can be drawn, and sizeof counts the closing NUL: 57 characters make
    // sizeof 58 and the last index 56. The alphabet leaves out I, O, l, 0 and 1, which are easily
    // misread.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    for (int i = 0; i < 24; ++i) password += kAlphabet[pick(source)];
  } catch (...) {
    // An exception may come after some characters were added; a short password must not pass for a
    // whole one.
    password.clear();
  }
  return password;
}

bool WriteTargetsConf(InstallationDirectory* directory, const std::vector<TargetsTsa>& tsas,
                      const std::string& user, const std::string& password, std::string* error) {
  uint8_t scrambled[kPasswordStoredSize] = {};
  PWD_Scramble(password.c_str(), scrambled);
  std::string hex;
  for (uint8_t byte : scrambled) {
    char digits[3];
    // Two digits a byte, the value 10 as 0A, so the text can be split back into bytes.
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  std::string text = "# The target services of this installation (written by orvinst).\n";
  for (const TargetsTsa& tsa : tsas) {
    text += "tsa " + tsa.name + "\ntarget " + tsa.target + "\n";
    text += "login " + user + " " + hex + "\n";
    for (const auto& [name, host] : tsa.resources) text += "resource " + name + " " + host + "\n";
  }
  // Made new, 0600 before anything is written: it holds the login.
  const int fd = directory->CreateFile("targets.conf", 0600, error);
  if (fd < 0) return false;
  const bool written = platform::WriteFile(fd, text.data(), text.size());
  // CloseFile stands first so that the descriptor is closed after a failed write too, and a failed
  // close counts as a failed write.
  if (!platform::CloseFile(fd) || !written) {
    *error = "cannot write " + directory->path() + "/targets.conf: " + std::strerror(errno);
    return false;
  }
  return true;
}

long MakeSampleTree(const std::string& root, uint32_t directories, uint32_t files,
                    uint32_t max_size) {
  std::error_code fs_error;
  std::filesystem::create_directories(root, fs_error);
  if (fs_error) return -1;
  // The tree is made new below its root, never through a link: the root
  // may lie where the installation's group may add names.
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return -1;
  std::minstd_rand pattern(20261215);  // fixed: every run makes the same tree
  long made = 0;
  // `made` is both the count and the failure mark: once it is -1 both loops end, and the
  // descriptors are still closed on the way out.
  for (uint32_t d = 0; d < directories && made >= 0; ++d) {
    const std::string dir = "dir" + std::to_string(d);
    // A directory that is there already is a failure, so a second run over the same root returns
    // -1 instead of mixing two trees.
    const int at = ::mkdirat(top, dir.c_str(), 0777) == 0
                       ? ::openat(top, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
    if (at < 0) made = -1;
    for (uint32_t f = 0; f < files && made >= 0; ++f) {
      // The remainder lies in 0 to max_size: with 65536 the divisor is 65537. Sizes and bytes come
      // from the one generator in turn, so an added or dropped draw changes every file after it.
      const uint32_t size = max_size == 0 ? 0 : static_cast<uint32_t>(pattern() % (max_size + 1));
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>(pattern() & 0xFF);
      const std::string name = "file" + std::to_string(f) + ".dat";
      const int fd = ::openat(at, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      const bool written = fd >= 0 && platform::WriteFile(fd, data.data(), data.size());
      if (fd >= 0 && ::close(fd) != 0) made = -1;
      // The second test keeps the -1 of a failed close, which would otherwise become 0 and hide
      // the failure.
      made = written && made >= 0 ? made + 1 : -1;
    }
    if (at >= 0) ::close(at);
  }
  ::close(top);
  return made;
}

namespace {

// Adds the rule in an update of its own. The record is filled in first and then added under a
// path, and once the update has begun every way out goes through DB_EndUpdate.
Status AddRootRule(FileHistoryDatabase* db, const RootRule& rule) {
  Status status = DB_BeginUpdate(db);
  if (status) return status;
  DbTable* rules = DB_NewBackupRuleTable(db, kHistoryRuleKey);
  DbBackupRuleRecord record{};
  record.wildcard = 1;
  record.inherited = 1;
  record.is_deletable = 1;
  record.checkpoint_age = rule.checkpoint_age;
  record.save_age = rule.save_age;
  record.migrate_age = rule.migrate_age;
  DB_ResetTableRecord(rules);
  DB_PutBackupRule(rules, record);
  PathName* path = PATH_New(kPathDefaultCapacity);
  // Must come before the separator is read below, as the rule's text is built for this name space.
  PATH_SetNameSpace(path, rule.name_space);
  // "*" at the root, written with the name space's own separator.
  const char text[] = {path->separator, '*', '\0'};
  if (PATH_Set(path, text) != 0) {
    status = STATUS_New(kDbBadPathText, nullptr, "");
  } else {
    status = DB_AddNamedRecordAtPath(rules, path);
  }
  PATH_Delete(path);
  DB_DeleteTable(rules);
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

}  // namespace

bool CreateVolumeHistory(const std::string& directory, const std::string& owner,
                         const RootRule* root_rule, std::string* error) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, directory.c_str());
  Status status;
  FileHistoryDatabase* db =
      HM_NewHistoryDatabase(path, owner.c_str(), kHistoryCurrentVersion, ".OVC", &status);
  // Each step runs only while the status is empty, which means success; the root rule is added
  // after the default ones. When no database came back, the status set by HM_NewHistoryDatabase is
  // what gets reported.
  if (db != nullptr) status = SYSRULE_CreateDefaultRules(db);
  if (db != nullptr && !status && root_rule != nullptr) status = AddRootRule(db, *root_rule);
  // The files are closed after a failed step as well, and a failure to close makes the whole call
  // fail.
  if (db != nullptr) STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
  DB_DeleteDatabase(db);
  if (!status) return true;
  *error = "the history database of " + owner + " could not be created: " +
           StatusLine(status.get());
  return false;
}

}  // namespace orv::tools
