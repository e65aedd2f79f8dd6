/*
 * Moves text and address lists in and out of fixed-size message fields. Writers cut text to fit
 * and pad it with zeros, and readers check lengths before touching the bytes, so neither side runs
 * past a field.
 */
#include "service/channel_messages.h"

#include <cstdio>

#include "service/netipc_codes.h"

namespace orv {

void MSG_PutText(std::span<uint8_t> field, std::string_view text) {
  if (field.empty()) return;
  // The last byte is kept for the terminator: a 5-byte field takes "abcd" from "abcdef".
  size_t n = text.size() < field.size() - 1 ? text.size() : field.size() - 1;
  std::memcpy(field.data(), text.data(), n);
  std::memset(field.data() + n, 0, field.size() - n);
}

std::string MSG_GetText(std::span<const uint8_t> field) {
  if (field.empty()) return std::string();
  size_t limit = field.size() - 1;
  const void* nul = std::memchr(field.data(), 0, limit);
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field.data())
                            : limit;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

uint16_t MSG_BuildPathMessage(PathMessage* message, uint32_t type, std::string_view text) {
  MSG_Init(message, type, nullptr);
  MSG_PutText(message->text, text);
  // Cuts as MSG_PutText does, so the returned length covers the header, the text kept and one zero
  // byte.
  size_t n = text.size() < kPathMessageText ? text.size() : kPathMessageText - 1;
  return static_cast<uint16_t>(n + kMessageHeaderSize + 1);
}

Status MSG_ReadMonitorAddress(std::span<const uint8_t> bytes, std::span<const uint8_t>* list) {
  const size_t list_offset = offsetof(MonitorAddressMessage, list);
  // A message too short to reach the list counts as length 0, so the length word is not read past
  // the end.
  uint16_t length = bytes.size() >= list_offset ? LoadLe16(bytes.data() + 22) : 0;
  if (bytes.size() < list_offset || length > kMonitorAddressListSize ||
      list_offset + length > bytes.size()) {
    char text[64];
    std::snprintf(text, sizeof(text), "T_RCV: Length: %d", static_cast<int>(length));
    return STATUS_New(kNetipcTooLong, nullptr, "%d%s", static_cast<int>(bytes.size()), text);
  }
  *list = bytes.subspan(list_offset, length);
  return nullptr;
}

}  // namespace orv
