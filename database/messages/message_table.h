// Message tables: every title, message, recommendation, report line, prompt
// answer, program name and keyword is fetched by (resource type, identifier)
// through the process's current table.
//
// A table wraps the installation's message resource file and a short list of
// built-in fallback records, so that the failures that can happen before the
// file is readable (no file, wrong version, locked database) can still be
// reported with words. A lookup asks the file first and the fallbacks only
// when the file cannot give the record.
//
// Making a table current also makes it the source of foundation/message_text.h,
// through which the rest of the system reads texts.
#pragma once

#include <cstdint>

#include "database/messages/resource_file.h"
#include "database/messages/resource_record.h"
#include "runtime/status.h"

namespace orv {

struct PathName;

struct MessageTable {
  ResourceFile* file;          // owned; null only when it could not be made
  uint16_t index_file;         // relative file numbers: 50
  uint16_t data_file;          //   and 49
  MessageEntry* fallbacks;     // newest first
};

// A table over the resource file in `directory` (taken over) for the
// expected version ("4.0a" in the console programs), with the built-in
// fallback records. Opens nothing.
MessageTable* RSC_NewTable(PathName* directory, const char* expected_version);
// Deletes the file object, the fallback list and the table (null is
// ignored); clears the current table when it is this one.
void RSC_DeleteTable(MessageTable* table);

// The process's current table (null until a program sets one). Setting it
// also installs it as the message-text source (null removes the source);
// returns the table set.
MessageTable* RSC_SetCurrent(MessageTable* table);
MessageTable* RSC_GetCurrent();

// The resource file's check: its files exist and carry the expected version.
Status RSC_CheckTableFile(MessageTable* table);

// Stores a new copy of the record's data in *data (MEM_Free it) and, when
// `length` is given, its length there. The copy is followed by a zero byte
// that is not counted, so a damaged text still ends; an empty record gives
// an empty block. RSC-1 ("%lu%hu": id, type) when neither the file nor the
// fallbacks have the record; the file's failure otherwise.
Status RSC_Get(MessageTable* table, void** data, uint16_t type, uint32_t id,
               uint32_t* length = nullptr);

// The same as RSC_Get for a text that decides what the programs run (the
// worker programs' names): taken from the resource file only when none of
// its files may be written by anyone but this user or root (RSC-4 naming
// the file otherwise).
Status RSC_GetGuarded(MessageTable* table, void** data, uint16_t type, uint32_t id);

// The same search; copies the data into `buffer`, which holds `buffer_size`
// bytes. RSC-3 when the data is longer than the buffer (nothing is copied).
Status RSC_GetInto(MessageTable* table, void* buffer, uint32_t buffer_size, uint16_t type,
                   uint32_t id);

}  // namespace orv
