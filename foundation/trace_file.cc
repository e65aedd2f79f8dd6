// Transport trace file: one text line per socket event.
#include "foundation/trace_file.h"

#include <cstdio>
#include <string>

#include "foundation/date_time.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

std::string Format(const char* format, auto... values) {
  char line[160];
  // Text beyond 159 characters is cut off. The fixed event lines with their few integers stay well
  // below that, and addresses, whose length varies, are appended outside this buffer.
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High half first, so the byte 0x0A becomes "0a" and each byte takes exactly two digits.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool Tracing(const TransportTrace* trace) { return trace != nullptr && trace->on != 0; }

}  // namespace

const char* AP_ApplicationName(const PathName* program_path) {
  return PATH_LastComponent(program_path);
}

void NETIPC_EnableTrace(std::span<TransportTrace* const> transports, const PathName* path,
                        const char* name) {
  for (TransportTrace* trace : transports) NETIPC_TraceOpen(trace, path, name);
}

void NETIPC_TraceOpen(TransportTrace* trace, const PathName* path, const char* name) {
  // A second call keeps the first path; cloning again would lose the copy already owned.
  if (trace->on != 0) return;
  trace->path = PATH_Clone(path);
  trace->on = 1;
  // Comes after the path is stored, because the message text is read from the trace's own copy.
  EH_ReportStatus(STATUS_GetReporter(),
                  STATUS_New(kNetipcTraceOpened, nullptr, "%s%s", name, PATH_Text(trace->path)));
  if (name != nullptr) NETIPC_TraceLine(trace, name);
}

void NETIPC_TraceLine(TransportTrace* trace, const char* text) {
  if (!Tracing(trace)) return;
  std::FILE* file = platform::OpenStream(PATH_FullText(trace->path), "a+");
  if (file == nullptr) return;  // the line is lost
  // The clock is read only once the file is open. A line lost above thus leaves last_second alone,
  // and the next line that succeeds still gets its date line.
  const auto now = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
  if (now != trace->last_second) {
    trace->last_second = now;
    DateTime date;
    PTM_InitDateTime(&date);
    PTM_SetDateTime(&date, static_cast<int32_t>(now));
    char line[kTraceDateLineLength + 1];
    PTM_FormatDateTime(&date, line, sizeof line, "%A %B %d, %Y at %H:%M:%S");
    std::fputs(line, file);
    std::fputc('\n', file);
  }
  std::fputs(text, file);
  std::fputc('\n', file);
  platform::CloseStream(file);
}

void NETIPC_TraceWrite(TransportTrace* current, const char* text) {
  if (current != nullptr) NETIPC_TraceLine(current, text);
}

void NETIPC_ReleaseTrace(TransportTrace* trace) {
  // The state is a plain struct without a destructor, so the path must be freed before the
  // assignment overwrites the pointer. Afterwards the flag is 0 and the trace could be opened
  // anew.
  PATH_Delete(trace->path);
  *trace = TransportTrace{};
}

bool NETIPC_StartTrace(int argc, const PathName* installation_directory,
                       std::span<TransportTrace* const> transports, const char* name) {
  if (argc < 5) return false;
  PathPtr file(PATH_Clone(installation_directory));
  // On success PATH_MakeTempFile leaves the new file's name appended to the path, so `file` starts
  // as the directory and ends as the trace file. Working on a clone keeps the caller's directory
  // path unchanged.
  if (PATH_MakeTempFile(file.get()) != 0) return false;
  // The transports share this one file, but each keeps its own path copy and last_second, so the
  // same date line can appear once per transport.
  NETIPC_EnableTrace(transports, file.get(), name);
  return true;
}

void NETIPC_TraceBind(TransportTrace* trace, int socket, std::span<const uint8_t> address) {
  // NETIPC_TraceLine tests this too; asking here spares an untraced transport the formatting.
  if (!Tracing(trace)) return;
  std::string line = Format("T_BIND: FH: %d NetAddr: ", socket) + HexText(address);
  NETIPC_TraceLine(trace, line.c_str());
}

void NETIPC_TraceConnect(TransportTrace* trace, int socket, std::span<const uint8_t> address) {
  if (!Tracing(trace)) return;
  std::string line = Format("T_CONNECT: FH: %d NetAddr: ", socket) + HexText(address);
  NETIPC_TraceLine(trace, line.c_str());
}

void NETIPC_TraceAccept(TransportTrace* trace, int listener, int socket,
                        std::span<const uint8_t> address) {
  if (!Tracing(trace)) return;
  // The line feed inside the format spreads this event over two lines of the file, the second
  // starting with a blank.
  std::string line = Format("T_ACCEPT: FH1: %d FH2: %d Seq: %d\n NetAddr: ", listener, socket, 0) +
                     HexText(address);
  NETIPC_TraceLine(trace, line.c_str());
}

void NETIPC_TraceSend(TransportTrace* trace, int socket, int accepted, int remaining) {
  if (!Tracing(trace)) return;
  std::string line =
      accepted >= remaining
          ? Format("T_SND: FH: %d Sent: %d", socket, accepted)
          : Format("T_SND-TFLOW: FH: %d Sent: %d Accepted: %d", socket, remaining, accepted);
  NETIPC_TraceLine(trace, line.c_str());
}

void NETIPC_TraceReceive(TransportTrace* trace, int socket, int received) {
  if (!Tracing(trace)) return;
  NETIPC_TraceLine(trace, Format("T_RCV: FH: %d Rcvd: %d", socket, received).c_str());
}

void NETIPC_TraceDisconnect(TransportTrace* trace, int socket) {
  if (!Tracing(trace)) return;
  NETIPC_TraceLine(trace, Format("T_SNDDIS: FH: %d", socket).c_str());
}

void NETIPC_TraceCleanup(TransportTrace* trace, int socket) {
  if (!Tracing(trace)) return;
  NETIPC_TraceLine(trace, Format("CLEANUP: FH: %d", socket).c_str());
}

}  // namespace orv
