// The installation link: ties an open configuration document to its
// installation's job queue and server program. While the document is open
// the job queue is held (bit value 2 of its state word cleared) and a
// running job refuses the document; after a save the server program is told
// that the configuration changed and its acknowledgement is awaited.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adminlib/endpoint.h"
#include "adminlib/job_queue.h"
#include "adminlib/server_machine.h"
#include "runtime/status.h"

namespace orv {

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

 protected:
  CEndpoint endpoint_;
  std::unique_ptr<CServerMachine> machine_;
  std::string directory_;
  int connected_ = 0;
  JobQueueApi* job_queue_ = nullptr;
  int queue_bit_was_clear_ = 0;
};

}  // namespace orv
