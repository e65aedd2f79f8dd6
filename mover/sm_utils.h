// Storage-management utility routines: data-set name buffers and handles,
// name lists, the SMDF field codec and 64-bit counts as two 32-bit words.
//
// Buffers are made with the C allocator (malloc, calloc, realloc, free) so
// that they pass to and from the requester. Results are 0 or one of the
// utility result codes below (storage-management code space). Everything
// read from a buffer is checked against the block: a damaged one gives
// kSmsDamaged, never a read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

inline constexpr uint32_t kSmsBadHandle = 0xFFFBFFFF;
inline constexpr uint32_t kSmsBadArgument = 0xFFFBFFFD;
inline constexpr uint32_t kSmsNoMoreNames = 0xFFFBFFFC;
inline constexpr uint32_t kSmsOutOfMemory = 0xFFFBFFFB;
inline constexpr uint32_t kSmsNoRoom = 0xFFFBFFFA;
inline constexpr uint32_t kSmsDamaged = 0xFFFBFFF0;

inline constexpr uint32_t kSmsHandleOpen = 0x2AAAAAAA;
inline constexpr uint32_t kSmsHandleClosed = 0x15555555;
inline constexpr uint32_t kSmsNameBufferStep = 1024;
inline constexpr uint32_t kSmsMaxNames = 255;

// One name of a data-set name buffer; the pointers lie in the buffer (the
// position arrays are little-endian u16 words, none when the count is 0).
struct SmsNameRecord {
  uint32_t name_space_type;
  uint32_t selection_type;
  uint16_t count;
  const uint8_t* component_starts;
  const uint8_t* separator_positions;
  uint16_t name_length;
  const char* name;
};

struct SmsNameHandle {
  uint32_t valid;  // kSmsHandleOpen while open
  uint8_t* buffer;
  uint8_t* end;
  uint8_t* position;
  uint16_t names;  // names in the buffer
  uint16_t done;   // names read or written so far
};

// A name list as listing operations return it.
struct SmsNameList {
  SmsNameList* next;
  char* name;
};

uint32_t SMS_GetFirstName(uint8_t* buffer, SmsNameRecord* record, SmsNameHandle** handle);
uint32_t SMS_GetNextName(SmsNameHandle** handle, SmsNameRecord* record);
uint32_t SMS_CloseNameHandle(SmsNameHandle** handle);
uint32_t NWSMGetDataSetName(uint8_t* buffer, uint32_t name_space_type, SmsNameRecord* record);

uint32_t SMS_PutFirstName(uint8_t** buffer, uint32_t name_space_type, uint32_t selection_type,
                          uint32_t reverse, const char* first_separator,
                          const char* second_separator, const char* name,
                          SmsNameHandle** handle);
uint32_t NWSMPutNextName(uint8_t** buffer, SmsNameHandle* handle, uint32_t name_space_type,
                         uint32_t selection_type, uint32_t reverse, const char* first_separator,
                         const char* second_separator, const char* name);
uint32_t NWSMPutOneName(uint8_t** buffer, uint32_t name_space_type, uint32_t selection_type,
                        uint32_t reverse, const char* first_separator,
                        const char* second_separator, const char* name);

uint32_t NWSMFreeNameList(SmsNameList** list);
void SMS_FreeAndClear(void** block);

// An SMDF field as the codec sees it.
struct SmdfField {
  uint32_t fid;
  uint32_t size[2];    // data size, low word first
  const uint8_t* data;
  uint32_t bytes_taken;  // bytes of the buffer the field takes
  uint32_t beyond[2];    // data beyond the buffer, low word first
};

// Decodes the field at `bytes` (zero bytes before it are skipped and count
// as taken). Data that runs past the input is reported in `beyond`.
uint32_t SMDFGetNextField(const uint8_t* bytes, uint32_t length, SmdfField* field);
// Encodes the field's FID, size and as much of its data (`data_length`
// bytes at field->data) as fits in `room`.
uint32_t SMS_PutNextField(uint8_t* buffer, uint32_t room, SmdfField* field, uint8_t size_byte,
                          uint32_t data_length);
// True when the FID's size is implied; *size is then that size.
bool SMDF_FixedSize(uint32_t fid, uint32_t* size);

uint32_t SMS_Subtract64(const uint32_t a[2], const uint32_t b[2], uint32_t result[2]);
uint32_t SMS_Decrement64(uint32_t count[2], uint32_t value);
uint32_t SMS_Set64FromBytes(uint32_t count[2], const uint8_t* bytes, uint32_t n);

}  // namespace orv
