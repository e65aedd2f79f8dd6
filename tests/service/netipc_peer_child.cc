// A channel peer written on raw sockets, apart from the transport code: it
// connects to the first entry of a text address list and runs its commands.
//   raw:HEX      sends the bytes
//   pause:MS     waits
//   record:FILE  reads frames until the connection ends, writing one line
//                "type length sequence" per message to FILE (flushed each time)
//   count:FILE   reads frames until the connection ends, then writes one line
//                "messages bytes last-type" to FILE (a light reader: it keeps
//                up with a busy sender)
//   sleep        waits until killed
// SPX addresses are reached as the emulation names them under ORV_IPX_DIR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

int Connect(const std::string& list) {
  std::string tag = list.substr(0, 4);
  std::vector<unsigned char> address = Hex(list.substr(4, 36));
  if (tag == "TCP:") {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_port, &address[16], 2);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) return -1;
    return s;
  }
  int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  const char* dir = std::getenv("ORV_IPX_DIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp/kestrali-ipx") + "/" +
                     list.substr(4 + 4, 24);  // network, node and socket number
  std::snprintf(un.sun_path, sizeof(un.sun_path), "%s", path.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&un), sizeof(un)) != 0) return -1;
  return s;
}

// Reads exactly n bytes from a stream or a packet socket.
std::vector<unsigned char> pending;
bool ReadExact(int s, unsigned char* out, size_t n) {
  while (pending.size() < n) {
    unsigned char buffer[70000];
    ssize_t got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    pending.insert(pending.end(), buffer, buffer + got);
  }
  std::memcpy(out, pending.data(), n);
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
  return true;
}

void Record(int s, const char* file) {
  FILE* out = std::fopen(file, "a");
  if (out == nullptr) return;
  for (;;) {
    unsigned char word[2];
    if (!ReadExact(s, word, 2)) break;
    size_t length = word[0] | (word[1] << 8);
    std::vector<unsigned char> body(length);
    if (!ReadExact(s, body.data(), length)) break;
    unsigned type = length >= 18 ? body[14] | (body[15] << 8) | (body[16] << 16) | (body[17] << 24) : 0;
    unsigned sequence = length >= 11 ? body[10] : 0;
    std::fprintf(out, "%u %zu %u\n", type, length, sequence);
    std::fflush(out);
  }
  std::fclose(out);
}

void Count(int s, const char* file) {
  unsigned long long messages = 0, bytes = 0;
  unsigned last_type = 0;
  std::vector<unsigned char> buffer(1 << 20);
  size_t held = 0;
  for (;;) {
    ssize_t got = recv(s, buffer.data() + held, buffer.size() - held, 0);
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    size_t at = 0;
    while (held - at >= 2) {
      size_t length = buffer[at] | (buffer[at + 1] << 8);
      if (held - at < 2 + length) break;
      const unsigned char* body = buffer.data() + at + 2;
      if (length >= 18) last_type = body[14] | (body[15] << 8) | (body[16] << 16) | (body[17] << 24);
      ++messages;
      bytes += 2 + length;
      at += 2 + length;
    }
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
  }
  FILE* out = std::fopen(file, "w");
  if (out == nullptr) return;
  std::fprintf(out, "%llu %llu %u\n", messages, bytes, last_type);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int s = Connect(argv[1]);
  if (s < 0) return 3;
  for (int i = 2; i < argc; ++i) {
    std::string command = argv[i];
    if (command.rfind("raw:", 0) == 0) {
      std::vector<unsigned char> bytes = Hex(command.substr(4));
      if (send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return 4;
    } else if (command.rfind("pause:", 0) == 0) {
      usleep(static_cast<useconds_t>(std::atoi(command.c_str() + 6)) * 1000);
    } else if (command.rfind("record:", 0) == 0) {
      Record(s, command.c_str() + 7);
    } else if (command.rfind("count:", 0) == 0) {
      Count(s, command.c_str() + 6);
    } else if (command == "sleep") {
      for (;;) pause();
    }
  }
  close(s);
  return 0;
}
