// Attachment files of the Status Database: the extra data, debug file and
// attached file of stored statuses, kept in the database's "ATTACH"
// directory under names made from the record's operation number.
//
// The directory lies in the installation directory, where the
// installation's group may add names. So it is used only when it is the
// user's own, not a link and closed to others; it is judged each time it
// is opened, and every file is then reached through the opened directory
// by its plain name. An attachment is always a new file made there: a name
// that something else holds is passed over for the next one, never written
// through.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "foundation/fs_helpers.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/own_directory_files.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

inline constexpr uint32_t kAttachmentSequences = 100;
inline constexpr uint32_t kTemporaryNames = 100000;  // "TMP%5.5d"
inline constexpr uint32_t kAttachmentFileMode = 0600;  // owner read and write

// DB-21 ("%s%s": display name, path) after the operating system's status.
Status FileFailure(StatusDatabase* db, const char* path_text, bool with_errno) {
  Status status;
  if (with_errno) status = STATUS_NewErrno(platform::CurrentErrno());
  STATUS_Chain(&status,
               STATUS_New(kDbOpenFailed, nullptr, "%s%s", DB_DisplayName(db), path_text));
  return status;
}

StatusDatabase* TableDatabase(DbTable* table) {
  return DB_AsStatusDatabase(table->record->database);
}

// The attachment directory, opened for one use. With `make` a missing one
// is made (0700); without, a missing one is simply not open.
class AttachDirectory {
 public:
  AttachDirectory(StatusDatabase* db, bool make) : db_(db) {
    if (db == nullptr) return;
    std::string why;
    fd_ = platform::OpenOwnDirectory(PATH_FullText(db->attach_directory), make, &why);
    if (fd_ >= 0) return;
    missing_ = errno == ENOENT;
    if (!why.empty()) {
      failure_ = STATUS_New(kDbAttachDirectoryRefused, nullptr, "%s%s",
                            PATH_Text(db->attach_directory), why.c_str());
    } else {
      failure_ = FileFailure(db, PATH_Text(db->attach_directory), true);
    }
  }
  ~AttachDirectory() {
    if (fd_ >= 0) platform::CloseFile(fd_);
  }
  AttachDirectory(const AttachDirectory&) = delete;
  AttachDirectory& operator=(const AttachDirectory&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool missing() const { return missing_; }
  // Why it is not open.
  Status TakeFailure() { return std::move(failure_); }
  // The path of a file in it, for statuses.
  std::string Text(const char* name) const {
    return std::string(PATH_Text(db_->attach_directory)) + "\\" + name;
  }

 private:
  StatusDatabase* db_;
  int fd_ = -1;
  bool missing_ = false;
  Status failure_;
};

// The extension with its dot: "DMP" -> ".DMP" (3 characters at most), and
// one given with its dot keeps at most 4 characters.
void ExtensionWithDot(const char* extension, char (&out)[5]) {
  std::memset(out, 0, sizeof(out));
  if (extension == nullptr || extension[0] == '\0') return;
  if (extension[0] == '.') {
    std::memcpy(out, extension, strnlen(extension, 4));
  } else {
    out[0] = '.';
    std::memcpy(out + 1, extension, strnlen(extension, 3));
  }
}

// The candidate name `index` of the working record: the 100 names of its
// operation number first, then the temporary names.
void CandidateName(DbTable* table, const char* extension, uint32_t index,
                   char (&name)[kDbStatusNameSize + 8]) {
  if (index < kAttachmentSequences) {
    const uint32_t number = LoadLe32(table->record->buffer + kDbStatusOperationAt) % 1000000;
    char dot_extension[5];
    ExtensionWithDot(extension, dot_extension);
    std::snprintf(name, sizeof(name), "%06lu%02u%s", static_cast<unsigned long>(number),
                  static_cast<unsigned>(index), dot_extension);
  } else {
    std::snprintf(name, sizeof(name), "TMP%5.5u", static_cast<unsigned>(index - kAttachmentSequences));
  }
}

void CopyName(const char* candidate, char* name) {
  const size_t n = strnlen(candidate, kDbStatusNameSize - 1);
  std::memcpy(name, candidate, n);
  name[n] = '\0';
}

// Makes a new attachment file in the open directory under the first name
// of the record that nothing holds yet; its descriptor (the name in
// `name`), or -1 with *failure.
int CreateAttachmentFile(DbTable* table, AttachDirectory& directory, const char* extension,
                         char* name, Status* failure) {
  name[0] = '\0';
  for (uint32_t index = 0; index < kAttachmentSequences + kTemporaryNames; ++index) {
    char candidate[kDbStatusNameSize + 8];
    CandidateName(table, extension, index, candidate);
    const int fd = platform::CreateNewFileAt(directory.fd(), candidate, kAttachmentFileMode);
    if (fd >= 0) {
      CopyName(candidate, name);
      return fd;
    }
    // Whatever holds the name (a file, a link, a directory) is left alone.
    if (errno == EEXIST) continue;
    *failure = FileFailure(TableDatabase(table), directory.Text(candidate).c_str(), true);
    return -1;
  }
  *failure = FileFailure(TableDatabase(table), PATH_Text(TableDatabase(table)->attach_directory),
                         false);
  return -1;
}

// Copies `source` into the new file `fd` of the directory, named `name`,
// and closes it; the file is removed again when the copy fails.
Status CopyInto(DbTable* table, AttachDirectory& directory, PathName* source, int fd,
                const char* name) {
  PathPtr target(DB_AttachmentPath(TableDatabase(table), name));
  Status status = OVCLIB_CopyFileInto(source, fd, target.get());
  if (!platform::CloseFile(fd) && !status) {
    status = FileFailure(TableDatabase(table), directory.Text(name).c_str(), true);
  }
  if (status) (void)platform::RemoveFileAt(directory.fd(), name);
  return status;
}

}  // namespace

bool DB_IsAttachmentName(std::string_view name) {
  if (name.empty() || name.size() > kDbStatusNameSize - 1 || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

PathName* DB_AttachmentPath(StatusDatabase* db, const char* name) {
  if (db == nullptr || name == nullptr || !DB_IsAttachmentName(name)) return nullptr;
  PathPtr path(PATH_Clone(db->attach_directory));
  if (PATH_Append(path.get(), name) != 0) return nullptr;
  return path.release();
}

bool DB_UniqueAttachmentName(DbTable* table, const char* extension, char* name) {
  name[0] = '\0';
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr) return false;
  AttachDirectory directory(db, false);
  if (!directory.open() && !directory.missing()) return false;
  for (uint32_t sequence = 0; sequence < kAttachmentSequences; ++sequence) {
    char candidate[kDbStatusNameSize + 8];
    CandidateName(table, extension, sequence, candidate);
    platform::FileInfo info;
    if (!directory.open() || !platform::StatFileAt(directory.fd(), candidate, &info)) {
      CopyName(candidate, name);
      return true;
    }
  }
  return false;
}

bool DB_NewAttachmentName(DbTable* table, const char* extension, char* name) {
  AttachDirectory directory(TableDatabase(table), true);
  if (!directory.open()) return false;
  Status failure;
  const int fd = CreateAttachmentFile(table, directory, extension, name, &failure);
  if (fd < 0) return false;
  platform::CloseFile(fd);
  return true;
}

bool DB_AttachmentExists(DbTable* table, const char* name) {
  if (name == nullptr || !DB_IsAttachmentName(name)) return false;
  AttachDirectory directory(TableDatabase(table), false);
  platform::FileInfo info;
  return directory.open() && platform::StatFileAt(directory.fd(), name, &info) &&
         info.type == platform::FileType::kFile;
}

int DB_OpenAttachment(DbTable* table, const char* name) {
  if (name == nullptr || !DB_IsAttachmentName(name)) return -1;
  AttachDirectory directory(TableDatabase(table), false);
  return directory.open() ? platform::OpenFileReadAt(directory.fd(), name) : -1;
}

Status DB_StoreAttachment(DbTable* table, const StatusExtraData* extra) {
  StatusDatabase* db = TableDatabase(table);
  if (extra == nullptr || db == nullptr) return nullptr;
  AttachDirectory directory(db, true);
  if (!directory.open()) return directory.TakeFailure();
  char name[kDbStatusNameSize];
  Status status;
  const int fd = CreateAttachmentFile(table, directory, "DMP", name, &status);
  if (fd < 0) return status;
  const uint8_t kind = static_cast<uint8_t>(extra->kind);
  bool written = platform::WriteFile(fd, &kind, 1);
  if (written && extra->data != nullptr && extra->length > 0) {
    written = platform::WriteFile(fd, extra->data, extra->length);
  }
  if (!written) status = FileFailure(db, directory.Text(name).c_str(), true);
  if (!platform::CloseFile(fd) && written) {
    status = FileFailure(db, directory.Text(name).c_str(), true);
    written = false;
  }
  if (!written) {
    (void)platform::RemoveFileAt(directory.fd(), name);  // no half-written attachment stays
    return status;
  }
  std::memset(table->record->buffer + kDbStatusDumpFileAt, 0, kDbStatusNameSize);
  std::memcpy(table->record->buffer + kDbStatusDumpFileAt, name, strnlen(name, kDbStatusNameSize - 1));
  return nullptr;
}

Status DB_CopyAttachment(DbTable* table, PathName* source, const char* extension, char* name) {
  name[0] = '\0';
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr || source == nullptr) return nullptr;
  AttachDirectory directory(db, true);
  if (!directory.open()) return directory.TakeFailure();
  char made[kDbStatusNameSize];
  Status status;
  const int fd = CreateAttachmentFile(table, directory, extension, made, &status);
  if (fd < 0) return status;
  status = CopyInto(table, directory, source, fd, made);
  if (!status) std::memcpy(name, made, kDbStatusNameSize);
  return status;
}

Status DB_CopyToAttachDirectory(DbTable* table, PathName* source, const char* name) {
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr || source == nullptr) return nullptr;
  const char* chosen = name != nullptr && name[0] != '\0' ? name : PATH_LastComponent(source);
  if (chosen == nullptr || !DB_IsAttachmentName(chosen)) {
    return FileFailure(db, chosen != nullptr ? chosen : "", false);
  }
  AttachDirectory directory(db, true);
  if (!directory.open()) return directory.TakeFailure();
  const int fd = platform::CreateNewFileAt(directory.fd(), chosen, kAttachmentFileMode);
  if (fd < 0) return FileFailure(db, directory.Text(chosen).c_str(), true);
  return CopyInto(table, directory, source, fd, chosen);
}

void DB_RemoveStatusAttachments(DbTable* table) {
  // Only in the user's own directory: the names are removed relative to it.
  AttachDirectory directory(TableDatabase(table), false);
  if (!directory.open()) return;
  for (size_t at : {kDbStatusDumpFileAt, kDbStatusStackFileAt, kDbStatusAttachedFileAt}) {
    char name[kDbStatusNameSize] = {};
    std::memcpy(name, table->record->buffer + at, kDbStatusNameSize - 1);
    platform::FileInfo info;
    if (!DB_IsAttachmentName(name) || !platform::StatFileAt(directory.fd(), name, &info) ||
        info.type != platform::FileType::kFile) {
      continue;
    }
    // A file that cannot be removed is left behind; the record is gone.
    (void)platform::RemoveFileAt(directory.fd(), name);
  }
}

}  // namespace orv
