// The serial form of a status, in which status chains travel to monitors.
// It uses the argument encoding of the DBSTATUS record, without its limit.
#include <limits>

#include "database/status/status_db.h"
#include "database/status/status_db_args.h"
#include "foundation/operation_id.h"

namespace orv {

namespace {

using status_db_internal::ByteWriter;

// Writes the form through `w` (which may only count); false when it does
// not fit.
bool Serialise(const StatusObject* status, ByteWriter& w) {
  std::string_view name = status->application_name != nullptr ? status->application_name : "";
  std::string_view format = status->format != nullptr ? status->format : "";
  uint8_t id[kOperationIdSize] = {};
  if (status->operation_id != nullptr) {
    ORV_EncodeOperationId(status->operation_id, std::span<uint8_t, kOperationIdSize>(id));
  }
  const uint32_t fixed = kOperationIdSize + 4 + 2 + 2 + 4 + 4;
  if (!w.Fits(status_db_internal::EncodedTextSize(name))) return false;
  status_db_internal::PutText(w, name);
  if (!w.Fits(fixed)) return false;
  w.Bytes(id, kOperationIdSize);
  w.Le32(status->code);
  w.Le16(static_cast<uint16_t>(status->code_space));
  w.Le16(static_cast<uint16_t>(status->os_error));
  w.Le32(status->creation_time);
  w.Le32(status->address);
  if (!w.Fits(status_db_internal::EncodedTextSize(format))) return false;
  status_db_internal::PutText(w, format);
  // The arguments follow the format as kept: a cut format keeps its
  // arguments to the cut.
  std::string_view kept = format.substr(0, status_db_internal::kMaxEncodedText);
  const uint32_t need = DB_EncodeStatusArguments(status, kept, nullptr,
                                                 std::numeric_limits<uint32_t>::max());
  if (!w.Fits(need)) return false;
  uint8_t* out = w.Cursor();
  w.Skip(DB_EncodeStatusArguments(status, kept, out, need));
  return true;
}

}  // namespace

uint32_t DB_SerialisedStatusSize(const StatusObject* status) {
  if (status == nullptr) return 0;
  ByteWriter w(nullptr, std::numeric_limits<uint32_t>::max());
  Serialise(status, w);
  return w.size();
}

uint32_t DB_SerialiseStatus(const StatusObject* status, std::span<uint8_t> buffer) {
  if (status == nullptr) return 0;
  const uint32_t size = DB_SerialisedStatusSize(status);
  if (size > buffer.size()) return 0;
  ByteWriter w(buffer.data(), size);
  return Serialise(status, w) ? w.size() : 0;
}

}  // namespace orv
