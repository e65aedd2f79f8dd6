// A stand-in for jobctl, started by orvqueue in its place: it takes one
// run request, serves a monitor listener, asks its operator one question
// whose answer set (0x2D0002) holds no answers, so that it has no default,
// and ends the job with AP-15 once a monitor asks for the abort. An answer
// instead ends the job with the code 0x2D0002 + 1 so the test sees it. It
// ends when told to stop (type 2) or when orvqueue goes.
//
//   question_jobctl_child ADDRESSES OPERATION-ID INSTALLATION
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/operation_id.h"
#include "platform/clock.h"
#include "runtime/status.h"
#include "service/channel_messages.h"
#include "service/monitor_server.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

constexpr uint32_t kNoAnswers = 0x2D0002;
constexpr uint32_t kAborted = 0x17000F;  // AP-15

// The type of the channel's next message, whose bytes go to `message`
// (a message that is not one of the system's has type 1000); 0 once the peer
// is gone.
uint32_t Next(TransportManager* channel, std::vector<uint8_t>* message) {
  int ready = 0;
  while (!ready) {
    if (NETIPC_PollFor(channel, 100, &ready)) return 0;
  }
  message->assign(8192, 0);
  uint16_t length = 0;
  if (NETIPC_Receive(channel, 8192, message->data(), &length)) return 0;
  message->resize(length);
  uint32_t type = 1000;
  if (length >= kMessageHeaderSize && NETIPC_CheckReplyVersion(message->data(), length, &type)) {
    type = 1000;
  }
  return type;
}

int Run(int argc, char** argv) {
  if (argc < 4) return 2;
  OperationId id{};
  (void)ORV_ParseOperationId(&id, argv[2]);
  // With QUESTION_JOBCTL_IMPOSTOR set, another program connects first and
  // registers with an operation id that is not the one this run was given;
  // should it be sent the job, it answers success at once.
  TransportManager* impostor = nullptr;
  if (std::getenv("QUESTION_JOBCTL_IMPOSTOR") != nullptr) {
    impostor = NETIPC_New();
    NETIPC_SetPeerAddressList(impostor, argv[1]);
    OperationId other = id;
    other.sequence = 7;
    if (NETIPC_Register(impostor, &other)) return 3;
  }
  TransportManager* job = NETIPC_New();
  NETIPC_SetPeerAddressList(job, argv[1]);
  if (NETIPC_Register(job, &id)) return 3;
  std::vector<uint8_t> m;
  for (int ready = 0; impostor != nullptr && !ready;) {
    int taken = 0;
    if (!NETIPC_PollFor(impostor, 50, &taken).ok() && taken == 0) {
      NETIPC_Delete(impostor);  // closed by orvqueue: the job comes on `job`
      impostor = nullptr;
      break;
    }
    if (taken != 0 && Next(impostor, &m) == kMsgRunJob) {
      RunJobMessage request;
      MSG_Decode(m, &request);
      JobResultMessage result;
      MSG_Init(&result, kMsgJobResult, &id);
      MSG_PutText(result.command_file, MSG_GetText(request.command_file));
      (void)NETIPC_Send(impostor, &result, sizeof result, 1);
      for (uint32_t type = 1000; type != 0 && type != kMsgStopWorker;) type = Next(impostor, &m);
      return 0;
    }
    if (NETIPC_PollFor(job, 50, &ready)) return 4;
  }
  for (uint32_t type = 1000; type != kMsgRunJob;) {
    type = Next(job, &m);
    if (type == 0) return 4;
  }
  RunJobMessage request;
  MSG_Decode(m, &request);

  TransportManager* listener = NETIPC_New();
  if (NETIPC_ListenAll(listener, 4)) return 5;
  MonitorAddressMessage address;
  MSG_Init(&address, kMsgMonitorAddress, &id);
  const std::vector<uint8_t> list = NETIPC_AddressListBinary(listener);
  const size_t kept = std::min<size_t>(list.size(), kAddressListEntry);
  std::memcpy(address.list, list.data(), kept);
  MSG_PutU16(address.list_length, static_cast<uint16_t>(kept));
  if (NETIPC_Send(job, &address, sizeof address, 1)) return 6;
  JobMonitorServer* server = MON_NewServer(listener, job);
  if (MON_StartServer(server)) return 7;
  // Asked once a monitor is there to see it.
  while (MON_MonitorCount(server) == 0) platform::CurrentClock().SleepMillis(20);
  Status question = STATUS_New(kNoAnswers, nullptr, "");
  MON_AskOverChannel(question.get(), kNoAnswers);
  uint32_t code = 0;
  while (code == 0) {
    int ready = 0;
    if (NETIPC_Poll(job, &ready)) return 8;  // orvqueue is gone
    uint32_t aborted = 0;
    (void)MON_AbortRequested(server, &aborted);
    uint8_t chosen = 0, key_given = 0;
    uint16_t value = 0, key = 0;
    (void)MON_ReadAnswer(server, &chosen, &value, &key_given, &key);
    if (aborted != 0) {
      code = kAborted;
    } else if (chosen != 0 || key_given != 0) {
      code = kNoAnswers + 1;
    } else {
      platform::CurrentClock().SleepMillis(20);
    }
  }
  (void)MON_PromptEnd(server);
  JobResultMessage result;
  MSG_Init(&result, kMsgJobResult, &id);
  MSG_PutU32(result.code, code);
  MSG_PutText(result.command_file, MSG_GetText(request.command_file));
  (void)NETIPC_Send(job, &result, sizeof result, 1);
  for (uint32_t type = 1000; type != 0 && type != kMsgStopWorker;) type = Next(job, &m);
  MON_DeleteServer(server);
  NETIPC_Delete(listener);
  NETIPC_Delete(job);
  return 0;
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) { return orv::Run(argc, argv); }
