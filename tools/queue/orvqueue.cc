// orvqueue: runs jobs through jobctl from the terminal, playing the
// job-queue service and a monitor over the system's own channels.
//
//   orvqueue [--unattended] [--trace] [--jobctl PATH] INSTALLATION COMMANDFILE...
//
// Listens on loopback, starts jobctl for the installation, sends a run
// request for each command file in turn (attended unless --unattended),
// watches the job as a monitor at the address jobctl gives (type 13) and
// prints the job's status records, statuses and questions as they come,
// with their texts from the installation's message file. A question lists
// its answers; it is answered by typing an answer's number (an empty line
// takes the default), and "a" asks to abort the job. At the end of the
// input (end of file, Ctrl-D) nobody is left to answer: a question takes its
// default answer, or the job is asked to abort when it has none, and the
// terminal says so. What jobctl and its
// workers write passes through orvqueue, so each of orvqueue's lines starts
// a line of its own. Each job's result is printed on a line of its own,
// followed by what the job wrote: the files and bytes of the sessions the
// System Control Database recorded for the run since the job before; at
// the end jobctl is told to stop (type 2) and a summary names the failed
// jobs and the volumes the run's stored statuses name as failed. A jobctl that ends before it connects or before a job's result is
// reported at once. Exit code: 0 when every job succeeded and no volume
// failed, 1 when one did or jobctl could not be run, 2 for a wrong command
// line.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/core/engine_fatal.h"
#include "engine/ct_engine.h"
#include "foundation/date_time.h"
#include "foundation/operation_id.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "jobctl/jobctl_codes.h"
#include "platform/signals.h"
#include "platform/spawn.h"
#include "service/channel_messages.h"
#include "service/command_file.h"
#include "service/transport_manager.h"
#include "tools/common/installation_place.h"
#include "tools/common/tool_messages.h"
#include "tools/queue/failed_volumes.h"
#include "tools/common/command_line.h"
#include "tools/common/installation_lookup.h"
#include "tools/queue/job_number.h"
#include "tools/queue/job_sessions.h"
#include "tools/queue/monitor_view.h"
#include "tools/queue/queue_hold.h"
#include "tools/queue/queue_terminal.h"
#include "tools/queue/stored_statuses.h"

namespace orv::tools {
namespace {

constexpr uint32_t kPollMillis = 100;
constexpr uint32_t kConnectWaitMillis = 30000;
// How long jobctl and its workers may take to end once told to stop.
constexpr uint32_t kEndWaitMillis = 30000;
constexpr uint16_t kReceiveSize = 8192;
// How often a held job queue is looked at again.
constexpr uint32_t kHoldPollMillis = 500;

// Lines the operator types, read on a thread of their own, and the end of
// the input (end of file, Ctrl-D): the operator is gone.
class OperatorInput {
 public:
  OperatorInput() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }).detach();
  }
  // True once every line has been taken and no more can come.
  bool Gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && lines_.empty();
  }
  std::optional<std::string> Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

struct Channel {
  TransportManager* manager = nullptr;
  ~Channel() {
    if (manager != nullptr) NETIPC_Delete(manager);
  }
  // The next whole message, if one is there; false when the peer is gone.
  bool Poll(std::vector<uint8_t>* message) {
    message->clear();
    int ready = 0;
    if (NETIPC_Poll(manager, &ready)) return false;
    if (!ready) return true;
    message->resize(kReceiveSize);
    uint16_t length = 0;
    if (NETIPC_Receive(manager, kReceiveSize, message->data(), &length)) return false;
    message->resize(length);
    return true;
  }
  bool Send(const void* message, uint32_t length) {
    return NETIPC_Send(manager, message, length, 1).ok();
  }
};

uint32_t TypeOf(const std::vector<uint8_t>& m) {
  if (m.size() < kMessageHeaderSize) return 0;
  uint32_t type = 0;
  if (NETIPC_CheckReplyVersion(m.data(), static_cast<uint16_t>(m.size()), &type)) return 0;
  return type;
}

std::string Field(std::span<const uint8_t> field) { return MSG_GetText(field); }

// jobctl's standard output, passed on to the terminal until every writer
// (jobctl and its workers) has closed it.
class OutputRelay {
 public:
  OutputRelay(platform::WatchedProgram* child, QueueTerminal* terminal) {
    thread_ = std::thread([this, child, terminal] {
      char buffer[4096];
      for (;;) {
        const long n = platform::ReadProgramOutput(child, buffer, sizeof buffer, 200);
        if (n > 0) {
          terminal->Relay(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          break;
        }
      }
      done_.store(true);
    });
  }
  ~OutputRelay() {
    if (thread_.joinable()) thread_.detach();
  }
  // Waits at most `millis` for the end of the output.
  void Finish(uint32_t millis) {
    if (platform::CurrentClock().WaitUntil([this] { return done_.load(); }, millis) && thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

// jobctl, watched: its end is noticed while orvqueue waits for it.
struct Jobctl {
  platform::WatchedProgram program;
  std::optional<int> exit_code;
  bool Ended() {
    int code = 0;
    if (!exit_code && platform::ProgramEnded(&program, 0, &code)) exit_code = code;
    return exit_code.has_value();
  }
};

// Waits at most `millis` for jobctl's end, reading (and passing over) what
// it still sends on either channel: a connection it closes waits, lingering,
// until what it sent last has been taken.
void DrainUntilEnd(Channel& job, Channel& monitor, Jobctl& program, uint32_t millis) {
  bool job_open = job.manager != nullptr, monitor_open = monitor.manager != nullptr;
  const uint64_t until = platform::CurrentClock().MonotonicMillis() + millis;
  std::vector<uint8_t> m;
  while (!program.Ended()) {
    const uint64_t now = platform::CurrentClock().MonotonicMillis();
    if (now >= until) return;
    std::vector<int> sockets;
    if (job_open) NETIPC_AddSockets(job.manager, &sockets);
    if (monitor_open) NETIPC_AddSockets(monitor.manager, &sockets);
    uint64_t step = until - now;
    if (program.program.end >= 0) {
      sockets.push_back(program.program.end);
    } else {
      step = std::min<uint64_t>(step, kPollMillis);
    }
    NETIPC_WaitAny(sockets, static_cast<uint32_t>(step));
    while (job_open && (job_open = job.Poll(&m)) && !m.empty()) {
    }
    while (monitor_open && (monitor_open = monitor.Poll(&m)) && !m.empty()) {
    }
  }
}

// The monitor's connection to the first entry of a MonitorAddressMessage.
bool ConnectMonitor(const std::vector<uint8_t>& m, Channel* monitor) {
  std::span<const uint8_t> list;
  if (MSG_ReadMonitorAddress(m, &list) || list.size() < kAddressListEntry) return false;
  std::string text(reinterpret_cast<const char*>(list.data()), kTransportTagLength);
  char digits[3];
  for (size_t i = kTransportTagLength; i < kAddressListEntry; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", list[i]);
    text += digits;
  }
  monitor->manager = NETIPC_New();
  NETIPC_SetPeerAddressList(monitor->manager, text.c_str());
  return NETIPC_Connect(monitor->manager, nullptr, nullptr).ok();
}

// The monitors of the job's workers, whose addresses jobctl passes on to its
// monitors: each worker's status line is shown as jobctl's are (what a
// worker waits for, say). A worker's monitor is looked at, not listened to:
// a connected monitor is sent every file the worker takes, which would slow
// the job to the pace this program reads at. So each look connects, takes
// the status line the worker's greeting carries (or the first one it sends)
// and lets go; the next look comes kWorkerLookMillis later. A worker that
// has ended is let go; one whose monitor cannot be reached is not looked
// for again.
class WorkerMonitors {
 public:
  static constexpr uint64_t kWorkerLookMillis = 500;

  explicit WorkerMonitors(QueueTerminal* terminal) : terminal_(terminal) {}
  // A worker's monitor address (type 13) as jobctl passes it on.
  void Add(const std::vector<uint8_t>& m) {
    std::span<const uint8_t> list;
    if (MSG_ReadMonitorAddress(m, &list) ||
        !seen_.emplace(reinterpret_cast<const char*>(list.data()), list.size()).second)
      return;
    auto watched = std::make_unique<Watched>(terminal_, m);
    if (watched->Look()) workers_.push_back(std::move(watched));
  }
  // Shows what the workers' monitors have said, and looks again where it is
  // time to.
  void Poll() {
    const uint64_t now = platform::CurrentClock().MonotonicMillis();
    std::vector<uint8_t> m;
    for (auto it = workers_.begin(); it != workers_.end();) {
      Watched& w = **it;
      bool open = true;
      if (w.channel == nullptr) {
        open = now < w.next_look || w.Look();
      } else {
        while ((open = w.channel->Poll(&m)) && !m.empty()) {
          if (TypeOf(m) != kMsgJobStatusRecord) continue;
          (void)w.view.Show(m);
          w.channel.reset();
          w.next_look = now + kWorkerLookMillis;
          break;
        }
      }
      it = open ? it + 1 : workers_.erase(it);
    }
  }
  void AddSockets(std::vector<int>* sockets) const {
    for (const auto& watched : workers_) {
      if (watched->channel != nullptr) NETIPC_AddSockets(watched->channel->manager, sockets);
    }
  }

 private:
  struct Watched {
    Watched(QueueTerminal* terminal, std::vector<uint8_t> address_message)
        : address(std::move(address_message)), view(terminal, MonitorView::kWorker) {}
    // Connects to the worker's monitor; false when it cannot be reached.
    bool Look() {
      channel = std::make_unique<Channel>();
      if (ConnectMonitor(address, channel.get())) return true;
      channel.reset();
      return false;
    }
    std::vector<uint8_t> address;     // the monitor address message
    std::unique_ptr<Channel> channel;  // while a look is under way
    uint64_t next_look = 0;
    MonitorView view;  // kept across looks: an unchanged line is shown once
  };
  QueueTerminal* terminal_;
  std::set<std::string> seen_;  // the addresses' bytes
  std::vector<std::unique_ptr<Watched>> workers_;
};

// The last statuses of the chains that say what a job could not keep
// although it went on: a status stored without its attachment (DB-76), the
// "backed up" marks of a volume (BS-35).
constexpr StatusCode kBsMarksNotStored = 0x2C0023;
constexpr StatusCode kNotKept[] = {kDbAttachmentNotStored, kBsMarksNotStored};

// How a job ended: its result code and, for a failure, the statuses of its
// end, each on a line with its arguments (the cause first).
struct JobEnd {
  uint32_t code = 0;
  std::vector<std::string> lines;
  std::vector<std::string> advice;  // the statuses' recommendations, each once
};

// The job's result line, and the further statuses of its end below it. The
// result carries only the code; the statuses with their arguments are those
// jobctl stored when it ended the job.
// The job's workers as its monitor announced them: whether any worked with
// a medium (a job whose workers had none wrote on no medium).
struct JobWorkers {
  uint32_t started = 0;
  uint32_t with_medium = 0;
  void Note(const std::vector<uint8_t>& m) {
    if (TypeOf(m) != kMsgWorkerStarted) return;
    WorkerStartedMessage w;
    MSG_Decode(m, &w);
    ++started;
    if (!Field(w.medium).empty()) ++with_medium;
  }
  // Unknown (no worker seen: no monitor, say) counts as possibly.
  bool MayHaveWrittenMedia() const { return started == 0 || with_medium != 0; }
};

JobEnd ShowResult(QueueTerminal& terminal, const std::vector<uint8_t>& m,
                  const std::string& host_installation, const OperationId& id,
                  CountedSoFar* counted, const JobWorkers& job_workers) {
  JobResultMessage result;
  MSG_Decode(m, &result);
  JobEnd end;
  end.code = MSG_GetU32(result.code);
  if (end.code != 0) {
    Status chain = JobEndChain(host_installation, id, end.code);
    // Operating-system errors at the head of the chain are the detail of
    // the status after them (APBU-82, the worker program that could not be
    // started, after its NT-2): that one leads, the details follow it.
    size_t details = 0;
    for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
      const uint32_t module = StatusModule(s->code);
      if (details == end.lines.size() && s->code_space == kCodeSpaceSystem &&
          (module == kModuleNt || module == kModuleWin32)) {
        ++details;
      }
      end.lines.push_back(StatusLine(s));
      AddAdvice(&end.advice, RecommendationLine(s));
    }
    if (details < end.lines.size()) {
      std::rotate(end.lines.begin(), end.lines.begin() + static_cast<long>(details),
                  end.lines.begin() + static_cast<long>(details) + 1);
    }
    if (end.lines.empty()) {
      // Only the code came with the result: what its "..." stand for and
      // why the job failed were to be read from the stored chain.
      end.lines.push_back(CodeLine(end.code));
      end.lines.push_back(
          "The job's statuses cannot be read from the Status Database (the job could not store "
          "them, or they cannot be read now): ORV_LOG has those the job could write.");
    }
  }
  // A volume that failed tells what to do about its own causes (the
  // statuses its worker stored), whatever the job's end.
  for (std::string& what : NewVolumeFailureAdvice(host_installation, id, counted)) {
    AddAdvice(&end.advice, std::move(what));
  }
  terminal.Line("Job %s ended: %s", Field(result.command_file).c_str(),
                end.code == 0 ? "success" : end.lines.front().c_str());
  for (size_t i = 1; i < end.lines.size(); ++i) terminal.Line("    %s", end.lines[i].c_str());
  // What the statuses recommend, where they recommend something.
  for (const std::string& what : end.advice) terminal.Line("    What to do: %s", what.c_str());
  // What the job could not keep although it went on.
  for (const std::string& line : NewNotKeptLines(host_installation, id, counted, kNotKept)) {
    terminal.Line("    %s", line.c_str());
  }
  // What it wrote, from the sessions recorded for the run since the last job.
  const WrittenSessions written =
      NewSessionsOfRun(host_installation, id, counted, job_workers.MayHaveWrittenMedia());
  const MigrationCounts migrations = NewMigrationsOfRun(host_installation, id, counted);
  terminal.Line("%s", WrittenLine(Field(result.command_file), written, migrations).c_str());
  return end;
}

// Whether the connection's first message, due before `until` and while
// jobctl runs, is the registration (type 1) with the operation id this run
// gave jobctl.
bool Registered(TransportManager* connection, const OperationId& id, uint64_t until,
                Jobctl& jobctl) {
  uint8_t expected[kMessageHeaderSize] = {};
  MSG_WriteHeader(expected, kMsgRegister, &id);
  while (platform::CurrentClock().MonotonicMillis() <= until && !jobctl.Ended()) {
    int ready = 0;
    if (NETIPC_Poll(connection, &ready)) return false;
    if (ready) {
      uint8_t message[kMessageHeaderSize] = {};
      uint16_t length = 0;
      if (NETIPC_Receive(connection, sizeof message, message, &length)) return false;
      // Version, operation id and type; the reserved word is not looked at.
      constexpr size_t kReserved = 4;
      return length == kMessageHeaderSize &&
             std::memcmp(message, expected, kMessageHeaderSize - kReserved) == 0;
    }
    std::vector<int> sockets;
    NETIPC_AddSockets(connection, &sockets);
    NETIPC_WaitAny(sockets, kPollMillis);
  }
  return false;
}

// One job: the run request, then everything that comes until its result.
// How it ended, or none when jobctl is gone.
std::optional<JobEnd> RunJob(Channel& job, Channel& monitor, OperatorInput& input,
                             QueueTerminal& terminal, Jobctl& jobctl, const OperationId& id,
                             const std::string& host_installation,
                             const std::string& command_file, bool unattended,
                             CountedSoFar* counted) {
  RunJobMessage request;
  MSG_Init(&request, kMsgRunJob, &id);
  MSG_PutText(request.command_file, command_file);
  request.unattended[0] = unattended ? 1 : 0;
  if (!job.Send(&request, sizeof(request))) return std::nullopt;
  terminal.Line("Job %s sent.", command_file.c_str());

  MonitorView view(&terminal);
  WorkerMonitors workers(&terminal);
  JobWorkers job_workers;
  std::optional<PendingQuestion> question;
  std::vector<uint8_t> m;
  auto ask_abort = [&] {
    uint8_t abort[kMessageHeaderSize] = {};
    MSG_WriteHeader(abort, kMsgAbortRequest, &id);
    monitor.Send(abort, sizeof abort);
  };
  auto answer_question = [&](uint16_t value) {
    OperatorAnswerMessage answer;
    MSG_Init(&answer, kMsgOperatorAnswer, &id);
    MSG_PutU16(answer.prompt_id, static_cast<uint16_t>(question->prompt_id));
    answer.chosen[0] = 1;
    MSG_PutU16(answer.value, value);
    monitor.Send(&answer, sizeof answer);
    question.reset();
  };
  bool stop_passed = false;
  for (;;) {
    // A stop signal (Ctrl+C, SIGTERM) cancels the job: jobctl is given it,
    // cancels the job and answers its result, which ends the job's lines
    // as any result does.
    if (!stop_passed && platform::StopSignalCame()) {
      stop_passed = true;
      (void)platform::SignalProgram(&jobctl.program, platform::kSignalTerminate);
    }
    if (!job.Poll(&m)) return std::nullopt;
    switch (TypeOf(m)) {
      case kMsgMonitorAddress:
        if (monitor.manager == nullptr && !ConnectMonitor(m, &monitor)) {
          terminal.Line("The job's monitor address could not be reached.");
        }
        break;
      case kMsgPromptPending:
        if (m.size() > kMessageHeaderSize && m[kMessageHeaderSize] == 1 &&
            monitor.manager == nullptr) {
          terminal.Line("[an operator is asked, but no monitor is connected]");
        }
        break;
      case kMsgJobResult:
        return ShowResult(terminal, m, host_installation, id, counted, job_workers);
      default:
        break;
    }
    if (monitor.manager != nullptr) {
      while (monitor.Poll(&m) && !m.empty()) {
        if (TypeOf(m) == kMsgMonitorAddress) workers.Add(m);
        job_workers.Note(m);
        if (std::optional<PendingQuestion> asked = view.Show(m)) question = asked;
      }
    }
    workers.Poll();
    if (std::optional<std::string> line = input.Next()) {
      if (monitor.manager == nullptr) continue;
      // Without a question only "a" means something.
      const OperatorReply reply = ReadReply(question.value_or(PendingQuestion{}), *line);
      if (reply.kind == OperatorReply::kAbort) {
        ask_abort();
        terminal.Line("Abort asked.");
      } else if (question && reply.kind == OperatorReply::kAnswer) {
        answer_question(reply.value);
        terminal.Line("Answered %u.", reply.value);
      } else if (question) {
        terminal.Line(question->answers.empty()
                          ? "\"%s\" is not a number: type a number, or \"a\" to abort the job."
                          : "\"%s\" is not one of the answers %s: type one of them, or \"a\" to "
                            "abort the job.",
                      line->c_str(), AnswerNumbers(*question).c_str());
      }
    }
    if (question && monitor.manager != nullptr && input.Gone()) {
      // No operator is left to answer: the default answer, or without one
      // the job is asked to abort, as it is when its operator gives up.
      const OperatorReply reply = ReplyAtEndOfInput(*question);
      if (reply.kind == OperatorReply::kAnswer) {
        answer_question(reply.value);
        terminal.Line("End of input: no operator answers; the default answer %u is taken.",
                      reply.value);
      } else {
        ask_abort();
        question.reset();
        terminal.Line("End of input: no operator answers and the question has no default; "
                      "abort asked.");
      }
    }
    if (jobctl.Ended()) {
      // Whatever jobctl sent before its end is taken first.
      while (job.Poll(&m) && !m.empty()) {
        if (TypeOf(m) == kMsgJobResult) {
          return ShowResult(terminal, m, host_installation, id, counted, job_workers);
        }
      }
      return std::nullopt;
    }
    if (m.empty()) {
      // Until jobctl or the monitor sends; typed lines are looked at in
      // between.
      std::vector<int> sockets;
      NETIPC_AddSockets(job.manager, &sockets);
      NETIPC_AddSockets(monitor.manager, &sockets);
      workers.AddSockets(&sockets);
      NETIPC_WaitAny(sockets, kPollMillis);
    }
  }
}

// An operation id for this run: the job's number from the installation's
// job counter (from the clock when the counter cannot be kept) and the
// moment, so that two jobs queued in the same second differ.
OperationId NewOperationId(const std::string& host_installation) {
  OperationId id{};
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetToNow(&now);
  char moment[16];
  PTM_FormatDateTime(&now, moment, sizeof moment, "%m%d%y:%H%M%S");
  const uint32_t clock_number =
      static_cast<uint32_t>(platform::CurrentClock().NowSeconds() % 1000000);
  uint32_t number = NextJobNumber(host_installation, clock_number);
  if (number == 0) number = clock_number;
  char text[kOperationIdTextLength + 1];
  std::snprintf(text, sizeof text, "%06u:%.13s:000", static_cast<unsigned>(number), moment);
  (void)ORV_ParseOperationId(&id, text);
  return id;
}

// A refusal before any job: what cannot be done, then each status of the
// chain with its text and its advice, on standard error.
void PrintRefusal(const char* what, const Status& chain) {
  std::fprintf(stderr, "orvqueue: %s:\n", what);
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    std::fprintf(stderr, "  %s\n", StatusLine(s).c_str());
    const std::string advice = RecommendationLine(s);
    if (!advice.empty()) std::fprintf(stderr, "  What to do: %s\n", advice.c_str());
  }
}

constexpr char kUsage[] =
    "usage: orvqueue [--unattended] [--trace] [--jobctl PATH] INSTALLATION COMMANDFILE...\n"
    "Runs each command file as a job of the installation and shows its progress.\n"
    "  INSTALLATION   the installation as the system names it (C:\\KESTRALI)\n"
    "  COMMANDFILE    a job's command file as the system names it (C:\\full.cmd)\n"
    "  --unattended   the jobs run unattended: they ask the operator nothing\n"
    "  --trace        jobctl also writes its transport traces\n"
    "  --jobctl PATH  the jobctl program to start (default: the one it was built with)\n"
    "  --help         this text\n"
    "Exit 0 when every job succeeded and no volume failed, 1 otherwise.\n";

int Usage(const std::string& why) { return RefuseCommandLine("orvqueue", why, kUsage); }

int Run(int argc, char** argv) {
  bool unattended = false;
  bool trace = false;
  std::string jobctl = ORV_DEFAULT_JOBCTL;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--unattended") {
      unattended = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--jobctl") {
      if (i + 1 >= argc) return Usage("--jobctl needs the jobctl program to start");
      jobctl = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(UnknownOption(arg));
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.size() < 2) {
    return Usage(rest.empty() ? "no installation and no command file given"
                              : "no command file given: name at least one after the installation");
  }
  // The stop signals are taken before any thread starts: a job that runs
  // when one comes is cancelled and ends with its lines, and the run with
  // its summary (a job not yet run is not run).
  if (!platform::TakeStopSignals([](int) {})) {
    std::fprintf(stderr, "orvqueue: the stop signals cannot be taken: %s\n", std::strerror(errno));
    return 1;
  }
  // jobctl is given the installation in the system's notation; orvqueue
  // reads its message texts, its log and its stored statuses in its host
  // directory. Without an installation there, jobctl is not started.
  const InstallationPlace place = FindInstallation("orvqueue", rest[0]);
  if (!place.not_found.empty()) {
    for (const std::string& line : place.not_found) std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  const std::string& installation = place.system;
  const std::string& host_installation = place.host;
  ToolMessages messages(host_installation);
  if (std::string moved; !CheckInstallationPlace(host_installation, &moved)) {
    std::fprintf(stderr, "orvqueue: %s\n", moved.c_str());
    return 1;
  }
  // The job counter and the drives' locks lie in the lock directory: one
  // that is not the user's own, or that others may reach, is said before
  // any job starts.
  if (Status refused = CheckLockDirectory(host_installation)) {
    PrintRefusal("the jobs cannot be numbered and their drives cannot be reserved", refused);
    return 1;
  }
  QueueTerminal terminal;
  const std::string log = host_installation + "/ORV_LOG";

  Channel listener;
  listener.manager = NETIPC_New();
  if (Status refused = NETIPC_ListenAll(listener.manager, 1)) {
    PrintRefusal("cannot listen for jobctl", refused);
    return 1;
  }
  const std::string address = NETIPC_AddressListText(listener.manager);
  const OperationId id = NewOperationId(host_installation);
  char id_text[kOperationIdTextLength + 1];
  ORV_FormatOperationId(&id, id_text);
  std::vector<const char*> child = {jobctl.c_str(), address.c_str(), id_text,
                                    installation.c_str()};
  if (trace) child.push_back("trace");
  child.push_back(nullptr);
  Jobctl program;
  if (!platform::SpawnWatchedProgram(jobctl.c_str(), child.data(), &program.program)) {
    std::fprintf(stderr, "orvqueue: cannot start %s: %s\n", jobctl.c_str(), std::strerror(errno));
    return 1;
  }
  OutputRelay relay(&program.program, &terminal);

  // jobctl connects once it has opened the installation; one that ends
  // first has said why on its output. The job channel is the first
  // connection that registers with the operation id jobctl was given; any
  // other is closed and waited past.
  Channel job;
  const uint64_t until = platform::CurrentClock().MonotonicMillis() + kConnectWaitMillis;
  bool said_late = false;
  bool stop_passed = false;
  while (job.manager == nullptr) {
    if (!stop_passed && platform::StopSignalCame()) {
      stop_passed = true;
      (void)platform::SignalProgram(&program.program, platform::kSignalTerminate);
    }
    if (NETIPC_HasPendingConnection(listener.manager)) {
      TransportManager* candidate = NETIPC_New();
      if (NETIPC_Accept(listener.manager, candidate).ok() &&
          Registered(candidate, id,
                     platform::CurrentClock().MonotonicMillis() + kConnectWaitMillis,
                     program)) {
        job.manager = candidate;
      } else {
        NETIPC_Abort(candidate);
        NETIPC_Delete(candidate);
      }
      continue;
    }
    if (program.Ended()) {
      relay.Finish(kEndWaitMillis);
      std::error_code error;
      const bool logged = std::filesystem::exists(log, error);
      terminal.Line("orvqueue: jobctl ended (exit code %d) before it took a job; its reason is "
                    "above%s%s.",
                    *program.exit_code, logged ? " and in " : "", logged ? log.c_str() : "");
      return 1;
    }
    // A jobctl that still runs is waited for: it may wait for what
    // another job holds (a database, say, which it names above), and such a
    // wait is no fault. That it has not connected yet is said once.
    if (!said_late && platform::CurrentClock().MonotonicMillis() > until) {
      said_late = true;
      terminal.Line("orvqueue: jobctl (process %d) has not connected within %u seconds; it still "
                    "runs and is waited for (what it waits for, when it knows, is said above).",
                    program.program.pid, kConnectWaitMillis / 1000);
    }
    std::vector<int> sockets;
    NETIPC_AddSockets(listener.manager, &sockets);
    NETIPC_WaitAny(sockets, kPollMillis);
  }
  // The listener served its one peer: nobody else is let in after it.
  NETIPC_Delete(listener.manager);
  listener.manager = nullptr;

  OperatorInput input;
  Channel monitor;
  struct Outcome {
    std::string file;
    std::optional<JobEnd> end;  // none: jobctl ended first
  };
  std::vector<Outcome> outcomes;
  bool jobctl_gone = false;
  // The sessions recorded before the run and those its earlier jobs wrote.
  CountedSoFar counted;
  NoteSessionsBeforeRun(host_installation, &counted);
  for (size_t i = 1; i < rest.size() && !jobctl_gone && !platform::StopSignalCame(); ++i) {
    // A host path is handed on in the system's notation: the drive path of
    // the drive holding it (as typed when no drive does: jobctl then says
    // it cannot open it, and the hint below says why).
    const std::string& file = rest[i];
    std::string command_file = CommandFileSystemPath(file);
    if (command_file.empty()) command_file = file;
    CQueueHold hold;
    if (!WaitWhileHeld(installation, kHoldPollMillis, [&](const std::string& holder) {
          terminal.Line("orvqueue: %s holds the installation's job queue; %s waits until it is "
                        "given back.", holder.c_str(), command_file.c_str());
        }, &hold)) {
      break;  // stopped while it waited: the job is not run
    }
    outcomes.push_back({command_file, RunJob(job, monitor, input, terminal, program, id,
                                             host_installation, command_file, unattended,
                                             &counted)});
    hold.Release();
    jobctl_gone = !outcomes.back().end.has_value();
    if (!jobctl_gone && outcomes.back().end->code == kCmdOpenFailed) {
      if (const std::string hint = CommandFileHint(file); !hint.empty()) {
        terminal.Line("    %s", hint.c_str());
      }
    }
  }
  uint8_t stop[kMessageHeaderSize] = {};
  MSG_WriteHeader(stop, kMsgStopWorker, &id);
  job.Send(stop, sizeof stop);
  // jobctl stops its workers and ends; what they still write is shown
  // before the summary.
  DrainUntilEnd(job, monitor, program, kEndWaitMillis);
  if (program.Ended()) relay.Finish(kEndWaitMillis);

  // A job that ended with its data sets' count (APBU-128) did its work but
  // left some out (or left out a catalogue copy, or statuses it could not
  // store): it is told apart from a failed one, and the run does not end
  // plain success either.
  const auto warned = [](const Outcome& o) {
    return o.end && (o.end->code == kApbuJobDataSetsMissing ||
                     o.end->code == kApbuJobVolumeCatalogueNotWritten ||
                     o.end->code == kApbuJobSetCatalogueNotWritten ||
                     o.end->code == kApbuJobStatusesNotStored);
  };
  size_t failed = 0;
  size_t with_warnings = 0;
  for (const Outcome& o : outcomes) {
    if (warned(o)) {
      ++with_warnings;
    } else if (!o.end || o.end->code != 0) {
      ++failed;
    }
  }
  // A job may end in success although one of its volumes failed: the
  // run's stored statuses tell.
  const std::vector<std::string> volumes = FailedVolumes(host_installation, id);
  terminal.Line("%s", "");
  const std::string warnings =
      with_warnings == 0 ? std::string()
                         : "; " + std::to_string(with_warnings) + " completed with warnings";
  terminal.Line("Summary: %zu of %zu jobs succeeded%s%s%s.", outcomes.size() - failed - with_warnings,
                rest.size() - 1, warnings.c_str(),
                volumes.empty() ? ""
                : volumes.size() == 1 ? "; 1 volume failed"
                                      : ("; " + std::to_string(volumes.size()) + " volumes failed").c_str(),
                jobctl_gone ? "; jobctl ended before the last result" : "");
  for (const Outcome& o : outcomes) {
    if (!o.end) {
      terminal.Line("  %s: no result: jobctl ended (exit code %d).", o.file.c_str(),
                    program.exit_code.value_or(-1));
    } else if (o.end->code != 0) {
      terminal.Line("  %s %s: %s", o.file.c_str(), warned(o) ? "completed with warnings" : "failed",
                    o.end->lines.front().c_str());
      for (size_t i = 1; i < o.end->lines.size(); ++i) {
        terminal.Line("      %s", o.end->lines[i].c_str());
      }
    }
  }
  for (size_t i = outcomes.size() + 1; i < rest.size(); ++i) {
    terminal.Line("  %s: not run.", rest[i].c_str());
  }
  for (const std::string& volume : volumes) terminal.Line("  failed volume: %s", volume.c_str());
  const bool all_good =
      failed == 0 && with_warnings == 0 && outcomes.size() + 1 == rest.size() && volumes.empty();
  if (!all_good) {
    terminal.Line("Every status of the run, with its time and program: %s", log.c_str());
  }
  return all_good ? 0 : 1;
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) {
  // A damaged file that stops the engine is named before the process ends.
  orv::CT_SetFatalHook(orv::DB_ReportEngineFatal);
  return orv::tools::Run(argc, argv);
}
