/*
 * Converts keys, record heads, severity classes and message headers between structs and fixed
 * little-endian bytes, and builds list entries that hold a complete record. A record is its 8-byte
 * key, a 16-bit data length, another 16-bit word and then the data, so file records and built-in
 * ones can be read by the same code.
 */
#include "database/messages/resource_record.h"

#include <cstring>

#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

void RSC_EncodeKey(const MessageResourceKey& key, uint8_t out[kRscKeySize]) {
  StoreLe16(out, key.type);
  StoreLe16(out + 2, key.zero);
  StoreLe32(out + 4, key.id);
}

MessageResourceKey RSC_DecodeKey(const uint8_t bytes[kRscKeySize]) {
  return {LoadLe16(bytes), LoadLe16(bytes + 2), LoadLe32(bytes + 4)};
}

// Type 2 with id 0x150001 becomes 02 00 00 00 01 00 15 00. Adding and looking up both build their
// keys here, so the zero word matches on both sides.
void RSC_BuildKey(uint16_t type, uint32_t id, uint8_t out[kRscKeySize]) {
  RSC_EncodeKey({type, 0, id}, out);
}

// A record begins with its key.
void RSC_EncodeRecordHead(const ResourceRecordHead& head, uint8_t out[kRscRecordHeadSize]) {
  RSC_EncodeKey({head.type, head.zero1, head.id}, out);
  StoreLe16(out + kRscKeySize, head.length);
  StoreLe16(out + kRscKeySize + 2, head.zero2);
}

ResourceRecordHead RSC_DecodeRecordHead(const uint8_t bytes[kRscRecordHeadSize]) {
  const MessageResourceKey key = RSC_DecodeKey(bytes);
  return {key.type, key.zero, key.id, LoadLe16(bytes + kRscKeySize),
          LoadLe16(bytes + kRscKeySize + 2)};
}

void RSC_EncodeSeverityClass(const SeverityClass& value, uint8_t out[kRscClassRecordSize]) {
  StoreLe32(out, value.class_id);
  StoreLe32(out + 4, value.kind);
  StoreLe32(out + 8, value.console_flags);
  StoreLe32(out + 12, value.log_flags);
  StoreLe32(out + 16, value.notify_flags);
}

SeverityClass RSC_DecodeSeverityClass(const uint8_t bytes[kRscClassRecordSize]) {
  return {LoadLe32(bytes), LoadLe32(bytes + 4), LoadLe32(bytes + 8), LoadLe32(bytes + 12),
          LoadLe32(bytes + 16)};
}

void RSC_EncodeMessageHeader(const MessageHeader& value, uint8_t out[kRscHeaderRecordSize]) {
  StoreLe32(out, value.class_id);
  StoreLe32(out + 4, value.title_id);
  StoreLe32(out + 8, value.text_id);
  StoreLe32(out + 12, value.recommendation_id);
}

MessageHeader RSC_DecodeMessageHeader(const uint8_t bytes[kRscHeaderRecordSize]) {
  return {LoadLe32(bytes), LoadLe32(bytes + 4), LoadLe32(bytes + 8), LoadLe32(bytes + 12)};
}

// Makes two blocks, the entry and its record, which RSC_FreeEntry releases together. The data is
// copied and may be null when the length is 0; the entry starts unlinked.
MessageEntry* RSC_NewEntry(uint16_t type, uint32_t id, const void* data, uint16_t length) {
  auto* entry = static_cast<MessageEntry*>(MEM_Alloc(sizeof(MessageEntry)));
  entry->next = nullptr;
  entry->previous = nullptr;
  entry->type = type;
  entry->id = id;
  entry->length = length;
  entry->record = static_cast<uint8_t*>(MEM_Alloc(kRscRecordHeadSize + length));
  RSC_EncodeRecordHead({type, 0, id, length, 0}, entry->record);
  if (length > 0) std::memcpy(entry->record + kRscRecordHeadSize, data, length);
  return entry;
}

MessageEntry* RSC_NewTextEntry(uint16_t type, uint32_t id, const char* text) {
  // The terminator counts as data: "ERROR" gives 6 bytes, or 18 with the head.
  size_t size = std::strlen(text) + 1;
  if (size > kRscMaxDataLength) size = kRscMaxDataLength;
  MessageEntry* entry = RSC_NewEntry(type, id, text, static_cast<uint16_t>(size));
  // Matters when the text was cut to the limit, since the last byte copied is then part of the
  // text; otherwise it rewrites the zero already there.
  entry->record[kRscRecordHeadSize + size - 1] = '\0';
  return entry;
}

void RSC_FreeEntry(MessageEntry* entry) {
  if (entry == nullptr) return;
  MEM_Free(entry->record);
  MEM_Free(entry);
}

}  // namespace orv
