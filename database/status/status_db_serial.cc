// The serial form of a status, in which status chains travel to monitors.
// It uses the argument encoding of the DBSTATUS record, without its limit.
#include <limits>

#include "database/status/status_db.h"
#include "database/status/status_db_args.h"
#include "foundation/operation_id.h"
#include "runtime/byte_order.h"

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

// Reads the form's pieces in order from a received buffer.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Take(size_t n, const uint8_t** at) {
    if (n > bytes_.size() - used_) return false;
    *at = bytes_.data() + used_;
    used_ += n;
    return true;
  }
  // A text: u16 length, the characters and a zero byte, or the length alone.
  bool Text(std::string* text) {
    const uint8_t* p;
    if (!Take(2, &p)) return false;
    const uint16_t n = LoadLe16(p);
    if (n == 0) {
      text->clear();
      return true;
    }
    if (!Take(size_t{n} + 1, &p)) return false;
    text->assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::span<const uint8_t> Rest() const { return bytes_.subspan(used_); }

 private:
  std::span<const uint8_t> bytes_;
  size_t used_ = 0;
};

}  // namespace

Status DB_ReadSerialisedStatus(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  std::string name, format;
  const uint8_t* fixed;
  if (!r.Text(&name) || !r.Take(kOperationIdSize + 4 + 2 + 2 + 4 + 4, &fixed) ||
      !r.Text(&format)) {
    return nullptr;
  }
  // Both go on as C texts: a zero byte inside one is no form of ours.
  if (name.find('\0') != std::string::npos || format.find('\0') != std::string::npos) {
    return nullptr;
  }
  std::vector<DbStatusArgument> arguments;
  if (!DB_DecodeStatusArguments(format, r.Rest(), &arguments)) return nullptr;
  const uint8_t* p = fixed + kOperationIdSize;
  Status status = DB_NewStoredStatus(LoadLe32(p), nullptr, format, arguments, name.c_str(),
                                     std::span<const uint8_t, kOperationIdSize>(fixed,
                                                                                kOperationIdSize));
  status->code_space = LoadLe16(p + 4);
  status->os_error = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LoadLe16(p + 6))));
  status->creation_time = LoadLe32(p + 8);
  status->address = LoadLe32(p + 12);
  return status;
}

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
