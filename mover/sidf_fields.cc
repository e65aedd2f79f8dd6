// SIDF field writers and readers, and the SIDF date-time.
#include "mover/sidf_fields.h"

#include <cstring>
#include <ctime>
#include <strings.h>

#include "runtime/byte_order.h"

namespace orv {
namespace {

// Encodes values as SIDF fields at a write cursor and decodes them again. The single-field writers
// all end in SIDF_PutField, which moves the cursor only after the codec has placed the whole field
// and otherwise returns 0. Group writers hold a GroupGuard, so one failed field takes the cursor
// back to the start of the group. Reading runs through SIDF_WalkFields, which hands each decoded
// field to a callback; SIDF_SkipSection is built on it. The date-time pair converts between
// DateTime and the 12-byte stamp.
bool IsTrueFlagFid(uint32_t fid) {
  return (fid >= 0x14 && fid <= 0x19) || fid == 0x21 || fid == 0x8115 || fid == 0x8116 ||
         fid == 0x8135 || fid == 0x8136 || fid == 0x813B || (fid >= 0x81EFE6 && fid <= 0x81EFE8) ||
         fid == 0x81EFF8;
}

bool IsFlagGroupFid(uint32_t fid) {
  return fid == 0x29 || fid == 0x8139 || fid == 0x813A || fid == 0x813C;
}

// Restores the cursor unless the group was written whole.
class GroupGuard {
 public:
  explicit GroupGuard(SidfCursor& c) : c_(c), saved_(c) {}
  ~GroupGuard() {
    // Only the cursor goes back; bytes already written stay in the buffer, so nothing from the
    // restored position on may be used.
    if (!done_) c_ = saved_;
  }
  // Call this after the last field of the group: it keeps the cursor where it is and measures the
  // group from the saved position.
  uint32_t Done() {
    done_ = true;
    return static_cast<uint32_t>(c_.at - saved_.at);
  }

 private:
  SidfCursor& c_;
  SidfCursor saved_;
  bool done_ = false;
};

}  // namespace

uint32_t SIDF_PutField(SidfCursor& c, uint32_t fid, uint32_t size, const void* value) {
  if (c.at == nullptr) return 0;
  uint32_t fixed;
  const bool is_fixed = SMS_FixedSize(fid, &fixed);
  // A FID with an implied size carries no size in the stream, so a value of another length would
  // make a reader lose its place.
  if (is_fixed && size != fixed) return 0;
  uint8_t size_byte;
  uint32_t data_length = size;
  if (size >= 128) {
    size_byte = 0x80;
  } else if (size > 0) {
    size_byte = static_cast<uint8_t>(size);
  } else if (IsTrueFlagFid(fid)) {
    size_byte = 0xC1;
  } else if (IsFlagGroupFid(fid)) {
    // The value byte is read here although size is 0. A byte of 0x0D leaves 0x05 and gives size
    // byte 0xC5; a null value or no low bit set gives 0.
    const uint8_t bits = value != nullptr ? (*static_cast<const uint8_t*>(value) & 0x07) : 0;
    size_byte = bits != 0 ? static_cast<uint8_t>(0xC0 | bits) : 0;
  } else {
    size_byte = 0;
  }
  SmsField field = {};
  field.fid = fid;
  field.size[0] = size;
  field.data = static_cast<const uint8_t*>(value);
  if (SMS_PutNextField(c.at, c.room, &field, size_byte, data_length) != 0) return 0;
  // The codec can report success for a field that extends past the room. That counts as not
  // fitting, and the cursor stays put.
  if (field.beyond[0] != 0 || field.beyond[1] != 0) return 0;
  c.at += field.taken;
  c.room -= field.taken;
  return field.taken;
}

uint32_t SIDF_PutSectionMarker(SidfCursor& c, uint32_t fid) {
  uint8_t v[2];
  StoreLe16(v, kSidfSectionMarker);
  return SIDF_PutField(c, fid, 2, v);
}

uint32_t SIDF_PutUInt32(SidfCursor& c, uint32_t fid, uint32_t value) {
  uint8_t v[4];
  StoreLe32(v, value);
  return SIDF_PutField(c, fid, 4, v);
}

uint32_t SIDF_PutUInt16(SidfCursor& c, uint32_t fid, uint16_t value) {
  uint8_t v[2];
  StoreLe16(v, value);
  return SIDF_PutField(c, fid, 2, v);
}

uint32_t SIDF_PutString(SidfCursor& c, uint32_t fid, const char* text) {
  if (text == nullptr) text = "";
  // The terminating zero is part of the value: "AB" takes 3 bytes and a null or empty text 1, so a
  // string never becomes an empty field.
  return SIDF_PutField(c, fid, static_cast<uint32_t>(std::strlen(text)) + 1, text);
}

uint32_t SIDF_PutDateTime(SidfCursor& c, uint32_t fid, const DateTime& dt) {
  // The field is 16 bytes but SIDF_FromDateTime fills only 12; this zeroing supplies the last
  // four.
  uint8_t v[kSidfDateTimeFieldLength] = {};
  SIDF_FromDateTime(dt, v);
  return SIDF_PutField(c, fid, kSidfDateTimeFieldLength, v);
}

uint32_t SIDF_PutFid808012(SidfCursor& c, uint32_t value) {
  return SIDF_PutUInt32(c, kFid808012, value);
}

uint32_t SIDF_PutFid80F100(SidfCursor& c, uint16_t value) {
  return SIDF_PutUInt16(c, kFid80F100, value);
}

uint32_t SIDF_PutNameSpaceName(SidfCursor& c, const SmsNameRecord& name) {
  GroupGuard group(c);
  // The position arrays are copied into a scratch block before writing.
  const uint32_t bytes = 2u * name.count;
  uint8_t scratch[2 * 255];
  // Each position is a u16, so 255 names' components use exactly the 510 bytes of scratch, and a
  // larger count is refused before anything is copied.
  if (bytes > sizeof scratch) return 0;
  if (SIDF_PutUInt32(c, kFidNameSpaceType, name.name_space) == 0) return 0;
  if (bytes > 0) std::memcpy(scratch, name.starts, bytes);
  if (SIDF_PutField(c, kFidComponentStarts, bytes, scratch) == 0) return 0;
  if (bytes > 0) std::memcpy(scratch, name.separators, bytes);
  if (SIDF_PutField(c, kFidSeparatorPositions, bytes, scratch) == 0) return 0;
  if (SIDF_PutField(c, kFidNameBytes, name.length, name.name) == 0) return 0;
  return group.Done();
}

uint32_t SIDF_PutDataSetName(SidfCursor& c, const uint8_t* names) {
  if (names == nullptr) return 0;
  GroupGuard group(c);
  const uint32_t count = names[4];
  SmsNameRecord record;
  SmsNameHandle* handle = nullptr;
  // A buffer with no names is a failure, not an empty group, which in turn makes the section or
  // index entry around it fail.
  if (count == 0 || SMS_GetFirstName(names, &record, &handle) != 0) return 0;
  bool ok = SIDF_PutNameSpaceName(c, record) != 0;
  for (uint32_t i = 1; ok && i < count; ++i) {
    ok = SMS_GetNextName(&handle, &record) == 0 && SIDF_PutNameSpaceName(c, record) != 0;
  }
  // The handle is released on success and on a failed name alike, before the result is decided.
  if (handle != nullptr) SMS_CloseNameHandle(&handle);
  return ok ? group.Done() : 0;
}

uint32_t SIDF_PutCharacteristics(SidfCursor& c, const uint8_t* scan, const uint8_t* names) {
  if (scan == nullptr) return 0;
  GroupGuard group(c);
  if (SIDF_PutSectionMarker(c, kFidCharacteristics) == 0) return 0;
  // The length is not known yet, so a zero is written as a placeholder and its address kept for
  // patching.
  uint8_t* length_field = c.at;
  if (SIDF_PutUInt32(c, kFidLength, 0) == 0) return 0;
  uint8_t* body = c.at;
  for (uint32_t i = 0; i < 5; ++i) {
    // FIDs count down while offsets count up: i = 2 writes FID 0x81F2FC from scan offset 4 + 8 =
    // 12.
    if (SIDF_PutField(c, kFidScanValue1 - i, 4, scan + kSidfScanValuesAt + 4 * i) == 0) return 0;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    if (SIDF_PutField(c, kFidFlagByte1 - i, 1, scan + kSidfScanFlagsAt + i) == 0) return 0;
  }
  // The order must match the DOS times in the scan information, at offsets 32, 36, 40 and 44; the
  // FIDs are not in numeric order.
  const uint32_t time_fids[4] = {kFidAccessTime, kFidCreateTime, kFidModifyTime, kFidBackupTime};
  for (uint32_t i = 0; i < 4; ++i) {
    DateTime dt;
    PTM_InitDateTime(&dt);
    PTM_SetFromDosTime(&dt, LoadLe32(scan + kSidfScanDosTimesAt + 4 * i));
    if (SIDF_PutDateTime(c, time_fids[i], dt) == 0) return 0;
  }
  const uint16_t further = LoadLe16(scan + kSidfScanFurtherCountAt);
  if (SIDF_PutField(c, kFidFurtherInformation, further, scan + kSidfScanFurtherAt) == 0) return 0;
  if (SIDF_PutDataSetName(c, names) == 0) return 0;
  // The + 2 steps over the one-byte FID and its size byte to the value. The patch comes before the
  // closing field because the length must not include it.
  StoreLe32(length_field + 2, static_cast<uint32_t>(c.at - body));
  if (SIDF_PutField(c, kFidCharacteristics, 0, nullptr) == 0) return 0;
  return group.Done();
}

uint16_t SIDF_OsCode(const char* os) {
  if (os == nullptr) return 0;
  // NETWARE and MAC match as prefixes, the others only whole: "macos" gives 3, but "MSDOS 6" falls
  // through to 0.
  if (strncasecmp(os, "NETWARE", 7) == 0) return 0;
  if (strcasecmp(os, "MSDOS") == 0) return 1;
  if (strcasecmp(os, "OS2") == 0) return 2;
  if (strncasecmp(os, "MAC", 3) == 0) return 3;
  if (strcasecmp(os, "NFS") == 0) return 4;
  return 0;
}

uint32_t SIDF_PutSourceIdentification(SidfCursor& c, const char* source, const char* os,
                                      const char* os_version) {
  GroupGuard group(c);
  if (SIDF_PutUInt16(c, kFidSourceIdentification, 1) == 0) return 0;
  if (SIDF_PutString(c, kFidSourceName, source) == 0) return 0;
  if (SIDF_PutUInt16(c, kFidOsCode, SIDF_OsCode(os)) == 0) return 0;
  if (SIDF_PutString(c, kFidOsVersion, os_version) == 0) return 0;
  return group.Done();
}

void SIDF_FromDateTime(const DateTime& dt, uint8_t out[kSidfDateTimeLength]) {
  const int32_t zone = StandardZoneMinutesEast();
  std::memset(out, 0, kSidfDateTimeLength);
  // Masking keeps 12 bits of the signed offset: 60 minutes east gives 0x103C, and -300 gives
  // 0xED4, stored as 0x1ED4.
  StoreLe16(out, static_cast<uint16_t>((zone & 0xFFF) + 0x1000));
  StoreLe16(out + 2, static_cast<uint16_t>(dt.local.tm_year + 1900));
  out[4] = static_cast<uint8_t>(dt.local.tm_mon + 1);
  out[5] = static_cast<uint8_t>(dt.local.tm_mday);
  out[6] = static_cast<uint8_t>(dt.local.tm_hour);
  out[7] = static_cast<uint8_t>(dt.local.tm_min);
  out[8] = static_cast<uint8_t>(dt.local.tm_sec);
}

void SIDF_ToTime(DateTime* dt, const uint8_t in[kSidfDateTimeLength]) {
  tzset();
  std::tm tm = {};
  const uint16_t year = LoadLe16(in + 2);
  // A year below 1900 is read as 1900 instead of giving a negative tm_year.
  tm.tm_year = year >= 1900 ? year - 1900 : 0;
  tm.tm_mon = in[4] - 1;
  tm.tm_mday = in[5];
  tm.tm_hour = in[6];
  tm.tm_min = in[7];
  tm.tm_sec = in[8];
  tm.tm_isdst = -1;
  // mktime takes the fields as local time and, with tm_isdst at -1, works out daylight saving
  // itself. The correction below then replaces the local zone with the stamp's.
  const int64_t value = std::mktime(&tm);
  int64_t correction = timezone;
  const uint16_t first = LoadLe16(in);
  if ((first >> 12) == 1) {
    int32_t minutes = first & 0xFFF;
    // Extends the sign of the 12-bit value: 0xED4 - 0x1000 = -300 minutes. Where timezone is 18000
    // seconds west, the correction is 18000 - 18000 = 0.
    if (minutes & 0x800) minutes -= 0x1000;
    correction += 60 * static_cast<int64_t>(minutes);
  }
  // Set also when the correction is 0: a stamp read in the zone that wrote
  // it must not keep the DateTime's old value.
  PTM_SetDateTime(dt, static_cast<int32_t>(value - correction));
}

Status SIDF_SmsStatus(uint32_t result, const char* operation) {
  Status s = STATUS_New(result, nullptr, "%s%s", operation, "");
  // The test keeps an empty status from being dereferenced.
  if (s) s->code_space = kCodeSpaceSms;
  return s;
}

bool SIDF_FieldEquals(const uint8_t* bytes, uint32_t length, uint32_t fid) {
  SmsField field;
  // Only the FID is compared, so a field whose data runs past length still matches; bytes that do
  // not decode count as no match.
  return SMDFGetNextField(bytes, length, &field) == 0 && field.fid == fid;
}

Status SIDF_WalkFields(const uint8_t* bytes, uint32_t length, bool stop_at_repeat,
                       SidfFieldCallback callback, void* context, void* argument,
                       uint32_t* consumed) {
  uint32_t pos = 0;
  uint32_t first_fid = 0;
  bool first = true;
  Status result;
  while (pos < length) {
    SmsField field;
    uint32_t rc = SMDFGetNextField(bytes + pos, length - pos, &field);
    // A field that runs past the bytes given is a damaged one here.
    if (rc == 0 && (field.beyond[0] != 0 || field.beyond[1] != 0)) rc = kSmsBadInput;
    if (rc != 0) {
      result = SIDF_SmsStatus(rc, "SMDFGetNextField");
      break;
    }
    // Advanced before the callback runs, so *consumed includes a field at which the callback stops
    // or fails, but not one that failed to decode.
    pos += field.taken;
    uint32_t stop = 0;
    if (callback != nullptr) {
      result = callback(field, context, argument, &stop);
      if (result) break;
    }
    if (stop != 0) break;
    // The opening field only sets the FID to look for. With FIDs 0x813F, 1, 18, 0x813F the walk
    // ends after the fourth.
    if (first) {
      first_fid = field.fid;
      first = false;
    } else if (stop_at_repeat && field.fid == first_fid) {
      break;
    }
  }
  if (consumed != nullptr) *consumed = pos;
  return result;
}

uint32_t SIDF_FieldValue(const SmsField& field) {
  if (field.data == nullptr || (field.size[0] == 0 && field.size[1] == 0)) return 0;
  // Only the bytes that lie in the buffer count (the rest is beyond it).
  uint32_t in_buffer = 4;
  if (field.size[1] == 0 && field.beyond[1] == 0 && field.size[0] >= field.beyond[0]) {
    // A field of size 8 with 6 bytes beyond the buffer has 2 usable bytes, so the value is read as
    // a u16.
    in_buffer = field.size[0] - field.beyond[0];
  } else if (field.beyond[0] != 0 || field.beyond[1] != 0) {
    in_buffer = 0;
  }
  uint32_t present = field.size[1] != 0 || field.size[0] > 4 ? 4 : field.size[0];
  if (present > in_buffer) present = in_buffer;
  if (present == 0) return 0;
  if (present == 1) return field.data[0];
  if (present == 2) return LoadLe16(field.data);
  if (present == 4) return LoadLe32(field.data);
  uint32_t v = 0;
  // Only a count of 3 gets here: bytes 01 02 03 give 0x030201.
  for (uint32_t i = 0; i < present; ++i) v |= static_cast<uint32_t>(field.data[i]) << (8 * i);
  return v;
}

namespace {
Status TakeLength(const SmsField& field, void*, void* argument, uint32_t*) {
  if (field.fid == kFidLength) *static_cast<uint32_t*>(argument) = SIDF_FieldValue(field);
  return nullptr;
}
}  // namespace

Status SIDF_SkipSection(SidfCursor& c, uint32_t* length) {
  uint32_t found = 0;
  uint32_t consumed = 0;
  // The section is passed by decoding up to the repeated marker; its FID 1 length is reported to
  // the caller but not used to jump.
  Status s = SIDF_WalkFields(c.at, c.room, true, TakeLength, nullptr, &found, &consumed);
  if (length != nullptr) *length = found;
  // After a decode error the cursor stays at the section's start, although *length has already
  // been set.
  if (s) return s;
  c.at += consumed;
  c.room -= consumed;
  return nullptr;
}

}  // namespace orv
