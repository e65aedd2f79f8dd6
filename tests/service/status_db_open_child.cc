// Opens (or makes) the Status Database as a program starting up does and
// stores one status naming `text`: status_db_open_child <database directory>
// <log file> <text>. Exit code 0 when the database opened and the status
// was stored (what became of the status the test reads in the database), 2
// (with "open 0x<code>" on standard output) when the database could not be
// opened.
#include <cstdio>
#include <string>

#include "engine/ct_engine.h"
#include "foundation/status_routing.h"
#include "platform/host_path.h"
#include "runtime/error_log.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/reporter.h"
#include "service/reporter_store.h"

using namespace orv;

namespace {

PathName* SystemPath(const std::string& host) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::FromHostPath(host).c_str());
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  if (CT_Init(3, 132, 4) != 0) return 66;
  ErrorLog* log = EH_OpenLogObject(SystemPath(argv[2]));
  StatusReporter* reporter = EHMGR_New(SystemPath(argv[1]), log, EHMGR_AskOperator);
  reporter->display_flag = 0;
  const std::string directory = platform::FromHostPath(argv[1]);
  Status opened = EHMGR_OpenStatusDatabase(reporter, directory.c_str());
  if (opened) {
    std::printf("open 0x%X\n", opened.code());
    EH_LogStatus(opened.get(), log);
    return 2;
  }
  Status chain = STATUS_New(0x1D0001, nullptr, "%s", argv[3]);
  Status stored = EHMGR_StoreChain(reporter, chain.get());
  EHMGR_Delete(reporter);
  EH_CloseLogObject(log);
  return 0;
}
