// The transport manager: one end of a message channel.
//
// A manager holds one transport per usable protocol of the machine, connects
// through the first one that reaches the peer, listens and accepts on all of
// them, and frames messages with a u16 little-endian length word. Messages
// may be sent in parts: the parts before the last are gathered (at most 8191
// bytes) and the whole leaves with the last part. A manager is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "service/transport.h"

namespace orv {

struct OperationId;
struct PathName;

using TransportIdleCallback = Status (*)(void* argument);

struct TransportManager {
  TransportIdleCallback idle_callback;
  void* idle_argument;
  std::vector<Transport*> transports;  // owned, in creation order
  Transport* current;                  // the transport whose connection is in use
  uint32_t send_timeout_ms;            // 0: a send waits as long as the peer takes
};

// Entry sizes of the two address-list forms.
inline constexpr uint16_t kAddressListEntry = kTransportTagLength + kNetAddressLength;  // 22
inline constexpr uint16_t kAddressListTextEntry = kTransportTagLength + 2 * kNetAddressLength;

// Largest message the length word can carry.
inline constexpr uint32_t kMaxMessageLength = 65535;
// The frame time-out: once a length word is in, the body must follow within
// it. Default 30 s; a setting.
inline constexpr uint32_t kDefaultFrameTimeoutMs = 30000;
void NETIPC_SetFrameTimeout(uint32_t milliseconds);
uint32_t NETIPC_FrameTimeout();

// A send that the peer does not take within the manager's send time-out
// fails with NETIPC-13 (socket, 10060). Set for monitor connections.
void NETIPC_SetSendTimeout(TransportManager* manager, uint32_t milliseconds);

// Longest wait between the polls of NETIPC_WaitForRequest (a message ends
// the wait at once).
inline constexpr uint32_t kRequestPollMs = 500;

TransportManager* NETIPC_New();
// Creates one transport per protocol of ORV_PROTOCOLS named "SPX II" or
// "TCP/IP", walking the list from its last name to its first.
void NETIPC_InitManager(TransportManager* manager);
void NETIPC_Delete(TransportManager* manager);

void NETIPC_SetIdleCallback(TransportManager* manager, TransportIdleCallback callback,
                            void* argument);
void NETIPC_SetPeerAddressList(TransportManager* manager, const char* text);
// Switches the trace of every transport on into the file `path` under `name`.
void NETIPC_SetTraceTargets(TransportManager* manager, const PathName* path, const char* name);
// Switches the trace of every transport on into a new "TMP%5.5d" file of
// `directory` under `name` (the programs' optional fifth argument); false,
// and nothing traced, when no file can be made there.
bool NETIPC_TraceIntoNewFile(TransportManager* manager, const PathName* directory,
                             const char* name);

Status NETIPC_Connect(TransportManager* manager, const char* server, const char* service);
Status NETIPC_Register(TransportManager* manager, const OperationId* id);
// `count`: how many connections each listening socket holds until they are
// accepted (its backlog).
Status NETIPC_ListenAll(TransportManager* manager, int count);
int NETIPC_HasPendingConnection(TransportManager* manager);
Status NETIPC_Accept(TransportManager* listener, TransportManager* connection);

Status NETIPC_Send(TransportManager* manager, const void* buffer, uint32_t length, int last);
// Appends one frame (length word and message) to `out`.
void NETIPC_AppendFrame(std::vector<uint8_t>* out, const void* message, uint16_t length);
// Sends as much of `bytes` (whole frames, or the rest of them) as the
// connection takes now, never waiting; *taken tells how much. A full
// connection is no failure; a broken one gives NETIPC-13.
Status NETIPC_SendWhatFits(TransportManager* manager, std::span<const uint8_t> bytes,
                           size_t* taken);
Status NETIPC_Receive(TransportManager* manager, uint16_t size, void* buffer, uint16_t* length);
Status NETIPC_Poll(TransportManager* manager, int* ready);
// NETIPC_Poll that, when nothing is waiting, blocks at most `milliseconds`
// (through the clock seam) for a message to arrive, then looks again.
Status NETIPC_PollFor(TransportManager* manager, uint32_t milliseconds, int* ready);
Status NETIPC_WaitForRequest(TransportManager* manager, void* buffer, uint16_t size,
                             uint32_t* type);
// The version word at 0 must be 1 (else NETIPC-21 "%d%d"); gives the type at 14.
Status NETIPC_CheckReplyVersion(const void* message, uint16_t length, uint32_t* type);
// Appends the manager's open sockets (its listening transports', or its
// connection) to `sockets`, for NETIPC_WaitAny.
void NETIPC_AddSockets(const TransportManager* manager, std::vector<int>* sockets);
// One step of a waiting loop, through the clock seam: returns when one of the
// sockets is readable (a message, a connection, a peer's end) or at the
// latest after `milliseconds`; true in the first case (the step was cut
// short), false when the whole step passed.
bool NETIPC_WaitAny(const std::vector<int>& sockets, uint32_t milliseconds);
Status NETIPC_Close(TransportManager* manager);
void NETIPC_CloseChannel(TransportManager* manager);
// Closes the current connection at once, dropping what the peer has not
// taken (a peer that is given up on is not lingered for).
void NETIPC_Abort(TransportManager* manager);

// A frame taken in as its bytes arrive, never waiting for the rest: for
// peers that must not stall their reader (monitors, workers that have not
// registered yet).
struct FrameAssembly {
  std::vector<uint8_t> bytes;  // length word and body received so far
  uint32_t discard;            // bytes of an over-long body still to drop
  uint64_t started_ms;         // monotonic time of the frame's first byte
};

enum class FrameProgress {
  kWaiting,   // nothing more has arrived
  kComplete,  // `bytes` holds a whole frame: the caller takes it and clears them
  kDropped,   // a frame longer than the limit was announced; its body is dropped
  kGone,      // closed, failed, or a frame unfinished past the frame time-out
};
// Reads what has arrived of the current frame on the manager's connection
// without waiting; bodies longer than `limit` are read and dropped as they
// come.
FrameProgress NETIPC_ReadArrived(TransportManager* manager, FrameAssembly* assembly,
                                 uint16_t limit);

// Address lists of the transports' own addresses (after NETIPC_ListenAll).
uint16_t NETIPC_AddressListLength(const TransportManager* manager);
std::vector<uint8_t> NETIPC_AddressListBinary(const TransportManager* manager);
std::string NETIPC_AddressListText(const TransportManager* manager);

}  // namespace orv
