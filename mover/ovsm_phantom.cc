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

#include "mover/sidf_fields.h"
#include "mover/target_client.h"
#include "runtime/byte_order.h"
#include "runtime/path_ops.h"

namespace orv {

Status OVSM_BuildPhantom(const uint8_t* names, const DateTime* stamp, uint8_t* out, uint32_t* length) {
  *length = 0;
  SidfCursor c = {out, kPhantomSize};
  uint32_t ok = 1;
  ok &= SIDF_PutSectionMarker(c, 14) != 0;
  ok &= SIDF_PutField(c, 14, 0, nullptr) != 0;
  ok &= SIDF_PutSectionMarker(c, 16) != 0;
  uint8_t* length_value = c.at + 2;
  ok &= SIDF_PutUInt32(c, 1, 0) != 0;
  const uint8_t one = 1;
  uint32_t body = SIDF_PutField(c, 80, 1, &one);
  uint32_t name_bytes = SIDF_PutDataSetName(c, names);
  // A stub without its names is no stub: refused, nothing written.
  if (!ok || body == 0 || name_bytes == 0) return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", "", 0u);
  StoreLe32(length_value, body + name_bytes);
  ok &= SIDF_PutField(c, 16, 0, nullptr) != 0;
  ok &= SIDF_PutSectionMarker(c, 19) != 0;
  ok &= SIDF_PutUInt32(c, 1, 5) != 0;
  DateTime mark = *stamp;
  PTM_SetDateTime(&mark, stamp->time);
  const int hour = mark.local.tm_hour, minute = mark.local.tm_min, second = mark.local.tm_sec;
  PTM_AddSeconds(&mark, (1 - hour) * 3600);
  PTM_AddSeconds(&mark, (23 - minute) * 60);
  PTM_AddSeconds(&mark, 44 - second);
  // The stub carries the date-time value in a 16-byte field, zero after it.
  uint8_t value[16] = {};
  SIDF_FromDateTime(mark, value);
  ok &= SIDF_PutField(c, 116, 16, value) != 0;
  ok &= SIDF_PutField(c, 19, 0, nullptr) != 0;
  ok &= SIDF_PutSectionMarker(c, 15) != 0;
  ok &= SIDF_PutField(c, 15, 0, nullptr) != 0;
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
