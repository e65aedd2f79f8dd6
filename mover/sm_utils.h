// Storage-management utility routines: data-set name buffers and handles to
// read and write them, the freeing of listing results, the SMDF field codec
// and 64-bit counts held as two 32-bit words.
//
// Blocks are made with malloc/calloc/realloc and given back with free, so
// they pass to and from the target service's requester. Results are 0 or
// one of the utility codes below (storage-management code space).
//
// Name buffer: u16 block size, u16 bytes in use from offset 2, u8 number of
// names (at most 255), u8 gap before the first entry, then the entries:
// u32 name-space type, u32 selection type, u8 count n, n u16 component
// starts, n u16 separator positions, u16 length L, L bytes and a NUL. The
// size and in-use words never wrap: a buffer that would outgrow 65,535 bytes
// is refused (0xFFFBFFFA), and every count, position and length read from a
// buffer is checked against the block (0xFFFBFFF0 for a damaged one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tsa_interface.h"

namespace orv {

inline constexpr uint32_t kSmsBadHandle = 0xFFFBFFFF;
inline constexpr uint32_t kSmsBadArgument = 0xFFFBFFFD;
inline constexpr uint32_t kSmsNoMoreNames = 0xFFFBFFFC;
inline constexpr uint32_t kSmsOutOfMemory = 0xFFFBFFFB;
inline constexpr uint32_t kSmsNoRoom = 0xFFFBFFFA;
inline constexpr uint32_t kSmsBadInput = 0xFFFBFFF0;

inline constexpr uint32_t kNameHandleOpen = 0x2AAAAAAA;
inline constexpr uint32_t kNameHandleClosed = 0x15555555;
inline constexpr uint16_t kNameBufferFirstSize = 1024;
inline constexpr uint16_t kNameMissingSeparator = 65535;

using SmNameList = platform::SmNameList;

// What reading a name yields: pointers into the buffer. The position arrays
// are u16 little-endian values (read them with SMS_Position).
struct SmsNameRecord {
  uint32_t name_space;
  uint32_t selection;
  uint16_t count;
  const uint8_t* starts;      // none when the count is 0
  const uint8_t* separators;  // none when the count is 0
  uint16_t length;
  const char* name;
};

inline uint16_t SMS_Position(const uint8_t* array, uint32_t index) {
  return static_cast<uint16_t>(array[2 * index] | (array[2 * index + 1] << 8));
}

struct SmsNameHandle {
  uint32_t validity;
  uint8_t* buffer;
  uint8_t* end;
  uint8_t* position;
  uint16_t names;
  uint16_t done;
};

uint32_t SMS_GetFirstName(const uint8_t* buffer, SmsNameRecord* record, SmsNameHandle** handle);
uint32_t SMS_GetNextName(SmsNameHandle** handle, SmsNameRecord* record);
uint32_t SMS_CloseNameHandle(SmsNameHandle** handle);
uint32_t NWSMGetDataSetName(const uint8_t* buffer, int32_t name_space, SmsNameRecord* record);

uint32_t SMS_PutFirstName(uint8_t** holder, int32_t name_space, uint32_t selection, uint16_t reverse,
                          const char* separator1, const char* separator2, const char* name,
                          SmsNameHandle** handle);
uint32_t NWSMPutNextName(uint8_t** holder, SmsNameHandle* handle, int32_t name_space,
                         uint32_t selection, uint16_t reverse, const char* separator1,
                         const char* separator2, const char* name);
uint32_t NWSMPutOneName(uint8_t** holder, int32_t name_space, uint32_t selection, uint16_t reverse,
                        const char* separator1, const char* separator2, const char* name);

uint32_t NWSMFreeNameList(SmNameList** holder);
void SMS_FreeAndClear(void** holder);
template <class T>
void SMS_FreeAndClear(T** holder) {
  void* p = *holder;
  SMS_FreeAndClear(&p);
  *holder = nullptr;
}

// One SMDF field as the codec sees it.
struct SmsField {
  uint32_t fid;
  uint32_t size[2];    // low, high
  const uint8_t* data;
  uint32_t taken;      // bytes of the buffer the field took
  uint32_t beyond[2];  // data beyond the buffer: low, high
};

// True (with the size) when the FID implies its size.
bool SMS_FixedSize(uint32_t fid, uint32_t* size);
uint32_t SMDFGetNextField(const uint8_t* bytes, uint32_t length, SmsField* field);
uint32_t SMS_PutNextField(uint8_t* buffer, uint32_t room, SmsField* field, uint8_t size_byte,
                          uint32_t data_length);

uint32_t SMS_Subtract64(const uint32_t a[2], const uint32_t b[2], uint32_t result[2]);
uint32_t SMS_Decrement64(uint32_t count[2], uint32_t value);
uint32_t SMS_Set64FromBytes(uint32_t count[2], const uint8_t* bytes, uint32_t number);

}  // namespace orv
