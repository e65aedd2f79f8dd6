/*
 * Gives a new medium its identifier and a label derived from its media set. DB_AddMediaRecord
 * finds the set, counts the medium in it and builds the label, then lets DB_AssignMediaId number
 * and write the medium. The set's raised count is written last, and only if that succeeded.
 */
#include "database/control/media_assign.h"

#include <cstdio>
#include <string>

#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/record_codec.h"

namespace orv {

Status DB_AssignMediaId(DbTable* media) {
  // The search runs on a clone, so the caller's key selection, filters and working record stay as
  // they are.
  DbTable* copy = DB_CloneTable(media);
  DB_ClearFilters(copy);
  DB_SelectKey(copy, kMediaIdKey);
  uint32_t next = 1;
  Status found = DB_FindRecord(copy, DB_LastKey, DB_PrevKey);
  if (found.ok()) {
    const uint16_t last = DB_GetMedia(copy).identifier;
    if (last >= kHighestMediaId) found = STATUS_New(kDbNoMediaIdLeft, nullptr, "");
    // Counts on from the highest identifier, so gaps are not reused: with 3 and 7 present, the
    // next is 8.
    next = uint32_t{last} + 1;
  } else if (found.code() == kDbNotFound && found->next == nullptr) {
    found.reset();  // an empty table: the first medium
  }
  DB_DeleteTable(copy);
  if (!found.ok()) return found;
  // Must be read before the reset below.
  DbMediaRecord record = DB_GetMedia(media);
  record.identifier = static_cast<uint16_t>(next);
  DB_ResetTableRecord(media);
  DB_PutMedia(media, record);
  return DB_WriteTableRecord(media);
}

Status DB_AddMediaRecord(Database* db, DbTable* media) {
  DbTable* sets = DB_NewMediaSetTable(db, kMediaSetIdKey);
  DbMediaRecord record = DB_GetMedia(media);
  DbMediaSetRecord set{};
  set.identifier = record.media_set_id;
  DB_PutMediaSet(sets, set);
  const bool have_set = DB_FindRecord(sets, DB_FindKey, nullptr).ok();
  if (have_set) {
    set = DB_GetMediaSet(sets);
    set.media_ever_in_set = static_cast<int16_t>(set.media_ever_in_set + 1);
    char set_label[kMediaSetLabelSize + 1] = {};
    // The precision bounds the read, so a label that fills its field needs no terminator.
    std::snprintf(set_label, sizeof set_label, "%.*s", static_cast<int>(kMediaSetLabelSize),
                  set.label);
    // "SET:n", cut to the label field as the field's copy bounds it.
    const std::string label =
        std::string(set_label) + ":" + std::to_string(set.media_ever_in_set);
    DB_SetFieldText(record.label, label.c_str());
    DB_PutMedia(media, record);
  }
  Status assigned = DB_AssignMediaId(media);
  if (assigned.ok() && have_set) {
    DB_PutMediaSet(sets, set);
    assigned = DB_WriteTableRecord(sets);
  }
  DB_DeleteTable(sets);
  return assigned;
}

}  // namespace orv
