// Storing a status chain with its attachments, keeping the database within
// its number of statuses, and purging statuses past their age.
#include <cstring>
#include <vector>

#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

void Report(DbStatusStoreFailure on_failure, void* context, const StatusObject* status,
            Status failure) {
  if (on_failure != nullptr && failure) on_failure(context, status, std::move(failure));
}

// The failure of an attachment, followed by DB-76 naming what was not
// stored: the status is stored without it, and its reporter tells.
Status NotStored(DbTable* table, Status cause, const char* what) {
  STATUS_Chain(&cause, STATUS_New(kDbAttachmentNotStored, nullptr, "%s%s", what,
                                  DB_DirectoryText(table->record->database)));
  return cause;
}

// Copies one file of the status into the attachment directory under a new
// name with the extension and puts the name into the record's field.
void StoreFileAttachment(DbTable* table, PathName* source, const char* extension, size_t field,
                         const StatusObject* status, DbStatusStoreFailure on_failure,
                         void* context) {
  if (source == nullptr) return;
  char name[kDbStatusNameSize];
  Status copied = DB_CopyAttachment(table, source, extension, name);
  if (copied) {
    Report(on_failure, context, status,
           NotStored(table, std::move(copied), PATH_FullText(source)));
    return;
  }
  std::memcpy(table->record->buffer + field, name, kDbStatusNameSize);
  table->record->buffer[field + kDbStatusNameSize - 1] = 0;
}

bool IsDuplicateKey(const Status& status) {
  return STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyExists));
}

}  // namespace

uint32_t DB_StoreStatusChain(DbTable* table, const StatusObject* chain,
                             const char* application_id, const OperationId* operation_id,
                             DbStatusStoreFailure on_failure, void* context) {
  std::vector<const StatusObject*> statuses;
  for (const StatusObject* s = chain; s != nullptr; s = s->next) statuses.push_back(s);

  uint32_t stored = 0;
  uint32_t chain_time = 0;
  uint16_t chain_id = 1;
  uint32_t link = 0;
  for (auto it = statuses.rbegin(); it != statuses.rend(); ++it, ++link) {
    const StatusObject* status = *it;
    DB_ResetTableRecord(table);
    DB_FillStatusRecord(table, status, application_id, operation_id);
    if (link == 0) chain_time = status->creation_time;
    DB_SetStatusChainPosition(table, chain_time, chain_id, static_cast<uint8_t>(link));

    if (status->extra != nullptr) {
      if (Status failed = DB_StoreAttachment(table, status->extra)) {
        Report(on_failure, context, status, NotStored(table, std::move(failed), "extra data"));
      }
    }
    StoreFileAttachment(table, status->debug_file, "STK", kDbStatusStackFileAt, status,
                        on_failure, context);
    StoreFileAttachment(table, status->attached_file, "ATT", kDbStatusAttachedFileAt, status,
                        on_failure, context);

    // A link above 255 cannot be told apart from a lower one in the key.
    Status inserted = link > 255 ? STATUS_New(DB_EngineStatusCode(kCtKeyExists), nullptr, "")
                                 : DB_InsertStatus(table);
    while (IsDuplicateKey(inserted) && link == 0 && chain_id < 0xFFFF) {
      ++chain_id;
      DB_SetStatusChainPosition(table, chain_time, chain_id, 0);
      DB_ResetTableRecord(table);
      inserted = DB_InsertStatus(table);
    }
    if (inserted) {
      // The record is not stored: its attachment files would be orphans.
      DB_RemoveStatusAttachments(table);
      Report(on_failure, context, status, std::move(inserted));
      continue;
    }
    ++stored;
  }
  return stored;
}

Status DB_MakeRoomForStatuses(DbTable* table, uint32_t incoming, uint32_t maximum) {
  StatusDatabase* db = DB_AsStatusDatabase(table->record->database);
  if (db == nullptr) return nullptr;
  while (uint32_t{db->stored_count} + incoming > maximum) {
    Status status = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
    if (status.code() == kDbNotFound) return nullptr;  // nothing left to delete
    if (status) return status;
    status = DB_DeleteStatusChain(table);
    if (status) return status;
  }
  return nullptr;
}

Status DB_PurgeOldStatuses(DbTable* table, uint32_t now, uint32_t maximum_age_days) {
  const uint64_t age = uint64_t{maximum_age_days} * 86400;
  const uint32_t cutoff = now > age ? static_cast<uint32_t>(now - age) : 0;
  for (;;) {
    Status status = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
    if (status.code() == kDbNotFound) return nullptr;
    if (status) return status;
    if (LoadLe32(table->record->buffer + kDbStatusChainTimeAt) >= cutoff) return nullptr;
    status = DB_DeleteStatus(table);
    if (status) return status;
  }
}

}  // namespace orv
