// The installation link: ties an open configuration document to its
// installation's job queue and server program. While the document is open
// the job queue is held (bit value 2 of its state word cleared, and the
// installation's hold file locked, so that the hold ends with the process)
// and a running job or another administration program refuses the
// document; after a save the server program is told
// that the configuration changed and its acknowledgement is awaited.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adminlib/endpoint.h"
#include "adminlib/job_queue.h"
#include "adminlib/queue_hold.h"
#include "adminlib/server_machine.h"
#include "runtime/status.h"
#include "service/app_codes.h"
#include "service/service_names.h"

namespace orv {

// The installation's job-queue service, which takes the link's messages (the
// same service answers the installation path query).
inline constexpr const char* kInstallationServiceName = kInstallationChannelName;
// Bit of the job queue's state word that lets the queue start work.
inline constexpr uint16_t kQueueRunBit = kJobqRunBit;
// The display state of a running job.
inline constexpr int kDisplayRunning = 4;
// The link's messages are the 22-byte message header alone: u16 version 1,
// a 12-byte zero operation identifier, u32 type at 14, 4 zero bytes.
inline constexpr size_t kLinkMessageSize = 22;
// The longest wait for the server program's acknowledgement.
inline constexpr uint32_t kLinkReplyWaitMs = 30000;

void LINK_WriteHeader(uint8_t* message, uint32_t type);

class CInstallationLink {
 public:
  CInstallationLink();
  virtual ~CInstallationLink();
  CInstallationLink(const CInstallationLink&) = delete;
  CInstallationLink& operator=(const CInstallationLink&) = delete;

  // The installation directory (the System Control Database's, in the
  // system's notation) to connect to.
  void SetDirectory(std::string directory) { directory_ = std::move(directory); }
  [[nodiscard]] Status Open();
  [[nodiscard]] Status Close();
  [[nodiscard]] Status NotifySaved();
  [[nodiscard]] Status Connect();
  [[nodiscard]] Status Disconnect();
  // Waits up to 30 seconds for a message of `type`, skipping others.
  [[nodiscard]] Status WaitReply(uint32_t type);
  // The queue bit: cleared while the document is open, restored at close.
  [[nodiscard]] Status ClearFlag();
  [[nodiscard]] Status RestoreFlag();
  // AP-44 when a job of the queue is running.
  [[nodiscard]] Status CheckJobs();
  // Gives the queue back at an end of the process that main does not see
  // (admin/abrupt_end.h): the bit restored and the hold ended.
  void GiveBack();
  int IsConnected() const { return connected_; }
  int IsQueueHeld() const { return flag_cleared_; }
  // Whether this program holds the installation's hold file exclusively.
  bool HoldsInstallation() const { return hold_.held(); }

 protected:
  CEndpoint endpoint_;
  std::unique_ptr<CServerMachine> machine_;
  std::string directory_;
  int connected_ = 0;
  JobQueueApi* job_queue_ = nullptr;
  int queue_bit_was_clear_ = 0;
  // The job queue database is open (with or without the server program).
  int queue_open_ = 0;
  // This link cleared the bit and has not restored it yet.
  int flag_cleared_ = 0;
  // The hold that ends with this process, whatever ends it; taken before
  // the bit is cleared and given up after it is restored.
  CQueueHold hold_;
  // A holder that died left the bit clear: it is given back at close.
  bool left_by_dead_holder_ = false;
};

}  // namespace orv
