// The DBSTATUS record: its stored layout, the argument encoding, its key,
// its dump and its record operations.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/core/record_dump.h"
#include "database/status/status_db.h"
#include "database/status/status_db_args.h"
#include "foundation/operation_id.h"
#include "foundation/status_codes.h"
#include "runtime/byte_order.h"
#include "runtime/message_records.h"

namespace orv {

using status_db_internal::ByteWriter;

// The in-memory head follows the stored offsets wherever natural alignment
// allows; the stored form is still written field by field.
static_assert(std::is_trivially_copyable_v<DbStatusHead>);
// These checks tie the structure to the stored layout, so a field that is moved, resized or
// inserted stops the build instead of quietly parting from the offsets.
static_assert(offsetof(DbStatusHead, chain_time) == kDbStatusChainTimeAt);
static_assert(offsetof(DbStatusHead, chain_id) == kDbStatusChainIdAt);
static_assert(offsetof(DbStatusHead, link) == kDbStatusLinkAt);
static_assert(offsetof(DbStatusHead, format_length) == kDbStatusFormatLengthAt);
static_assert(offsetof(DbStatusHead, data_length) == kDbStatusDataLengthAt);
static_assert(offsetof(DbStatusHead, application_id) == kDbStatusApplicationAt);
static_assert(offsetof(DbStatusHead, zero) == 23);
static_assert(offsetof(DbStatusHead, operation_id) == kDbStatusOperationAt);
static_assert(offsetof(DbStatusHead, code) == kDbStatusCodeAt);
static_assert(offsetof(DbStatusHead, code_space) == kDbStatusCodeSpaceAt);
static_assert(offsetof(DbStatusHead, os_status) == kDbStatusOsStatusAt);
static_assert(offsetof(DbStatusHead, time_created) == kDbStatusCreatedAt);
static_assert(offsetof(DbStatusHead, address) == kDbStatusAddressAt);
static_assert(offsetof(DbStatusHead, severity) == kDbStatusSeverityAt);
static_assert(offsetof(DbStatusHead, dump_file) == kDbStatusDumpFileAt);
static_assert(offsetof(DbStatusHead, stack_file) == kDbStatusStackFileAt);
static_assert(offsetof(DbStatusHead, attached_file) == kDbStatusAttachedFileAt);
// The attached file name is the last field of the head; the format text starts right after it.
static_assert(kDbStatusAttachedFileAt + kDbStatusNameSize == kDbStatusHeadLength);
static_assert(kDbStatusMaxRecord == 1120);

namespace {

// Bounded copy of a text into a fixed field: at most size - 1 characters,
// the rest zero.
void CopyField(char* field, size_t size, const char* text) {
  // Clearing first gives both the padding and the closing NUL, and leaves an empty field when the
  // text is null.
  std::memset(field, 0, size);
  if (text == nullptr) return;
  size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
}

// Bytes an argument of the letter takes in the encoding, 0 for a letter
// that takes none.
uint32_t EncodedSize(const StatusArgument& arg) {
  // These sizes must agree with what DB_EncodeStatusArguments writes for each letter, since it
  // tests the room with them before writing.
  switch (arg.letter) {
    case 'c': return 1;
    case 'd': case 'h': return 2;
    case 'l': return 4;
    case 'g': return 8;
    case 's': return status_db_internal::EncodedTextSize(arg.text != nullptr ? arg.text : "");
    default: return 0;
  }
}

// strchr also finds the closing NUL of its string, so without the second test a zero byte after a
// '%' would count as a letter.
bool TakesArgument(char letter) { return std::strchr("cdghls", letter) != nullptr && letter; }

// The format is kept whole when its length fits the one-byte field; a longer
// one is cut before a conversion, so that it still describes the data.
uint32_t KeptFormatLength(std::string_view format) {
  if (format.size() <= kDbStatusMaxFormat) return static_cast<uint32_t>(format.size());
  // The search runs down from the limit, and the '%' it finds is itself dropped: with the nearest
  // one at index 200, characters 0 to 199 are kept. Without any '%' there the result is 0 and
  // nothing of the format is kept.
  for (uint32_t p = kDbStatusMaxFormat; p > 0; --p) {
    if (format[p] == '%') return p;
  }
  return 0;
}

}  // namespace

void DB_EncodeStatusHead(const DbStatusHead& head, std::span<uint8_t, kDbStatusHeadLength> bytes) {
  uint8_t* b = bytes.data();
  // Bytes that no field covers are zero too, so equal heads always give equal bytes.
  std::memset(b, 0, kDbStatusHeadLength);
  StoreLe32(b + kDbStatusChainTimeAt, head.chain_time);
  StoreLe16(b + kDbStatusChainIdAt, head.chain_id);
  b[kDbStatusLinkAt] = head.link;
  b[kDbStatusFormatLengthAt] = head.format_length;
  StoreLe16(b + kDbStatusDataLengthAt, head.data_length);
  std::memcpy(b + kDbStatusApplicationAt, head.application_id, kDbStatusNameSize);
  // The last byte of a name field is forced to NUL, so a field filled to its end loses its last
  // character instead of running into the next one.
  b[kDbStatusApplicationAt + kDbStatusNameSize - 1] = 0;
  b[23] = 0;
  std::memcpy(b + kDbStatusOperationAt, head.operation_id, sizeof(head.operation_id));
  StoreLe32(b + kDbStatusCodeAt, head.code);
  StoreLe16(b + kDbStatusCodeSpaceAt, head.code_space);
  StoreLe16(b + kDbStatusOsStatusAt, static_cast<uint16_t>(head.os_status));
  StoreLe32(b + kDbStatusCreatedAt, head.time_created);
  StoreLe32(b + kDbStatusAddressAt, head.address);
  StoreLe16(b + kDbStatusSeverityAt, head.severity);
  for (size_t at : {kDbStatusDumpFileAt, kDbStatusStackFileAt, kDbStatusAttachedFileAt}) {
    const char* field = at == kDbStatusDumpFileAt    ? head.dump_file
                        : at == kDbStatusStackFileAt ? head.stack_file
                                                     : head.attached_file;
    std::memcpy(b + at, field, kDbStatusNameSize);
    b[at + kDbStatusNameSize - 1] = 0;
  }
}

void DB_DecodeStatusHead(std::span<const uint8_t, kDbStatusHeadLength> bytes, DbStatusHead* head) {
  const uint8_t* b = bytes.data();
  // The text copies below write no NUL of their own; they rely on this clearing for it.
  std::memset(head, 0, sizeof(*head));
  head->chain_time = LoadLe32(b + kDbStatusChainTimeAt);
  head->chain_id = LoadLe16(b + kDbStatusChainIdAt);
  head->link = b[kDbStatusLinkAt];
  head->format_length = b[kDbStatusFormatLengthAt];
  head->data_length = LoadLe16(b + kDbStatusDataLengthAt);
  // Texts are taken up to their NUL within the field, so every field of the
  // head ends in NUL whatever the stored bytes.
  auto text = [&](char* field, size_t at) {
    size_t n = strnlen(reinterpret_cast<const char*>(b + at), kDbStatusNameSize - 1);
    std::memcpy(field, b + at, n);
  };
  text(head->application_id, kDbStatusApplicationAt);
  std::memcpy(head->operation_id, b + kDbStatusOperationAt, sizeof(head->operation_id));
  head->code = LoadLe32(b + kDbStatusCodeAt);
  head->code_space = LoadLe16(b + kDbStatusCodeSpaceAt);
  // The cast brings back the sign that the encoder stored as plain 16 bits.
  head->os_status = static_cast<int16_t>(LoadLe16(b + kDbStatusOsStatusAt));
  head->time_created = LoadLe32(b + kDbStatusCreatedAt);
  head->address = LoadLe32(b + kDbStatusAddressAt);
  head->severity = LoadLe16(b + kDbStatusSeverityAt);
  text(head->dump_file, kDbStatusDumpFileAt);
  text(head->stack_file, kDbStatusStackFileAt);
  text(head->attached_file, kDbStatusAttachedFileAt);
}

uint32_t DB_EncodeStatusArguments(const StatusObject* status, std::string_view format,
                                  uint8_t* out, uint32_t limit) {
  ByteWriter w(out, limit);
  // A status that is marked as not formatted, or has no argument block, stores no data, and
  // DB_FillStatusRecord then drops its format as well.
  if (status == nullptr || status->arguments == nullptr || status->not_formatted != 0) return 0;
  uint32_t next = 0;
  // The format is walked for '%' and the letter right after it; what follows is plain text.
  // "%lu%hu" thus takes an l of 4 bytes and an h of 2, 6 bytes in all, and the 'u's are passed
  // over. A '%' at the very end has no letter and is ignored.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Stepping onto the letter here means the second '%' of "%%" cannot start a conversion of its
    // own.
    const char letter = format[++i];
    if (!TakesArgument(letter)) continue;
    if (next >= status->argument_count) break;
    const StatusArgument& arg = status->arguments[next++];
    if (arg.letter != letter) break;  // the block does not follow the format
    // An argument is written whole or not at all. The decoder depends on it: data that ends inside
    // an argument counts as damage there.
    if (!w.Fits(EncodedSize(arg))) break;
    switch (letter) {
      case 'c': w.Byte(static_cast<uint8_t>(arg.value)); break;
      case 'd': case 'h': w.Le16(static_cast<uint16_t>(arg.value)); break;
      case 'l': w.Le32(arg.value); break;
      // The bits of the double are stored as two little-endian words, low word first; 1.0 gives
      // 0x00000000 and then 0x3FF00000.
      case 'g': {
        uint64_t bits;
        std::memcpy(&bits, &arg.real, sizeof(bits));
        w.Le32(static_cast<uint32_t>(bits));
        w.Le32(static_cast<uint32_t>(bits >> 32));
        break;
      }
      case 's': status_db_internal::PutText(w, arg.text != nullptr ? arg.text : ""); break;
    }
  }
  return w.size();
}

// Walks the format by the same rules as DB_EncodeStatusArguments, and the two must change
// together, because the data carries no letters of its own. On false the vector still holds the
// arguments read before the damage.
bool DB_DecodeStatusArguments(std::string_view format, std::span<const uint8_t> data,
                              std::vector<DbStatusArgument>* arguments) {
  arguments->clear();
  size_t at = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char letter = format[++i];
    if (!TakesArgument(letter)) continue;
    // The encoding may have stopped at the limit: the data then ends
    // between two arguments.
    if (at == data.size()) return true;
    const size_t left = data.size() - at;
    const uint8_t* p = data.data() + at;
    DbStatusArgument arg{letter, 0, 0, {}};
    size_t used;
    switch (letter) {
      case 'c': used = 1; break;
      case 'd': case 'h': used = 2; break;
      case 'l': used = 4; break;
      case 'g': used = 8; break;
      // A text begins with a 16-bit length. Length 0 takes just those 2 bytes; length 5 takes 8:
      // the length, 5 characters and one closing byte. With a single byte left the length cannot
      // be read, so 2 is used, which the next test refuses.
      default: used = left >= 2 ? (LoadLe16(p) == 0 ? 2 : 3 + size_t{LoadLe16(p)}) : 2; break;
    }
    // This must come before the values are read: the loads below trust that `used` bytes are
    // there.
    if (used > left) return false;
    switch (letter) {
      case 'c': arg.value = p[0]; break;
      // d is widened with its sign and h without: stored 0xFFFE becomes 0xFFFFFFFE for d but
      // 0x0000FFFE for h.
      case 'd': arg.value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LoadLe16(p)))); break;
      case 'h': arg.value = LoadLe16(p); break;
      case 'l': arg.value = LoadLe32(p); break;
      case 'g': {
        uint64_t bits = LoadLe32(p) | (uint64_t{LoadLe32(p + 4)} << 32);
        std::memcpy(&arg.real, &bits, sizeof(bits));
        break;
      }
      // The closing byte is left out of the text: 8 bytes used give 5 characters.
      case 's': arg.text.assign(reinterpret_cast<const char*>(p + 2), used == 2 ? 0 : used - 3); break;
    }
    at += used;
    arguments->push_back(std::move(arg));
  }
  return true;
}

bool DB_ParseStatusRecord(std::span<const uint8_t> record, DbStatusRecord* out) {
  if (record.size() < kDbStatusFixedLength) return false;
  // The head is filled in even when the lengths turn out to be bad and false is returned, so a
  // caller must go by the result and not by `out`.
  DB_DecodeStatusHead(record.first<kDbStatusHeadLength>(), &out->head);
  const uint32_t f = out->head.format_length;
  const uint32_t a = out->head.data_length;
  // One length comes from 8 bits and the other from 16, so the 32-bit sum cannot wrap. It is held
  // both to the layout's limit and to the bytes the record really has before either part is
  // copied.
  if (f + a > kDbStatusMaxArguments || kDbStatusFixedLength + f + a > record.size()) return false;
  out->format.assign(reinterpret_cast<const char*>(record.data() + kDbStatusHeadLength), f);
  // The 1 steps over the NUL that DB_FillStatusRecord puts after the format.
  const uint8_t* data = record.data() + kDbStatusHeadLength + f + 1;
  out->data.assign(data, data + a);
  return true;
}

void DB_FillStatusRecord(DbTable* table, const StatusObject* status, const char* application_id,
                         const OperationId* operation_id) {
  DbDataFile* file = table->record;
  uint8_t* b = file->buffer;
  // Clears the whole buffer, so nothing of an earlier record stays. It also wipes chain position
  // and attachment names, so DB_SetStatusChainPosition and DB_StoreAttachment, which write into
  // this buffer, have to come after; the latter also builds file names from the operation id set
  // here.
  std::memset(b, 0, file->max_length);

  DbStatusHead head{};
  CopyField(head.application_id, kDbStatusNameSize, application_id);
  if (operation_id != nullptr) {
    ORV_EncodeOperationId(operation_id, std::span<uint8_t, kOperationIdSize>(head.operation_id));
  }
  head.code = status->code;
  head.code_space = static_cast<uint16_t>(status->code_space);
  // Only the low 16 bits of the operating system's error are kept.
  head.os_status = static_cast<int16_t>(status->os_error);
  head.time_created = status->creation_time;
  head.address = status->address;
  // Without a severity class the value is 0, which DB_SeverityName shows as "NONE".
  head.severity =
      status->severity_class != nullptr ? static_cast<uint16_t>(status->severity_class->kind) : 0;

  std::string_view format = status->format != nullptr ? status->format : "";
  // The format's length must be settled before the arguments are encoded, because the data is
  // written straight into the buffer behind it. For "%lu" f is 3, the data starts 4 bytes after
  // the head, a is 4 and the record is 7 bytes longer than its fixed part.
  uint32_t f = KeptFormatLength(format);
  // Encoding from the cut format keeps data and stored format in step, and the limit less f keeps
  // their sum within what DB_ParseStatusRecord accepts.
  const uint32_t a = DB_EncodeStatusArguments(status, format.substr(0, f),
                                              b + kDbStatusHeadLength + f + 1,
                                              kDbStatusMaxArguments - f);
  // Nothing was written behind the head in this case, so dropping the format leaves no stray
  // bytes; the status reads back with a null format.
  if (a == 0) f = 0;  // without data the format is not kept
  head.format_length = static_cast<uint8_t>(f);
  head.data_length = static_cast<uint16_t>(a);
  // Waits until both lengths are known. It clears and writes the head alone, so the argument data
  // already in place stays.
  DB_EncodeStatusHead(head, std::span<uint8_t, kDbStatusHeadLength>(b, kDbStatusHeadLength));
  std::memcpy(b + kDbStatusHeadLength, format.data(), f);
  b[kDbStatusHeadLength + f] = 0;
  file->length = static_cast<uint16_t>(kDbStatusFixedLength + f + a);
}

// Changes the buffer only. The key is made from these three fields, so they must be set before
// DB_BuildStatusKey runs for the record.
void DB_SetStatusChainPosition(DbTable* table, uint32_t chain_time, uint16_t chain_id,
                               uint8_t link) {
  uint8_t* b = table->record->buffer;
  StoreLe32(b + kDbStatusChainTimeAt, chain_time);
  StoreLe16(b + kDbStatusChainIdAt, chain_id);
  b[kDbStatusLinkAt] = link;
}

Status DB_DecodeStatusRecord(DbTable* table, DbStatusRecord* out) {
  const DbDataFile* file = table->record;
  std::vector<DbStatusArgument> arguments;
  // Damaged: stated lengths beyond the record, or data that ends inside an
  // argument of its format.
  if (DB_ParseStatusRecord(std::span<const uint8_t>(file->buffer, file->length), out) &&
      DB_DecodeStatusArguments(out->format, out->data, &arguments)) {
    return nullptr;
  }
  return STATUS_New(kDbRecordReadFailed, nullptr, "%lu%hu%s%s", file->position,
                    static_cast<uint16_t>(DB_DataFileNumber(file)),
                    DB_DisplayName(file->database), DB_DirectoryText(file->database));
}

// The numbers are stored high byte first so that comparing keys byte by byte orders them by time
// and then by chain id. Time 0x01020304, id 5 and link 2 give 01 02 03 04 00 05 FD.
void DB_BuildStatusKeyValue(std::span<const uint8_t> record, uint8_t (&key)[kStatusKeyLength]) {
  std::memset(key, 0, sizeof(key));
  // A record too short to hold its link yields an all-zero key.
  if (record.size() < kDbStatusLinkAt + 1) return;
  StoreBe32(key, LoadLe32(record.data() + kDbStatusChainTimeAt));
  StoreBe16(key + 4, LoadLe16(record.data() + kDbStatusChainIdAt));
  // The link is turned round so that higher links sort first within a chain. Link 255 gives 0, the
  // lowest value, which is why DB_ReadStatusChain starts its walk there.
  key[6] = static_cast<uint8_t>(255 - record[kDbStatusLinkAt]);
}

void DB_BuildStatusKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  uint8_t value[kStatusKeyLength];
  // The whole buffer is passed, not just the record's stated length, so the chain fields are found
  // even while that length is short.
  DB_BuildStatusKeyValue(std::span<const uint8_t>(file->buffer, file->max_length), value);
  std::memset(key->value, 0, key->key_length);
  // A key longer than the value keeps the zeros set above at its end, and a shorter one takes only
  // the leading bytes.
  std::memcpy(key->value, value, std::min<size_t>(key->key_length, kStatusKeyLength));
  key->position = file->position;
  key->in_index = file->has_record;
}

const char* DB_SeverityName(uint16_t severity) {
  static const char* const kNames[] = {"NONE",     "NOTE",       "WARNING",
                                       "AV_ERROR", "BIGERROR",   "LOG_ERR",
                                       "SCREEN_ERR", "NOLOG_ERR", "INTERNAL_ERR"};
  // A stored severity beyond the table gives null, which callers must test for; the dump then
  // prints the bare number.
  return severity < std::size(kNames) ? kNames[severity] : nullptr;
}

int DB_PrintStatusTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBSTATUS", out);
  return 0;
}

int DB_DumpStatusRecord(DbTable* table, std::FILE* out) {
  const DbDataFile* file = table->record;
  DbStatusHead head;
  // The buffer always holds the whole head; the lengths are checked below.
  DB_DecodeStatusHead(std::span<const uint8_t, kDbStatusHeadLength>(file->buffer,
                                                                     kDbStatusHeadLength),
                      &head);
  OperationId id;
  ORV_DecodeOperationId(&id, std::span<const uint8_t, kOperationIdSize>(head.operation_id));
  char id_text[kOperationIdTextLength + 1];
  ORV_FormatOperationId(&id, id_text);
  char code_text[kCodeTextSize];
  EH_CodeTextOf(head.code, head.code_space, code_text, sizeof(code_text));

  std::fprintf(out, "\n\n  Chain ID         :  %u", head.chain_id);
  std::fprintf(out, "\n  Chain Time       :  %s (%lu)",
               DB_TimeText(head.chain_time, "%H:%M:%S %m/%d/%y").c_str(),
               static_cast<unsigned long>(head.chain_time));
  std::fprintf(out, "\n  Link Value       :  %u", head.link);
  std::fprintf(out, "\n  Application ID   :  %s", head.application_id);
  std::fprintf(out, "\n  Operation ID     :  %s", id_text);
  std::fprintf(out, "\n  Status code:     :  %lu (%s)", static_cast<unsigned long>(head.code),
               code_text);
  std::fprintf(out, "\n  Type of status   :  %u", head.code_space);
  std::fprintf(out, "\n  OS status        :  %d", head.os_status);
  std::fprintf(out, "\n  Time created     :  %s (%lu)",
               DB_TimeText(head.time_created, "%H:%M:%S %m/%d/%y").c_str(),
               static_cast<unsigned long>(head.time_created));
  std::fprintf(out, "\n  Address          :  %lu", static_cast<unsigned long>(head.address));
  std::fprintf(out, "\n  Severity         :  %u", head.severity);
  if (const char* name = DB_SeverityName(head.severity)) std::fprintf(out, " (%s)", name);
  std::fprintf(out, "\n  Memory Dump File :  %s", head.dump_file);
  std::fprintf(out, "\n  Stack File       :  %s", head.stack_file);
  std::fprintf(out, "\n  Attached File    :  %s", head.attached_file);
  std::fprintf(out, "\n  Arg. String  Len :  %u", head.format_length);
  std::fprintf(out, "\n  Arg. Data Len    :  %u", head.data_length);
  std::fprintf(out, "\n  Arguments:");

  DbStatusRecord record;
  // A format length of 0 means that no arguments were stored, since DB_FillStatusRecord drops the
  // format when there is no data.
  if (head.format_length == 0 ||
      !DB_ParseStatusRecord(std::span<const uint8_t>(file->buffer, file->length), &record)) {
    return 0;  // a damaged record shows no arguments
  }
  std::vector<DbStatusArgument> arguments;
  (void)DB_DecodeStatusArguments(record.format, record.data, &arguments);
  // The decoder's result was set aside, so when the data breaks off inside an argument, the ones
  // before it are still listed.
  for (const DbStatusArgument& arg : arguments) {
    switch (arg.letter) {
      case 'c': std::fprintf(out, "\n       Character:  %c", static_cast<char>(arg.value)); break;
      case 'd':
        // Narrowing to 16 bits and back undoes the widening: 0xFFFFFFFE prints as -2.
        std::fprintf(out, "\n      Normal Int:  %d", static_cast<int16_t>(arg.value));
        break;
      case 'g': std::fprintf(out, "\n          Double:  %f", arg.real); break;
      case 'h':
        std::fprintf(out, "\n       Short Int:  %hd", static_cast<short>(arg.value));
        break;
      case 'l':
        // The cast goes through 32 bits with sign first, because where long has 64 bits a direct
        // one would print 0xFFFFFFFF as 4294967295 instead of -1.
        std::fprintf(out, "\n        Long Int:  %ld",
                     static_cast<long>(static_cast<int32_t>(arg.value)));
        break;
      case 's':
        std::fprintf(out, "\n     String(%03u):  %s", static_cast<unsigned>(arg.text.size()),
                     arg.text.c_str());
        break;
    }
  }
  return 0;
}

// The entries go by position. The first two functions have the same signature, so swapping them
// would still compile and print the wrong thing.
const DbRecordMethods kDbStatusMethods = {DB_PrintStatusTypeName, DB_DumpStatusRecord,
                                          DB_UpdateKeyFromRecords, DB_BuildStatusKey,
                                          DB_DefaultCheckRecord};

}  // namespace orv
