// SIDF fields as the data mover writes them to media and reads them back.
//
// Every writer takes a write cursor (next free byte, room left), writes one
// field or a group of fields through the SMDF field codec, advances the
// cursor and returns the bytes written. A field that does not fit writes
// nothing and returns 0; so does a group writer that cannot place every one
// of its fields (never a section without its names).
//
// Size byte of SIDF_PutField: 128 or more gives 0x80/0x81/0x82 and a 1-, 2-
// or 4-byte length; 1 to 127 the size itself; size 0 by FID: the flag FIDs
// (0x14-0x19, 0x21, 0x8115, 0x8116, 0x8135, 0x8136, 0x813B, 0x81EFE6-0x81EFE8,
// 0x81EFF8) get 0xC1, the FIDs 0x29, 0x8139, 0x813A and 0x813C get 0xC0 with
// bits 0x01/0x02/0x04 of the first value byte (0 when none is set), any other
// an empty field (size byte 0; that is how sections and frames close). A
// FID that implies its size gets no size byte and must be given exactly its
// implied size.
//
// SIDF date-time, 12 bytes (a field's value is these and 4 zero bytes):
//   0  u16 0x1000 + the zone, minutes east of UTC, 12-bit two's complement
//      (daylight saving not included)
//   2  u16 year     4 u8 month 1-12   5 day   6 hour   7 minute   8 second
//   9  3 zero bytes
//
// Characteristics section, after a data-set frame:
//   0x813F marker, FID 1 u32 length of what follows up to the closing 0x813F;
//   0x81F2FE..0x81F2FA scan values 1-5 (fixed 4); 0x81F0FF..0x81F0FD flag
//   bytes 1-3 (fixed 1); FIDs 68, 100, 116, 84 DOS date-times 1-4 as date-time
//   values (fixed 16); 0x81EFFD the further information; the name fields (per
//   name FID 17 u32 name-space type, FID 39 and FID 40 the two u16 position
//   arrays, FID 18 the name bytes); 0x813F empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/date_time.h"
#include "mover/sm_utils.h"
#include "runtime/status.h"

namespace orv {

inline constexpr uint16_t kSidfSectionMarker = 0x5AA5;
inline constexpr size_t kSidfDateTimeLength = 12;
inline constexpr uint32_t kSidfDateTimeFieldLength = 16;

inline constexpr uint32_t kFidLength = 1;
inline constexpr uint32_t kFidSourceName = 2;
inline constexpr uint32_t kFidOsCode = 3;
inline constexpr uint32_t kFidOsVersion = 4;
inline constexpr uint32_t kFidBlockNumber = 8;
inline constexpr uint32_t kFidDataSetFrame = 9;
inline constexpr uint32_t kFidFrameLength = 11;
inline constexpr uint32_t kFidNameSpaceType = 17;
inline constexpr uint32_t kFidNameBytes = 18;
inline constexpr uint32_t kFidComponentStarts = 39;
inline constexpr uint32_t kFidSeparatorPositions = 40;
inline constexpr uint32_t kFidAccessTime = 68;
inline constexpr uint32_t kFidPresence = 80;
inline constexpr uint32_t kFidBackupTime = 84;
inline constexpr uint32_t kFidCreateTime = 100;
inline constexpr uint32_t kFidModifyTime = 116;
inline constexpr uint32_t kFidContinuationFrame = 0x8001;
inline constexpr uint32_t kFidSourceIdentification = 0x8009;
inline constexpr uint32_t kFidCharacteristics = 0x813F;
inline constexpr uint32_t kFidFurtherInformation = 0x81EFFD;
inline constexpr uint32_t kFidScanValue1 = 0x81F2FE;  // down to 0x81F2FA for value 5
inline constexpr uint32_t kFidFlagByte1 = 0x81F0FF;   // down to 0x81F0FD for byte 3
inline constexpr uint32_t kFid808012 = 0x808012;
inline constexpr uint32_t kFid80F100 = 0x80F100;

// Scan information as the target service returns it (offsets).
inline constexpr size_t kSidfScanValuesAt = 4;     // five u32
inline constexpr size_t kSidfScanFlagsAt = 24;     // three bytes
inline constexpr size_t kSidfScanDosTimesAt = 32;  // four u32
inline constexpr size_t kSidfScanFurtherCountAt = 48;
inline constexpr size_t kSidfScanFurtherAt = 50;

// Room of the scratch buffer the characteristics section is formatted in.
inline constexpr uint32_t kSidfCharacteristicsRoom = 10240;

struct SidfCursor {
  uint8_t* at;
  uint32_t room;
};

uint32_t SIDF_PutField(SidfCursor& c, uint32_t fid, uint32_t size, const void* value);
uint32_t SIDF_PutSectionMarker(SidfCursor& c, uint32_t fid);
uint32_t SIDF_PutUInt32(SidfCursor& c, uint32_t fid, uint32_t value);
uint32_t SIDF_PutUInt16(SidfCursor& c, uint32_t fid, uint16_t value);
uint32_t SIDF_PutString(SidfCursor& c, uint32_t fid, const char* text);
uint32_t SIDF_PutDateTime(SidfCursor& c, uint32_t fid, const DateTime& dt);
uint32_t SIDF_PutFid808012(SidfCursor& c, uint32_t value);
uint32_t SIDF_PutFid80F100(SidfCursor& c, uint16_t value);

// FID 17 type, FID 39 and 40 the position arrays, FID 18 the name bytes.
uint32_t SIDF_PutNameSpaceName(SidfCursor& c, const SmsNameRecord& name);
// Every name of a data-set name buffer, all or nothing.
uint32_t SIDF_PutDataSetName(SidfCursor& c, const uint8_t* names);
// The characteristics section of a data set, all or nothing. `scan` holds
// at least kSidfScanFurtherAt bytes plus its further information.
uint32_t SIDF_PutCharacteristics(SidfCursor& c, const uint8_t* scan, const uint8_t* names);
// FID 0x8009 = 1, FID 2 source name, FID 3 OS code, FID 4 OS version text.
uint32_t SIDF_PutSourceIdentification(SidfCursor& c, const char* source, const char* os,
                                      const char* os_version);
// "NETWARE..." 0, "MSDOS" 1, "OS2" 2, "MAC..." 3, "NFS" 4, any other 0
// (without regard to case).
uint16_t SIDF_OsCode(const char* os);

void SIDF_FromDateTime(const DateTime& dt, uint8_t out[kSidfDateTimeLength]);
// A stamp with the zone mark is read in its zone, one without as UTC.
void SIDF_ToTime(DateTime* dt, const uint8_t in[kSidfDateTimeLength]);

// Reading. A decode error is a status of the storage-management code space
// ("SMDFGetNextField" and the codec's result).
bool SIDF_FieldEquals(const uint8_t* bytes, uint32_t length, uint32_t fid);
// Called per field; a non-zero *stop ends the walk after it.
using SidfFieldCallback = Status (*)(const SmsField& field, void* context, void* argument,
                                     uint32_t* stop);
// Decodes the fields of bytes[0, length) one by one. With stop_at_repeat the
// walk ends after the first field whose FID equals the first field's (the
// close of a section or frame). *consumed: bytes taken by the fields walked.
// A field that runs past `length` ends the walk with a decode error.
Status SIDF_WalkFields(const uint8_t* bytes, uint32_t length, bool stop_at_repeat,
                       SidfFieldCallback callback, void* context, void* argument,
                       uint32_t* consumed);
// The value of a 1-, 2- or 4-byte field (first 4 bytes of a longer one, 0
// of an empty one).
uint32_t SIDF_FieldValue(const SmsField& field);
// Walks one section from its marker to its close; *length = its FID 1 value
// (0 without one); the cursor moves past the close.
Status SIDF_SkipSection(SidfCursor& c, uint32_t* length);

// The status of a codec result for `operation`.
Status SIDF_SmsStatus(uint32_t result, const char* operation);

}  // namespace orv
