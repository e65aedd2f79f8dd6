#include "database/core/db_status.h"

#include "runtime/path.h"

namespace orv {

Status DB_EngineStatus(uint16_t engine_error, StatusExtraData* extra) {
  return STATUS_New(DB_EngineStatusCode(engine_error), extra, "");
}

const char* DB_DirectoryText(const Database* db) {
  if (db == nullptr || db->directory == nullptr) return "";
  return PATH_Text(db->directory);
}

}  // namespace orv
