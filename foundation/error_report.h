// The error report: the printed form of a status chain.
//
// The same code writes a chain to the console, to the text error log, into
// notification mails and, in a compact form, onto single lines. Which
// sections a status shows is chosen by its severity class, one flag word per
// report kind. The words come from the message resources: the class's name
// and the status's title, message text and recommendation.
//
// Message texts are formatted with the status's stored arguments by our own
// formatter: each conversion of the text is parsed whole and formatted from
// the stored argument of its position with a fixed format of our choosing, so
// a resource text never acts as a printf format. A text whose conversions do
// not fit the arguments is shown with its conversions neutralised ('%' turned
// into '_') and the arguments listed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "runtime/status.h"

namespace orv {

// Report kinds.
inline constexpr int kReportConsole = 0;     // the class's console word
inline constexpr int kReportLog = 1;         // the class's log word
inline constexpr int kReportAlternate = 2;   // the notification word, alternate text
inline constexpr int kReportLogAdvice = 3;   // the log word with RECOMMENDATION
inline constexpr int kReportCompact = 4;     // code line, DESCRIPTION, RECOMMENDATION on lines of their own
inline constexpr int kReportConsoleAdvice = 5;  // the console word with RECOMMENDATION

// Section bits of a flag word.
inline constexpr uint32_t kReportTime = 0x0001;
inline constexpr uint32_t kReportCodeLine = 0x0002;
inline constexpr uint32_t kReportDescription = 0x0004;
inline constexpr uint32_t kReportRecommendation = 0x0008;
inline constexpr uint32_t kReportAddress = 0x0010;
inline constexpr uint32_t kReportOsError = 0x0020;
inline constexpr uint32_t kReportExtraData = 0x0040;
inline constexpr uint32_t kReportDebugFile = 0x0080;
inline constexpr uint32_t kReportPrevious = 0x0100;
inline constexpr uint32_t kReportAttachment = 0x0200;
inline constexpr uint32_t kReportApplication = 0x0800;
inline constexpr uint32_t kReportOperationId = 0x1000;
inline constexpr uint32_t kReportCompactFlags =
    kReportCodeLine | kReportDescription | kReportRecommendation;

// Size of the DESCRIPTION buffer; a longer text is cut at size - 1.
inline constexpr size_t kMessageBufferSize = 2048;
// Width of a text block's lines.
inline constexpr int kTextBlockWidth = 56;
// The introduction printed before a neutralised message text (type-1 text).
inline constexpr uint32_t kNeutralisedIntroId = 0xD0100;

// Prints the chain newest first: the last status at position 1, then each
// previous one while the status just printed carries kReportPrevious. `chain`
// may be any status of a chain; printing never goes before it.
void EH_PrintStatusChain(StatusObject* chain, std::FILE* out, int kind);

// Prints one status at `position` of `total`; returns the flag word used.
uint32_t EH_PrintStatus(StatusObject* status, std::FILE* out, int kind, int total, int position);

// Prints `text` cut into lines of kTextBlockWidth. With a non-empty heading
// every line is "\n%-16.16s%s" (the heading beside the first). With an empty
// heading or none (null) the text stays on one line: "@ERRDESC = " (none) or
// nothing (empty) before the first line, then each later line after a blank
// or after "<r>" where the text broke its line.
void EH_PrintTextBlock(std::FILE* out, const char* text, const char* heading);

// Cuts the next line of at most `width` characters from `text` into `line`
// (width + 1 bytes) and stores its length. Returns the rest of the text, or
// null when nothing is left.
const char* EH_NextLine(const char* text, char* line, int width, int* length);

// The DESCRIPTION text into `buffer` (`size` bytes). Returns the buffer.
char* EH_FormattedMessage(StatusObject* status, char* buffer, size_t size);

// The DESCRIPTION text of report kind 2 (the alternate message text, else the
// ordinary one) into `buffer`. Returns the buffer.
char* EH_AlternateMessage(StatusObject* status, char* buffer, size_t size);

// The status's message text before formatting: the text as found, the
// neutralised form when it does not fit the arguments, the argument list when
// there is no text, or nothing.
std::optional<std::string> EH_MessageText(StatusObject* status);

// True when every conversion of `text` fits the status's argument of its
// position and both have the same number of conversions.
bool EH_ArgumentsMatch(const StatusObject* status, const char* text);

// The status's format cut at each '%' into pieces, each as "<piece> ".
std::string EH_ArgumentList(const StatusObject* status);

// Formats `text` with the status's stored arguments into `buffer` (`size`
// bytes, the result cut to fit); without arguments the text is copied as it
// is.
void EH_FormatWithArguments(const StatusObject* status, const char* text, char* buffer,
                            size_t size);

// The title, the name of the severity class, and the recommendation.
std::optional<std::string> EH_TitleText(StatusObject* status);
std::optional<std::string> EH_SeverityText(StatusObject* status);
std::optional<std::string> EH_RecommendationText(StatusObject* status);

}  // namespace orv
