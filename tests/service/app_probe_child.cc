// Opens an installation's databases and network names through the
// application context, as a console program does at start, and writes the
// codes of each step's status chain to a file: app_probe_child <installation
// directory (system notation)> <result file>. Lines "open ..." and
// "names ...", each code in hexadecimal. Started as root it first becomes an
// unprivileged user, so that the directory's permissions apply.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/host_path.h"
#include "service/app_context.h"

using namespace orv;

namespace {

void WriteCodes(std::FILE* out, const char* step, const Status& status) {
  std::fprintf(out, "%s", step);
  for (StatusObject* s = status.get(); s != nullptr; s = s->next) std::fprintf(out, " %X", s->code);
  std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  char program[PATH_MAX];
  if (::realpath(argv[0], program) == nullptr) return 66;
  std::FILE* out = std::fopen(argv[2], "w");  // before the rights are given up
  if (out == nullptr) return 67;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 65;
  }
  AppContext context;
  AP_Startup(&context, nullptr, platform::FromHostPath(program).c_str(), argv[1]);
  context.reporter->display_flag = 0;
  Status opened = AP_OpenDatabases(&context);
  WriteCodes(out, "open", opened);
  Status names = AP_OpenNameSpace(&context, 0, 0);
  WriteCodes(out, "names", names);
  std::fclose(out);
  (void)AP_Shutdown(&context);
  return 0;
}
