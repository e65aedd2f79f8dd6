/*
 * Answers lookups of message records by (type, id), first from a resource file and then from a
 * list built into memory. RSC_NewTable sets up both; RSC_Get and RSC_GetInto share FindRecord,
 * which hands back a raw record whose head gives the data length, and then copy the data out. The
 * current table is one pointer shared by the process, and setting it also installs or removes the
 * callback that serves message texts. A table must outlive the lookups made through it.
 */
#include "database/messages/message_table.h"

#include <atomic>
#include <cstring>

#include "foundation/message_text.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {
namespace {

std::atomic<MessageTable*> g_current{nullptr};

// One built-in record: a severity class (five words), a message header (four
// words) or a text.
struct Fallback {
  uint16_t type;
  uint32_t id;
  // A header row fills the first four and leaves the fifth zero; a text row uses none.
  uint32_t words[5];
  const char* text;
};

// The first word of a header row is a class id, followed by the ids of title, text and
// recommendation. Thus 0x80018 leads to class 5 ("ERROR"), title 0x80000 ("Database Error") and
// the text stored under 0x80018 itself. No two rows share type and id, so their order does not
// affect a lookup.
constexpr Fallback kFallbacks[] = {
    {kRscTypeSeverityClass, 6, {6, 8, 0x106, 0x7FFF, 0xC4F}, nullptr},
    {kRscTypeClassName, 6, {}, "INTERNAL"},
    {kRscTypeSeverityClass, 5, {5, 4, 0x106, 0x1B47, 0xC4F}, nullptr},
    {kRscTypeClassName, 5, {}, "ERROR"},
    {kRscTypeSeverityClass, 3, {3, 2, 0x106, 0x1B47, 0xC4F}, nullptr},
    {kRscTypeClassName, 3, {}, "WARNING"},
    {kRscTypeTitle, 0x150000, {}, "Resource File Error"},
    {kRscTypeHeader, 0x150001, {5, 0x150000, 0x150001, 0x150001}, nullptr},
    {kRscTypeMessage, 0x150001, {}, "ID: %lu TYPE: %hu not found."},
    {kRscTypeTitle, 0x80000, {}, "Database Error"},
    {kRscTypeHeader, 0x80018, {5, 0x80000, 0x80018, 0x80018}, nullptr},
    {kRscTypeMessage, 0x80018, {}, "The <%s> located in <%s> does not exist."},
    {kRscTypeHeader, 0x8001A, {5, 0x80000, 0x8001A, 0x8001A}, nullptr},
    {kRscTypeMessage, 0x8001A, {},
     "The version of the <%s> located in <%s> is not the proper one to use with this "
     "application. Version <%s> was found but version <%s> is required."},
    {kRscTypeHeader, 0x80019, {5, 0x80000, 0x80019, 0x80019}, nullptr},
    {kRscTypeMessage, 0x80019, {}, "The <%s> located in <%s> is locked by another user."},
    {kRscTypeHeader, 0x80015, {5, 0x80000, 0x80015, 0x80015}, nullptr},
    {kRscTypeMessage, 0x80015, {}, "An attempt to open the <%s> file <%s> has failed. "},
    {kRscTypeTitle, 0x40000, {}, "DOS Operating System Error"},
    {kRscTypeHeader, 0x4000D, {5, 0x40000, 0x4000D, 0x4000D}, nullptr},
    {kRscTypeMessage, 0x4000D, {}, "Permission to use the resource has been denied."},
    {kRscTypeHeader, 0x40002, {5, 0x40000, 0x40002, 0x40002}, nullptr},
    {kRscTypeMessage, 0x40002, {}, "The specified file or directory does not exist."},
    {kRscTypeTitle, 0x170000, {}, "Application Startup Exception"},
    {kRscTypeHeader, 0x170009, {5, 0x170000, 0x170009, 0x170009}, nullptr},
    {kRscTypeMessage, 0x170009, {},
     "Resources required to run this application are not found. If the volume containing the "
     "installation directory is inaccessible, recover your installation volume. Refer to the "
     "User's Guide for instructions."},
    {kRscTypeHeader, 0x17000A, {5, 0x170000, 0x17000A, 0x17000A}, nullptr},
    {kRscTypeMessage, 0x17000A, {},
     "Missing resource name: <%s>.Ensure that the server has a version of the specified NLM "
     "running. This is required in order to service your request."},
    {kRscTypeHeader, 0x17002A, {5, 0x170000, 0x17002A, 0x17002A}, nullptr},
    {kRscTypeMessage, 0x17002A, {},
     "Unable to locate application's resource files.  File <%s> could not be opened. Make sure "
     "this file exists (create it if necessary) and contains a path to your Kestrali "
     "installation directory."},
    {kRscTypeHeader, 0x17002B, {5, 0x170000, 0x17002B, 0x17002B}, nullptr},
    {kRscTypeMessage, 0x17002B, {},
     "Unable to read file <%s>. Be sure this file is accessible and that it contains a path to "
     "to the application's resource files."},
    {kRscTypeHeader, 0x170020, {5, 0x170000, 0x170020, 0x170020}, nullptr},
    {kRscTypeMessage, 0x170020, {}, "No Orvandel job queues were found on this server."},
};

// The text pointer is tested before the type; a row that is neither text nor class is encoded as a
// header. RSC_NewEntry copies the bytes, so the local arrays may go out of scope.
MessageEntry* NewFallbackEntry(const Fallback& f) {
  if (f.text != nullptr) return RSC_NewTextEntry(f.type, f.id, f.text);
  if (f.type == kRscTypeSeverityClass) {
    uint8_t bytes[kRscClassRecordSize];
    RSC_EncodeSeverityClass({f.words[0], f.words[1], f.words[2], f.words[3], f.words[4]}, bytes);
    return RSC_NewEntry(f.type, f.id, bytes, sizeof(bytes));
  }
  uint8_t bytes[kRscHeaderRecordSize];
  RSC_EncodeMessageHeader({f.words[0], f.words[1], f.words[2], f.words[3]}, bytes);
  return RSC_NewEntry(f.type, f.id, bytes, sizeof(bytes));
}

// An entry added later is found first and would hide an older one with the same type and id.
void PushFront(MessageTable* table, MessageEntry* entry) {
  entry->previous = nullptr;
  entry->next = table->fallbacks;
  if (table->fallbacks != nullptr) table->fallbacks->previous = entry;
  table->fallbacks = entry;
}

const MessageEntry* FindFallback(const MessageTable* table, uint16_t type, uint32_t id) {
  for (const MessageEntry* e = table->fallbacks; e != nullptr; e = e->next) {
    if (e->type == type && e->id == id) return e;
  }
  return nullptr;
}

// The record of (type, id) from the file or else the fallbacks. On success
// *record points at it and *owned holds the block to free (null for a
// fallback).
Status FindRecord(MessageTable* table, uint16_t type, uint32_t id, const uint8_t** record,
                  uint8_t** owned) {
  *record = nullptr;
  *owned = nullptr;
  Status status;
  if (table->file != nullptr) {
    uint32_t length = 0;
    status = RSC_ReadRecord(table->file, type, id, owned, &length);
  } else {
    status = STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
  }
  if (!status) {
    *record = *owned;
    return nullptr;
  }
  // Reached after any failure of the file, not just a missing key: when the files cannot be
  // opened, 0x80018 still gets its built-in text. The file's own status is returned only when the
  // list has no match either.
  if (const MessageEntry* entry = FindFallback(table, type, id)) {
    *record = entry->record;
    return nullptr;
  }
  return status;
}

// The message-text source of foundation/message_text.h.
Status CurrentTableSource(uint16_t type, uint32_t id, void** data, uint32_t* length) {
  // Read on each call, so a switch of tables takes effect at once. The null test covers a call
  // that arrives when RSC_SetCurrent(nullptr) has cleared the pointer but not yet removed the
  // source.
  MessageTable* table = RSC_GetCurrent();
  if (table == nullptr) return STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
  return RSC_Get(table, data, type, id, length);
}

}  // namespace

MessageTable* RSC_NewTable(PathName* directory, const char* expected_version) {
  // The table is made first, with a null file, because the two point at each other: the file keeps
  // the table's address for RSC_ReadVersion.
  auto* table = new MessageTable{nullptr, static_cast<uint16_t>(kRscIndexFile),
                                 static_cast<uint16_t>(kRscDataFile), nullptr};
  Status status;
  // Construction fails only for lack of definitions or file numbers, which a
  // fixed base and definitions for every version rule out; the table then
  // still answers from its fallbacks.
  table->file = RSC_NewResourceFile(directory, expected_version, table, &status);
  for (const Fallback& f : kFallbacks) PushFront(table, NewFallbackEntry(f));
  return table;
}

void RSC_DeleteTable(MessageTable* table) {
  if (table == nullptr) return;
  // Done before anything is freed, so the text source no longer leads to this table.
  if (g_current.load() == table) RSC_SetCurrent(nullptr);
  DB_DeleteDatabase(table->file);
  MessageEntry* entry = table->fallbacks;
  while (entry != nullptr) {
    MessageEntry* next = entry->next;
    RSC_FreeEntry(entry);
    entry = next;
  }
  delete table;
}

MessageTable* RSC_SetCurrent(MessageTable* table) {
  // Stored before the source is installed, so the callback finds the table from its first call.
  g_current.store(table);
  RSC_SetMessageSource(table != nullptr ? CurrentTableSource : nullptr);
  return table;
}

MessageTable* RSC_GetCurrent() { return g_current.load(); }

Status RSC_CheckTableFile(MessageTable* table) {
  if (table->file == nullptr) {
    return STATUS_New(kRscNotFound, nullptr, "%lu%hu", kRscVersionId, kRscTypeVersion);
  }
  return table->file->ops->check(table->file);
}

Status RSC_Get(MessageTable* table, void** data, uint16_t type, uint32_t id, uint32_t* length) {
  *data = nullptr;
  if (length != nullptr) *length = 0;
  const uint8_t* record = nullptr;
  uint8_t* owned = nullptr;
  Status status = FindRecord(table, type, id, &record, &owned);
  if (status) return status;
  // The data length sits behind the 8-byte key. RSC_ReadRecord has checked it against the bytes
  // read, and RSC_NewEntry writes it to match its block, so the copy stays inside the record.
  const uint16_t n = LoadLe16(record + 8);
  // Widened before adding one: a length of 65535 needs 65536 bytes, which 16 bits cannot hold. The
  // fallback "ERROR" has length 6 with its own terminator, so it gets 7 bytes and reports 6.
  auto* copy = static_cast<uint8_t*>(MEM_Alloc(uint32_t{n} + 1));
  if (n > 0) std::memcpy(copy, record + kRscRecordHeadSize, n);
  copy[n] = 0;
  MEM_Free(owned);
  *data = copy;
  if (length != nullptr) *length = n;
  return nullptr;
}

Status RSC_GetGuarded(MessageTable* table, void** data, uint16_t type, uint32_t id) {
  // RSC_OpenFiles reads this flag when the lookup opens the files, so it is set around the whole
  // call and cleared whatever the result. After a refusal RSC_Get still tries the fallbacks.
  if (table->file != nullptr) table->file->guard_writes = true;
  Status status = RSC_Get(table, data, type, id);
  if (table->file != nullptr) table->file->guard_writes = false;
  return status;
}

Status RSC_GetInto(MessageTable* table, void* buffer, uint32_t buffer_size, uint16_t type,
                   uint32_t id) {
  const uint8_t* record = nullptr;
  uint8_t* owned = nullptr;
  Status status = FindRecord(table, type, id, &record, &owned);
  if (status) return status;
  const uint16_t n = LoadLe16(record + 8);
  // A length equal to the buffer size fits, but no terminator is added, so a caller wanting text
  // keeps a spare zero byte as RSC_ReadVersion does. With a size of 16, 16 bytes are copied and 17
  // are refused.
  if (n > buffer_size) {
    status = STATUS_New(kRscBufferTooSmall, nullptr, "%lu%hu%lu%lu", id, type, n, buffer_size);
  } else if (n > 0) {
    std::memcpy(buffer, record + kRscRecordHeadSize, n);
  }
  MEM_Free(owned);
  return status;
}

}  // namespace orv
