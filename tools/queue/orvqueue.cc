// orvqueue: runs jobs through jobctl from the terminal, playing the
// job-queue service and a monitor over the system's own channels.
//
//   orvqueue [--unattended] [--trace] [--jobctl PATH] INSTALLATION COMMANDFILE...
//
// Listens on loopback, starts jobctl for the installation, sends a run
// request for each command file in turn (attended unless --unattended),
// watches the job as a monitor at the address jobctl gives (type 13) and
// prints the job's status records, statuses and prompts as they come. A
// pending question is answered by typing its answer number; "a" asks to
// abort the job. Each job's result is printed; at the end jobctl is told to
// stop (type 2). Exit code: 0 when the last job succeeded, 1 when it failed
// or jobctl could not be run, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "foundation/date_time.h"
#include "foundation/message_text.h"
#include "foundation/operation_id.h"
#include "foundation/status_codes.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "platform/spawn.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/channel_messages.h"
#include "service/transport_manager.h"

namespace orv::tools {
namespace {

constexpr uint32_t kPollMillis = 100;
constexpr uint32_t kConnectWaitMillis = 30000;
constexpr uint16_t kReceiveSize = 8192;

// Lines the operator types, read on a thread of their own.
class OperatorInput {
 public:
  OperatorInput() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
    }).detach();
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

std::string TextOf(uint32_t id) {
  std::optional<std::string> text = RSC_Text(1, id);
  if (text) return *text;
  char code[24];
  return EH_CodeTextOf(id, 0, code, sizeof code);
}

// A status of a question (type 216): its code after the application name
// and the operation identifier, and its text.
void ShowStatusItem(const std::vector<uint8_t>& m) {
  size_t at = kMessageHeaderSize;
  if (at + 2 > m.size()) return;
  const uint16_t name_length = static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
  at += 2 + (name_length != 0 ? name_length + 1u : 0u) + sizeof(OperationId);
  if (at + 4 > m.size()) return;
  const uint32_t code = m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) |
                        (static_cast<uint32_t>(m[at + 3]) << 24);
  char text[24];
  std::printf("  %s\n", EH_CodeTextOf(code, 0, text, sizeof text));
}

// What a monitor is sent, shown on the terminal. Returns the prompt's
// identifier when a question is now complete.
std::optional<uint32_t> ShowMonitorMessage(const std::vector<uint8_t>& m) {
  switch (TypeOf(m)) {
    case kMsgJobStatusRecord: {
      JobStatusRecord r;
      MSG_Decode(m, &r);
      std::string line;
      for (uint32_t id : {MSG_GetU32(r.status_id), MSG_GetU32(r.object_status_id)}) {
        if (id != 0) line += " " + TextOf(id);
      }
      for (const std::string& part : {Field(r.media_name), Field(r.drive), Field(r.free_text),
                                      Field(r.object_text)}) {
        if (!part.empty()) line += " " + part;
      }
      // The display sends its record on every change; an unchanged line
      // is shown once.
      static std::string last;
      if (line != last) std::printf("[status]%s\n", line.c_str());
      last = line;
      break;
    }
    case kMsgCurrentFile:
    case kMsgCurrentDirectory: {
      PathMessage p;
      MSG_Decode(m, &p);
      std::printf("[%s] %s\n", TypeOf(m) == kMsgCurrentFile ? "file" : "directory",
                  Field(p.text).c_str());
      break;
    }
    case kMsgWorkerStarted: {
      WorkerStartedMessage w;
      MSG_Decode(m, &w);
      std::printf("[worker started] %s %s %s\n", Field(w.medium).c_str(), Field(w.drive).c_str(),
                  Field(w.location).c_str());
      break;
    }
    case kMsgWorkerGone:
      std::printf("[worker ended]\n");
      break;
    case kMsgStatusChainHeader:
      std::printf("[question]\n");
      break;
    case kMsgStatusChainItem:
      ShowStatusItem(m);
      break;
    case kMsgPromptListHeader:
      std::printf("[media prompt]\n");
      break;
    case kMsgPromptListItem:
    case kMsgPromptListItemAmount: {
      PromptListItem item;
      MSG_Decode(m, &item);
      std::printf("  %u: %s %s %s\n", MSG_GetU32(item.index), Field(item.description).c_str(),
                  Field(item.slot).c_str(), Field(item.location).c_str());
      break;
    }
    case kMsgStatusChainEnd:
    case kMsgPromptListTrailer: {
      PromptIdMessage end;
      MSG_Decode(m, &end);
      std::printf("Answer with a number (1: the first answer), or \"a\" to abort the job.\n");
      std::fflush(stdout);
      return MSG_GetU32(end.prompt_id);
    }
    case kMsgPromptEnd:
      std::printf("[prompt answered]\n");
      break;
    default:
      break;
  }
  std::fflush(stdout);
  return std::nullopt;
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

// One job: the run request, then everything that comes until its result.
// The result code, or none when jobctl is gone.
std::optional<uint32_t> RunJob(Channel& job, Channel& monitor, OperatorInput& input,
                               const OperationId& id, const std::string& command_file,
                               bool unattended) {
  RunJobMessage request;
  MSG_Init(&request, kMsgRunJob, &id);
  MSG_PutText(request.command_file, command_file);
  request.unattended[0] = unattended ? 1 : 0;
  if (!job.Send(&request, sizeof(request))) return std::nullopt;
  std::printf("Job %s sent.\n", command_file.c_str());
  std::fflush(stdout);

  std::optional<uint32_t> prompt;
  std::vector<uint8_t> m;
  for (;;) {
    if (!job.Poll(&m)) return std::nullopt;
    switch (TypeOf(m)) {
      case kMsgMonitorAddress:
        if (monitor.manager == nullptr && !ConnectMonitor(m, &monitor)) {
          std::printf("The job's monitor address could not be reached.\n");
        }
        break;
      case kMsgPromptPending:
        if (m.size() > kMessageHeaderSize && m[kMessageHeaderSize] == 1) {
          std::printf("[an operator is asked]\n");
        }
        break;
      case kMsgJobResult: {
        JobResultMessage result;
        MSG_Decode(m, &result);
        const uint32_t code = MSG_GetU32(result.code);
        char text[24];
        std::printf("Job %s ended: %s\n", Field(result.command_file).c_str(),
                    code == 0 ? "success" : EH_CodeTextOf(code, 0, text, sizeof text));
        std::fflush(stdout);
        return code;
      }
      default:
        break;
    }
    if (monitor.manager != nullptr) {
      while (monitor.Poll(&m) && !m.empty()) {
        if (std::optional<uint32_t> asked = ShowMonitorMessage(m)) prompt = asked;
      }
    }
    if (std::optional<std::string> line = input.Next()) {
      if (*line == "a" && monitor.manager != nullptr) {
        uint8_t abort[kMessageHeaderSize] = {};
        MSG_WriteHeader(abort, kMsgAbortRequest, &id);
        monitor.Send(abort, sizeof abort);
      } else if (prompt && monitor.manager != nullptr) {
        const uint16_t value = static_cast<uint16_t>(std::strtoul(line->c_str(), nullptr, 10));
        OperatorAnswerMessage answer;
        MSG_Init(&answer, kMsgOperatorAnswer, &id);
        MSG_PutU16(answer.prompt_id, static_cast<uint16_t>(*prompt));
        answer.chosen[0] = 1;
        MSG_PutU16(answer.value, value);
        monitor.Send(&answer, sizeof answer);
        prompt.reset();
      }
    }
    if (m.empty()) {
      // Until jobctl or the monitor sends; typed lines are looked at in
      // between.
      std::vector<int> sockets;
      NETIPC_AddSockets(job.manager, &sockets);
      NETIPC_AddSockets(monitor.manager, &sockets);
      NETIPC_WaitAny(sockets, kPollMillis);
    }
  }
}

// An operation id for this run: a number from the clock and the moment.
OperationId NewOperationId() {
  OperationId id{};
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetToNow(&now);
  char moment[16];
  PTM_FormatDateTime(&now, moment, sizeof moment, "%m%d%y:%H%M%S");
  char text[kOperationIdTextLength + 1];
  std::snprintf(text, sizeof text, "%06u:%s:000",
                static_cast<unsigned>(platform::CurrentClock().NowSeconds() % 1000000), moment);
  (void)ORV_ParseOperationId(&id, text);
  return id;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvqueue [--unattended] [--trace] [--jobctl PATH] INSTALLATION "
               "COMMANDFILE...\n");
  return 2;
}

int Run(int argc, char** argv) {
  bool unattended = false;
  bool trace = false;
  std::string jobctl = ORV_DEFAULT_JOBCTL;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unattended") {
      unattended = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--jobctl" && i + 1 < argc) {
      jobctl = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.size() < 2) return Usage();
  const std::string installation = rest[0];

  // The installation's message texts for what is shown.
  MessageTable* messages = nullptr;
  if (CT_Init(3, 132, 4) == 0) {
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(installation).c_str());
    messages = RSC_NewTable(directory, "4.0a");
    if (messages != nullptr) RSC_SetCurrent(messages);
  }

  Channel listener;
  listener.manager = NETIPC_New();
  if (NETIPC_ListenAll(listener.manager, 1)) {
    std::fprintf(stderr, "orvqueue: cannot listen\n");
    return 1;
  }
  const std::string address = NETIPC_AddressListText(listener.manager);
  const OperationId id = NewOperationId();
  char id_text[kOperationIdTextLength + 1];
  ORV_FormatOperationId(&id, id_text);
  std::vector<const char*> child = {jobctl.c_str(), address.c_str(), id_text,
                                    installation.c_str()};
  if (trace) child.push_back("trace");
  child.push_back(nullptr);
  if (!platform::SpawnProgram(jobctl.c_str(), child.data())) {
    std::fprintf(stderr, "orvqueue: cannot start %s\n", jobctl.c_str());
    return 1;
  }

  Channel job;
  job.manager = NETIPC_New();
  const uint64_t until = platform::CurrentClock().MonotonicMillis() + kConnectWaitMillis;
  while (!NETIPC_HasPendingConnection(listener.manager)) {
    if (platform::CurrentClock().MonotonicMillis() > until) {
      std::fprintf(stderr, "orvqueue: jobctl did not connect\n");
      return 1;
    }
    std::vector<int> sockets;
    NETIPC_AddSockets(listener.manager, &sockets);
    NETIPC_WaitAny(sockets, kPollMillis);
  }
  if (NETIPC_Accept(listener.manager, job.manager)) return 1;

  OperatorInput input;
  Channel monitor;
  std::optional<uint32_t> last = 0;
  for (size_t i = 1; i < rest.size() && last; ++i) {
    // A host path is handed on in the system's notation.
    const std::string& file = rest[i];
    const std::string command_file = file.find('/') != std::string::npos
                                         ? platform::FromHostPath(file)
                                         : file;
    last = RunJob(job, monitor, input, id, command_file, unattended);
  }
  if (!last) std::printf("jobctl has ended.\n");
  uint8_t stop[kMessageHeaderSize] = {};
  MSG_WriteHeader(stop, kMsgStopWorker, &id);
  job.Send(stop, sizeof stop);
  if (messages != nullptr) {
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(messages);
  }
  return last && *last == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) { return orv::tools::Run(argc, argv); }
