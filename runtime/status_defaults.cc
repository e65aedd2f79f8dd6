#include "runtime/message_records.h"
#include "runtime/status.h"

namespace orv {

// The definitions used for a code the message resources know nothing of: the
// ERROR class, with no title or texts of its own. Never freed.
MessageHeader* STATUS_DefaultMessageHeader() {
  static MessageHeader header{5, 0, 0, 0};
  return &header;
}

SeverityClass* STATUS_DefaultSeverityClass() {
  static SeverityClass severity{5, kSeverityBigError, 0x106, 0x1B47, 0xC4F};
  return &severity;
}

}  // namespace orv
