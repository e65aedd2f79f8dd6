// Helpers shared by the database check's modules: report lines with checked
// formats, report entries and the class set.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "database/check/db_check.h"

namespace orv {

// A table walk under way. A record whose entry gets another value moves in
// key order: the walk may come by it again, or (moved behind it) not at all.
struct DbCheckWalk {
  DbTable* table;               // the table walked; lookups of other tables are not its
  std::set<uint32_t> rekeyed;   // records given another value during the walk
  std::set<uint32_t> checked;   // of these, the ones whose check ran
};

}  // namespace orv

namespace orv::check_internal {

// Notes that the record at `position` of the walked table got another value.
void NoteRekeyed(DbCheck* check, const DbTable* table, uint32_t position);

// Adds the key's value with its position, missing from the index, and
// writes its class 5 entry.
Status AddMissingKey(DbCheck* check, DbTable* table, DBKEY* key);

// A counted class 24 entry: the record in the table's before image is an
// older copy that no key reaches and whose unique values another record
// holds (its type's name and its dump).
Status ReportStaleCopy(DbCheck* check, DbTable* table);

// A fatal class 26 entry, chained into *chain: the record in the table's
// before image, which no key reaches, is left without its keys, as another
// record holds some of its unique values or another unreached record has
// them too (its type's name and its dump).
void ReportUnkeyedRecordLeft(DbCheck* check, DbTable* table, Status* chain);

// Runs the type's check operation on the record the table holds (working
// record, before image and current key), as the walk does: adds to the
// counts, puts the working record back and asks the continue callback.
Status CheckHeldRecord(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired);

// After the walk: checks the records given another value during it whose
// check never ran (their new value lay behind the walk).
Status CheckRekeyedRecords(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired);

// One argument of a report line.
struct ReportArg {
  bool is_text;
  uint32_t number;
  const char* text;
};
inline ReportArg Num(uint32_t number) { return {false, number, nullptr}; }
inline ReportArg Text(const char* text) { return {true, 0, text != nullptr ? text : ""}; }

// Formats a message text with the arguments. Each conversion of the text
// must take the next argument in the kind it is (d i u x X o c with an
// optional h, hh or l for numbers, s for texts; flags, a width and a
// precision of at most three digits), and there may be no more conversions
// than arguments; "%%" is a percent sign. A text that breaks a rule is
// returned with every '%' replaced by '_', unformatted: the texts come from
// a data file and never decide how the arguments are read.
std::string FormatReportText(std::string_view text, std::span<const ReportArg> args);

// The type-1 text of `id` formatted with the arguments; nothing when the
// message source does not have it.
bool ReportText(uint32_t id, std::initializer_list<ReportArg> args, std::string* out);

// Report output (nothing when the report is not open).
void WriteLine(DbCheck* check, uint32_t id, std::initializer_list<ReportArg> args = {});
void WriteRaw(DbCheck* check, const char* text);
void WriteTypeName(DbCheck* check, DbTable* table);
void WriteRecordDump(DbCheck* check, DbTable* table);
void WriteKeyDump(DbCheck* check, const DBKEY* key);

// Adds the class to the set unless it is there.
Status NoteClass(DbCheck* check, uint16_t report_class);

void BeginEntry(DbCheck* check, uint16_t report_class);
void EndEntry(DbCheck* check);

// A counted entry: the class line, the body, the end line; errors and
// repairs + 1 and the class noted. Returns the status of noting it.
template <class Body>
Status CountedEntry(DbCheck* check, uint16_t report_class, Body&& body) {
  BeginEntry(check, report_class);
  body();
  EndEntry(check);
  ++check->errors;
  ++check->repairs;
  return NoteClass(check, report_class);
}

// A noted entry (class 14): written, nothing counted or noted.
template <class Body>
void NotedEntry(DbCheck* check, uint16_t report_class, Body&& body) {
  BeginEntry(check, report_class);
  body();
  EndEntry(check);
}

// The fatal line and DB-56 of a fatal entry, after its body.
void EndFatalEntry(DbCheck* check, uint16_t report_class, Status* chain);

// A fatal entry: errors + 1, the class noted, DB-56 (naming the check)
// chained into *chain, the fatal line before the end line.
template <class Body>
void FatalEntry(DbCheck* check, uint16_t report_class, Status* chain, Body&& body) {
  BeginEntry(check, report_class);
  body();
  EndFatalEntry(check, report_class, chain);
}

void WriteReportHeader(DbCheck* check);
void WriteReportTrailer(DbCheck* check);

}  // namespace orv::check_internal
