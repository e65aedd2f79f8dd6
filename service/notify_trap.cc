// SNMP traps: the pipe record and writing it to the agent's pipe.
#include <charconv>
#include <cstring>

#include "platform/clock.h"
#include "platform/env_var.h"
#include "platform/trap_pipe.h"
#include "runtime/byte_order.h"
#include "service/notification.h"

namespace orv {
namespace {

// Words go out little-endian whatever the host's byte order, so the record's layout does not
// depend on the machine.
void PutWord(std::vector<uint8_t>* out, uint32_t word) {
  uint8_t bytes[4];
  StoreLe32(bytes, word);
  out->insert(out->end(), bytes, bytes + 4);
}

void PutOid(std::vector<uint8_t>* out, uint32_t enterprise, const std::vector<uint32_t>& suffix) {
  for (uint32_t word : {1u, 3u, 6u, 1u, 4u, 1u, enterprise}) PutWord(out, word);
  for (uint32_t word : suffix) PutWord(out, word);
}

}  // namespace

// The record keeps the data pointer, not a copy: the caller's bytes must stay valid until
// NFY_EncodeTrapRecord has copied them. A full record is left unchanged.
bool NFY_AddTrapField(SnmpTrapRecord* record, uint32_t type, const void* data, uint32_t length) {
  if (record->field_count >= kTrapMaxFields) return false;
  record->fields[record->field_count++] = {type, length, data};
  return true;
}

uint32_t NFY_EnterpriseNumber() {
  auto value = platform::GetEnvironment("ORV_SNMP_ENTERPRISE");
  uint32_t number = 0;
  // A failed parse leaves number at 0, so an unset, non-numeric or overflowing value gives 0.
  // Parsing stops at the first non-digit: "42x" gives 42.
  if (value) (void)std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

std::vector<uint8_t> NFY_EncodeTrapRecord(const SnmpTrapRecord& record, uint32_t enterprise) {
  // Counts one word beyond the prefix and suffix: the 0 that follows the trap's own identifier. A
  // field's identifier ends in two words, its type and a 0, hence the extra 4 bytes in its length
  // below.
  const uint32_t oid_length =
      static_cast<uint32_t>((kTrapPrefixWords + record.suffix.size() + 1) * 4);
  // NFY_AddTrapField keeps to the limit, but field_count can also be set directly; the cap keeps
  // the loops inside the array.
  const int count = record.field_count > kTrapMaxFields ? kTrapMaxFields : record.field_count;
  std::vector<uint8_t> out;
  PutWord(&out, static_cast<uint32_t>(count));
  PutWord(&out, oid_length);
  // All length pairs come before any content, in the same field order as the second loop; both
  // loops must stay in step.
  for (int i = 0; i < count; ++i) {
    PutWord(&out, oid_length + 4);
    PutWord(&out, record.fields[i].length);
  }
  PutWord(&out, record.kind);
  PutOid(&out, enterprise, record.suffix);
  PutWord(&out, 0);
  for (int i = 0; i < count; ++i) {
    PutOid(&out, enterprise, record.suffix);
    PutWord(&out, record.fields[i].type);
    PutWord(&out, 0);
    const auto* data = static_cast<const uint8_t*>(record.fields[i].data);
    if (record.fields[i].length > 0 && data != nullptr) {
      out.insert(out.end(), data, data + record.fields[i].length);
    }
  }
  return out;
}

// On success the caller owns *fd and must close it, as NFY_SendTrap does. *name is set even when
// opening fails.
Status NFY_OpenTrapPipe(int* fd, std::string* name) {
  *name = platform::TrapPipePath();
  // A busy or absent pipe uses up one attempt, while kFailed ends the loop at once. No sleep
  // follows the last attempt, so N attempts wait at most N - 1 times.
  for (int attempt = 1; attempt <= kTrapPipeAttempts; ++attempt) {
    uint32_t error = 0;
    switch (platform::OpenTrapPipe(fd, &error)) {
      case platform::PipeOpen::kOpen:
        return nullptr;
      case platform::PipeOpen::kBusy:
      case platform::PipeOpen::kAbsent:
        // Busy, or no agent yet: wait as for the pipe, then try again.
        if (attempt < kTrapPipeAttempts) platform::CurrentClock().SleepMillis(kTrapPipeWaitMillis);
        break;
      case platform::PipeOpen::kFailed:
        return STATUS_New(kNfyTrapPipe, nullptr, "");
    }
  }
  return STATUS_New(kNfyTrapPipe, nullptr, "");
}

Status NFY_SendTrap(const SnmpTrapRecord& record) {
  int fd = -1;
  std::string name;
  Status status = NFY_OpenTrapPipe(&fd, &name);
  if (status) return status;
  const std::vector<uint8_t> bytes = NFY_EncodeTrapRecord(record, NFY_EnterpriseNumber());
  uint32_t error = 0;
  // A failed write only sets the status, so the pipe is closed on both paths.
  if (!platform::WritePipe(fd, bytes.data(), bytes.size(), &error)) {
    status = STATUS_New(kNfyTrapWrite, nullptr, "");
  }
  platform::ClosePipe(fd);
  return status;
}

// Severities 1, 2 and 3 or more give the separate bits 1, 2 and 4, which can be combined in a
// mask; 0 gives no bit. Severity 5 gives 4.
uint16_t NFY_LevelBit(uint32_t severity) {
  if (severity == 0) return 0;
  if (severity == 1) return 1;
  if (severity == 2) return 2;
  return 4;
}

// Same grouping as NFY_LevelBit, but as a running number: severity 5 gives 3 here, not 4.
uint8_t NFY_TrapKind(uint32_t severity) {
  if (severity == 0) return 0;
  if (severity == 1) return 1;
  if (severity == 2) return 2;
  return 3;
}

}  // namespace orv
