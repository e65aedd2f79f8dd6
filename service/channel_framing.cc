// Framing of the channel: u16 length word, gathered parts, whole-message
// reads, polls and the request wait.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "runtime/byte_order.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

// One value for every manager in the process, unlike the send time-out, which each
// TransportManager keeps for itself. Atomic, so that it can be changed while another thread reads
// it.
std::atomic<uint32_t> g_frame_timeout_ms{kDefaultFrameTimeoutMs};

// Step of the waits for a socket to become readable or writable.
constexpr uint32_t kSocketWaitStepMs = 2;

Status PeerGone(int socket) { return STATUS_New(kNetipcPeerGone, nullptr, "%d", socket); }

// Lingering for zero seconds makes the close drop unsent data and reset the connection. Clearing
// the length fields keeps a half-announced message from being taken for part of a later one.
// Gathered bytes are left alone; NETIPC_Abort clears those itself.
void Disconnect(Transport* t) {
  if (t->socket != platform::kInvalidSocket) {
    (void)platform::SocketSetLinger(t->socket, true, 0);
    (void)platform::SocketClose(t->socket);
  }
  t->socket = platform::kInvalidSocket;
  t->length_read = 0;
  t->incoming_length = 0;
}

// Waits, through the clock seam, until the socket is readable. False when
// the frame time-out passed first.
bool WaitReadable(Transport* t, uint64_t started) {
  platform::Clock& clock = platform::CurrentClock();
  for (;;) {
    bool readable = false, exception = false;
    // A failed wait counts as readable, so that the receive that follows reports the error.
    if (platform::SocketWait(t->socket, 0, &readable, &exception) != 0) return true;
    if (readable || exception) return true;
    if (clock.MonotonicMillis() - started >= g_frame_timeout_ms.load()) return false;
    (void)clock.WaitAnyReadable(&t->socket, 1, kSocketWaitStepMs, &readable);
  }
}

// Reads exactly n bytes. `bounded`: the bytes must come within the frame
// time-out, else the connection is closed and NETIPC-8 returned.
Status ReadExact(Transport* t, uint8_t* buffer, size_t n, bool bounded) {
  // The clock starts once for all n bytes, so a peer that trickles single bytes cannot stretch the
  // limit.
  const uint64_t started = platform::CurrentClock().MonotonicMillis();
  size_t done = 0;
  while (done < n) {
    // Kept in a local because Disconnect overwrites t->socket and the status must still name the
    // old number.
    int socket = t->socket;
    if (socket == platform::kInvalidSocket) return PeerGone(socket);
    if (bounded && !WaitReadable(t, started)) {
      Disconnect(t);
      return PeerGone(socket);
    }
    long got = platform::SocketReceive(socket, buffer + done, n - done);
    if (got > 0) {
      NETIPC_TraceReceive(&t->trace, socket, static_cast<int>(got));
      done += static_cast<size_t>(got);
      continue;
    }
    // Zero bytes mean that the peer closed its side, even when part of the n bytes has come
    // already.
    if (got == 0) return PeerGone(socket);
    uint32_t error = platform::LastSocketError();
    if (error == platform::kWsaShutdown) return PeerGone(socket);
    Status status = STATUS_New(kNetipcReceive, nullptr, "%d%d", socket, error);
    if (error == platform::kWsaConnectionReset || error == platform::kWsaConnectionAborted) {
      STATUS_Chain(&status, PeerGone(socket));  // a reset connection has gone, too
    }
    return status;
  }
  return nullptr;
}

// The low byte comes first: 0x2C, 0x01 gives 0x012C = 300. Setting length_read tells NETIPC_Poll
// and NETIPC_Receive that these two bytes have left the socket and must not be read again.
Status ReadLengthWord(Transport* t, bool bounded) {
  uint8_t word[2];
  if (Status status = ReadExact(t, word, sizeof(word), bounded)) return status;
  t->incoming_length = static_cast<uint16_t>(word[0] | (word[1] << 8));
  t->length_read = 1;
  return nullptr;
}

Status SendRaw(Transport* t, const uint8_t* data, size_t length, uint32_t timeout_ms) {
  platform::Clock& clock = platform::CurrentClock();
  uint64_t started = clock.MonotonicMillis();
  size_t done = 0;
  while (done < length) {
    long sent = platform::SocketSend(t->socket, data + done, length - done);
    if (sent < 0) {
      uint32_t error = platform::LastSocketError();
      if (error != platform::kWsaWouldBlock) {
        return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, error);
      }
      // The limit covers the whole message and is not restarted by progress, but it is tested only
      // when the socket takes no more. A time-out of 0 waits without limit.
      if (timeout_ms != 0 && clock.MonotonicMillis() - started >= timeout_ms) {
        return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, platform::kWsaTimedOut);
      }
      clock.SleepMillis(kSocketWaitStepMs);
      continue;
    }
    done += static_cast<size_t>(sent);
    NETIPC_TraceSend(&t->trace, t->socket, static_cast<int>(sent),
                     static_cast<int>(length - done));
  }
  return nullptr;
}

}  // namespace

void NETIPC_SetFrameTimeout(uint32_t milliseconds) { g_frame_timeout_ms.store(milliseconds); }
uint32_t NETIPC_FrameTimeout() { return g_frame_timeout_ms.load(); }

void NETIPC_SetSendTimeout(TransportManager* manager, uint32_t milliseconds) {
  manager->send_timeout_ms = milliseconds;
}

// Parts with last == 0 are only copied into send_buffer; the call with a nonzero `last` sends them
// and its own part as one message. A closed socket is therefore noticed only at the last part.
Status NETIPC_Send(TransportManager* manager, const void* buffer, uint32_t length, int last) {
  Transport* t = manager->current;
  if (t == nullptr) return STATUS_New(kNetipcNotConnected, nullptr, "");
  const auto* part = static_cast<const uint8_t*>(buffer);
  if (!last) {
    if (t->gathered + length < kSendBufferSize) {
      std::memcpy(t->send_buffer.data() + t->gathered, part, length);
      t->gathered = static_cast<uint16_t>(t->gathered + length);
      return nullptr;
    }
    // The message cannot be built: what was gathered of it is dropped too,
    // so that no half message leaves with the next one.
    t->gathered = 0;
    return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, 0);
  }
  const uint32_t total = t->gathered + length;
  // Taken over and reset before the checks, so that a refused or failed message leaves nothing
  // behind for the next one.
  const uint16_t gathered = t->gathered;
  t->gathered = 0;
  if (total > kMaxMessageLength) {
    return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, 0);  // the word would wrap
  }
  if (t->socket == platform::kInvalidSocket) {
    return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, platform::kWsaNotConnected);
  }
  // The length word, the gathered bytes and this part leave in one send: sent
  // apart, the stream's small-segment rule holds each later piece back until
  // the peer acknowledges the first, and a peer that waits for the rest of
  // the message acknowledges late (some 40 ms a message).
  std::vector<uint8_t> message(2 + size_t{total});
  message[0] = static_cast<uint8_t>(total);
  message[1] = static_cast<uint8_t>(total >> 8);
  if (gathered > 0) std::memcpy(message.data() + 2, t->send_buffer.data(), gathered);
  if (length > 0) std::memcpy(message.data() + 2 + gathered, part, length);
  return SendRaw(t, message.data(), message.size(), manager->send_timeout_ms);
}

// Adds a frame in the layout that NETIPC_Send writes. The length does not count its own two bytes,
// so a 300-byte message grows the vector by 302.
void NETIPC_AppendFrame(std::vector<uint8_t>* out, const void* message, uint16_t length) {
  const size_t at = out->size();
  out->resize(at + 2 + length);
  (*out)[at] = static_cast<uint8_t>(length);
  (*out)[at + 1] = static_cast<uint8_t>(length >> 8);
  if (length > 0) std::memcpy(out->data() + at + 2, message, length);
}

// A full socket is a success with *taken below bytes.size(); the caller has to offer the rest
// again later. After a send error, *taken still counts what left before it.
Status NETIPC_SendWhatFits(TransportManager* manager, std::span<const uint8_t> bytes,
                           size_t* taken) {
  *taken = 0;
  Transport* t = manager->current;
  if (t == nullptr) return STATUS_New(kNetipcNotConnected, nullptr, "");
  if (t->socket == platform::kInvalidSocket) {
    return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, platform::kWsaNotConnected);
  }
  // SPX II carries sequenced packets: every frame leaves in a packet of its
  // own, as NETIPC_Send sends it. A TCP stream takes any run of bytes.
  const bool packets = std::strncmp(t->tag, "SPX:", 4) == 0;
  while (*taken < bytes.size()) {
    size_t piece = bytes.size() - *taken;
    if (packets && piece >= 2) {
      // Two frames with bodies of 5 and 3 bytes, 12 bytes in all, leave as pieces of 7 and 5.
      piece = std::min<size_t>(piece, 2 + LoadLe16(bytes.data() + *taken));
    }
    long sent = platform::SocketSend(t->socket, bytes.data() + *taken, piece);
    if (sent < 0) {
      uint32_t error = platform::LastSocketError();
      if (error == platform::kWsaWouldBlock) return nullptr;
      return STATUS_New(kNetipcSend, nullptr, "%d%d", t->socket, error);
    }
    *taken += static_cast<size_t>(sent);
    NETIPC_TraceSend(&t->trace, t->socket, static_cast<int>(sent),
                     static_cast<int>(bytes.size() - *taken));
  }
  return nullptr;
}

Status NETIPC_Receive(TransportManager* manager, uint16_t size, void* buffer, uint16_t* length) {
  *length = 0;
  Transport* t = manager->current;
  if (t == nullptr) return STATUS_New(kNetipcNotConnected, nullptr, "");
  const int socket = t->socket;
  // Without an earlier poll the length word is read here, with no frame time-out on it. The body
  // below is bounded by that time-out in either case.
  if (!t->length_read) {
    if (Status status = ReadLengthWord(t, false)) {
      STATUS_Chain(&status, PeerGone(socket));
      return status;
    }
  }
  const uint16_t message_length = t->incoming_length;
  // The announcement is used up before the body is read, so the next call looks for a new length
  // word whatever becomes of this body.
  t->length_read = 0;
  t->incoming_length = 0;
  if (size < message_length) {
    char text[64];
    std::snprintf(text, sizeof(text), "T_RCV: FH: %d Length: %d", socket, message_length);
    Status status = STATUS_New(kNetipcTooLong, nullptr, "%d%s", size, text);
    // The unwanted body must still be read off, or its first two bytes would pass for the next
    // length word. A 300-byte message against a size of 100 drains all 300 and returns the
    // too-long error with *length at 0.
    std::vector<uint8_t> scratch(message_length);
    if (Status lost = ReadExact(t, scratch.data(), scratch.size(), true)) {
      if (!STATUS_HasCode(lost.get(), kNetipcPeerGone)) STATUS_Chain(&lost, PeerGone(socket));
      STATUS_Chain(&status, std::move(lost));
    }
    return status;
  }
  if (Status status = ReadExact(t, static_cast<uint8_t*>(buffer), message_length, true)) {
    return status;
  }
  *length = message_length;
  return nullptr;
}

// A poll can consume input: it reads the length word, and NETIPC_Receive must then fetch the body.
// A closed transport counts as not ready, without an error.
Status NETIPC_Poll(TransportManager* manager, int* ready) {
  *ready = 0;
  Transport* t = manager->current;
  if (t == nullptr) return STATUS_New(kNetipcNotConnected, nullptr, "");
  if (t->socket == platform::kInvalidSocket) return nullptr;
  if (t->length_read) {  // a message is announced already
    *ready = 1;
    return nullptr;
  }
  uint32_t error = 0;
  if (platform::SocketPendingError(t->socket, &error) != 0) {
    return STATUS_New(kNetipcSocketState, nullptr, "%d%d", t->socket,
                      platform::LastSocketError());
  }
  if (error != 0) return PeerGone(t->socket);
  bool readable = false, exception = false;
  if (platform::SocketWait(t->socket, 0, &readable, &exception) != 0) return PeerGone(t->socket);
  // A connection closed by the peer shows as readable, too; ReadLengthWord then finds its end and
  // returns the peer-gone status.
  if (readable) {
    if (Status status = ReadLengthWord(t, true)) return status;
    *ready = 1;
    return nullptr;
  }
  if (exception) return PeerGone(t->socket);
  return nullptr;
}

Status NETIPC_PollFor(TransportManager* manager, uint32_t milliseconds, int* ready) {
  // Polled before waiting, because the length word may have been read already and the socket could
  // then stay silent although a message is due. The second poll can still leave *ready at 0.
  if (Status status = NETIPC_Poll(manager, ready)) return status;
  Transport* t = manager->current;
  if (*ready != 0 || milliseconds == 0 || t->socket == platform::kInvalidSocket) return nullptr;
  bool readable = false;
  if (platform::CurrentClock().WaitReadable(t->socket, milliseconds, &readable) != 0) {
    return PeerGone(t->socket);
  }
  return NETIPC_Poll(manager, ready);
}

Status NETIPC_CheckReplyVersion(const void* message, uint16_t length, uint32_t* type) {
  const auto* bytes = static_cast<const uint8_t*>(message);
  uint16_t version = length >= 2 ? MSG_Version(bytes) : 0;
  // A message too short for its header has no type to act on either.
  if (version != kMessageVersion || length < kMessageHeaderSize) {
    return STATUS_New(kNetipcVersion, nullptr, "%d%d", version, kMessageVersion);
  }
  *type = MSG_Type(bytes);
  return nullptr;
}

Status NETIPC_WaitForRequest(TransportManager* manager, void* buffer, uint16_t size,
                             uint32_t* type) {
  for (;;) {
    // Remembered before the poll, since a frame time-out clears the transport's socket and the
    // chained status must carry the old number.
    const int socket = manager->current != nullptr ? manager->current->socket : -1;
    int ready = 0;
    Status status = NETIPC_Poll(manager, &ready);
    if (status.ok() && ready) {
      uint16_t length = 0;
      status = NETIPC_Receive(manager, size, buffer, &length);
      if (status.ok()) status = NETIPC_CheckReplyVersion(buffer, length, type);
      // A plain receive error gets the peer-gone code added, so a caller can test for that one
      // code. A wrong version, or a long message that was drained in full, comes back without it.
      if (STATUS_HasCode(status.get(), kNetipcReceive) &&
          !STATUS_HasCode(status.get(), kNetipcPeerGone)) {
        STATUS_Chain(&status, PeerGone(socket));
      }
      return status;
    }
    if (status) {
      if (!STATUS_HasCode(status.get(), kNetipcPeerGone)) STATUS_Chain(&status, PeerGone(socket));
      return status;
    }
    (void)NETIPC_WaitAny({socket}, kRequestPollMs);
    // Runs after each wait, whether or not the socket turned readable. An error from the callback
    // ends the wait for a request and is returned.
    if (manager->idle_callback != nullptr && manager->idle_argument != nullptr) {
      if (Status idle = manager->idle_callback(manager->idle_argument)) return idle;
    }
  }
}

void NETIPC_AddSockets(const TransportManager* manager, std::vector<int>* sockets) {
  if (manager == nullptr) return;
  for (const Transport* t : manager->transports) {
    if (t->socket != platform::kInvalidSocket) sockets->push_back(t->socket);
  }
}

bool NETIPC_WaitAny(const std::vector<int>& sockets, uint32_t milliseconds) {
  bool readable = false;
  const int failed = platform::CurrentClock().WaitAnyReadable(sockets.data(), sockets.size(),
                                                              milliseconds, &readable);
  // False covers both a passed time and a failed wait; the caller has to poll to tell them apart.
  return failed == 0 && readable;
}

Status NETIPC_Close(TransportManager* manager) {
  Transport* t = manager->current;
  if (t == nullptr || t->socket == platform::kInvalidSocket) return nullptr;
  const int socket = t->socket;
  // The transport is reset before the close, so a failing close still leaves it closed and a
  // second call does not close the same number again.
  t->socket = platform::kInvalidSocket;
  t->length_read = 0;
  t->incoming_length = 0;
  t->gathered = 0;
  if (platform::SocketClose(socket) != 0) {
    return STATUS_New(kNetipcClose, nullptr, "%d%d", socket, 0);
  }
  NETIPC_TraceDisconnect(&t->trace, socket);
  return nullptr;
}

void NETIPC_Abort(TransportManager* manager) {
  Transport* t = manager->current;
  if (t == nullptr || t->socket == platform::kInvalidSocket) return;
  // Traced first, because Disconnect clears the socket number.
  NETIPC_TraceDisconnect(&t->trace, t->socket);
  Disconnect(t);
  t->gathered = 0;
}

// Carries a frame forward with the bytes that have arrived and keeps the rest of the state in
// `assembly` between calls. On kComplete, `bytes` holds the length word and the body; the caller
// must empty it before the next call, or `want` would come out as 0.
FrameProgress NETIPC_ReadArrived(TransportManager* manager, FrameAssembly* assembly,
                                 uint16_t limit) {
  Transport* t = manager->current;
  if (t == nullptr || t->socket == platform::kInvalidSocket) return FrameProgress::kGone;
  platform::Clock& clock = platform::CurrentClock();
  std::vector<uint8_t>& bytes = assembly->bytes;
  uint8_t scratch[512];
  for (;;) {
    bool readable = false, exception = false;
    if (platform::SocketWait(t->socket, 0, &readable, &exception) != 0) return FrameProgress::kGone;
    if (!readable) {
      if (exception) return FrameProgress::kGone;
      break;
    }
    // Never more than the frame still lacks: the next frame's bytes stay
    // in the socket for the next call.
    size_t want;
    // Bytes to discard come first, then the length word, then the body. For a 300-byte body with
    // 102 bytes held, want is 2 + 300 - 102 = 200.
    if (assembly->discard > 0) {
      want = assembly->discard;
    } else if (bytes.size() < 2) {
      want = 2 - bytes.size();
    } else {
      want = 2 + LoadLe16(bytes.data()) - bytes.size();
    }
    const long got =
        platform::SocketReceive(t->socket, scratch, std::min<size_t>(want, sizeof(scratch)));
    if (got <= 0) return FrameProgress::kGone;  // closed or failed
    NETIPC_TraceReceive(&t->trace, t->socket, static_cast<int>(got));
    // Set only by the first byte of a frame, so later bytes do not extend the limit tested below.
    if (bytes.empty() && assembly->discard == 0) assembly->started_ms = clock.MonotonicMillis();
    if (assembly->discard > 0) {
      assembly->discard -= static_cast<uint32_t>(got);
      continue;
    }
    bytes.insert(bytes.end(), scratch, scratch + got);
    if (bytes.size() < 2) continue;
    const uint16_t length = LoadLe16(bytes.data());
    // A frame over the limit is refused on its length word alone, before its body is stored.
    // kDropped is returned at once, and the following calls skip the body until `discard` is back
    // at 0.
    if (bytes.size() == 2 && length > limit) {
      assembly->discard = length;
      bytes.clear();
      return FrameProgress::kDropped;
    }
    if (bytes.size() == 2u + length) return FrameProgress::kComplete;
  }
  const bool unfinished = !bytes.empty() || assembly->discard > 0;
  // A quiet connection has no limit here: time counts only while a frame is partly read or its
  // body is still being discarded.
  if (unfinished && clock.MonotonicMillis() - assembly->started_ms >= g_frame_timeout_ms.load()) {
    return FrameProgress::kGone;
  }
  return FrameProgress::kWaiting;
}

void NETIPC_CloseChannel(TransportManager* manager) {
  if (manager != nullptr) (void)NETIPC_Close(manager);
}

}  // namespace orv
