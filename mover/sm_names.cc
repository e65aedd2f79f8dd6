// Data-set name buffers: one name per name space with the positions of its
// components, read and written through handles.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mover/sm_utils.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

// The header holds the block size (2 bytes), the end of the used bytes less 2 (2 bytes), the name
// count, and the number of extra bytes between header and first entry.
constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kEntryFixed = 4 + 4 + 1 + 2 + 1;  // types, count, length, NUL
// WriteName grows the block when fewer than this many bytes would stay free after the new entry.
constexpr uint32_t kRoomReserve = 76;

bool Open(const SmsNameHandle* handle) {
  return handle != nullptr && handle->valid == kSmsHandleOpen;
}

// The end of the bytes in use, checked against the block; null when the
// header is damaged.
uint8_t* InUseEnd(uint8_t* buffer) {
  const uint32_t size = LoadLe16(buffer);
  const uint32_t in_use = LoadLe16(buffer + 2);
  // The used end must lie within the block and not before the first entry. An empty buffer stores
  // 4, since 4 + 2 is the bare header.
  if (size < kHeaderSize || in_use + 2 > size || in_use + 2 < kHeaderSize + buffer[5]) {
    return nullptr;
  }
  return buffer + in_use + 2;
}

// Each length is checked against the bytes left before it is used, and the handle moves only once
// the whole entry has passed. The record gets pointers into the buffer, not copies, so it is valid
// only while that block stays in place.
uint32_t ReadEntry(SmsNameHandle* handle, SmsNameRecord* record) {
  if (handle->done >= handle->names) return kSmsNoMoreNames;
  uint8_t* p = handle->position;
  const auto left = [&](const uint8_t* at) { return static_cast<size_t>(handle->end - at); };
  if (p > handle->end || left(p) < 9) return kSmsDamaged;
  const uint32_t count = p[8];
  const size_t arrays = size_t{4} * count;
  if (left(p + 9) < arrays + 2) return kSmsDamaged;
  const uint8_t* length_at = p + 9 + arrays;
  const uint32_t length = LoadLe16(length_at);
  const uint8_t* name = length_at + 2;
  // The terminating NUL is not counted in the length, but it must be there because callers receive
  // the name as a C string.
  if (left(name) < size_t{length} + 1 || name[length] != '\0') return kSmsDamaged;
  record->name_space_type = LoadLe32(p);
  record->selection_type = LoadLe32(p + 4);
  record->count = static_cast<uint16_t>(count);
  record->component_starts = count > 0 ? p + 9 : nullptr;
  // The entry stores all starts first and then all separators, each as a 16-bit word, so the
  // second array begins 2 * count bytes later.
  record->separator_positions = count > 0 ? p + 9 + 2 * count : nullptr;
  record->name_length = static_cast<uint16_t>(length);
  record->name = reinterpret_cast<const char*>(name);
  handle->position = const_cast<uint8_t*>(name) + length + 1;
  ++handle->done;
  return 0;
}

std::string Reversed(const char* text) {
  std::string copy = text != nullptr ? text : "";
  return std::string(copy.rbegin(), copy.rend());
}

struct Positions {
  std::string starts;      // u16 words, little-endian
  std::string separators;
  uint32_t count = 0;
};

void AddWord(std::string* words, uint32_t value) {
  words->push_back(static_cast<char>(value & 0xFF));
  words->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Components and their positions in `name` (already in working order).
Positions Components(const std::string& name, const std::string& first,
                     const std::string& second) {
  Positions out;
  std::vector<uint32_t> starts;
  std::vector<uint32_t> separators;
  if (first.empty()) return out;
  const size_t first_at = name.find(first);
  // Without the first separator the name is stored with no components at all, even if the second
  // one occurs in it.
  if (first_at == std::string::npos) return out;
  starts.push_back(0);
  separators.push_back(static_cast<uint32_t>(first_at));
  size_t at = first_at + first.size();
  if (!second.empty()) {
    // For "SYS:PUB/A" with ":" and "/", the starts are 0, 4, 8 and the separators 3, 7, 0. The
    // first separator is used once, the second for the rest.
    for (size_t next = name.find(second, at); at < name.size() && next != std::string::npos;
         next = name.find(second, at)) {
      starts.push_back(static_cast<uint32_t>(at));
      separators.push_back(static_cast<uint32_t>(next));
      at = next + second.size();
    }
  }
  // The last component has no separator after it, which 0 marks. A name that ends in a separator
  // adds no empty component.
  if (at < name.size()) {
    starts.push_back(static_cast<uint32_t>(at));
    separators.push_back(0);
  }
  out.count = static_cast<uint32_t>(starts.size());
  for (uint32_t i = 0; i < out.count; ++i) {
    AddWord(&out.starts, starts[i]);
    AddWord(&out.separators, separators[i]);
  }
  return out;
}

// Positions counted back from the end, for a name built in reverse.
Positions CountedBack(const std::string& name, const std::string& first,
                      const std::string& second) {
  Positions forward = Components(name, first, second);
  Positions out;
  out.count = forward.count;
  const uint32_t length = static_cast<uint32_t>(name.size());
  for (uint32_t i = 0; i < forward.count; ++i) {
    const uint32_t start = LoadLe16(reinterpret_cast<const uint8_t*>(forward.starts.data()) + 2 * i);
    const uint32_t separator =
        LoadLe16(reinterpret_cast<const uint8_t*>(forward.separators.data()) + 2 * i);
    // For "A/PUB:SYS" the reversed text "SYS:BUP/A" yields starts 10, 6, 0 and separators 5, 1,
    // 0xFFFF. The separators are thus positions in the name as stored; the last start is 0, and
    // 0xFFFF marks a missing separator.
    AddWord(&out.starts, i + 1 == forward.count ? 0 : length - start + 1);
    AddWord(&out.separators, separator == 0 ? 0xFFFF : length - separator - 1);
  }
  return out;
}

// Appends one entry at the handle's position and then updates the header. With reverse set, only
// the positions come from the reversed text; the name is stored in the order given.
uint32_t WriteName(uint8_t** holder, SmsNameHandle* handle, uint32_t name_space_type,
                   uint32_t selection_type, uint32_t reverse, const char* first,
                   const char* second, const char* name) {
  if (handle->done >= kSmsMaxNames) return kSmsNoMoreNames;
  const size_t length = std::strlen(name);
  if (length > 0xFFFF) return kSmsBadArgument;
  const Positions positions =
      reverse != 0 ? CountedBack(Reversed(name), Reversed(first), Reversed(second))
                   : Components(name, first != nullptr ? first : "", second != nullptr ? second : "");
  // The entry keeps the component count in a single byte.
  if (positions.count > 255) return kSmsBadArgument;
  const size_t need = size_t{4} * positions.count + length + kEntryFixed;
  if (static_cast<size_t>(handle->end - handle->position) < need + kRoomReserve) {
    const size_t old_size = static_cast<size_t>(handle->end - handle->buffer);
    const size_t new_size = need + 12 + old_size + kSmsNameBufferStep;
    if (new_size > 0xFFFF) return kSmsNoRoom;  // the size word must not wrap
    // The position is kept as an offset because realloc may move the block. If realloc fails, the
    // old block, the holder and the handle remain as they were.
    const size_t offset = static_cast<size_t>(handle->position - handle->buffer);
    auto* grown = static_cast<uint8_t*>(std::realloc(handle->buffer, new_size));
    if (grown == nullptr) return kSmsOutOfMemory;
    *holder = grown;
    // The caller's pointer and all three handle pointers must change together, or later calls
    // would use the freed block.
    handle->buffer = grown;
    handle->end = grown + new_size;
    handle->position = grown + offset;
    StoreLe16(grown, static_cast<uint16_t>(new_size));
  }
  uint8_t* p = handle->position;
  StoreLe32(p, name_space_type);
  StoreLe32(p + 4, selection_type);
  p[8] = static_cast<uint8_t>(positions.count);
  p += 9;
  std::memcpy(p, positions.starts.data(), positions.starts.size());
  p += positions.starts.size();
  std::memcpy(p, positions.separators.data(), positions.separators.size());
  p += positions.separators.size();
  StoreLe16(p, static_cast<uint16_t>(length));
  p += 2;
  // Copies the NUL along with the name, as ReadEntry requires it.
  std::memcpy(p, name, length + 1);
  p += length + 1;
  handle->position = p;
  ++handle->done;
  ++handle->names;
  handle->buffer[4] = static_cast<uint8_t>(handle->names);
  // For a first name "A" without separators the entry takes 13 bytes and ends at offset 19, so 17
  // is stored.
  StoreLe16(handle->buffer + 2, static_cast<uint16_t>(p - handle->buffer - 2));
  return 0;
}

}  // namespace

// Frees the handle only; the name buffer stays with the caller. The caller's pointer is cleared,
// so closing through it again returns kSmsBadHandle.
uint32_t SMS_CloseNameHandle(SmsNameHandle** handle) {
  if (handle == nullptr || !Open(*handle)) return kSmsBadHandle;
  (*handle)->valid = kSmsHandleClosed;
  std::free(*handle);
  *handle = nullptr;
  return 0;
}

// Reading stops at the used end rather than the block's end. If the first entry cannot be read,
// including when there are no names, the handle is closed here and comes back null.
uint32_t SMS_GetFirstName(uint8_t* buffer, SmsNameRecord* record, SmsNameHandle** handle) {
  if (buffer == nullptr || record == nullptr || handle == nullptr) return kSmsBadArgument;
  uint8_t* end = InUseEnd(buffer);
  if (end == nullptr) return kSmsDamaged;
  auto* opened = static_cast<SmsNameHandle*>(std::calloc(1, sizeof(SmsNameHandle)));
  if (opened == nullptr) return kSmsOutOfMemory;
  opened->valid = kSmsHandleOpen;
  opened->buffer = buffer;
  opened->end = end;
  opened->position = buffer + kHeaderSize + buffer[5];
  opened->names = buffer[4];
  *handle = opened;
  const uint32_t result = ReadEntry(opened, record);
  if (result != 0) SMS_CloseNameHandle(handle);
  return result;
}

uint32_t SMS_GetNextName(SmsNameHandle** handle, SmsNameRecord* record) {
  if (handle == nullptr || !Open(*handle)) return kSmsBadHandle;
  if (record == nullptr) return kSmsBadArgument;
  const uint32_t result = ReadEntry(*handle, record);
  // Only running out of names closes the handle. After kSmsDamaged it is still open, and the
  // caller has to close it.
  if (result == kSmsNoMoreNames) SMS_CloseNameHandle(handle);
  return result;
}

// Scans the entries in stored order and returns the first match. If none matches, the result is
// kSmsNoMoreNames and the record holds the last entry read.
uint32_t NWSMGetDataSetName(uint8_t* buffer, uint32_t name_space_type, SmsNameRecord* record) {
  SmsNameHandle* handle = nullptr;
  uint32_t result = SMS_GetFirstName(buffer, record, &handle);
  while (result == 0 && record->name_space_type != name_space_type) {
    result = SMS_GetNextName(&handle, record);
  }
  // Still open after a match or a damaged entry, but already null when the names ran out. The
  // record survives the close because it points into the buffer.
  if (handle != nullptr) SMS_CloseNameHandle(&handle);
  return result;
}

// Starts the buffer over: an existing block is reused at its recorded size, and its earlier names
// are dropped. The block must come from malloc, calloc or realloc, because WriteName may grow it.
uint32_t SMS_PutFirstName(uint8_t** buffer, uint32_t name_space_type, uint32_t selection_type,
                          uint32_t reverse, const char* first_separator,
                          const char* second_separator, const char* name,
                          SmsNameHandle** handle) {
  if (buffer == nullptr || name == nullptr || handle == nullptr) return kSmsBadArgument;
  if (*buffer == nullptr) {
    *buffer = static_cast<uint8_t*>(std::calloc(1, kSmsNameBufferStep));
    if (*buffer == nullptr) return kSmsOutOfMemory;
    StoreLe16(*buffer, static_cast<uint16_t>(kSmsNameBufferStep));
  }
  const uint32_t size = LoadLe16(*buffer);
  if (size < kHeaderSize) return kSmsDamaged;
  auto* opened = static_cast<SmsNameHandle*>(std::calloc(1, sizeof(SmsNameHandle)));
  if (opened == nullptr) return kSmsOutOfMemory;
  opened->valid = kSmsHandleOpen;
  opened->buffer = *buffer;
  opened->end = *buffer + size;
  opened->position = *buffer + kHeaderSize;
  (*buffer)[4] = 0;
  (*buffer)[5] = 0;
  StoreLe16(*buffer + 2, static_cast<uint16_t>(kHeaderSize - 2));
  *handle = opened;
  // The handle is already handed out at this point, so the caller must close it even when the
  // first name fails to fit.
  return WriteName(buffer, opened, name_space_type, selection_type, reverse, first_separator,
                   second_separator, name);
}

uint32_t NWSMPutNextName(uint8_t** buffer, SmsNameHandle* handle, uint32_t name_space_type,
                         uint32_t selection_type, uint32_t reverse, const char* first_separator,
                         const char* second_separator, const char* name) {
  if (!Open(handle)) return kSmsBadHandle;
  // The caller's pointer must be the block the handle writes to, since growth replaces both.
  if (buffer == nullptr || *buffer != handle->buffer || name == nullptr) return kSmsBadArgument;
  return WriteName(buffer, handle, name_space_type, selection_type, reverse, first_separator,
                   second_separator, name);
}

uint32_t NWSMPutOneName(uint8_t** buffer, uint32_t name_space_type, uint32_t selection_type,
                        uint32_t reverse, const char* first_separator,
                        const char* second_separator, const char* name) {
  SmsNameHandle* handle = nullptr;
  const uint32_t result = SMS_PutFirstName(buffer, name_space_type, selection_type, reverse,
                                           first_separator, second_separator, name, &handle);
  if (handle != nullptr) SMS_CloseNameHandle(&handle);
  return result;
}

uint32_t NWSMFreeNameList(SmsNameList** list) {
  if (list == nullptr) return kSmsBadArgument;
  SmsNameList* node = *list;
  while (node != nullptr) {
    // The link is read before the node that holds it is freed.
    SmsNameList* next = node->next;
    std::free(node->name);
    std::free(node);
    node = next;
  }
  *list = nullptr;
  return 0;
}

void SMS_FreeAndClear(void** block) {
  if (block == nullptr || *block == nullptr) return;
  std::free(*block);
  *block = nullptr;
}

}  // namespace orv
