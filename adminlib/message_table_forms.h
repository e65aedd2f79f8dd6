// Message-table operations of the administration program beside those of
// database/messages: taking a table's resource files out of use and back,
// and reading a message entry's fields.
#pragma once

#include <cstdint>

#include "database/messages/message_table.h"
#include "database/messages/resource_record.h"
#include "runtime/status.h"

namespace orv {

// Closes every file of the table's resource-file database and its lock
// (the database's operation 1).
Status RSC_DeactivateTableFile(MessageTable* table);
// Opens them again (the database's operation 6).
Status RSC_ActivateTableFile(MessageTable* table);
// True when any file of the table's resource-file database is open.
bool RSC_IsTableFileActive(MessageTable* table);

inline uint8_t* RSC_EntryRecord(const MessageEntry* entry) { return entry->record; }
inline uint32_t RSC_EntryId(const MessageEntry* entry) { return entry->id; }
inline uint16_t RSC_EntryType(const MessageEntry* entry) { return entry->type; }
inline uint16_t RSC_EntryLength(const MessageEntry* entry) { return entry->length; }

}  // namespace orv
