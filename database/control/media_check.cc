// The check operation of media records.
#include <string>

#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/core/record_dump.h"

namespace orv {

Status DB_CheckMediaRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  *repaired = 0;
  Status status = DB_DefaultCheckRecord(table, check, repaired);
  if (status) return status;

  DbMediaRecord medium = DB_GetMedia(table);
  DbTable* sets = DB_NewCheckLookupTable(table, DB_NewMediaSetTable, kMediaSetIdKey);
  DbMediaSetRecord set{};
  set.identifier = medium.media_set_id;
  DB_PutMediaSet(sets, set);
  status = DB_FindRecord(sets, DB_FindKey, nullptr);
  if (!status) {
    set = DB_GetMediaSet(sets);
    // A set of the rotation with sequence 0 has left the rotation; its
    // media go with it.
    if (set.identifier < kFirstNonRotationMediaSet && set.sequence == 0 &&
        medium.is_retired == 0) {
      medium.is_retired = 1;
      DB_PutMedia(table, medium);
      status = DB_WriteTableRecord(table);
    }
  } else if (status.code() == kDbNotFound) {
    status.reset();
    const std::string label(
        DB_FieldText(reinterpret_cast<const uint8_t*>(medium.label), sizeof(medium.label)));
    // The medium names the set, so the set's record was there: the file
    // that holds the sets lost it.
    const std::string set_file =
        DB_EngineFileText(sets->record->database, DB_DataFileNumber(sets->record));
    Status noted = DB_ReportMediaSetMissing(check, medium.media_set_id, label.c_str(),
                                            set_file.c_str(), &status);
    STATUS_Chain(&status, std::move(noted));
  }
  DB_DeleteTable(sets);
  return status;
}

}  // namespace orv
