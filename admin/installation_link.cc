#include "admin/installation_link.h"

#include <vector>

#include "admin/abrupt_end.h"
#include "adminlib/admin_session.h"
#include "platform/clock.h"
#include "runtime/byte_order.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"

namespace orv {

namespace {

// The largest reply the link reads: a ConfigurationChangedReply.
constexpr uint16_t kReplyBufferSize = 45;

std::string ServerPart(const std::string& directory) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  if (path == nullptr) return {};
  std::string server;
  if (PATH_ParseFullName(path, directory.c_str()) == 0) {
    NetLocation location;
    LOC_FromPath(path, &location);
    char text[kLocServerBufferSize] = {};
    LOC_Server(&location, text, sizeof(text));
    server = text;
  }
  PATH_Delete(path);
  return server;
}

}  // namespace

void LINK_WriteHeader(uint8_t* message, uint32_t type) {
  StoreLe16(message, 1);
  for (size_t i = 2; i < kLinkMessageSize; ++i) message[i] = 0;
  StoreLe32(message + 14, type);
}

CInstallationLink::CInstallationLink() : job_queue_(JOBQ_New()) {}

CInstallationLink::~CInstallationLink() {
  // A link that still holds the queue gives it back, so that a document
  // that ends without its view closing the link never stops the queue for
  // good.
  ADMIN_RemoveHoldingLink(this);
  if (flag_cleared_ != 0) (void)RestoreFlag();
  hold_.Release();
  if (connected_ != 0) (void)Disconnect();
  JOBQ_Delete(job_queue_);
}

Status CInstallationLink::Connect() {
  if (connected_ != 0) return Status();
  CInstallationList* list = ADMIN_CurrentInstallationList();
  machine_ = std::make_unique<CServerMachine>(list != nullptr ? list->Lister() : nullptr);
  machine_->SetName(ServerPart(directory_).c_str());
  (void)machine_->Connect();
  Status status;
  if (job_queue_ == nullptr) status = STATUS_NewErrno(ENOMEM);
  if (status.ok() && job_queue_->open == 0) status = JOBQ_Open(job_queue_, directory_.c_str());
  if (status.ok()) {
    JOBQ_SetServerName(job_queue_, machine_->GetName());
    status = endpoint_.Connect(JOBQ_GetServerName(job_queue_), kInstallationServiceName);
    if (status) {
      // Without the server program the queue is still held; only the
      // notification after a save is left out.
      queue_open_ = 1;
    }
  }
  if (status) {
    (void)machine_->Disconnect();
    machine_.reset();
    return status;
  }
  queue_open_ = 1;
  connected_ = 1;
  return status;
}

Status CInstallationLink::Open() {
  // A running job or another administration program refuses the document
  // before anything is changed.
  if (Status status = hold_.TakeForAdministration(directory_, &left_by_dead_holder_)) {
    return status;
  }
  (void)Connect();  // the document opens without the server program
  if (queue_open_ == 0) return Status();
  Status status = ClearFlag();
  if (status.ok()) {
    status = CheckJobs();
    if (status) (void)RestoreFlag();
  }
  if (status) {
    hold_.Release();
  } else {
    ADMIN_AddHoldingLink(this);
  }
  return status;
}

void CInstallationLink::GiveBack() {
  ADMIN_RemoveHoldingLink(this);
  if (flag_cleared_ != 0) (void)RestoreFlag();
  hold_.Release();
}

Status CInstallationLink::Close() {
  (void)Connect();
  Status status;
  if (queue_open_ != 0) status = RestoreFlag();
  // The bit is back (or stays clear for its other holder): the hold ends.
  if (status.ok()) {
    hold_.Release();
    ADMIN_RemoveHoldingLink(this);
  }
  return status;
}

Status CInstallationLink::ClearFlag() {
  uint16_t state = 0;
  if (Status status = JOBQ_GetQueueState(job_queue_, &state)) return status;
  // A bit left clear by a holder that died is this link's to give back.
  queue_bit_was_clear_ = (state & kQueueRunBit) == 0 && !left_by_dead_holder_ ? 1 : 0;
  if (Status status = JOBQ_SetQueueState(job_queue_, state & ~kQueueRunBit)) return status;
  flag_cleared_ = 1;
  return Status();
}

Status CInstallationLink::RestoreFlag() {
  if (flag_cleared_ == 0 || queue_bit_was_clear_ != 0) return Status();
  uint16_t state = 0;
  if (Status status = JOBQ_GetQueueState(job_queue_, &state)) return status;
  if (Status status = JOBQ_SetQueueState(job_queue_, state | kQueueRunBit)) return status;
  flag_cleared_ = 0;
  return Status();
}

Status CInstallationLink::CheckJobs() {
  JobEntryList entries;
  if (JOBQ_ListEntries(job_queue_, &entries).ok()) {
    for (const auto& entry : entries) {
      if (JOBQ_EntryDisplayState(entry.get()) == kDisplayRunning) {
        return STATUS_New(kApJobRunning, nullptr, "");
      }
    }
  }
  return Status();
}

Status CInstallationLink::NotifySaved() {
  (void)Connect();
  if (connected_ == 0) return Status();  // the server program is not reached
  uint8_t message[kLinkMessageSize];
  LINK_WriteHeader(message, kMsgConfigurationChanged);
  if (Status status = endpoint_.Send(message, sizeof(message), 1)) return status;
  return WaitReply(kMsgConfigurationChangedReply);
}

Status CInstallationLink::WaitReply(uint32_t type) {
  std::vector<uint8_t> buffer(kReplyBufferSize);
  platform::Clock& clock = platform::CurrentClock();
  const uint64_t started = clock.MonotonicMillis();
  for (;;) {
    const uint64_t waited = clock.MonotonicMillis() - started;
    if (waited >= kLinkReplyWaitMs) return STATUS_New(kNetipcNoReply, nullptr, "");
    int ready = 0;
    // Blocks in poll for the time left: a silent server costs no processor.
    Status status = endpoint_.PollFor(static_cast<uint32_t>(kLinkReplyWaitMs - waited), &ready);
    if (status) return status;
    if (ready == 0) continue;
    uint16_t received = 0;
    status = endpoint_.Receive(kReplyBufferSize, buffer.data(), &received);
    if (status.code() == kNetipcTooLong && !STATUS_HasCode(status.get(), kNetipcPeerGone)) {
      continue;  // longer than any reply: read past and skipped like other messages
    }
    if (status) return status;
    if (received >= kMessageHeaderSize && LoadLe32(buffer.data() + 14) == type) return Status();
    // Any other message is skipped.
  }
}

Status CInstallationLink::Disconnect() {
  if (connected_ == 0) return Status();
  connected_ = 0;
  (void)endpoint_.SendCloseRequest();
  (void)endpoint_.Disconnect();
  if (machine_ != nullptr) (void)machine_->Disconnect();
  machine_.reset();
  return Status();
}

}  // namespace orv
