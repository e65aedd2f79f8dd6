/*
 * Reads and writes two packed formats: buffers that hold one data-set name per name space, and
 * SMDF fields with their 64-bit sizes kept as two 32-bit words, low word first. Name buffers are
 * walked through a heap handle that a first-name call opens, further calls advance and
 * SMS_CloseNameHandle frees; the buffer itself belongs to the caller. Writing may move that
 * buffer, so the caller's pointer and the handle are updated together, and records read from it
 * point into it. Field parsing and writing both accept data that is cut by the buffer end and
 * report the rest in beyond.
 */
#include "mover/sm_utils.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/byte_order.h"

namespace orv {
namespace {

// Bytes 0-1 hold the block size, 2-3 the used end less 2, 4 the name count, and 5 the extra bytes
// before the first entry.
constexpr size_t kHeader = 6;

// An entry is two 32-bit words, a component count n, n starts, n separators, a 16-bit length and
// the name with a NUL. The fixed 9 bytes, the arrays and the name are checked in turn, as each
// tells where the next begins. On failure neither the position nor done changes.
uint32_t ReadEntry(SmsNameHandle* h, SmsNameRecord* record) {
  if (h->done >= h->names) return kSmsNoMoreNames;
  uint8_t* p = h->position;
  if (p + 9 > h->end) return kSmsBadInput;
  uint32_t n = p[8];
  if (p + 9 + 4 * n + 2 > h->end) return kSmsBadInput;
  uint16_t length = LoadLe16(p + 9 + 4 * n);
  const uint8_t* name = p + 11 + 4 * n;
  if (name + length + 1 > h->end) return kSmsBadInput;
  record->name_space = LoadLe32(p);
  // The record's pointers lead into the buffer, so they hold only until the block is freed or
  // grown.
  record->selection = LoadLe32(p + 4);
  record->count = static_cast<uint16_t>(n);
  record->starts = n > 0 ? p + 9 : nullptr;
  record->separators = n > 0 ? p + 9 + 2 * n : nullptr;
  record->length = length;
  record->name = reinterpret_cast<const char*>(name);
  h->position = const_cast<uint8_t*>(name) + length + 1;
  h->done++;
  return 0;
}

// calloc leaves done and names at 0, which a handle for writing relies on; the caller sets end and
// position.
SmsNameHandle* NewHandle(uint8_t* buffer) {
  auto* h = static_cast<SmsNameHandle*>(std::calloc(1, sizeof(SmsNameHandle)));
  if (h == nullptr) return nullptr;
  h->validity = kNameHandleOpen;
  h->buffer = buffer;
  return h;
}

bool ValidHandle(const SmsNameHandle* h) { return h != nullptr && h->validity == kNameHandleOpen; }

void Reverse(std::string* text) {
  // j is one past the right-hand character, which avoids an unsigned underflow on an empty string.
  for (size_t i = 0, j = text->size(); i + 1 < j; ++i, --j) std::swap((*text)[i], (*text)[j - 1]);
}

uint32_t WriteName(uint8_t** holder, SmsNameHandle* h, int32_t name_space, uint32_t selection,
                   uint16_t reverse, const char* separator1, const char* separator2, const char* name) {
  if (name == nullptr) return kSmsBadArgument;
  // The header counts names in one byte, so a 256th would wrap it to 0.
  if (h->buffer[4] == 255) return kSmsNoMoreNames;
  std::string text = name, s1 = separator1 != nullptr ? separator1 : "",
              s2 = separator2 != nullptr ? separator2 : "";
  // Text and separators are all reversed, so that a separator of several characters is still found
  // in the reversed name.
  if (reverse != 0) {
    Reverse(&text);
    Reverse(&s1);
    Reverse(&s2);
  }
  const size_t length = text.size();
  if (length > 0xFFFF) return kSmsBadArgument;
  std::vector<uint16_t> starts, separators;
  // An empty or absent first separator leaves n at 0, and the entry is written without position
  // arrays.
  size_t first = s1.empty() ? std::string::npos : text.find(s1);
  if (first != std::string::npos) {
    starts.push_back(0);
    separators.push_back(static_cast<uint16_t>(first));
    size_t cur = first + s1.size();
    // Splits what follows the first separator by the second. "V:X/YZ" gives starts 0, 2, 4 and
    // separators 1, 3, 0, where 0 says that the last component runs to the end. A trailing
    // separator ends the loop without an empty component.
    while (cur < length) {
      size_t next = s2.empty() ? std::string::npos : text.find(s2, cur);
      starts.push_back(static_cast<uint16_t>(cur));
      if (next == std::string::npos) {
        separators.push_back(0);
        break;
      }
      separators.push_back(static_cast<uint16_t>(next));
      cur = next + s2.size();
    }
  }
  if (starts.size() > 255) return kSmsBadArgument;
  const size_t n = starts.size();
  if (reverse != 0) {
    for (size_t i = 0; i < n; ++i) {
      starts[i] = static_cast<uint16_t>(length - starts[i] + 1);
      // Turns positions in the reversed text into positions in the stored name. In "YZ/X:V", 6
      // characters long, the reversed text has its separators at 1 and 3, which become 4 and 2;
      // the last component has none and gets kNameMissingSeparator.
      separators[i] = separators[i] == 0 && i + 1 == n ? kNameMissingSeparator
                                                       : static_cast<uint16_t>(length - separators[i] - 1);
    }
    if (n > 0) starts[n - 1] = 0;
  }
  // For "V:X/YZ", n is 3 and the entry needs 9 + 12 + 2 + 6 + 1 = 30 bytes.
  const size_t need = 9 + 4 * n + 2 + length + 1;
  size_t left = static_cast<size_t>(h->end - h->position);
  // Grows while 76 bytes beyond the entry can no longer be kept free, not only when the entry
  // itself would not fit.
  if (left < need + 76) {
    size_t old_size = static_cast<size_t>(h->end - h->buffer);
    size_t new_size = need + 12 + old_size + 1024;
    // The block size is stored in 16 bits. Near that limit the margin is given up and the present
    // block is filled as far as entries fit.
    if (new_size > 0xFFFF) {
      if (left < need) return kSmsNoRoom;
      new_size = old_size;  // room for the entry, not for the margin
    }
    if (new_size != old_size) {
      // realloc may move the block, so the position is carried over as an offset. On failure the
      // old block and the handle stay usable.
      size_t offset = static_cast<size_t>(h->position - h->buffer);
      auto* grown = static_cast<uint8_t*>(std::realloc(h->buffer, new_size));
      if (grown == nullptr) return kSmsOutOfMemory;
      // realloc leaves the added bytes undefined; they are zeroed here, as calloc did for the
      // first block.
      std::memset(grown + old_size, 0, new_size - old_size);
      h->buffer = grown;
      h->end = grown + new_size;
      h->position = grown + offset;
      *holder = grown;
      StoreLe16(grown, static_cast<uint16_t>(new_size));
    }
  }
  uint8_t* p = h->position;
  StoreLe32(p, static_cast<uint32_t>(name_space));
  StoreLe32(p + 4, selection);
  p[8] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) {
    StoreLe16(p + 9 + 2 * i, starts[i]);
    StoreLe16(p + 9 + 2 * (n + i), separators[i]);
  }
  StoreLe16(p + 9 + 4 * n, static_cast<uint16_t>(length));
  // The name goes in as given, not reversed; only its positions depend on reverse.
  std::memcpy(p + 11 + 4 * n, name, length);
  p[11 + 4 * n + length] = 0;
  h->position = p + need;
  h->buffer[4]++;
  h->names++;
  h->done++;
  // Written last, after the entry is complete. With the 30-byte entry above as the first one, the
  // position is 36 and 34 is stored.
  StoreLe16(h->buffer + 2, static_cast<uint16_t>(h->position - h->buffer - 2));
  return 0;
}

}  // namespace

// Opens a handle for reading and returns the first entry. When that fails, also for a buffer
// without names, the handle is closed again and *handle is null.
uint32_t SMS_GetFirstName(const uint8_t* buffer, SmsNameRecord* record, SmsNameHandle** handle) {
  if (buffer == nullptr || record == nullptr || handle == nullptr) return kSmsBadArgument;
  uint16_t size = LoadLe16(buffer);
  if (size < kHeader) return kSmsBadInput;
  uint32_t used_end = static_cast<uint32_t>(LoadLe16(buffer + 2)) + 2;
  SmsNameHandle* h = NewHandle(const_cast<uint8_t*>(buffer));
  if (h == nullptr) return kSmsOutOfMemory;
  // Takes the smaller of used end and block size, so a used end that is too large cannot lead
  // reading past the recorded block.
  h->end = h->buffer + (used_end < size ? used_end : size);
  h->position = h->buffer + kHeader + buffer[5];
  h->names = buffer[4];
  // Extra header bytes may point past the used end. Clamping makes ReadEntry see no bytes left and
  // report kSmsBadInput if names are still expected.
  if (h->position > h->end) h->position = h->end;
  *handle = h;
  uint32_t rc = ReadEntry(h, record);
  if (rc != 0) SMS_CloseNameHandle(handle);
  return rc;
}

uint32_t SMS_GetNextName(SmsNameHandle** handle, SmsNameRecord* record) {
  if (handle == nullptr || !ValidHandle(*handle)) return kSmsBadHandle;
  if (record == nullptr) return kSmsBadArgument;
  uint32_t rc = ReadEntry(*handle, record);
  // A malformed entry leaves the handle open for the caller to close; only the end of the names
  // closes it here.
  if (rc == kSmsNoMoreNames) SMS_CloseNameHandle(handle);
  return rc;
}

// Leaves the buffer alone. The null check on the caller's pointer makes a repeated close return
// kSmsBadHandle.
uint32_t SMS_CloseNameHandle(SmsNameHandle** handle) {
  if (handle == nullptr || !ValidHandle(*handle)) return kSmsBadHandle;
  (*handle)->validity = kNameHandleClosed;
  std::free(*handle);
  *handle = nullptr;
  return 0;
}

// Returns the first entry of the name space, or kSmsNoMoreNames after all were read without a
// match.
uint32_t NWSMGetDataSetName(const uint8_t* buffer, int32_t name_space, SmsNameRecord* record) {
  SmsNameHandle* h = nullptr;
  uint32_t rc = SMS_GetFirstName(buffer, record, &h);
  while (rc == 0 && record->name_space != static_cast<uint32_t>(name_space)) rc = SMS_GetNextName(&h, record);
  // Null already if the names ran out; otherwise the search stopped early and the handle still has
  // to be freed.
  if (h != nullptr) SMS_CloseNameHandle(&h);
  return rc;
}

// Creates the block when the holder is empty, or else restarts the existing one and drops its
// names. A block or handle made here is kept when WriteName fails, so the caller has to release
// both.
uint32_t SMS_PutFirstName(uint8_t** holder, int32_t name_space, uint32_t selection, uint16_t reverse,
                          const char* separator1, const char* separator2, const char* name,
                          SmsNameHandle** handle) {
  if (holder == nullptr || handle == nullptr || name == nullptr) return kSmsBadArgument;
  if (*holder == nullptr) {
    *holder = static_cast<uint8_t*>(std::calloc(1, kNameBufferFirstSize));
    if (*holder == nullptr) return kSmsOutOfMemory;
    StoreLe16(*holder, kNameBufferFirstSize);
  }
  uint16_t size = LoadLe16(*holder);
  if (size < kHeader) return kSmsBadInput;
  SmsNameHandle* h = NewHandle(*holder);
  if (h == nullptr) return kSmsOutOfMemory;
  h->end = h->buffer + size;
  h->position = h->buffer + kHeader;
  h->buffer[4] = 0;
  h->buffer[5] = 0;
  // Stores 4, the used end of a bare header less 2.
  StoreLe16(h->buffer + 2, static_cast<uint16_t>(kHeader - 2));
  *handle = h;
  return WriteName(holder, h, name_space, selection, reverse, separator1, separator2, name);
}

uint32_t NWSMPutNextName(uint8_t** holder, SmsNameHandle* handle, int32_t name_space,
                         uint32_t selection, uint16_t reverse, const char* separator1,
                         const char* separator2, const char* name) {
  if (!ValidHandle(handle)) return kSmsBadHandle;
  // Catches a holder that no longer matches the handle, for instance a copy of the pointer made
  // before the block grew.
  if (holder == nullptr || *holder != handle->buffer) return kSmsBadArgument;
  return WriteName(holder, handle, name_space, selection, reverse, separator1, separator2, name);
}

// The handle is closed whether or not the write succeeded, so only the buffer is left to the
// caller.
uint32_t NWSMPutOneName(uint8_t** holder, int32_t name_space, uint32_t selection, uint16_t reverse,
                        const char* separator1, const char* separator2, const char* name) {
  SmsNameHandle* h = nullptr;
  uint32_t rc = SMS_PutFirstName(holder, name_space, selection, reverse, separator1, separator2, name, &h);
  if (h != nullptr) SMS_CloseNameHandle(&h);
  return rc;
}

// Frees each node with its name and clears the holder. An empty list is accepted and returns 0.
uint32_t NWSMFreeNameList(SmNameList** holder) {
  if (holder == nullptr) return kSmsBadArgument;
  SmNameList* node = *holder;
  while (node != nullptr) {
    SmNameList* next = node->next;
    std::free(node->name);
    std::free(node);
    node = next;
  }
  *holder = nullptr;
  return 0;
}

// A null block is fine, as free ignores it.
void SMS_FreeAndClear(void** holder) {
  if (holder == nullptr) return;
  std::free(*holder);
  *holder = nullptr;
}

// When the FID implies its size, no size byte is stored. FID 0x42 gives 1 << 2, or 4 bytes, while
// 0x0B lacks the 0x40 bit and needs a size byte. Four-byte FIDs, and three-byte ones without 0x40
// in the first byte, use the second-lowest byte and need its high half to be F.
bool SMS_FixedSize(uint32_t fid, uint32_t* size) {
  size_t n = fid == 0 ? 0 : fid < 0x100 ? 1 : fid < 0x10000 ? 2 : fid < 0x1000000 ? 3 : 4;
  if (n == 4 || (n == 3 && ((fid >> 16) & 0x40) == 0)) {
    uint32_t byte = (fid >> 8) & 0xFF;
    if ((byte & 0xF0) != 0xF0) return false;
    *size = 1u << (byte & 0x0F);
    return true;
  }
  if ((fid & 0x40) == 0) return false;
  *size = 1u << (fid & 0x0F);
  return true;
}

// Skips leading zero bytes, then reads FID, size and data. A cut FID or size is an error, whereas
// cut data succeeds with taken at the buffer's end and the missing amount in beyond. Since fid and
// beyond are written early, the field is not left as it was on failure.
uint32_t SMDFGetNextField(const uint8_t* bytes, uint32_t length, SmsField* field) {
  if (field == nullptr || (bytes == nullptr && length > 0)) return kSmsBadArgument;
  field->beyond[0] = field->beyond[1] = 0;
  uint32_t pos = 0;
  while (pos < length && bytes[pos] == 0) ++pos;
  if (pos == length) return kSmsBadInput;
  const uint32_t left = length - pos;
  const uint8_t* p = bytes + pos;
  uint32_t n;
  if (p[0] < 0x80) {
    n = 1;
  } else if (p[0] < 0xC0) {
    if (left < 2) return kSmsBadInput;
    n = p[1] < 0x80 ? 2 : 3;
  } else {
    if (left < 3) return kSmsBadInput;
    // A first byte of 0xC0 or more means at least three FID bytes, and a third byte of 0x80 or
    // more adds a fourth.
    n = p[2] < 0x80 ? 3 : 4;
  }
  if (left < n) return kSmsBadInput;
  uint32_t fid = 0;
  for (uint32_t i = 0; i < n; ++i) fid = (fid << 8) | p[i];
  field->fid = fid;
  pos += n;
  uint32_t fixed;
  uint32_t size[2] = {0, 0};
  if (SMS_FixedSize(fid, &fixed)) {
    size[0] = fixed;
  } else {
    if (pos >= length) return kSmsBadInput;
    uint8_t sb = bytes[pos];
    if (sb < 0x80) {
      size[0] = sb;
      pos++;
    } else if ((sb & 0xC0) == 0xC0) {
      field->size[0] = 1;
      field->size[1] = 0;
      // The size byte is itself the one-byte value, so data points at it and nothing follows.
      field->data = bytes + pos;
      field->taken = pos + 1;
      return 0;
    } else {
      // 80, 81, 82 and 83 announce 1, 2, 4 and 8 size bytes.
      uint32_t bytes_of_length = 1u << (sb & 3);
      if (pos + 1 + bytes_of_length > length) return kSmsBadInput;
      uint32_t rc = SMS_Set64FromBytes(size, bytes + pos + 1, bytes_of_length);
      if (rc != 0) return rc;
      pos += 1 + bytes_of_length;
    }
  }
  field->size[0] = size[0];
  field->size[1] = size[1];
  // A field of size 0 has no data pointer.
  field->data = (size[0] == 0 && size[1] == 0) ? nullptr : bytes + pos;
  uint32_t present = length - pos;
  if (size[1] == 0 && size[0] <= present) {
    field->taken = pos + size[0];
  } else {
    field->taken = length;
    field->beyond[0] = size[0];
    field->beyond[1] = size[1];
    // Subtracts in place: 1000 bytes declared with 600 present leaves 400 in beyond.
    uint32_t rc = SMS_Decrement64(field->beyond, present);
    if (rc != 0) return rc;
  }
  return 0;
}

// Assembles the header apart from the buffer, so that nothing is written if it does not fit. Data
// is then copied as far as room allows; beyond counts the rest of data_length, not of the declared
// size.
uint32_t SMS_PutNextField(uint8_t* buffer, uint32_t room, SmsField* field, uint8_t size_byte,
                          uint32_t data_length) {
  if (buffer == nullptr || field == nullptr) return kSmsBadArgument;
  uint8_t head[29];
  uint32_t h = 0;
  const uint32_t fid = field->fid;
  int fid_bytes = fid == 0 ? 0 : fid < 0x100 ? 1 : fid < 0x10000 ? 2 : fid < 0x1000000 ? 3 : 4;
  for (int i = fid_bytes; i > 0; --i) head[h++] = static_cast<uint8_t>(fid >> (8 * (i - 1)));
  uint32_t fixed;
  bool alone = false;
  if (SMS_FixedSize(fid, &fixed)) {
    // Fewer bytes than the FID implies are accepted; more would run into the next field.
    if (data_length > fixed) return kSmsBadArgument;
    field->size[0] = fixed;
    field->size[1] = 0;
  } else if ((size_byte & 0xC0) == 0xC0) {
    head[h++] = size_byte;
    alone = true;
  } else if (size_byte >= 0x80) {
    // Any size_byte from 0x80 to 0xBF only asks for an encoded size; its low bits are ignored. The
    // shortest form is chosen: 100 becomes 64, 200 becomes 80 C8, and 300 becomes 81 2C 01.
    uint64_t size = (static_cast<uint64_t>(field->size[1]) << 32) | field->size[0];
    if (size < data_length) return kSmsBadArgument;
    int bytes;
    if (field->size[1] != 0) {
      head[h++] = 0x83;
      bytes = 8;
    } else if (size > 65535) {
      head[h++] = 0x82;
      bytes = 4;
    } else if (size >= 256) {
      head[h++] = 0x81;
      bytes = 2;
    } else if (size >= 128) {
      head[h++] = 0x80;
      bytes = 1;
    } else {
      head[h++] = static_cast<uint8_t>(size);
      bytes = 0;
    }
    for (int i = 0; i < bytes; ++i) head[h++] = static_cast<uint8_t>(size >> (8 * i));
  } else {
    if (size_byte < data_length) return kSmsBadArgument;
    head[h++] = size_byte;
    field->size[0] = size_byte;
    field->size[1] = 0;
  }
  if (h > room) return kSmsNoRoom;
  std::memcpy(buffer, head, h);
  field->beyond[0] = field->beyond[1] = 0;
  if (alone) {
    field->taken = h;
    return 0;
  }
  uint32_t fits = room - h < data_length ? room - h : data_length;
  // With a null data pointer nothing is copied, yet taken still counts these bytes.
  if (fits > 0 && field->data != nullptr) std::memcpy(buffer + h, field->data, fits);
  field->taken = h + fits;
  field->beyond[0] = data_length - fits;
  return 0;
}

uint32_t SMS_Subtract64(const uint32_t a[2], const uint32_t b[2], uint32_t result[2]) {
  if (b[0] <= a[0] && b[1] <= a[1]) {
    result[0] = a[0] - b[0];
    result[1] = a[1] - b[1];
    return 0;
  }
  // A borrow needs a strictly larger high word. {1, 3} minus {2, 1} gives {0xFFFFFFFF, 1}; without
  // one the difference would be negative, and result stays unchanged.
  if (b[0] > a[0] && b[1] < a[1]) {
    result[0] = a[0] - b[0];  // wraps: the borrow
    result[1] = a[1] - b[1] - 1;
    return 0;
  }
  return kSmsBadInput;
}

uint32_t SMS_Decrement64(uint32_t count[2], uint32_t value) {
  // The high word is touched only when the low word is too small. If the whole count is below
  // value, it keeps its old contents and an error returns.
  if (count[0] >= value) {
    count[0] -= value;
    return 0;
  }
  const uint32_t b[2] = {value, 0};
  const uint32_t a[2] = {count[0], count[1]};
  return SMS_Subtract64(a, b, count);
}

uint32_t SMS_Set64FromBytes(uint32_t count[2], const uint8_t* bytes, uint32_t number) {
  count[0] = count[1] = 0;
  if (number == 0) return 0;
  if (number > 8) return kSmsNoRoom;
  if (bytes == nullptr) return kSmsBadArgument;
  // Bytes 0 to 3 fill the low word and 4 to 7 the high one, least significant first. Bytes beyond
  // number stay 0.
  for (uint32_t i = 0; i < number; ++i) count[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return 0;
}

}  // namespace orv
