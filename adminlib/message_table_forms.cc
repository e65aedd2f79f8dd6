/*
 * Opens, closes and queries the database behind a message table; without one, opening and closing
 * succeed and the query answers false.
 */
#include "adminlib/message_table_forms.h"

#include "database/core/database.h"
#include "database/messages/resource_file.h"

namespace orv {

Status RSC_DeactivateTableFile(MessageTable* table) {
  if (table->file == nullptr) return Status();
  Database* db = table->file;
  return db->ops->close_files(db);
}

Status RSC_ActivateTableFile(MessageTable* table) {
  if (table->file == nullptr) return Status();
  Database* db = table->file;
  return db->ops->open_files(db);
}

bool RSC_IsTableFileActive(MessageTable* table) {
  if (table->file == nullptr) return false;
  // Starts at 0, so a walk that finds no open file gives false.
  uint32_t open = 0;
  Status status = DB_ForEachFileUntilFlag(table->file, DB_IsFileOpen, &open);
  return open != 0;  // a status of the walk is dropped
}

}  // namespace orv
