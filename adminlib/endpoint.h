// The connection endpoint: the administration program's message connection
// to a server program of an installation.
//
// An endpoint owns a transport manager and guards each of its client-side
// operations with a busy flag: an operation called while another one of the
// same endpoint still runs (a window message handled during a wait) is
// refused with NETIPC-5 instead of re-entering the transport.
#pragma once

#include <cstdint>

#include "runtime/status.h"
#include "service/transport_manager.h"

namespace orv {

struct PathName;

// Connects through the first of the manager's transports whose list-entry
// connect succeeds (entry: the list's length, argument: the list, value:
// binary flag); it becomes current. NETIPC-29 without transports; else the
// chain of every transport's failure.
Status NETIPC_OpenFirstTransport(TransportManager* manager, uint16_t entry, const void* argument,
                                 int value);

// Shown when an endpoint is asked to close while busy (the windowed program
// installs its message box; without one nothing is shown).
using EndpointNotice = void (*)(const char* text);
void ENDPOINT_SetBusyNotice(EndpointNotice notice);
inline constexpr const char* kEndpointBusyText =
    "The connection to the server is still in use. Try again when the current operation "
    "has finished.";

// Endpoints of the process that are busy now.
int ENDPOINT_BusyCount();

class CEndpoint {
 public:
  CEndpoint();
  virtual ~CEndpoint();
  CEndpoint(const CEndpoint&) = delete;
  CEndpoint& operator=(const CEndpoint&) = delete;

  virtual Status Connect(const char* server, const char* service);
  virtual Status Disconnect();
  virtual Status SendCloseRequest();
  virtual Status Send(const void* buffer, uint32_t length, int last);
  virtual Status WaitForRequest(void* buffer, uint16_t size, uint32_t* type);
  virtual Status Receive(uint16_t size, void* buffer, uint16_t* received);
  virtual Status Poll(int* ready);
  // Poll that blocks at most `milliseconds` for a message (clock seam).
  Status PollFor(uint32_t milliseconds, int* ready);
  virtual void SetTraceTargets(const PathName* directory, const char* file);
  virtual void BeginBusy();
  virtual void EndBusy();
  virtual Status CheckState();

  Status SetPeerAddressList(const char* text);
  Status ConnectFirst(uint16_t entry, const void* argument, int value);
  // Sends the close request and closes the channel: 1, or 0 while busy.
  int Close();
  // Writes version 1, a zero identifier and the type into the first 18
  // bytes of the buffer and sends `length` bytes of it as one message.
  Status SendHeader(uint8_t* buffer, uint32_t type, uint32_t length);

  TransportManager* Manager() const { return manager_; }
  int IsBusy() const { return busy_; }
  int PeerListSet() const { return peer_list_set_; }
  int IsConnected() const { return connected_; }
  // The manager has a current transport with an open connection.
  bool ManagerConnected() const;

 private:
  // CheckState, BeginBusy, the operation, EndBusy.
  template <class Operation>
  Status Guarded(Operation&& operation);

  TransportManager* manager_;
  int busy_ = 0;
  int peer_list_set_ = 0;
  int connected_ = 0;
};

}  // namespace orv
