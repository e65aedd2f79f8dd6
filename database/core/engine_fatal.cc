/*
 * Turns a fatal code of the record engine into a two-part status chain and writes it out before
 * the process ends. The engine's own code comes first; behind it stands DB-70, which names the
 * operation, looked up from the code, and the file the engine reports. The fatal hook builds the
 * chain, prints it to standard error and then hands it to the process's reporter, if one is set.
 */
#include "database/core/engine_fatal.h"

#include <cstdio>

#include "database/core/database.h"
#include "engine/ct_engine.h"
#include "foundation/error_report.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"

namespace orv {

namespace {

// The engine operation each fatal code is met in.
const char* OperationOf(int16_t code) {
  // A code without a case still gets a text, so DB-70 never lacks its first argument.
  switch (code) {
    case kCtFatalChangedOnClose:
      return "closing the file";
    case kCtFatalChangedOnFetch:
    case kCtFatalZeroNode:
    case kCtFatalMemberOnRead:
      return "reading an index node";
    case kCtFatalSearchBounds:
    case kCtFatalChildOfLeaf:
    case kCtFatalKeyType:
    case kCtFatalNoFirstChild:
    case kCtFatalNoLastChild:
    case kCtFatalDescentNoEntry:
    case kCtFatalDescentNoNode:
      return "searching the index";
    case kCtFatalNegativeCountWalk:
      return "walking the index";
    case kCtFatalNegativeCountWrite:
    case kCtFatalMemberOnWrite:
      return "writing an index node";
    case kCtFatalInsertNoEntry:
    case kCtFatalInsertNoNode:
    case kCtFatalInsertPoint:
      return "adding a key to the index";
    case kCtFatalDeleteNoEntry:
    case kCtFatalDeleteNoNode:
      return "removing a key from the index";
    case kCtFatalBlockState:
      return "reopening the file";
    default:
      return "an operation";
  }
}

}  // namespace

Status DB_EngineStoppedStatus(int16_t code) {
  const char* file = CT_FatalFileName();
  // The arguments follow the message's order, operation before file; a null file name is replaced
  // before it can reach a %s.
  return STATUS_New(kDbEngineStopped, nullptr, "%s%s", OperationOf(code),
                    file != nullptr ? file : "a file not known");
}

Status DB_EngineFatalStatus(int16_t code) {
  Status chain = STATUS_New(DB_EngineStatusCode(static_cast<uint16_t>(code)), nullptr, "");
  STATUS_Chain(&chain, DB_EngineStoppedStatus(code));
  return chain;
}

void DB_ReportEngineFatal(int16_t code) {
  Status chain = DB_EngineFatalStatus(code);
  // The process ends without its streams being flushed: what it wrote so
  // far comes first.
  std::fflush(nullptr);
  // Printing comes before the report because the chain is moved into the reporter and can't be
  // walked afterwards.
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    char code_text[32];
    char text[kMessageBufferSize];
    std::fprintf(stderr, "%s %s\n", EH_CodeText(s, code_text, sizeof code_text),
                 EH_FormattedMessage(s, text, sizeof text));
  }
  std::fflush(stderr);
  if (StatusReporter* reporter = STATUS_GetReporter()) {
    (void)EH_ReportStatus(reporter, std::move(chain));
  }
}

}  // namespace orv
