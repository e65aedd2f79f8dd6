/*
 * Stamps the fixed header onto a message buffer.
 */
#include "service/message_header.h"

#include <cstring>
#include <span>

namespace orv {

void MSG_WriteHeader(uint8_t* message, uint32_t type, const OperationId* id) {
  // Clears the header alone, so MON_ShowMediaPrompt can rewrite it over a filled item.
  std::memset(message, 0, kMessageHeaderSize);
  StoreLe16(message, kMessageVersion);
  if (id != nullptr) {
    ORV_EncodeOperationId(id, std::span<uint8_t, kOperationIdSize>(message + 2, kOperationIdSize));
  }
  StoreLe32(message + 14, type);
}

}  // namespace orv
