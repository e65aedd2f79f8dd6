// The SNMP agent's trap pipe, stood in for by an AF_UNIX stream socket at
// $ORV_PIPE_DIR/OrvSnmpChannel (default /run/kestrali). One connection
// carries one trap record. A listener that refuses or whose backlog is full
// is busy (231); a missing socket means the agent is not there yet, as a
// failed wait for the pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::platform {

inline constexpr const char* kTrapPipeName = "OrvSnmpChannel";

// Outcome of one attempt to open the pipe.
enum class PipeOpen { kOpen, kBusy, kAbsent, kFailed };

// The socket's path.
std::string TrapPipePath();

// One attempt; on kOpen *fd is the connected socket, otherwise *error is
// the system error (231 for busy).
PipeOpen OpenTrapPipe(int* fd, uint32_t* error);

// Writes all bytes (no SIGPIPE; a peer that takes nothing within the send
// time-out fails the write). False with *error set.
bool WritePipe(int fd, const void* data, size_t size, uint32_t* error);
void ClosePipe(int fd);

}  // namespace orv::platform
