// The database check's report: lines made from message texts with checked
// formats, the entries of each class, the header and trailer, and the texts
// of backup-rule ages.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "database/check/db_check.h"
#include "engine/ct_engine.h"
#include "database/check/db_check_internal.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "foundation/message_text.h"
#include "runtime/dyn_array.h"

namespace orv {

namespace check_internal {

namespace {

constexpr uint16_t kMessageTypeText = 1;
// Bounds a width or a precision to 999, so a formatted number fits FormatOne's 4096-byte buffer
// whatever the message text asks for.
constexpr size_t kMaxFieldDigits = 3;
// A fixed text, not a message: it reaches an open report even when the message source has none of
// the texts.
constexpr const char* kFatalLine = "\nFATAL ERROR. This type of error cannot be corrected.\n";

// One conversion of a message text, as parsed.
struct Conversion {
  // Handed to snprintf as it stands, so it must have passed both ParseConversion and Fits first.
  std::string directive;  // '%', flags, width, precision, length, letter
  std::string flags;
  std::string length;
  bool has_precision = false;
  // Has no initial value: it may be read only after ParseConversion has returned true.
  char letter;
};

// Parses the conversion starting at text[at] == '%'. Returns false when it
// is not one this formatter accepts; *next is the index after it.
bool ParseConversion(std::string_view text, size_t at, Conversion* conversion, size_t* next) {
  size_t i = at + 1;
  // Steps *index over a run of digits and returns how many there were. No digits gives 0, so a
  // missing width or a bare "." passes. A '*' is no digit: it ends up as the conversion letter,
  // which Fits refuses, so no width is ever taken from the arguments.
  auto digits = [&](size_t* index) {
    size_t count = 0;
    while (*index < text.size() && text[*index] >= '0' && text[*index] <= '9') {
      ++*index;
      ++count;
    }
    return count;
  };
  while (i < text.size() && text[i] != '\0' && std::strchr("-+ #0", text[i]) != nullptr) ++i;
  // Leading zeros of a width are taken as flags: "%008d" has the flags "00" and the width 8. The
  // flag scan tests for a zero byte itself, since strchr would find the end of its own set there.
  conversion->flags = std::string(text.substr(at + 1, i - at - 1));
  if (digits(&i) > kMaxFieldDigits) return false;
  if (i < text.size() && text[i] == '.') {
    conversion->has_precision = true;
    ++i;
    if (digits(&i) > kMaxFieldDigits) return false;
  }
  // For "ll" the first l becomes the length and the second the letter, which Fits then refuses.
  size_t length_start = i;
  if (i < text.size() && text[i] == 'h') {
    ++i;
    if (i < text.size() && text[i] == 'h') ++i;
  } else if (i < text.size() && text[i] == 'l') {
    ++i;
  }
  // A text that stops inside a conversion, such as one ending in a lone '%', has no letter to
  // read.
  if (i >= text.size()) return false;
  conversion->length = std::string(text.substr(length_start, i - length_start));
  conversion->letter = text[i];
  // For "%-5lu" the flags are "-", the length "l", the letter 'u' and the directive all five
  // characters. The letter itself is not judged here but in Fits.
  conversion->directive = std::string(text.substr(at, i + 1 - at));
  *next = i + 1;
  return true;
}

// Whether the conversion reads an argument of this kind, with only the
// flags, precision and length the conversion defines for it.
bool Fits(const Conversion& c, const ReportArg& arg) {
  // Set by each case that does not return; the flags of the conversion are then held against it in
  // one place.
  const char* flags;
  switch (c.letter) {
    case 'd':
    case 'i':
      flags = "-+ 0";
      break;
    case 'u':
      flags = "-0";
      break;
    case 'x':
    case 'X':
    case 'o':
      flags = "-#0";
      break;
    case 'c':
      // "%lc" would make snprintf read a wide character argument, and a precision has no defined
      // meaning for 'c'.
      if (c.has_precision || !c.length.empty()) return false;
      flags = "-";
      break;
    case 's':
      // With a length, "%ls" would read the char text as a wide string. A precision is allowed: it
      // merely shortens the text.
      if (!c.length.empty()) return false;
      flags = "-";
      break;
    default:
      // This also turns away 'n', which writes through a pointer, as well as 'p' and the
      // floating-point letters, whose arguments ReportArg cannot hold.
      return false;
  }
  if (c.flags.find_first_not_of(flags) != std::string::npos) return false;
  return arg.is_text == (c.letter == 's');
}

// Formats one accepted conversion with its argument, in the C type the
// conversion reads.
std::string FormatOne(const Conversion& c, const ReportArg& arg) {
  char buffer[4096];
  int n;
  if (c.letter == 's') {
    n = std::snprintf(buffer, sizeof(buffer), c.directive.c_str(), arg.text);
  } else if (c.letter == 'd' || c.letter == 'i') {
    // The number travels unsigned in ReportArg and gets its sign back here: 0xFFFFFFFF prints as
    // -1.
    const auto value = static_cast<int32_t>(arg.number);
    // The argument must have the very type the directive reads, and long may be wider than int.
    // "h" and "hh" take the int branch, as variadic arguments are promoted to int; snprintf
    // narrows the value itself.
    n = c.length == "l" ? std::snprintf(buffer, sizeof(buffer), c.directive.c_str(), static_cast<long>(value))
                        : std::snprintf(buffer, sizeof(buffer), c.directive.c_str(), static_cast<int>(value));
  } else if (c.letter == 'c') {
    n = std::snprintf(buffer, sizeof(buffer), c.directive.c_str(), static_cast<int>(arg.number & 0xFF));
  } else {
    // The same split for the unsigned letters. With "%hu" the number 70000 prints as 4464, its low
    // 16 bits.
    n = c.length == "l"
            ? std::snprintf(buffer, sizeof(buffer), c.directive.c_str(),
                            static_cast<unsigned long>(arg.number))
            : std::snprintf(buffer, sizeof(buffer), c.directive.c_str(),
                            static_cast<unsigned int>(arg.number));
  }
  // A negative result is an encoding error and leaves nothing usable in the buffer; the conversion
  // then yields an empty text.
  if (n < 0) return std::string();
  // A long text argument is cut at the buffer; report lines stay lines.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

// Works on the raw message text, so an escaped "%%" comes back as "__" and no argument shows up in
// the result.
std::string Neutralised(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '%') ch = '_';
  }
  return out;
}

}  // namespace

// Goes through the text once, pairing conversions with arguments in order. "Set %s (%lu)" with
// Text("A") and Num(7) gives "Set A (7)"; with the two arguments swapped, "%s" meets a number and
// the result is "Set _s (_lu)". Arguments left over at the end are ignored.
std::string FormatReportText(std::string_view text, std::span<const ReportArg> args) {
  std::string out;
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out.push_back(text[i++]);
      continue;
    }
    // Must come before the parse: ParseConversion would take the second '%' as a conversion
    // letter, Fits would refuse it, and the whole text would be lost.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    Conversion c;
    size_t next = 0;
    // The count is tested before args[used] is read. Returning here also drops what `out` holds so
    // far, so a report never shows a half-formatted line.
    if (!ParseConversion(text, i, &c, &next) || used >= args.size()) return Neutralised(text);
    const ReportArg& arg = args[used];
    if (!Fits(c, arg)) return Neutralised(text);
    out += FormatOne(c, arg);
    ++used;
    i = next;
  }
  return out;
}

// Replaces *out rather than adding to it, and leaves it untouched on false. The arguments only
// borrow their texts, so the strings behind Text() must live until this returns.
bool ReportText(uint32_t id, std::initializer_list<ReportArg> args, std::string* out) {
  std::optional<std::string> text = RSC_Text(kMessageTypeText, id);
  if (!text) return false;
  *out = FormatReportText(*text, std::span<const ReportArg>(args.begin(), args.size()));
  return true;
}

// Written with fputs, not as a format: a '%' that came in with an argument, such as a path, is
// printed as it is.
void WriteRaw(DbCheck* check, const char* text) {
  if (check->report != nullptr) std::fputs(text, check->report);
}

// A message the source lacks drops its line without an error; the entry around it still counts and
// notes its class.
void WriteLine(DbCheck* check, uint32_t id, std::initializer_list<ReportArg> args) {
  std::string line;
  if (ReportText(id, args, &line)) WriteRaw(check, line.c_str());
}

// The table and its methods are touched only while a report is open, as with the record dump
// below.
void WriteTypeName(DbCheck* check, DbTable* table) {
  if (check->report != nullptr) table->methods->print_type_name(table, check->report);
}

void WriteRecordDump(DbCheck* check, DbTable* table) {
  if (check->report != nullptr) table->methods->dump_record(table, check->report);
}

void WriteKeyDump(DbCheck* check, const DBKEY* key) {
  if (check->report != nullptr) DB_DumpKey(key, check->report);
}

// Without a class list there is nothing to note, and that is no error. A class already there is
// left alone, so a class reported many times appears once in the trailer.
Status NoteClass(DbCheck* check, uint16_t report_class) {
  if (check->classes == nullptr) return nullptr;
  uint32_t index = 0;
  Status found = CL_Find(check->classes, &report_class, &index);
  if (found.ok()) return nullptr;
  // Both codes mean that the class is not listed yet, the second for a list with no elements; any
  // other code is a real failure and goes to the caller.
  if (found.code() != kClNotFound && found.code() != kClEmpty) return found;
  return CL_InsertSorted(check->classes, &report_class);
}

void BeginEntry(DbCheck* check, uint16_t report_class) {
  WriteLine(check, kMsgEntryClass, {Num(report_class)});
}

void EndEntry(DbCheck* check) { WriteLine(check, kMsgEntryEnd); }

// Raises the errors but not the repairs. That difference is what makes the trailer say that not
// everything was repaired.
void EndFatalEntry(DbCheck* check, uint16_t report_class, Status* chain) {
  WriteRaw(check, kFatalLine);
  EndEntry(check);
  ++check->errors;
  STATUS_Chain(chain, NoteClass(check, report_class));
  // Chained whether or not the class could be noted, so *chain carries the fatal status either
  // way. The check's name is passed as an argument, so a '%' in it is not read as a conversion.
  STATUS_Chain(chain, STATUS_New(kDbCheckFatal, nullptr, "%s", DB_CheckName(check)));
}

namespace {

// The summary text of each class in the trailer's class list (0: none).
uint32_t SummaryMessage(uint16_t report_class) {
  // Indexed by the class number, so a new class needs its entry at its own place. Class 14 has 0
  // because its entries are written through NotedEntry and do not reach the class list.
  static constexpr uint32_t kSummaries[] = {
      0,       0x80082, 0x80083, 0x80084, 0x80085, 0x80086, 0x80087, 0x80088, 0x80089, 0x8008A,
      0x8008B, 0x8008C, 0x8008D, 0x8008E, 0,       0x800AD, 0x80091, 0x80093, 0x80095, 0x80097,
      0x80099, 0x8009B, 0x8009D, 0x8009F, 0x800A3, 0x800A6, 0x800AA, 0x800AC};
  // Class 28 lies past the table's last index, 27, and gets 0 as well.
  return report_class < std::size(kSummaries) ? kSummaries[report_class] : 0;
}

}  // namespace

void WriteReportHeader(DbCheck* check) {
  WriteLine(check, kMsgCheckHeader);
  if (check->mode == 1 && check->history != nullptr) {
    WriteLine(check, kMsgCheckHeaderHistory,
              {Text(DB_DirectoryText(check->history)), Text(check->history->owner_name)});
  } else {
    WriteLine(check, kMsgCheckHeaderControl, {Text(DB_DirectoryText(check->database))});
  }
  WriteLine(check, kMsgCheckHeaderEnd);
}

// To be written after the last entry, since it prints the counts and classes gathered so far. With
// 5 errors and 3 repairs it adds the line on differing totals and, if classes were noted, closes
// with the not-all-repaired text.
void WriteReportTrailer(DbCheck* check) {
  WriteLine(check, kMsgCheckTrailer);
  WriteLine(check, kMsgTotals, {Num(check->errors), Num(check->repairs)});
  if (check->errors != check->repairs) WriteLine(check, kMsgTotalsDiffer);
  WriteRaw(check, "\n\n");
  // With no classes noted the trailer ends here, without the closing line on repairs.
  if (check->classes == nullptr || check->classes->count == 0) return;
  WriteLine(check, kMsgClassList);
  for (uint32_t i = 0; i < check->classes->count; ++i) {
    uint16_t report_class = 0;
    // A class that cannot be read ends the list, but the closing lines are still written.
    if (CL_Get(check->classes, i, &report_class)) break;
    if (check->report != nullptr) DB_PrintRecordTypeCallback(report_class, check->report);
  }
  WriteRaw(check, "\n\n");
  WriteLine(check, check->repairs < check->errors ? kMsgNotAllRepaired : kMsgAllRepaired);
  WriteLine(check, kMsgClassListEnd);
}

}  // namespace check_internal

using check_internal::CountedEntry;
using check_internal::FatalEntry;
using check_internal::NotedEntry;
using check_internal::Num;
using check_internal::Text;
using check_internal::WriteLine;
using check_internal::WriteRaw;
using check_internal::WriteRecordDump;

// As in the other fatal reports below, the failure goes into *chain and the return value is null:
// a caller testing only the return value would carry on as if nothing were wrong.
Status DB_ReportVersionUnreadable(DbCheck* check, Status* chain) {
  FatalEntry(check, 1, chain, [&] { WriteLine(check, kMsgVersionUnreadable); });
  return nullptr;
}

Status DB_ReportSequenceGap(DbCheck* check, uint16_t first_missing) {
  return CountedEntry(check, 3, [&] { WriteLine(check, kMsgSequenceGap, {Num(first_missing)}); });
}

Status DB_ReportDamagedFile(DbCheck* check, const char* file_path, Status* chain) {
  FatalEntry(check, 20, chain, [&] { WriteLine(check, kMsgDamagedFile, {Text(file_path)}); });
  return nullptr;
}

Status DB_ReportJournalDamaged(DbCheck* check, const char* file_path, Status* chain) {
  // Held in a local because Text() keeps just the pointer, and the entry's body reads it later,
  // inside FatalEntry.
  const std::string journal = std::string(file_path) + kCtUndoJournalSuffix;
  FatalEntry(check, 23, chain,
             [&] { WriteLine(check, kMsgJournalDamaged, {Text(file_path), Text(journal.c_str())}); });
  return nullptr;
}

Status DB_ReportOpenFailed(DbCheck* check, Status* chain) {
  FatalEntry(check, 6, chain, [&] { WriteLine(check, kMsgOpenFailed); });
  return nullptr;
}

Status DB_ReportParentCreated(DbCheck* check, const char* parent_path) {
  return CountedEntry(check, 8,
                      [&] { WriteLine(check, kMsgParentCreated, {Text(parent_path)}); });
}

Status DB_ReportParentIndex(DbCheck* check, DbTable* table) {
  return CountedEntry(check, 9, [&] {
    WriteLine(check, kMsgParentIndex);
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
}

Status DB_ReportSessionOfMissingMedium(DbCheck* check, uint32_t media_id,
                                       const char* session_label) {
  return CountedEntry(check, 11, [&] {
    // The order of the arguments is bound to the message text: label first, then number. Swapped,
    // they would not fit the conversions and the line would come out unformatted.
    WriteLine(check, kMsgSessionNoMedium, {Text(session_label), Num(media_id)});
  });
}

Status DB_ReportMediaSetMissing(DbCheck* check, uint32_t media_set_id, const char* medium_label,
                                const char* set_file, Status* chain) {
  FatalEntry(check, 12, chain, [&] {
    WriteLine(check, kMsgMediaSetMissing, {Text(medium_label), Num(media_set_id)});
    // The file of the set may be unknown to the caller: null and an empty text both lead to the
    // other message.
    if (set_file != nullptr && *set_file != '\0') {
      WriteLine(check, kMsgRecordFileDamaged, {Text(set_file)});
    } else {
      WriteLine(check, kMsgRecordFileUnknown);
    }
  });
  return nullptr;
}

Status DB_ReportFieldOutOfBounds(DbCheck* check, DbTable* table, const char* label,
                                 Status* chain) {
  // Empty when the database has no open file of that number; the entry is then written with an
  // empty file name.
  const std::string file =
      DB_EngineFileText(table->record->database, DB_DataFileNumber(table->record));
  FatalEntry(check, 25, chain, [&] {
    WriteLine(check, kMsgFieldOutOfBounds,
              {Num(table->record->position), Text(file.c_str()), Text(label)});
    WriteLine(check, kMsgKeyMismatchRecord);
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
  return nullptr;
}

std::string DB_EngineFileText(const Database* db, int16_t engine_file) {
  // Walks the file array up to its null end mark. A null database or array ends the loop at once
  // and gives an empty text.
  for (int i = 0; db != nullptr && db->files != nullptr && db->files[i] != nullptr; ++i) {
    if (DB_FileNumber(db->files[i]) != engine_file) continue;
    char path[1024];
    return DB_FilePathText(db->files[i], path, sizeof(path));
  }
  return std::string();
}

Status DB_ReportDefaultRuleCreated(DbCheck* check, const char* description, const char* path) {
  return CountedEntry(check, 13, [&] {
    WriteLine(check, kMsgRuleCreated, {Text(description), Text(path)});
  });
}

Status DB_ReportDefaultRuleAges(DbCheck* check, const char* default_description,
                                const char* record_description, const char* path) {
  // Only informs: errors, repairs and the class list stay as they are, so the trailer's verdict
  // does not change.
  NotedEntry(check, 14, [&] {
    WriteLine(check, kMsgRuleAges,
              {Text(default_description), Text(record_description), Text(path)});
  });
  return nullptr;
}

Status DB_ReportUnreferencedSession(DbCheck* check, const char* session_label) {
  return CountedEntry(check, 15,
                      [&] { WriteLine(check, kMsgSessionUnreferenced, {Text(session_label)}); });
}

Status DB_ReportDeleteChainCut(DbCheck* check, const char* file_path) {
  return CountedEntry(check, 16, [&] { WriteLine(check, kMsgChainCut, {Text(file_path)}); });
}

Status DB_ReportDeletedDataSet(DbCheck* check, const char* full_path, DbTable* table) {
  return CountedEntry(check, 18, [&] {
    WriteLine(check, kMsgDeletedDataSet, {Text(full_path)});
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
}

Status DB_ReportTsCorrected(DbCheck* check, const char* ts_name, const char* tsa_name) {
  return CountedEntry(check, 19,
                      [&] { WriteLine(check, kMsgTsCorrected, {Text(ts_name), Text(tsa_name)}); });
}

Status DB_ReportVersionOfMissingSession(DbCheck* check, const char* full_path, uint16_t session,
                                        uint16_t media_id) {
  return CountedEntry(check, 27, [&] {
    WriteLine(check, kMsgVersionSessionMissing, {Text(full_path), Num(session), Num(media_id)});
  });
}

void DB_ReportPurgedVersions(DbCheck* check) {
  // No versions purged means no entry at all.
  if (check->purged_versions == 0) return;
  NotedEntry(check, 28, [&] { WriteLine(check, kMsgPurgedVersions, {Num(check->purged_versions)}); });
}

namespace {

// Ages are in seconds; these are the units DB_RuleAgeText divides by.
constexpr int64_t kWeek = 604800;
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;

// The text of a rule message, or "<Unknown: %lu>" with its identifier.
std::string RuleText(uint32_t id, std::initializer_list<check_internal::ReportArg> args) {
  std::string text;
  if (check_internal::ReportText(id, args, &text)) return text;
  // Room enough: the fixed characters, ten digits of a 32-bit identifier and the end mark take 22
  // bytes.
  char unknown[40];
  std::snprintf(unknown, sizeof(unknown), "<Unknown: %lu>", static_cast<unsigned long>(id));
  return unknown;
}

}  // namespace

// Picks out the special values first, then states the age in the largest unit it reaches, rounded
// down: 1209600 gives 2 with "w", 90000 gives 1 with "d", and 1800 gives 0 with "h".
std::string DB_RuleAgeText(int32_t age) {
  switch (age) {
    case -1:
      return RuleText(kMsgAgeNever, {});
    // Without its own case this value would pass for an ordinary age of 3550 weeks.
    case 2147483645:
      return RuleText(kMsgAgeSpecial, {});
    case 0:
      return RuleText(kMsgAgeZero, {});
    case 2147483647:
      return RuleText(kMsgAgeMaximum, {});
    default:
      break;
  }
  // Widened before the sign is dropped, because the magnitude of the lowest int32_t does not fit
  // in 32 bits.
  const int64_t magnitude = std::llabs(static_cast<int64_t>(age));
  int64_t count;
  const char* unit;
  if (magnitude >= kWeek) {
    count = magnitude / kWeek;
    unit = "w";
  } else if (magnitude >= kDay) {
    count = magnitude / kDay;
    unit = "d";
  } else {
    count = magnitude / kHour;
    unit = "h";
  }
  // The sign lives in the choice of message; the count handed to it is not negative.
  const uint32_t id = age > 0 ? kMsgAgePositive : kMsgAgeNegative;
  std::string text;
  if (!check_internal::ReportText(id, {Num(static_cast<uint32_t>(count))}, &text)) {
    return RuleText(id, {});  // the unknown-message text stands alone
  }
  // The unit follows the whole message text, so that text has to end with the number.
  return text + unit;
}

std::string DB_RuleDescription(int32_t checkpoint_age, int32_t save_age, int32_t migrate_age) {
  // The three texts are kept in locals, as the arguments below point into them until the
  // description is formatted.
  const std::string checkpoint = DB_RuleAgeText(checkpoint_age);
  const std::string save = DB_RuleAgeText(save_age);
  const std::string migrate = DB_RuleAgeText(migrate_age);
  return RuleText(kMsgRuleDescription,
                  {Text(checkpoint.c_str()), Text(save.c_str()), Text(migrate.c_str())});
}

// Writes to `out` without a null test; the trailer calls it only with an open report.
void DB_PrintRecordTypeCallback(uint16_t report_class, std::FILE* out) {
  std::string line;
  if (check_internal::ReportText(kMsgClassListEntry, {check_internal::Num(report_class)}, &line)) {
    std::fputs(line.c_str(), out);
  }
  const uint32_t summary = check_internal::SummaryMessage(report_class);
  // `line` can be used again because ReportText overwrites it. A class without a summary gets just
  // the line with its number.
  if (summary != 0 && check_internal::ReportText(summary, {}, &line)) std::fputs(line.c_str(), out);
}

}  // namespace orv
