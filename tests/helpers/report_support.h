// Helpers for tests of code that prints message texts into reports: reading
// the report attached to an outcome status and counting what a report holds
// (tests/helpers/test_messages.h serves the texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/status.h"

namespace orv::test {

// The whole text of a file named in the system's notation (empty when it
// cannot be opened).
std::string ReadTextFile(const char* system_path);

// The text of the first attached file in the chain (a test failure and an
// empty text when there is none).
std::string ReadAttachedReport(const Status& outcome);

// How often `what` occurs in `text` (overlaps counted).
size_t CountOf(const std::string& text, const std::string& what);

// A report as a console program shows it (texts indented to column 16 and
// cut at blanks or after '/', '\\', '-'), its cut lines joined again: a line
// cut at a blank lost the blank, one cut after a separator or a hyphen (in
// a path such as TMPDIR's kestrali-test.XXXXXX) did not.
std::string JoinedReport(const std::string& said);

}  // namespace orv::test
