// Transport trace file.
//
// For diagnosing a channel a console program can write every socket event of
// its parent channel into a text file: one line per event, preceded by a date
// line "%A %B %d, %Y at %H:%M:%S" (local time) whenever the second changed
// since the transport's last date line. The file is opened in mode "a+" and
// closed again for every line, so the trace survives an abrupt end of the
// process; a line that cannot be written is lost without a status.
//
// Each transport carries a TransportTrace. The event writers below format the
// fixed event lines; addresses arrive as bytes and are always written as
// lower-case hexadecimal, so nothing received from the network can put text
// of its own into the file. A trace belongs to its transport's thread.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/path.h"
#include "runtime/status.h"

namespace orv {

// Reported (not returned) when a transport starts tracing: "%s%s" with the
// application's name and the trace file's path text.
inline constexpr StatusCode kNetipcTraceOpened = MakeStatusCode(kModuleNetipc, 26);

// Longest date line, without its terminator.
inline constexpr uint32_t kTraceDateLineLength = 44;

// Trace state of one transport; zero-initialised means not tracing.
struct TransportTrace {
  uint8_t on;            // 1 while tracing
  PathName* path;        // owned copy of the trace file's path, or null
  uint32_t last_second;  // time of the last date line written
};

// The last component of the program's path: the name the trace starts with.
const char* AP_ApplicationName(const PathName* program_path);

// Switches the trace on for every transport given (NETIPC_TraceOpen each).
void NETIPC_EnableTrace(std::span<TransportTrace* const> transports, const PathName* path,
                        const char* name);

// Nothing when the transport traces already. Otherwise keeps a copy of the
// path, sets the flag, reports kNetipcTraceOpened through the process's
// reporter and, when a name is given, writes it as the first line.
void NETIPC_TraceOpen(TransportTrace* trace, const PathName* path, const char* name);

// Appends the text and a line feed (after a date line when the second
// changed); nothing when the transport does not trace.
void NETIPC_TraceLine(TransportTrace* trace, const char* text);

// NETIPC_TraceLine on the current transport of a manager; null (no current
// transport) is ignored.
void NETIPC_TraceWrite(TransportTrace* current, const char* text);

// Frees the path copy and clears the state (the transport's deletion).
void NETIPC_ReleaseTrace(TransportTrace* trace);

// Program start: with a trace argument on the command line (argc of 5 or
// more: the program, the peer address list, the operation identifier, the
// installation directory and the trace switch), makes a new "TMP%5.5d" file
// in the installation directory and enables the trace into it under `name`.
// Returns true when the trace was switched on; false without the argument or
// when no file could be made (the program then runs untraced).
bool NETIPC_StartTrace(int argc, const PathName* installation_directory,
                       std::span<TransportTrace* const> transports, const char* name);

// The event lines. `address` is written as two lower-case hexadecimal digits
// a byte.
// "T_BIND: FH: %d NetAddr: %s"
void NETIPC_TraceBind(TransportTrace* trace, int socket, std::span<const uint8_t> address);
// "T_CONNECT: FH: %d NetAddr: %s"
void NETIPC_TraceConnect(TransportTrace* trace, int socket, std::span<const uint8_t> address);
// "T_ACCEPT: FH1: %d FH2: %d Seq: %d\n NetAddr: %s" (sequence always 0)
void NETIPC_TraceAccept(TransportTrace* trace, int listener, int socket,
                        std::span<const uint8_t> address);
// A send call that accepted `accepted` bytes and left `remaining` unsent:
// "T_SND: FH: %d Sent: %d" (accepted) when accepted >= remaining, else
// "T_SND-TFLOW: FH: %d Sent: %d Accepted: %d" (remaining, accepted).
void NETIPC_TraceSend(TransportTrace* trace, int socket, int accepted, int remaining);
// "T_RCV: FH: %d Rcvd: %d"
void NETIPC_TraceReceive(TransportTrace* trace, int socket, int received);
// "T_SNDDIS: FH: %d"
void NETIPC_TraceDisconnect(TransportTrace* trace, int socket);
// "CLEANUP: FH: %d"
void NETIPC_TraceCleanup(TransportTrace* trace, int socket);

}  // namespace orv
