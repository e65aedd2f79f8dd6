// Stores one status chain through a reporter, as a program would:
//   reporter_store_child <database directory> <log file>
//     without the right to write the database directory: when started as
//     root it first becomes an unprivileged user, so that the directory's
//     permissions apply;
//   reporter_store_child <database directory> <log file> <text>
//     as the user it is, storing a status naming <text> (programs starting
//     together on an installation without a Status Database).
// Exit code 0 when storing returned (it always does), 2 when the database
// could not be opened (with "open 0x<code>" on standard output).
#include <unistd.h>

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
  if (argc != 3 && argc != 4) return 64;
  const bool unprivileged = argc == 3;
  if (unprivileged && ::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 65;
  }
  if (CT_Init(3, 132, 4) != 0) return 66;
  ErrorLog* log = EH_OpenLogObject(SystemPath(argv[2]));
  StatusReporter* reporter = EHMGR_New(SystemPath(argv[1]), log, EHMGR_AskOperator);
  reporter->display_flag = 0;
  const std::string directory = platform::FromHostPath(argv[1]);
  Status opened = EHMGR_OpenStatusDatabase(reporter, directory.c_str());
  if (opened) {
    std::printf("open 0x%X\n", opened.code());
    if (!unprivileged) EH_LogStatus(opened.get(), log);
    return 2;
  }
  Status chain = STATUS_New(0x1D0001, nullptr, "%s", unprivileged ? "/KEEPME" : argv[3]);
  if (unprivileged) reporter->text_log_flag = 0;
  Status stored = EHMGR_StoreChain(reporter, chain.get());
  EHMGR_Delete(reporter);
  EH_CloseLogObject(log);
  return 0;
}
