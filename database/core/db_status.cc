#include "database/core/db_status.h"

#include "engine/ct_engine.h"
#include "runtime/path.h"

namespace orv {

Status DB_EngineStatus(uint16_t engine_error, StatusExtraData* extra) {
  return STATUS_New(DB_EngineStatusCode(engine_error), extra, "");
}

bool DB_IsFileDamageError(uint16_t engine_error) { return engine_error == kCtReadFailed; }

Status DB_DamagedFileStatus(const Database* db, int16_t file_number) {
  if (db == nullptr || db->files == nullptr) return nullptr;
  // The engine remembers the host it found damaged; a member's failure
  // stands for its host's.
  const int16_t damaged = CT_DamagedFile();
  const CtFileBlock* block = CT_GetFile(file_number);
  const int16_t host = block != nullptr ? block->host_number : file_number;
  const DatabaseFile* found = nullptr;
  for (int i = 0; db->files[i] != nullptr && found == nullptr; ++i) {
    if (DB_FileNumber(db->files[i]) == damaged) found = db->files[i];
  }
  for (int i = 0; db->files[i] != nullptr && found == nullptr; ++i) {
    if (DB_FileNumber(db->files[i]) == host) found = db->files[i];
  }
  if (found == nullptr) return nullptr;
  char path[kPathDefaultCapacity + 1];
  return STATUS_New(kDbFileDamaged, nullptr, "%s%s", DB_DisplayName(db),
                    DB_FilePathText(found, path, sizeof(path)));
}

const char* DB_DirectoryText(const Database* db) {
  if (db == nullptr || db->directory == nullptr) return "";
  return PATH_Text(db->directory);
}

}  // namespace orv
