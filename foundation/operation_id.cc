/*
 * Converts operation identifiers between their structure, a 12-byte wire form and a fixed-width
 * text. The 24-character text is the 20-character base plus a colon and the sequence, so both the
 * full formatter and the full parser delegate to their base counterparts. Parsers check length
 * before cutting at fixed positions and store results only after every check has passed.
 */
#include "foundation/operation_id.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/memory.h"

namespace orv {
namespace {

// Six digits, a colon, six, a colon, six and a colon make 21 characters.
constexpr size_t kSequenceStart = 21;  // "NNNNNN:MMDDYY:hhmmss:" precedes it
constexpr size_t kStampStart = 7;
constexpr size_t kStampLength = 13;
constexpr uint32_t kMaxSequence = 255;

// The detailed status followed by ORV-2, both naming the text.
Status Malformed(StatusCode detail, const std::string& text) {
  Status status = STATUS_New(detail, nullptr, "%s", text);
  STATUS_Chain(&status, STATUS_New(kOrvMalformedText, nullptr, "%s", text));
  return status;
}

// Value of the leading decimal digits of `text` (0 when there are none).
uint32_t LeadingNumber(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// Shifts fix the byte order whatever the host's: 0x12345678 is written as 78 56 34 12.
void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetU32(const uint8_t* in) {
  return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
         (uint32_t{in[3]} << 24);
}

}  // namespace

void ORV_InitOperationId(OperationId* id) { std::memset(id, 0, sizeof(*id)); }

void ORV_ClearOperationId(OperationId* id) { std::memset(id, 0, sizeof(*id)); }

OperationId* ORV_NewOperationId() {
  auto* id = static_cast<OperationId*>(MEM_Alloc(sizeof(OperationId)));
  ORV_InitOperationId(id);
  return id;
}

void ORV_DeleteOperationId(OperationId* id) {
  if (id == nullptr) return;
  ORV_ClearOperationId(id);
  MEM_Free(id);
}

void ORV_EncodeOperationId(const OperationId* id, std::span<uint8_t, kOperationIdSize> bytes) {
  PutU32(&bytes[0], id->number);
  PutU32(&bytes[4], id->moment);
  bytes[8] = id->sequence;
  bytes[9] = bytes[10] = bytes[11] = 0;
}

void ORV_DecodeOperationId(OperationId* id, std::span<const uint8_t, kOperationIdSize> bytes) {
  ORV_InitOperationId(id);
  id->number = GetU32(&bytes[0]);
  id->moment = GetU32(&bytes[4]);
  id->sequence = bytes[8];
}

void ORV_FormatOperationIdBase(const OperationId* id, char* buffer) {
  buffer[0] = '\0';
  if (id->number > kOperationIdMaxNumber) return;  // would not fit six digits

  DateTime when;
  PTM_InitDateTime(&when);
  PTM_SetFromDosTime(&when, id->moment);
  const std::tm& t = when.local;
  // Normalised calendar fields print in two digits each, so the text is
  // always 20 characters; the wide scratch buffer only spares a truncation.
  char text[64];
  // Job 42 prints as "000042". tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124
  // prints as 24.
  std::snprintf(text, sizeof(text), "%6.6u:%2.2d%2.2d%2.2d:%2.2d%2.2d%2.2d", id->number,
                t.tm_mon + 1, t.tm_mday, (t.tm_year + 1900) % 100, t.tm_hour, t.tm_min, t.tm_sec);
  // The caller's buffer holds only 21 bytes, so a text of another length must not be copied.
  if (std::strlen(text) != kOperationIdBaseLength) return;
  std::memcpy(buffer, text, kOperationIdBaseLength + 1);
}

char* ORV_FormatOperationId(const OperationId* id, char* buffer) {
  ORV_FormatOperationIdBase(id, buffer);
  if (buffer[0] == '\0') return buffer;
  // Five bytes remain: the colon, three digits and the terminator. Sequence 7 gives ":007".
  std::snprintf(buffer + kOperationIdBaseLength, kOperationIdTextLength - kOperationIdBaseLength + 1,
                ":%3.3u", static_cast<unsigned>(id->sequence));
  return buffer;
}

Status ORV_ParseOperationId(OperationId* id, std::string_view text) {
  const std::string copy(text);
  if (copy.size() != kOperationIdTextLength) {
    return STATUS_New(kOrvTextLength, nullptr, "%s", copy);
  }
  // The length test above makes this offset valid. Three digits can reach 999, hence the check
  // before narrowing to a byte.
  const uint32_t sequence = LeadingNumber(std::string_view(copy).substr(kSequenceStart));
  if (sequence > kMaxSequence) return Malformed(kOrvWrongCharacters, copy);

  // Works on a copy, so a failing base text leaves the caller's identifier unchanged.
  OperationId parsed = *id;
  if (Status status =
          ORV_ParseOperationIdText(&parsed, std::string_view(copy).substr(0, kOperationIdBaseLength))) {
    return status;
  }
  parsed.sequence = static_cast<uint8_t>(sequence);
  *id = parsed;
  return nullptr;
}

Status ORV_ParseOperationIdText(OperationId* id, std::string_view text) {
  const std::string base(text);
  if (base.size() != kOperationIdBaseLength) return Malformed(kOrvWrongLength, base);
  if (!((base[0] >= '0' && base[0] <= '9') || base[0] == ':')) {
    return Malformed(kOrvWrongCharacters, base);
  }
  if (base[6] != ':' || base[13] != ':') return Malformed(kOrvMissingSeparators, base);

  DateTime stamp;
  PTM_InitDateTime(&stamp);
  // Takes characters 7 to 19, "MMDDYY:hhmmss", including the colon at 13.
  Status status = PTM_ParseStampText(&stamp, std::string_view(base).substr(kStampStart, kStampLength),
                                     /*day_first=*/false);
  if (status) {
    STATUS_Chain(&status, STATUS_New(kOrvMalformedText, nullptr, "%s", base));
    return status;
  }
  // At most six digits precede the first separator, so the number fits.
  id->number = LeadingNumber(std::string_view(base).substr(0, 6));
  // The packed DOS form counts seconds in twos, so an odd second does not survive formatting and
  // parsing.
  id->moment = PTM_EncodeDosTime(&stamp.local);
  return nullptr;
}

DateTime* ORV_OperationIdDateTime(const OperationId* id) {
  DateTime* dt = PTM_NewDateTime();
  PTM_SetFromDosTime(dt, id->moment);
  return dt;
}

}  // namespace orv
