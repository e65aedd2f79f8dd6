/*
 * Routes message lookups through one replaceable process-wide source and turns text records into
 * strings, freeing the fetched copy.
 */
#include "foundation/message_text.h"

#include <atomic>
#include <cstring>

#include "runtime/memory.h"

namespace orv {
namespace {

std::atomic<MessageSource> g_source{nullptr};

}  // namespace

MessageSource RSC_SetMessageSource(MessageSource source) { return g_source.exchange(source); }

Status RSC_GetData(uint16_t type, uint32_t id, void** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  // Loaded once, so a concurrent RSC_SetMessageSource cannot change the pointer between the null
  // test and the call.
  MessageSource source = g_source.load();
  if (source == nullptr) return STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
  return source(type, id, data, length);
}

std::optional<std::string> RSC_Text(uint16_t type, uint32_t id) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(type, id, &data, &length);
  if (status) return std::nullopt;
  const char* text = static_cast<const char*>(data);
  // The length bounds the scan; the stored terminator is left out.
  std::string result(text, strnlen(text, length));
  MEM_Free(data);
  return result;
}

}  // namespace orv
