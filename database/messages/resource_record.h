// Records of the message resource file, in their stored form.
//
// The file is an index of 8-byte keys (resource type, identifier) over a
// variable-length data file with one record per key. A record begins with its
// key, then the data length and the data:
//
//   key     0  u16 type        record  0  u16 type
//           2  u16 zero                2  u16 zero
//           4  u32 identifier          4  u32 identifier
//                                      8  u16 data length n
//                                     10  u16 zero
//                                     12  n bytes of data
//
// Every number is little-endian, keys included. Texts are stored with their
// terminator. A MessageEntry holds one record in this form; it is the unit
// that the writer adds and the fallback list keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/message_records.h"

namespace orv {

// Resource types. The per-status types add the status's code space (0 for
// the system's own codes).
inline constexpr uint16_t kRscTypeText = 1;              // text identifier
inline constexpr uint16_t kRscTypeAnswer = 5;            // prompt answer record
inline constexpr uint16_t kRscTypeDisplay = 7;           // job status display record
inline constexpr uint16_t kRscTypeSeverityClass = 8;     // SeverityClass, id = class id
inline constexpr uint16_t kRscTypeResultClass = 10;      // result class of a status chain
inline constexpr uint16_t kRscTypeKeyword = 11;          // command-file keyword entry
inline constexpr uint16_t kRscTypeHeader = 16;           // + space: MessageHeader
inline constexpr uint16_t kRscTypeClassName = 32;        // name of a severity class
inline constexpr uint16_t kRscTypeTitle = 32;            // + space: title
inline constexpr uint16_t kRscTypeMessage = 48;          // + space: message text
inline constexpr uint16_t kRscTypeRecommendation = 64;   // + space: recommendation
inline constexpr uint16_t kRscTypeNetMessage = 80;       // + space: network message texts
inline constexpr uint16_t kRscTypeNetMessageLong = 96;   // + space
inline constexpr uint16_t kRscTypeAlternate = 112;       // + space: alternate message text
inline constexpr uint16_t kRscTypeVersion = 0xFFFF;      // the version record, id 1
inline constexpr uint32_t kRscVersionId = 1;
inline constexpr uint32_t kRscVersionRecordMax = 16;     // version text with its terminator

inline constexpr uint32_t kRscKeySize = 8;
inline constexpr uint32_t kRscRecordHeadSize = 12;
// Largest data a record can carry: the engine keeps records below 65530
// bytes, the head included.
inline constexpr uint32_t kRscMaxDataLength = 65529 - kRscRecordHeadSize;

// Stored sizes of the two per-status definition records.
inline constexpr uint32_t kRscHeaderRecordSize = 16;
inline constexpr uint32_t kRscClassRecordSize = 20;

// Key of index file 50.
struct MessageResourceKey {
  uint16_t type;
  uint16_t zero;
  uint32_t id;
};
static_assert(sizeof(MessageResourceKey) == kRscKeySize);
static_assert(offsetof(MessageResourceKey, type) == 0);
static_assert(offsetof(MessageResourceKey, zero) == 2);
static_assert(offsetof(MessageResourceKey, id) == 4);

// The fixed head of a record of data file 49; the data follows it.
struct ResourceRecordHead {
  uint16_t type;
  uint16_t zero1;
  uint32_t id;
  uint16_t length;
  uint16_t zero2;
};
static_assert(sizeof(ResourceRecordHead) == kRscRecordHeadSize);
static_assert(offsetof(ResourceRecordHead, type) == 0);
static_assert(offsetof(ResourceRecordHead, zero1) == 2);
static_assert(offsetof(ResourceRecordHead, id) == 4);
static_assert(offsetof(ResourceRecordHead, length) == 8);
static_assert(offsetof(ResourceRecordHead, zero2) == 10);

void RSC_EncodeKey(const MessageResourceKey& key, uint8_t out[kRscKeySize]);
MessageResourceKey RSC_DecodeKey(const uint8_t bytes[kRscKeySize]);
// The key of (type, id), stored form.
void RSC_BuildKey(uint16_t type, uint32_t id, uint8_t out[kRscKeySize]);

void RSC_EncodeRecordHead(const ResourceRecordHead& head, uint8_t out[kRscRecordHeadSize]);
ResourceRecordHead RSC_DecodeRecordHead(const uint8_t bytes[kRscRecordHeadSize]);

// The two per-status definition records as five or four u32 words.
void RSC_EncodeSeverityClass(const SeverityClass& value, uint8_t out[kRscClassRecordSize]);
SeverityClass RSC_DecodeSeverityClass(const uint8_t bytes[kRscClassRecordSize]);
void RSC_EncodeMessageHeader(const MessageHeader& value, uint8_t out[kRscHeaderRecordSize]);
MessageHeader RSC_DecodeMessageHeader(const uint8_t bytes[kRscHeaderRecordSize]);

// One record in its stored form, linked into a table's fallback list.
struct MessageEntry {
  MessageEntry* next;
  MessageEntry* previous;
  uint16_t type;
  uint32_t id;
  uint16_t length;   // data length
  uint8_t* record;   // owned (MEM_Alloc): head and data, 12 + length bytes
};

// A new unlinked entry whose record holds a copy of `data` (`length` bytes,
// at most kRscMaxDataLength; null data with length 0 is an empty record).
MessageEntry* RSC_NewEntry(uint16_t type, uint32_t id, const void* data, uint16_t length);
// A text entry: the text with its terminator.
MessageEntry* RSC_NewTextEntry(uint16_t type, uint32_t id, const char* text);
// Frees the entry and its record (null is ignored); it must be unlinked.
void RSC_FreeEntry(MessageEntry* entry);

}  // namespace orv
