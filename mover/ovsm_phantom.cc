// The migration stub (phantom): a header-only data set left in place of a
// migrated file, stamped 01:23:44 local time on the day of the file's
// modification.
//
// Its bytes: 0E 02 A5 5A 0E 00 | 10 02 A5 5A 01 04 <u32 length of what
// follows up to 10 00> 50 01 <name fields: FID 17 u32 type, FID 39 and 40
// u16 positions, FID 18 name bytes, per name> 10 00 | 13 02 A5 5A 01 04 05
// 00 00 00 74 <16-byte date-time> 13 00 | 0F 02 A5 5A 0F 00 (55 bytes plus
// the names).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mover/target_client.h"
#include "runtime/byte_order.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// A write cursor over the stub's 512 bytes.
struct Cursor {
  uint8_t* at;
  uint32_t room;
};

// One field by the size-byte rule (128 or more: a length follows; 1 to 127:
// the size itself; 0: an empty field). Nothing is written and 0 returned when
// it does not fit.
uint32_t PutField(Cursor* c, uint32_t fid, const void* value, uint32_t size) {
  uint8_t scratch[kPhantomSize + 32];
  SmsField field = {};
  field.fid = fid;
  field.size[0] = size;
  field.data = static_cast<const uint8_t*>(value);
  uint8_t size_byte = size >= 128 ? 0x80 : static_cast<uint8_t>(size);
  if (SMS_PutNextField(scratch, sizeof scratch, &field, size_byte, size) != 0) return 0;
  if (field.beyond[0] != 0 || field.taken > c->room) return 0;
  std::memcpy(c->at, scratch, field.taken);
  c->at += field.taken;
  c->room -= field.taken;
  return field.taken;
}

uint32_t PutMarker(Cursor* c, uint32_t fid) {
  const uint8_t marker[2] = {0xA5, 0x5A};
  return PutField(c, fid, marker, 2);
}

uint32_t PutU32(Cursor* c, uint32_t fid, uint32_t value) {
  uint8_t le[4];
  StoreLe32(le, value);
  return PutField(c, fid, le, 4);
}

// Every name of the list; all or nothing.
uint32_t PutNames(Cursor* c, const uint8_t* names) {
  Cursor start = *c;
  uint32_t total = 0;
  SmsNameRecord record;
  SmsNameHandle* h = nullptr;
  uint32_t rc = SMS_GetFirstName(names, &record, &h);
  while (rc == 0) {
    uint32_t n = PutU32(c, 17, record.name_space);
    uint32_t a = PutField(c, 39, record.starts, 2u * record.count);
    uint32_t b = PutField(c, 40, record.separators, 2u * record.count);
    uint32_t d = PutField(c, 18, record.name, record.length);
    if (n == 0 || a == 0 || b == 0 || d == 0) {
      if (h != nullptr) SMS_CloseNameHandle(&h);
      *c = start;
      return 0;
    }
    total += n + a + b + d;
    rc = SMS_GetNextName(&h, &record);
  }
  if (h != nullptr) SMS_CloseNameHandle(&h);
  return rc == kSmsNoMoreNames ? total : (*c = start, 0u);
}

// The 16-byte date-time value of a DateTime in the local zone.
void DateTimeValue(const DateTime* dt, uint8_t out[16]) {
  tzset();
  std::memset(out, 0, 16);
  StoreLe16(out, static_cast<uint16_t>((static_cast<int32_t>(-(timezone / 60)) & 0xFFF) + 0x1000));
  StoreLe16(out + 2, static_cast<uint16_t>(dt->local.tm_year + 1900));
  out[4] = static_cast<uint8_t>(dt->local.tm_mon + 1);
  out[5] = static_cast<uint8_t>(dt->local.tm_mday);
  out[6] = static_cast<uint8_t>(dt->local.tm_hour);
  out[7] = static_cast<uint8_t>(dt->local.tm_min);
  out[8] = static_cast<uint8_t>(dt->local.tm_sec);
}

}  // namespace

Status OVSM_BuildPhantom(const uint8_t* names, const DateTime* stamp, uint8_t* out, uint32_t* length) {
  *length = 0;
  Cursor c = {out, kPhantomSize};
  uint32_t ok = 1;
  ok &= PutMarker(&c, 14) != 0;
  ok &= PutField(&c, 14, nullptr, 0) != 0;
  ok &= PutMarker(&c, 16) != 0;
  uint8_t* length_value = c.at + 2;
  ok &= PutU32(&c, 1, 0) != 0;
  const uint8_t one = 1;
  uint32_t body = PutField(&c, 80, &one, 1);
  uint32_t name_bytes = PutNames(&c, names);
  // A stub without its names is no stub: refused, nothing written.
  if (!ok || body == 0 || name_bytes == 0) return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", "", 0u);
  StoreLe32(length_value, body + name_bytes);
  ok &= PutField(&c, 16, nullptr, 0) != 0;
  ok &= PutMarker(&c, 19) != 0;
  ok &= PutU32(&c, 1, 5) != 0;
  DateTime mark = *stamp;
  PTM_SetDateTime(&mark, stamp->time);
  const int hour = mark.local.tm_hour, minute = mark.local.tm_min, second = mark.local.tm_sec;
  PTM_AddSeconds(&mark, (1 - hour) * 3600);
  PTM_AddSeconds(&mark, (23 - minute) * 60);
  PTM_AddSeconds(&mark, 44 - second);
  uint8_t value[16];
  DateTimeValue(&mark, value);
  ok &= PutField(&c, 116, value, 16) != 0;
  ok &= PutField(&c, 19, nullptr, 0) != 0;
  ok &= PutMarker(&c, 15) != 0;
  ok &= PutField(&c, 15, nullptr, 0) != 0;
  if (!ok) return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", "", 0u);
  *length = kPhantomSize - c.room;
  return Status();
}

Status OVSM_WritePhantom(TargetServiceSession* s, PathName* path, const DateTime* stamp) {
  uint8_t* name = nullptr;
  if (Status status = OVSM_BuildName(s, path, s->prefix, &name); !status.ok()) return status;
  // The whole stub is built before the target is touched.
  uint8_t stub[kPhantomSize];
  uint32_t length = 0;
  Status status = OVSM_BuildPhantom(name, stamp, stub, &length);
  if (!status.ok()) {
    std::free(name);
    return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", PATH_Text(path),
                      static_cast<uint32_t>(s->name_space.type));
  }
  TsaRequester* r = s->connection->requester;
  uint32_t handle = 0;
  uint32_t rc = NWSMTSOpenDataSetForRestore(r, 0, name, 1, &handle);
  std::free(name);
  if (rc != 0) return OVSM_MapSmsError(r, rc, "NWSMTSOpenDataSetForRestore");
  rc = NWSMTSWriteDataSet(r, handle, length, stub);
  status = OVSM_MapSmsError(r, rc, "NWSMTSWriteDataSet");
  rc = NWSMTSCloseDataSet(r, &handle);
  STATUS_Chain(&status, OVSM_MapSmsError(r, rc, "NWSMTSCloseDataSet"));
  return status;
}

}  // namespace orv
