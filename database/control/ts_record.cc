/*
 * Converts the target service record to and from its stored bytes, supplies the table methods for
 * it, and corrects its concurrency flag during a database check. The check copies the agent name
 * into a terminated buffer, upper-cases it, searches it for two words and rewrites the record only
 * when the flag disagrees. The text helpers step through multibyte text by whole characters with
 * CharLength, so their results depend on the current C locale. As with the other records, the Put
 * function changes only the working buffer, and DB_WriteTableRecord must follow to store it.
 */
#include "database/control/ts_record.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <string>

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Serves decoding and encoding alike, with R const for the latter. The three pad bytes at 541
// complete the 544-byte record and are carried along unchanged.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbTsRecord;
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, tsa_name), r.tsa_name);
  io(offsetof(T, ts_name), r.ts_name);
  io(offsetof(T, login_user_name), r.login_user_name);
  io(offsetof(T, password), r.password);
  io(offsetof(T, restrict_concurrency), r.restrict_concurrency);
  io(offsetof(T, use_default_login), r.use_default_login);
  io(offsetof(T, pad541), r.pad541);
}

constexpr DbRecordMethods kMethods = {DB_PrintTsTypeName, DB_PrintTsRecord, DB_UpdateTsKey,
                                      DB_BuildTsKey, DB_CheckTsRecord};

// Length of the character at `p` (1 for a byte the code page does not
// start a character with, so a damaged text is still walked to its end).
size_t CharLength(const char* p, std::mbstate_t* state) {
  const size_t n = std::mbrlen(p, MB_LEN_MAX, state);
  // mbrlen returns 0 at a terminator, -1 for an invalid sequence and -2 for an incomplete one.
  // Each counts as one byte so that callers always move forward, and the state is reset because it
  // cannot be relied on after a failure.
  if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
    *state = std::mbstate_t{};
    return 1;
  }
  return n;
}

// The TSA name as a text of at most 100 bytes that ends on a whole character.
void CopyTsaName(const char (&field)[100], char (&copy)[101]) {
  std::mbstate_t state{};
  size_t at = 0;
  while (at < sizeof(field) && field[at] != '\0') {
    // A character cut by the end of the field is left out.
    const size_t n = CharLength(field + at, &state);
    // With a two-byte character starting at offset 99, 99 + 2 exceeds 100, so the copy ends after
    // 99 bytes.
    if (at + n > sizeof(field)) break;
    at += n;
  }
  std::memcpy(copy, field, at);
  copy[at] = '\0';
}

template <size_t N>
void DumpText(RecordDump& dump, const char* label, const char (&field)[N]) {
  dump.Text(label, reinterpret_cast<const uint8_t*>(field), N);
}

}  // namespace

void DB_DecodeTs(const uint8_t* bytes, DbTsRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeTs(const DbTsRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbTsRecord DB_GetTs(const DbTable* table) {
  DbTsRecord record;
  DB_DecodeTs(table->record->buffer, &record);
  return record;
}

void DB_PutTs(DbTable* table, const DbTsRecord& record) {
  DB_EncodeTs(record, table->record->buffer);
}

DbTable* DB_NewTsTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitTsTable(table, db, key_number);
  return table;
}

void DB_InitTsTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY* key = DB_NewKey(db, kTsKey, kTsKeyLength, false, false);
  DB_InitTable(table, &kMethods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kScdVarFile, kTsRecordLength), key_number);
}

// The record holds the identifier little-endian and the key holds it big-endian, so comparing key
// bytes from the left gives numeric order. Identifier 258 is 02 01 00 00 in the record and 00 00
// 01 02 in the key.
void DB_BuildTsKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kTsKey) {
    DB_ClearKeyValue(key);
    StoreBe32(key->value, LoadLe32(file->buffer + offsetof(DbTsRecord, identifier)));
  }
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateTsKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kTsKey);
}

int DB_PrintTsTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBTS", out);
  return 0;
}

int DB_PrintTsRecord(DbTable* table, std::FILE* out) {
  const DbTsRecord r = DB_GetTs(table);
  RecordDump dump(out, DB_LabelColumn({"Identifier", "TSA Name", "TS Name", "Password",
                                       "Restrict Concurrency", "Use Default Login"}));
  dump.Unsigned("Identifier", r.identifier);
  DumpText(dump, "TSA Name", r.tsa_name);
  DumpText(dump, "TS Name", r.ts_name);
  dump.Password("Password", r.password);
  dump.Bool("Restrict Concurrency", r.restrict_concurrency);
  dump.Bool("Use Default Login", r.use_default_login);
  return 0;
}

Status DB_CheckTsRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  *repaired = 0;
  // The general check runs first, and its failure ends the check before the flag is looked at.
  Status status = DB_DefaultCheckRecord(table, check, repaired);
  if (status) return status;

  DbTsRecord r = DB_GetTs(table);
  char tsa[sizeof(r.tsa_name) + 1];
  // The field may be filled to its last byte without a terminator, while the two text helpers
  // below stop only at one.
  CopyTsaName(r.tsa_name, tsa);
  DB_UpperCaseText(tsa);
  // "My Workstation" gives true; "Windows NT Workstation" contains both words and gives false.
  const bool must_restrict =
      DB_FindText(tsa, "WORKSTATION") != nullptr && DB_FindText(tsa, "WINDOWS NT") == nullptr;
  // Any nonzero stored value counts as set, so a flag of 2 on a record that must restrict is
  // accepted and not rewritten as 1.
  if ((r.restrict_concurrency != 0) == must_restrict) return nullptr;

  r.restrict_concurrency = must_restrict ? 1 : 0;
  DB_PutTs(table, r);
  status = DB_WriteTableRecord(table);
  const std::string_view ts_name = DB_FieldText(
      reinterpret_cast<const uint8_t*>(r.ts_name), sizeof(r.ts_name));
  const std::string_view tsa_name = DB_FieldText(
      reinterpret_cast<const uint8_t*>(r.tsa_name), sizeof(r.tsa_name));
  // The field views carry a length but no terminator, hence the string copies; these temporaries
  // live until the report call has returned.
  STATUS_Chain(&status, DB_ReportTsCorrected(check, std::string(ts_name).c_str(),
                                             std::string(tsa_name).c_str()));
  return status;
}

// Stepping by characters keeps the trail byte of a multibyte character from being taken for the
// start of a match. strncmp stops at the terminator, so a remainder shorter than `part` is not
// read past its end.
const char* DB_FindText(const char* text, const char* part) {
  const size_t part_length = std::strlen(part);
  std::mbstate_t state{};
  for (const char* p = text; *p != '\0'; p += CharLength(p, &state)) {
    if (std::strncmp(p, part, part_length) == 0) return p;
  }
  // An empty `part` matches at once in the loop, unless `text` is empty too; this line covers that
  // case.
  return part_length == 0 ? text : nullptr;
}

void DB_UpperCaseText(char* text) {
  std::mbstate_t state{};
  for (char* p = text; *p != '\0';) {
    const size_t n = CharLength(p, &state);
    // Changing one byte of a longer character could turn it into a different one, so those are
    // skipped. The unsigned char cast is needed because toupper is undefined for negative values
    // other than EOF.
    if (n == 1) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    p += n;
  }
}

}  // namespace orv
