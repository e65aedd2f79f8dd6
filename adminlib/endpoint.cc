/*
 * Wraps a transport manager so that one endpoint runs one transport operation at a time. The
 * client operations pass through Guarded, which refuses a nested call, marks the endpoint busy and
 * clears the mark when the operation returns. Connecting comes first, then sending and receiving,
 * and Close sends a close request before it closes the channel. The busy count and the busy notice
 * are shared by the endpoints of the process.
 */
#include "adminlib/endpoint.h"

#include <atomic>

#include "platform/sockets.h"
#include "runtime/byte_order.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"

namespace orv {
namespace {

EndpointNotice g_busy_notice = nullptr;
int g_busy_endpoints = 0;

}  // namespace

void ENDPOINT_SetBusyNotice(EndpointNotice notice) { g_busy_notice = notice; }
int ENDPOINT_BusyCount() { return g_busy_endpoints; }

Status NETIPC_OpenFirstTransport(TransportManager* manager, uint16_t entry, const void* argument,
                                 int value) {
  if (manager->transports.empty()) return STATUS_New(kNetipcNoTransport, nullptr, "");
  // Collects one failure for each transport tried. If none connects, the manager's current
  // transport stays as it was.
  Status failures;
  for (Transport* transport : manager->transports) {
    Status status = transport->operations->connect_to_listed(transport, entry, argument, value);
    if (status.ok()) {
      manager->current = transport;
      return nullptr;  // the collected failures are freed with `failures`
    }
    STATUS_Chain(&failures, std::move(status));
  }
  return failures;
}

CEndpoint::CEndpoint() : manager_(NETIPC_New()) {}

// Frees the manager without sending a close request; call Close first if the server is to be told.
CEndpoint::~CEndpoint() { NETIPC_Delete(manager_); }

// Looks at the current transport's socket, whereas connected_ merely records that a connect has
// succeeded.
bool CEndpoint::ManagerConnected() const {
  return manager_ != nullptr && manager_->current != nullptr &&
         manager_->current->socket != platform::kInvalidSocket;
}

Status CEndpoint::CheckState() {
  if (busy_ == 0) return nullptr;
  const int socket = manager_ != nullptr && manager_->current != nullptr
                         ? manager_->current->socket
                         : platform::kInvalidSocket;
  // The status carries the socket and the last socket error, with the invalid socket standing in
  // when there is no current transport.
  return STATUS_New(kNetipcConnect, nullptr, "%d%d", socket,
                    static_cast<int>(platform::LastSocketError()));
}

// Must be paired with EndBusy: the flag is set, not counted, while the process-wide count goes up
// with each call.
void CEndpoint::BeginBusy() {
  busy_ = 1;
  ++g_busy_endpoints;
}

void CEndpoint::EndBusy() {
  busy_ = 0;
  --g_busy_endpoints;
}

template <class Operation>
Status CEndpoint::Guarded(Operation&& operation) {
  // A Status tests true when it holds a failure, so a refused call returns before the busy mark is
  // touched and leaves the running operation's mark alone.
  if (Status refused = CheckState()) return refused;
  BeginBusy();
  Status status = operation();
  EndBusy();
  return status;
}

Status CEndpoint::Connect(const char* server, const char* service) {
  Status status = Guarded([&] { return NETIPC_Connect(manager_, server, service); });
  if (status.ok()) connected_ = 1;
  return status;
}

Status CEndpoint::ConnectFirst(uint16_t entry, const void* argument, int value) {
  Status status =
      Guarded([&] { return NETIPC_OpenFirstTransport(manager_, entry, argument, value); });
  if (status.ok()) connected_ = 1;
  return status;
}

Status CEndpoint::Disconnect() {
  return Guarded([&] { return NETIPC_Close(manager_); });
}

Status CEndpoint::Send(const void* buffer, uint32_t length, int last) {
  return Guarded([&] { return NETIPC_Send(manager_, buffer, length, last); });
}

Status CEndpoint::WaitForRequest(void* buffer, uint16_t size, uint32_t* type) {
  uint32_t local = 0;
  // A caller that does not want the type may pass null; the transport layer still gets a place to
  // write it.
  if (type == nullptr) type = &local;
  return Guarded([&] { return NETIPC_WaitForRequest(manager_, buffer, size, type); });
}

Status CEndpoint::Receive(uint16_t size, void* buffer, uint16_t* received) {
  return Guarded([&] { return NETIPC_Receive(manager_, size, buffer, received); });
}

Status CEndpoint::Poll(int* ready) {
  return Guarded([&] { return NETIPC_Poll(manager_, ready); });
}

Status CEndpoint::PollFor(uint32_t milliseconds, int* ready) {
  return Guarded([&] { return NETIPC_PollFor(manager_, milliseconds, ready); });
}

// Not guarded, so it takes effect even while an operation runs.
void CEndpoint::SetTraceTargets(const PathName* directory, const char* file) {
  NETIPC_SetTraceTargets(manager_, directory, file);
}

Status CEndpoint::SetPeerAddressList(const char* text) {
  NETIPC_SetPeerAddressList(manager_, text);
  peer_list_set_ = 1;
  return nullptr;
}

Status CEndpoint::SendCloseRequest() {
  uint8_t message[kMessageHeaderSize] = {};
  MSG_WriteHeader(message, kMsgClose, nullptr);
  return Send(message, sizeof(message), 1);
}

Status CEndpoint::SendHeader(uint8_t* buffer, uint32_t type, uint32_t length) {
  StoreLe16(buffer, 1);
  // Bytes 2 to 13 are the 12-byte identifier, which puts the type at 14 to 17. The buffer needs at
  // least 18 bytes, and length counts them too.
  for (int i = 2; i < 14; ++i) buffer[i] = 0;
  StoreLe32(buffer + 14, type);
  return Send(buffer, length, 1);
}

int CEndpoint::Close() {
  if (ManagerConnected() && busy_ == 0) {
    Status sent = SendCloseRequest();
    // The send has already cleared its own busy mark, so closing the channel needs a second one.
    if (sent.ok() && busy_ == 0) {
      BeginBusy();
      NETIPC_CloseChannel(manager_);
      EndBusy();
    }
    // A failed close request is dropped with `sent`.
  }
  // Reached with the flag set when an operation of this endpoint is still running. An idle
  // endpoint returns 1 even if it was never connected or its close request failed.
  if (busy_ != 0) {
    if (g_busy_notice != nullptr) g_busy_notice(kEndpointBusyText);
    return 0;
  }
  return 1;
}

}  // namespace orv
