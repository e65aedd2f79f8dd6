// jobctl: the job controller, started by the installation's job-queue
// service as
//   jobctl <address list> <operation id> <installation directory> [trace]
// It registers with the service, runs every run request it is sent and
// answers each with the job's result. Exit code: 0 after a normal end
// (another message, a stop, an invalid job), 1 when the run failed
// (initialise, operation id, register, a failed wait or answer), 12 when
// memory ran out, 2 for a wrong argument count.
#include <cstdio>
#include <string>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "foundation/error_report.h"
#include "foundation/exit_handlers.h"
#include "foundation/process_exit.h"
#include "foundation/status_routing.h"
#include "jobctl/job_controller_frame.h"
#include "jobctl/job_loading.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/run_loop.h"
#include "platform/host_path.h"
#include "platform/spawn.h"
#include "runtime/memory.h"
#include "runtime/status_reporter.h"
#include "service/app_context.h"

namespace orv {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The program's own file in the system's notation, so that the message
// resource file is found beside it however the program was started.
std::string ProgramPath(const char* argv0) {
  std::string directory;
  if (!platform::OwnProgramDirectory(&directory)) return argv0;
  std::string name = argv0;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return platform::FromHostPath(directory + "/" + name);
}

// The changer driver, bound from the program's own directory for the whole
// process; unbound after the controller's clean-up.
AldDriverTable g_changer_driver;

void UnbindChangerDriver(void*) {
  MUM_SetChangerDriver(nullptr);
  ALD_UnbindDriver(&g_changer_driver);
}

Status BindChangerDriver() {
  // From the program's own directory alone: a library in the working
  // directory (wherever the job was started) is nobody's to trust.
  Status status = ALD_BindDriver("", kJobControllerOrdinals, &g_changer_driver);
  if (status) return status;
  MUM_SetChangerDriver(&g_changer_driver);
  EXIT_RegisterHandler(UnbindChangerDriver, nullptr);
  return nullptr;
}

[[noreturn]] void Run(int argc, char** argv) {
  MEM_SetFailHandler(EXIT_OutOfMemory);
  const std::string program = ProgramPath(argv[0]);
  std::vector<char*> arguments(argv, argv + argc);
  arguments[0] = const_cast<char*>(program.c_str());

  Status bound = BindChangerDriver();
  JobController controller;
  APBU_ConstructController(&controller, argc, arguments.data());
  EXIT_RegisterHandler(APBU_Cleanup, &controller);
  controller.channel_trace = argc == 5 ? 1 : 0;

  // Without its changer driver the controller cannot start (as a program
  // whose library is missing): the failure is reported, nothing connects.
  // It is reported in the installation's own words, title, text and advice,
  // so the installation is opened first, as the run would have opened it;
  // when that fails too, the operator is told both.
  Status status;
  if (bound) {
    status = AP_OpenDatabases(&controller);
    STATUS_Chain(&status, std::move(bound));
  } else {
    status = APBU_RunController(&controller);
  }
  if (status && (STATUS_HasCode(status.get(), kApInvalidJob) ||
                 STATUS_HasCode(status.get(), kApOperatorStopped))) {
    controller.reporter->display_flag = 0;
    status.reset();
  }
  const uint32_t code = status ? kExitFailed : 0;
  controller.reporter->exit_code = code;
  // A failure before any job could come (the installation could not be
  // opened, say) is answered to no job: it is shown here with what to do
  // about it, and the log keeps it as usual.
  if (status && controller.registered == 0 && controller.reporter->display_flag != 0) {
    EH_PrintStatusChain(status.get(), stdout, kReportConsoleAdvice);
    std::fflush(stdout);
    controller.reporter->display_flag = 0;
  }
  (void)EH_ReportStatus(controller.reporter, std::move(status));
  EXIT_Process(code);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: jobctl <address list> <operation id> <installation directory> [trace]\n");
    return orv::kExitUsage;
  }
  orv::Run(argc, argv);
}
