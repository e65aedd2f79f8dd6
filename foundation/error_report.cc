/*
 * Turns a status object, or a whole chain of them, into a written report, and supplies the single
 * texts such a report is built from. For each status the severity class and the report kind yield
 * a flag word, and that word decides which sections are printed. The lookups load the status's
 * definitions first, then use the ids in its message header to find resource texts. A message text
 * is checked against the status's arguments before it is formatted into the caller's buffer. The
 * flag word is also handed back to the chain printer, which uses it to decide whether to go on to
 * the previous status.
 */
#include "foundation/error_report.h"

#include <cstring>

#include "foundation/date_time.h"
#include "foundation/message_text.h"
#include "foundation/operation_id.h"
#include "runtime/path.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/message_records.h"

namespace orv {
namespace {

// The longest English result, such as "Wednesday September 30, 2026 at 23:59:59", takes 40
// characters. A text that outgrows the buffer would print as empty, so a longer format needs a
// larger kTimeTextSize.
constexpr char kTimeFormat[] = "%A %B %d, %Y at %H:%M:%S";
constexpr uint16_t kTimeTextSize = 45;  // at most 44 characters
constexpr int kAttachmentPiece = 255;   // lines are read in pieces of at most 254 characters

// The compact kind is settled before the severity is looked at, so it works for a status without a
// severity class. Other kinds then get 0, which prints no section and also ends a chain report
// after that status. Kinds without a case of their own use the log flags.
uint32_t FlagWord(const SeverityClass* severity, int kind) {
  if (kind == kReportCompact) return kReportCompactFlags;
  if (severity == nullptr) return 0;
  switch (kind) {
    case kReportConsole: return severity->console_flags;
    case kReportAlternate: return severity->notify_flags;
    case kReportLogAdvice: return severity->log_flags | kReportRecommendation;
    case kReportConsoleAdvice: return severity->console_flags | kReportRecommendation;
    default: return severity->log_flags;
  }
}

// A text looked up by a per-status resource type. In the own code space id 0
// names no text; in a foreign one it is the space's default entry, whose
// header (id 0) names its title and text by that id.
std::optional<std::string> StatusText(uint16_t base, uint32_t code_space, uint32_t id) {
  const uint16_t type = EH_ResourceType(base, code_space);
  if (type == 0 || (id == 0 && code_space == kCodeSpaceSystem)) return std::nullopt;
  return RSC_Text(type, id);
}

// Every '%' that does not begin a "%%" pair becomes '_'.
std::string Neutralise(std::string text) {
  // "50% of %%d" becomes "50_ of %%d".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      // Steps over the second '%' of the pair; otherwise it would be examined on its own and
      // "100%%" would end as "100%_".
      ++i;
    } else {
      text[i] = '_';
    }
  }
  return text;
}

// A message text as it is to be formatted: as found when it fits the
// arguments (or the status has none), else neutralised, after the
// introduction and followed by the argument list.
std::string CheckedText(const StatusObject* status, std::string text) {
  if (status->not_formatted != 0 || EH_ArgumentsMatch(status, text.c_str())) return text;
  std::string intro = Neutralise(RSC_Text(kResourceText, kNeutralisedIntroId).value_or(""));
  return intro + Neutralise(std::move(text)) + "\n\n" + EH_ArgumentList(status);
}

// Cuts the text to size - 1 characters and terminates it. Passing it through "%s" keeps percent
// signs in it literal.
void CopyText(const char* text, char* buffer, size_t size) {
  if (size == 0) return;
  std::snprintf(buffer, size, "%s", text);
}

// The debug file's characters, at most as many as its size in bytes.
void PrintDebugFile(const PathName* path, std::FILE* out) {
  const char* name = PATH_FullText(path);
  platform::FileInfo info{};
  if (!platform::StatFile(name, &info)) return;
  std::FILE* in = platform::OpenStream(name, "r");
  if (in == nullptr) return;
  int c;
  // The size read beforehand bounds the copy, so it ends even if the file grows meanwhile. The
  // count is tested before fgetc, and c is an int so that EOF stays distinct from every character.
  for (uint64_t copied = 0; copied < info.size && (c = std::fgetc(in)) != EOF; ++copied) {
    std::fputc(c, out);
  }
  platform::CloseStream(in);
}

void PrintAttachment(PathName* path, std::FILE* out) {
  std::fputs("\n\nATTACHMENT:\n", out);
  std::FILE* in = platform::OpenStream(PATH_FullText(path), "r");
  if (in == nullptr) {
    std::fprintf(out, "Attached file <%s> does not exist.\n", PATH_Text(path));
  } else {
    // A longer line simply continues in the next piece, with no break added between them.
    char piece[kAttachmentPiece];
    while (std::fgets(piece, sizeof piece, in) != nullptr) std::fputs(piece, out);
    platform::CloseStream(in);
  }
  std::fputs("\n", out);
}

void PrintCodeLine(StatusObject* status, std::FILE* out, int kind, int total, int position) {
  char code[kCodeTextSize];
  EH_CodeText(status, code, sizeof code);
  if (kind == kReportCompact) {
    std::fprintf(out, "\n@ERR = %s", code);
    return;
  }
  std::optional<std::string> name = EH_SeverityText(status);
  if (name && !name->empty()) {
    // Padded and cut to exactly 16 characters, the width of the "UNKNOWN:" text below, so the
    // columns after it line up.
    std::fprintf(out, "\n%-16.16s", (*name + ":").c_str());
  } else {
    std::fputs("\nUNKNOWN:        ", out);
  }
  std::fprintf(out, "(%d of %d)   ", position, total);
  std::fprintf(out, "%-13.13s  ", code);
  if (std::optional<std::string> title = EH_TitleText(status)) std::fputs(title->c_str(), out);
}

}  // namespace

// The definitions must be loaded before severity_class is read, since the flag word comes from it.
uint32_t EH_PrintStatus(StatusObject* status, std::FILE* out, int kind, int total, int position) {
  EH_LoadDefinitions(status);
  const uint32_t flags = FlagWord(status->severity_class, kind);
  std::fputs("\n", out);

  if (flags & kReportTime) {
    DateTime created;
    PTM_InitDateTime(&created);
    // A creation time of 0 is raised to kDateTimeFloor, so it prints as a date in 1980 and not
    // 1970.
    PTM_SetDateTime(&created, static_cast<int32_t>(status->creation_time));
    char when[kTimeTextSize];
    PTM_FormatDateTime(&created, when, sizeof when, kTimeFormat);
    std::fprintf(out, "\nTIME:           %s", when);
  }
  if (flags & kReportApplication) {
    const char* name = status->application_name != nullptr ? status->application_name : "<Unknown>";
    std::fprintf(out, "\nAPPLICATION:    %-15s", name);
  } else if (flags & kReportOperationId) {
    // The operation id text has no line break of its own because it continues the APPLICATION
    // line; without that line, the break comes from here.
    std::fputs("\n", out);
  }
  if (flags & kReportOperationId) {
    // Starts empty so that a status without an operation id falls through to the row of zeros.
    char id[kOperationIdTextLength + 1] = "";
    if (status->operation_id != nullptr) ORV_FormatOperationId(status->operation_id, id);
    std::fprintf(out, "OPERATION ID:   %s", id[0] != '\0' ? id : "000000:000000:000000:000");
  }
  if (flags & kReportCodeLine) PrintCodeLine(status, out, kind, total, position);
  if (flags & kReportDescription) {
    char text[kMessageBufferSize];
    if (kind == kReportAlternate) {
      EH_AlternateMessage(status, text, sizeof text);
    } else {
      EH_FormattedMessage(status, text, sizeof text);
    }
    EH_PrintTextBlock(out, text, kind == kReportCompact ? nullptr : "DESCRIPTION:");
  }
  if (flags & kReportRecommendation) {
    if (std::optional<std::string> advice = EH_RecommendationText(status)) {
      EH_PrintTextBlock(out, advice->c_str(), kind == kReportCompact ? "" : "RECOMMENDATION:");
    }
  }
  if ((flags & kReportExtraData) && status->extra != nullptr) {
    std::fputs("\nEXTRA DATA:     ", out);
    STATUS_PrintExtraData(status->extra, out);
  }
  if (flags & (kReportAddress | kReportOsError | kReportDebugFile)) {
    std::fputs("\nDEBUG:          The following debug information is for Orvandel Support.", out);
  }
  if (flags & kReportOsError) {
    // An error of 2 prints as 0x0002, but 0 prints as 0000, because '#' adds the prefix only to
    // nonzero values.
    std::fprintf(out, "\n                OS Error    : %#4.4x", status->os_error);
  }
  if (flags & kReportAddress) {
    std::fprintf(out, "\n                Address     : %08X", status->address);
  }
  if ((flags & kReportDebugFile) && status->debug_file != nullptr) {
    PrintDebugFile(status->debug_file, out);
  }
  if ((flags & kReportAttachment) && status->attached_file != nullptr) {
    PrintAttachment(status->attached_file, out);
  }
  return flags;
}

// Prints from the end of the chain back to its head, so with three statuses the last one is "1 of
// 3". The first pass is needed to know the total before anything is printed.
void EH_PrintStatusChain(StatusObject* chain, std::FILE* out, int kind) {
  if (chain == nullptr) return;
  int total = 0;
  StatusObject* last = chain;
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    ++total;
    last = s;
  }
  int position = 1;
  for (StatusObject* s = last; s != nullptr; s = s->previous, ++position) {
    const uint32_t flags = EH_PrintStatus(s, out, kind, total, position);
    // Stopping at the given head keeps the position within the total even when that status has a
    // previous one itself.
    if (!(flags & kReportPrevious) || s == chain) break;
  }
}

// The result is still a template to be formatted. Without a message text, a status with arguments
// yields their list, and one without yields nothing.
std::optional<std::string> EH_MessageText(StatusObject* status) {
  EH_LoadDefinitions(status);
  const MessageHeader* header = status->message_header;
  std::optional<std::string> text;
  if (header != nullptr) text = StatusText(kResourceMessage, status->code_space, header->text_id);
  if (!text) {
    if (status->not_formatted == 0 && status->format != nullptr) return EH_ArgumentList(status);
    return std::nullopt;
  }
  return CheckedText(status, std::move(*text));
}

// The buffer is terminated before any lookup, so it holds an empty text when no source has one;
// with size 0 it is not touched.
char* EH_FormattedMessage(StatusObject* status, char* buffer, size_t size) {
  if (size == 0) return buffer;
  buffer[0] = '\0';
  if (std::optional<std::string> text = EH_MessageText(status)) {
    EH_FormatWithArguments(status, text->c_str(), buffer, size);
  } else if (status->code_space == kCodeSpaceSystem && StatusModule(status->code) == kModuleNt) {
    // The C library's text for the error number.
    const int host = platform::ToHostErrno(StatusNumber(status->code));
    // Copied as it is, without argument formatting; a host number of 0 leaves the text empty.
    if (host != 0) CopyText(std::strerror(host), buffer, size);
  }
  return buffer;
}

// The alternate text shares the ordinary message's id and differs only in resource type. When
// there is none, the ordinary message is used.
char* EH_AlternateMessage(StatusObject* status, char* buffer, size_t size) {
  if (size == 0) return buffer;
  buffer[0] = '\0';
  EH_LoadDefinitions(status);
  const MessageHeader* header = status->message_header;
  std::optional<std::string> text;
  if (header != nullptr) {
    text = StatusText(kResourceAlternateMessage, status->code_space, header->text_id);
  }
  if (!text) return EH_FormattedMessage(status, buffer, size);
  EH_FormatWithArguments(status, CheckedText(status, std::move(*text)).c_str(), buffer, size);
  return buffer;
}

std::optional<std::string> EH_TitleText(StatusObject* status) {
  EH_LoadDefinitions(status);
  if (status->message_header == nullptr) return std::nullopt;
  return StatusText(kResourceTitle, status->code_space, status->message_header->title_id);
}

// Class id 0 counts as no class, which the code line shows as UNKNOWN. Class names come from one
// resource type whatever the code space.
std::optional<std::string> EH_SeverityText(StatusObject* status) {
  EH_LoadDefinitions(status);
  if (status->severity_class == nullptr || status->severity_class->class_id == 0) {
    return std::nullopt;
  }
  return RSC_Text(kResourceClassName, status->severity_class->class_id);
}

std::optional<std::string> EH_RecommendationText(StatusObject* status) {
  EH_LoadDefinitions(status);
  if (status->message_header == nullptr) return std::nullopt;
  return StatusText(kResourceRecommendation, status->code_space,
                    status->message_header->recommendation_id);
}

}  // namespace orv
