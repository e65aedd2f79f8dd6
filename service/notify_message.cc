// Network messages to recipients.
#include <cstring>
#include <string_view>

#include "platform/net_message.h"
#include "runtime/memory.h"
#include "service/notification.h"

namespace orv {
namespace {

// Null becomes an empty string, so NFY_SendBroadcast can build its string_view from the recipient
// without a null check.
char* Copy(const char* text) { return MEM_StrDup(text != nullptr ? text : ""); }

}  // namespace

BroadcastMessage* NFY_NewBroadcast(uint32_t kind, const char* recipient, const char* server,
                                   const char* text) {
  auto* message = static_cast<BroadcastMessage*>(MEM_Alloc(sizeof(BroadcastMessage)));
  message->recipient_kind = kind;
  message->recipient = Copy(recipient);
  message->server = Copy(server);
  message->text = Copy(text);
  return message;
}

// The message owns its three text copies. They go first, because their pointers are read from the
// struct that is freed last.
void NFY_DeleteBroadcast(BroadcastMessage* message) {
  if (message == nullptr) return;
  MEM_Free(message->recipient);
  MEM_Free(message->server);
  MEM_Free(message->text);
  MEM_Free(message);
}

Status NFY_SendBroadcast(const BroadcastMessage* message) {
  if (message->recipient_kind == kRecipientUnknown) {
    return STATUS_New(kNfyBadRecipientKind, nullptr, "%s",
                      "Tried to send a broadcast message to an unknown object type");
  }
  if (message->recipient_kind == kRecipientGroup) {
    return STATUS_New(kNfyBadRecipientKind, nullptr, "%s",
                      "Tried to send a broadcast message to a group");
  }
  std::string_view name(message->recipient);
  // Only the part after the first backslash is used as the name: "LAB\ann" is sent to "ann", while
  // "ann" stays as it is. The view points into message->recipient, so nothing is copied.
  if (const size_t slash = name.find('\\'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const uint32_t result =
      platform::SendNetMessage(message->server, name, platform::ToUtf16(message->text));
  if (result != 0) {
    // The status carries the recipient as stored, prefix included, with the result code.
    return STATUS_New(kNfyMessageFailed, nullptr, "%s%d", message->recipient, result);
  }
  return nullptr;
}

}  // namespace orv
