// Attachment files of the Status Database: the extra data, debug file and
// attached file of stored statuses, kept in the database's "ATTACH"
// directory under names made from the record's operation number.
#include <cstdio>
#include <cstring>

#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "foundation/fs_helpers.h"
#include "runtime/path.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

inline constexpr uint32_t kAttachmentSequences = 100;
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

// Makes the attachment directory; an existing directory is fine.
Status MakeAttachDirectory(StatusDatabase* db) {
  Status status = OVCLIB_CreateDirectoryTree(db->attach_directory);
  if (STATUS_HasCode(status.get(), kOvclibPathExists) &&
      !STATUS_HasCode(status.get(), kOvclibCreateDirectory)) {
    status.reset();
  }
  return status;
}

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

bool FileExists(const PathName* path) {
  platform::FileInfo info;
  return platform::StatFile(PATH_FullText(path), &info);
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
  const uint32_t number = LoadLe32(table->record->buffer + kDbStatusOperationAt) % 1000000;
  char dot_extension[5];
  ExtensionWithDot(extension, dot_extension);
  for (uint32_t sequence = 0; sequence < kAttachmentSequences; ++sequence) {
    char candidate[kDbStatusNameSize + 8];
    std::snprintf(candidate, sizeof(candidate), "%06lu%02u%s", static_cast<unsigned long>(number),
                  static_cast<unsigned>(sequence), dot_extension);
    PathPtr path(DB_AttachmentPath(db, candidate));
    if (path == nullptr) return false;
    if (!FileExists(path.get())) {
      const size_t n = strnlen(candidate, kDbStatusNameSize - 1);
      std::memcpy(name, candidate, n);
      name[n] = '\0';
      return true;
    }
  }
  return false;
}

bool DB_NewAttachmentName(DbTable* table, const char* extension, char* name) {
  if (DB_UniqueAttachmentName(table, extension, name)) return true;
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr) return false;
  PathPtr path(PATH_Clone(db->attach_directory));
  if (PATH_MakeTempFile(path.get()) != 0) return false;
  char component[kDbStatusNameSize] = {};
  PATH_Pop(path.get(), component, sizeof(component));
  if (!DB_IsAttachmentName(component)) return false;
  std::memcpy(name, component, kDbStatusNameSize);
  return true;
}

bool DB_AttachmentExists(DbTable* table, const char* name) {
  PathPtr path(DB_AttachmentPath(TableDatabase(table), name));
  if (path == nullptr) return false;
  platform::FileInfo info;
  return platform::StatFile(PATH_FullText(path.get()), &info) &&
         info.type == platform::FileType::kFile;
}

Status DB_StoreAttachment(DbTable* table, const StatusExtraData* extra) {
  StatusDatabase* db = TableDatabase(table);
  if (extra == nullptr || db == nullptr) return nullptr;
  Status status = MakeAttachDirectory(db);
  if (status) return status;
  char name[kDbStatusNameSize];
  if (!DB_NewAttachmentName(table, "DMP", name)) {
    return FileFailure(db, PATH_Text(db->attach_directory), false);
  }
  PathPtr path(DB_AttachmentPath(db, name));
  if (path == nullptr) return FileFailure(db, name, false);
  const char* full = PATH_FullText(path.get());
  const int fd = platform::CreateTruncate(full, kAttachmentFileMode);
  if (fd < 0) return FileFailure(db, PATH_Text(path.get()), true);
  const uint8_t kind = static_cast<uint8_t>(extra->kind);
  bool written = platform::WriteFile(fd, &kind, 1);
  if (written && extra->data != nullptr && extra->length > 0) {
    written = platform::WriteFile(fd, extra->data, extra->length);
  }
  if (!written) status = FileFailure(db, PATH_Text(path.get()), true);
  if (!platform::CloseFile(fd) && written) {
    status = FileFailure(db, PATH_Text(path.get()), true);
    written = false;
  }
  if (!written) {
    platform::RemoveFile(full);  // no half-written attachment stays
    return status;
  }
  std::memset(table->record->buffer + kDbStatusDumpFileAt, 0, kDbStatusNameSize);
  std::memcpy(table->record->buffer + kDbStatusDumpFileAt, name, strnlen(name, kDbStatusNameSize - 1));
  return nullptr;
}

Status DB_CopyToAttachDirectory(DbTable* table, PathName* source, const char* name) {
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr || source == nullptr) return nullptr;
  Status status = MakeAttachDirectory(db);
  if (status) return status;
  PathPtr target;
  if (name != nullptr && name[0] != '\0') {
    target.reset(DB_AttachmentPath(db, name));
    if (target == nullptr) return FileFailure(db, name, false);
  } else {
    target.reset(PATH_Clone(db->attach_directory));
  }
  return OVCLIB_CopyFile(source, target.get());
}

void DB_RemoveStatusAttachments(DbTable* table) {
  StatusDatabase* db = TableDatabase(table);
  if (db == nullptr) return;
  for (size_t at : {kDbStatusDumpFileAt, kDbStatusStackFileAt, kDbStatusAttachedFileAt}) {
    char name[kDbStatusNameSize] = {};
    std::memcpy(name, table->record->buffer + at, kDbStatusNameSize - 1);
    if (!DB_AttachmentExists(table, name)) continue;
    PathPtr path(DB_AttachmentPath(db, name));
    // A file that cannot be removed is left behind; the record is gone.
    (void)platform::RemoveFile(PATH_FullText(path.get()));
  }
}

}  // namespace orv
