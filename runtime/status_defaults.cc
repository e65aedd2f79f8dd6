#include "runtime/status.h"

namespace orv {

// The built-in defaults are compared by address when a status is freed; their
// contents belong to the message-record module.
MessageHeader* STATUS_DefaultMessageHeader() {
  alignas(16) static unsigned char storage[64];
  return reinterpret_cast<MessageHeader*>(storage);
}

SeverityClass* STATUS_DefaultSeverityClass() {
  alignas(16) static unsigned char storage[64];
  return reinterpret_cast<SeverityClass*>(storage);
}

}  // namespace orv
