// The message-resource records a status carries once it is reported: its
// message header (which texts describe it) and its severity class (how it is
// reported). Both are records of the message resource file, stored as
// little-endian u32 words; these are their in-memory forms.
#pragma once

#include <cstdint>

namespace orv {

// Severities (SeverityClass::kind).
enum SeverityKind : uint32_t {
  kSeverityNone = 0,
  kSeverityNote = 1,
  kSeverityWarning = 2,
  kSeverityAvError = 3,
  kSeverityBigError = 4,
  kSeverityLogError = 5,
  kSeverityScreenError = 6,
  kSeverityNologError = 7,
  kSeverityInternalError = 8,
};

struct MessageHeader {
  uint32_t class_id;
  uint32_t title_id;
  uint32_t text_id;
  uint32_t recommendation_id;
};
static_assert(sizeof(MessageHeader) == 16);

struct SeverityClass {
  uint32_t class_id;
  uint32_t kind;
  uint32_t console_flags;
  uint32_t log_flags;
  uint32_t notify_flags;
};
static_assert(sizeof(SeverityClass) == 20);

}  // namespace orv
