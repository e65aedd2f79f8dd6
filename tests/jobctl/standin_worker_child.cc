// A stand-in for the job controller's workers, written on raw sockets and
// its own message encoding, apart from the controller's code.
//
// Command line as the controller starts a worker: program, the listener's
// text address list, the worker's 24-character operation id, the
// installation directory; a fifth argument names the script file, else the
// environment variable ORV_STANDIN_SCRIPT does. Script lines (a line that
// begins "@N " applies only to the worker of sequence N):
//   record DIR       every message received goes to DIR/worker-N.log as
//                    "recv TYPE LENGTH HEX"; events as words ("reserve NAME
//                    ok", "args ...", "exit stop")
//   silent           never connect nor register; stay until its starter
//                    ends (at most ten minutes)
//   vanish           never connect nor register; kill itself at once
//   wrong-id         register first with the sequence byte raised by 100,
//                    then reconnect and register with the right id
//   monitor          send a type 13 after registering
//   answer CODE [TEXT [TAG NAME]]   answer the next work message with 31
//                    (34 for type 33): the code, the result text and, when
//                    given, a new medium
//   crash            on the next work message, kill itself
//   hang             on the next work message, answer nothing more
//   delay MS         wait MS milliseconds (real time) before each answer
//   wrong-type       answer the next work message with a message of type 99
//   short            answer the next work message with a 30-byte type 31
//   partial          answer the next work message with a length word and
//                    part of a header only, then nothing more
//   stray-byte       before registering, send one byte on a connection of
//                    its own, kept open and silent
//   silent-connections N   before registering, open N connections that
//                    send nothing, kept open
//   register-bytewise   send the registration a byte at a time, each byte
//                    its own segment, 20 ms apart
//   strays-while-working   on the first work message, before answering it,
//                    open three connections to the worker port: one byte,
//                    a second registration with this worker's id, and a
//                    frame of 65,535 bytes of garbage; then wait (at most
//                    60 s) until the controller has closed each, and record
//                    "strays closed N" (N of the three closed in time)
// Work messages without a scripted answer are answered with code 0. The
// drive named in the work's header copy (+1340) is reserved as the real
// worker does; "(NULL)" names none. Type 2 ends the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_lock.h"

namespace {

using Bytes = std::vector<unsigned char>;

FILE* g_log = nullptr;

void Log(const std::string& line) {
  if (g_log == nullptr) return;
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

void Put32(Bytes& m, size_t at, unsigned value) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
unsigned Get32(const Bytes& m, size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<unsigned>(m[at + 3]) << 24);
}

// The 12 id bytes from "NNNNNN:MMDDYY:hhmmss:SSS": the number, the moment in
// the packed date and time form (local time as written), the sequence.
Bytes IdBytes(const std::string& text) {
  Bytes id(12, 0);
  if (text.size() != 24) return id;
  auto num = [&](size_t at, size_t n) { return static_cast<unsigned>(std::atoi(text.substr(at, n).c_str())); };
  const unsigned number = num(0, 6);
  const unsigned month = num(7, 2), day = num(9, 2), year = num(11, 2);
  const unsigned hour = num(14, 2), minute = num(16, 2), second = num(18, 2);
  const unsigned full_year = year < 80 ? 2000 + year : 1900 + year;
  unsigned moment = 0;
  if (full_year >= 1980) {
    const unsigned date = ((full_year - 1980) << 9) | (month << 5) | day;
    const unsigned time = (hour << 11) | (minute << 5) | (second / 2);
    moment = (date << 16) | time;
  }
  for (int i = 0; i < 4; ++i) id[i] = static_cast<unsigned char>(number >> (8 * i));
  for (int i = 0; i < 4; ++i) id[4 + i] = static_cast<unsigned char>(moment >> (8 * i));
  id[8] = static_cast<unsigned char>(num(21, 3));
  return id;
}

Bytes Message(unsigned type, const Bytes& id, size_t size) {
  Bytes m(size, 0);
  m[0] = 1;
  for (size_t i = 0; i < 12; ++i) m[2 + i] = id[i];
  Put32(m, 14, type);
  return m;
}

int Connect(const std::string& list) {
  size_t at = list.find("TCP:");
  if (at == std::string::npos || list.size() < at + 40) return -1;
  unsigned char port[2] = {
      static_cast<unsigned char>(HexDigit(list[at + 4 + 32]) << 4 | HexDigit(list[at + 4 + 33])),
      static_cast<unsigned char>(HexDigit(list[at + 4 + 34]) << 4 | HexDigit(list[at + 4 + 35]))};
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_port, port, 2);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool Send(int s, const Bytes& m) {
  Bytes frame(2 + m.size());
  frame[0] = static_cast<unsigned char>(m.size());
  frame[1] = static_cast<unsigned char>(m.size() >> 8);
  std::memcpy(frame.data() + 2, m.data(), m.size());
  return send(s, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool ReadExact(int s, unsigned char* out, size_t n) {
  while (n > 0) {
    ssize_t got = recv(s, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool Receive(int s, Bytes* m) {
  unsigned char word[2];
  if (!ReadExact(s, word, 2)) return false;
  m->assign(static_cast<size_t>(word[0] | (word[1] << 8)), 0);
  return m->empty() || ReadExact(s, m->data(), m->size());
}

struct Script {
  std::string record_dir;
  bool silent = false;
  bool vanish = false;
  bool wrong_id = false;
  bool monitor = false;
  unsigned delay_ms = 0;
  bool stray_byte = false;
  int silent_connections = 0;
  bool strays_while_working = false;
  bool register_bytewise = false;
  std::deque<std::vector<std::string>> answers;
};

Script ReadScript(const std::string& path, unsigned sequence) {
  Script script;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("@", 0) == 0) {
      size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      if (static_cast<unsigned>(std::atoi(line.c_str() + 1)) != sequence) continue;
      line = line.substr(space + 1);
    }
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string w; words >> w;) parts.push_back(w);
    if (parts.empty()) continue;
    if (parts[0] == "record" && parts.size() > 1) script.record_dir = parts[1];
    else if (parts[0] == "silent") script.silent = true;
    else if (parts[0] == "vanish") script.vanish = true;
    else if (parts[0] == "wrong-id") script.wrong_id = true;
    else if (parts[0] == "monitor") script.monitor = true;
    else if (parts[0] == "delay" && parts.size() > 1) script.delay_ms = std::atoi(parts[1].c_str());
    else if (parts[0] == "stray-byte") script.stray_byte = true;
    else if (parts[0] == "strays-while-working") script.strays_while_working = true;
    else if (parts[0] == "register-bytewise") script.register_bytewise = true;
    else if (parts[0] == "silent-connections" && parts.size() > 1)
      script.silent_connections = std::atoi(parts[1].c_str());
    else script.answers.push_back(parts);
  }
  return script;
}

int Register(const std::string& addresses, const Bytes& id, bool bytewise = false) {
  int s = Connect(addresses);
  if (s < 0) return -1;
  bool sent = true;
  if (bytewise) {
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Bytes frame = {22, 0};
    const Bytes m = Message(1, id, 22);
    frame.insert(frame.end(), m.begin(), m.end());
    for (size_t i = 0; i < frame.size() && sent; ++i) {
      if (i > 0) usleep(20000);
      sent = send(s, &frame[i], 1, MSG_NOSIGNAL) == 1;
    }
  } else {
    sent = Send(s, Message(1, id, 22));
  }
  if (!sent) {
    close(s);
    return -1;
  }
  return s;
}

// Waits for the controller to close a refused connection (bounded).
void AwaitClose(int s) {
  timeval limit{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  unsigned char byte;
  while (recv(s, &byte, 1, 0) > 0) {
  }
  close(s);
}

// Opens the three stray connections of "strays-while-working", sends on
// each what it is to send (as far as the controller takes it) and waits
// until the controller has closed them, at most 60 s. How many it closed.
int StraysClosed(const std::string& addresses, const Bytes& id) {
  std::vector<Bytes> sends(3);
  sends[0] = {0x16};
  sends[1] = {22, 0};
  const Bytes registration = Message(1, id, 22);
  sends[1].insert(sends[1].end(), registration.begin(), registration.end());
  sends[2].assign(2 + 65535, 0xA5);
  sends[2][0] = 0xFF;
  sends[2][1] = 0xFF;
  std::vector<int> sockets;
  std::vector<size_t> sent(3, 0);
  std::vector<bool> closed(3, false);
  for (int i = 0; i < 3; ++i) {
    sockets.push_back(Connect(addresses));
    if (sockets.back() < 0) return 0;
    fcntl(sockets.back(), F_SETFL, O_NONBLOCK);
  }
  const time_t until = time(nullptr) + 60;
  int left = 3;
  while (left > 0 && time(nullptr) < until) {
    std::vector<pollfd> polls;
    for (int i = 0; i < 3; ++i) {
      const short events = static_cast<short>(POLLIN | (sent[i] < sends[i].size() ? POLLOUT : 0));
      polls.push_back({closed[i] ? -1 : sockets[i], events, 0});
    }
    poll(polls.data(), polls.size(), 1000);
    for (int i = 0; i < 3; ++i) {
      if (closed[i] || polls[i].revents == 0) continue;
      bool gone = (polls[i].revents & (POLLHUP | POLLERR)) != 0;
      if (!gone && (polls[i].revents & POLLOUT) != 0 && sent[i] < sends[i].size()) {
        const ssize_t n = send(sockets[i], sends[i].data() + sent[i], sends[i].size() - sent[i],
                               MSG_NOSIGNAL);
        if (n > 0) sent[i] += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) gone = true;
      }
      if (!gone && (polls[i].revents & POLLIN) != 0) {
        unsigned char byte;
        const ssize_t n = recv(sockets[i], &byte, 1, 0);
        gone = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (gone) {
        closed[i] = true;
        --left;
      }
    }
  }
  for (int s : sockets) close(s);
  return 3 - left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string addresses = argv[1];
  const Bytes id = IdBytes(argv[2]);
  const unsigned sequence = id[8];
  const char* script_path = argc > 5 ? argv[5] : std::getenv("ORV_STANDIN_SCRIPT");
  Script script = ReadScript(script_path != nullptr ? script_path : "", sequence);
  if (!script.record_dir.empty()) {
    g_log = std::fopen((script.record_dir + "/worker-" + std::to_string(sequence) + ".log").c_str(), "a");
  }
  std::string args = "args";
  for (int i = 0; i < argc; ++i) args += std::string(" ") + argv[i];
  Log(args);
  if (script.vanish) {
    Log("exit vanish");
    raise(SIGKILL);
  }
  if (script.silent) {
    // Alive, so that only the registration time-out drops it.
    const pid_t starter = getppid();
    for (int waited = 0; getppid() == starter && waited < 600000; waited += 20) usleep(20000);
    Log("exit silent");
    return 0;
  }
  // Connections that never register; they stay open until the program ends.
  std::vector<int> strays;
  for (int i = 0; i < script.silent_connections; ++i) strays.push_back(Connect(addresses));
  if (script.stray_byte) {
    strays.push_back(Connect(addresses));
    const unsigned char byte = 0x16;
    send(strays.back(), &byte, 1, MSG_NOSIGNAL);
  }
  if (!strays.empty()) Log("strays " + std::to_string(strays.size()));
  if (script.wrong_id) {
    Bytes other = id;
    other[8] = static_cast<unsigned char>(other[8] + 100);
    int refused = Register(addresses, other);
    if (refused >= 0) AwaitClose(refused);
    Log("refused");
  }
  int s = Register(addresses, id, script.register_bytewise);
  if (s < 0) {
    Log("exit no-connection");
    return 3;
  }
  if (script.monitor) {
    Bytes m = Message(13, id, 72);
    m[22] = 22;  // one TCP entry: tag and 18 address bytes
    std::memcpy(&m[24], "TCP:", 4);
    std::memcpy(&m[28], "STANDIN", 7);
    m[44] = 0x12;
    m[45] = 0x34;
    Send(s, m);
  }
  std::unique_ptr<orv::platform::DeviceLockHandle> drive;
  bool hung = false;
  for (;;) {
    Bytes m;
    if (!Receive(s, &m)) {
      Log("exit closed");
      return 0;
    }
    const unsigned type = m.size() >= 18 ? Get32(m, 14) : 0;
    Log("recv " + std::to_string(type) + " " + std::to_string(m.size()) + " " + Hex(m));
    if (type == 2) {
      Log("exit stop");
      return 0;
    }
    if (hung || (type != 30 && type != 33)) continue;
    if (type == 30 && m.size() >= 1372 && drive == nullptr) {
      std::string name(reinterpret_cast<const char*>(&m[1340]), strnlen(reinterpret_cast<const char*>(&m[1340]), 32));
      if (name != "(NULL)" && !name.empty()) {
        drive = std::make_unique<orv::platform::DeviceLockHandle>();
        uint32_t error = 0;
        bool ok = drive->Open("OrvDevice" + name, &error) &&
                  drive->TryAcquire() == orv::platform::DeviceLockWait::kAcquired;
        Log("reserve " + name + (ok ? " ok" : " busy"));
      }
    }
    std::vector<std::string> answer = {"answer", "0"};
    if (!script.answers.empty()) {
      answer = script.answers.front();
      script.answers.pop_front();
    }
    if (script.strays_while_working) {
      script.strays_while_working = false;
      Log("strays closed " + std::to_string(StraysClosed(addresses, id)));
    }
    if (script.delay_ms != 0) usleep(script.delay_ms * 1000);
    if (answer[0] == "crash") {
      Log("crash");
      raise(SIGKILL);
    } else if (answer[0] == "hang") {
      Log("hang");
      hung = true;
    } else if (answer[0] == "wrong-type") {
      Send(s, Message(99, id, 85));
    } else if (answer[0] == "short") {
      Send(s, Message(31, id, 30));
    } else if (answer[0] == "partial") {
      Log("partial");
      const Bytes m = Message(31, id, 85);
      Bytes cut = {85, 0};
      cut.insert(cut.end(), m.begin(), m.begin() + 10);
      send(s, cut.data(), cut.size(), MSG_NOSIGNAL);
      hung = true;
    } else {
      const unsigned code = answer.size() > 1 ? static_cast<unsigned>(std::strtoul(answer[1].c_str(), nullptr, 0)) : 0;
      Bytes r = Message(type == 30 ? 31 : 34, id, type == 30 ? 85 : 26);
      Put32(r, 22, code);
      if (type == 30 && answer.size() > 2 && answer[2] != "-") {
        std::memcpy(&r[26], answer[2].data(), std::min<size_t>(answer[2].size(), 4));
      }
      if (type == 30 && answer.size() > 4) {
        std::memcpy(&r[31], answer[3].data(), std::min<size_t>(answer[3].size(), 7));
        std::memcpy(&r[39], answer[4].data(), std::min<size_t>(answer[4].size(), 44));
        r[84] = 1;
      }
      Send(s, r);
    }
  }
}
