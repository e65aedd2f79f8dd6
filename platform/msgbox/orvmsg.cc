// The family's messaging library over AF_UNIX sockets (see orvmsg.h).
#include "platform/msgbox/orvmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_directory.h"

namespace orv {
namespace {

// Carries short messages between processes of one user through numbered mailboxes, each a socket
// in a private directory with a lock file marking its owner. MSG_OpenMailbox starts a thread per
// mailbox; MSG_Send connects, writes header and payload and waits for a one-byte answer. The
// receiving thread files the message under a key in g_waiting and tells the notifier, and the
// program fetches it with MSG_ReceiveHeader and MSG_ReceivePayload. g_mutex guards the shared maps
// and settings and must not be held while the notifier runs or a mailbox thread is joined. The
// directory also holds the current installation number.
struct Waiting {
  uint16_t sender;
  uint16_t code;
  std::vector<uint8_t> payload;
};

// Owns the descriptors and the thread of one open mailbox. The thread keeps a raw pointer to it,
// so it must stay at one address: hence no copying, and a unique_ptr in the map.
struct Mailbox {
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  // A mailbox still open when the library's globals go (a program that
  // ends through exit() without closing it) is shut like a closed one:
  // its thread is stopped and joined, never left running.
  ~Mailbox();
  uint16_t number = 0;
  uintptr_t window = 0;
  int lock_fd = -1;
  int listen_fd = -1;
  // A pipe whose only use is to get the thread out of its endless poll: Shut writes to [1],
  // AcceptLoop watches [0].
  int wake[2] = {-1, -1};
  std::thread thread;
};

std::mutex g_mutex;
MsgNotifier g_notifier = nullptr;
std::map<uint16_t, std::unique_ptr<Mailbox>> g_mailboxes;
// Messages accepted but not yet fetched, for the mailboxes of this process together. Closing a
// mailbox leaves its messages here; MSG_ReceivePayload or MSG_AtExit removes them.
std::map<uintptr_t, Waiting> g_waiting;
// Starts at 1 because Serve uses key 0 for "nothing stored".
uintptr_t g_next_key = 1;
std::string g_startup_path;
int g_startup_flag = 0;

// Low byte first whatever the machine's own order: 0x1234 is written as 34 12. GetU16 is the exact
// reverse, so change both together.
void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The message directory, created 0700 when missing. It must belong to this
// user and be closed to others, since its sockets carry commands.
bool MessageDirectory(std::string* dir) {
  *dir = platform::PerUserDirectory("ORV_MSG_DIR", "kestrali-msg");
  return platform::EnsurePrivateDirectory(*dir);
}

// Reads the family's current installation: the file "current" holds one
// decimal number of at most 32 bits and a line end. Anything else, written
// by whoever shares the directory, counts as no current installation.
bool ReadCurrentInstallation(uint32_t* number) {
  std::string dir;
  if (!MessageDirectory(&dir)) return false;
  int fd = open((dir + "/current").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[16];
  ssize_t got = read(fd, text, sizeof text);
  close(fd);
  // A full buffer means the file may go on, so it is refused instead of being read in part.
  if (got <= 0 || size_t(got) == sizeof text) return false;
  size_t end = size_t(got);
  if (text[end - 1] == '\n') --end;
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit value. "4294967296" passes
  // here and fails the range check below.
  if (end == 0 || end > 10) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  *number = uint32_t(value);
  return true;
}

std::string MailboxPath(const std::string& dir, uint16_t number, const char* suffix) {
  return dir + "/mailbox" + std::to_string(number) + suffix;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // An equal length is refused too: the zero byte after the path needs its place. A long message
  // directory can therefore make opening and sending fail.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Waits for the descriptor to become ready; false on time-out or failure.
bool WaitReady(int fd, short events, int millis) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, millis);
    // Also true for a hang-up or an error on the descriptor; the read or send that follows then
    // reports it.
    if (r > 0) return true;
    if (r == 0) return false;
    // After a signal the wait starts again with the full time.
    if (errno != EINTR) return false;
  }
}

// Reads until the peer's end or `limit` bytes past `want`; the count read,
// -1 on failure or time-out.
long ReadAll(int fd, uint8_t* buffer, size_t capacity, int millis) {
  size_t got = 0;
  for (;;) {
    // The time limit holds for each wait, not for the whole message, so a slow sender may take
    // longer in total.
    if (!WaitReady(fd, POLLIN, millis)) return -1;
    ssize_t n = read(fd, buffer + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return long(got);
    got += size_t(n);
    if (got == capacity) {
      // One byte more than the largest message: anything past it is excess.
      return long(got);
    }
  }
}

// Takes one message from a connection and answers 0 when it is stored, 1 otherwise. A peer of
// another user is dropped without an answer, which its MSG_Send reports as refused.
void Serve(Mailbox* box, int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) return;
  // Room for the largest 16-bit length and one byte more, so that excess data shows up as a wrong
  // count.
  std::vector<uint8_t> data(kWireHeaderSize + 65535 + 1);
  long got = ReadAll(fd, data.data(), data.size(), 2000);
  uint8_t answer = 1;
  if (got >= long(kWireHeaderSize)) {
    uint16_t sender = GetU16(&data[0]);
    uint16_t destination = GetU16(&data[2]);
    uint16_t code = GetU16(&data[4]);
    uint16_t length = GetU16(&data[6]);
    // The count must match exactly: with a length field of 3, header plus 3 bytes. Shorter and
    // longer messages are both refused.
    if (destination == box->number && got == long(kWireHeaderSize + length)) {
      uintptr_t key = 0;
      MsgNotifier notifier = nullptr;
      uintptr_t window = 0;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        // When the queue is full the answer stays 1 and the sender gets kMsgRefused; nothing
        // already waiting is pushed out.
        if (g_waiting.size() < kMsgMaxWaiting) {
          key = g_next_key++;
          g_waiting[key] = Waiting{sender, code,
                                   std::vector<uint8_t>(data.begin() + kWireHeaderSize,
                                                        data.begin() + kWireHeaderSize + length)};
          // Copied under the lock and used after it, so that the notifier may call the MSG_
          // functions, which take the same mutex.
          notifier = g_notifier;
          window = box->window;
          answer = 0;
        }
      }
      // Runs on the mailbox's thread and before the answer is written, so a slow notifier holds up
      // the sender and later connections. It must not close its own mailbox: Shut would then try
      // to join the thread it runs on. Without a notifier the message is still stored and
      // accepted.
      if (key != 0 && notifier != nullptr) notifier(window, kMsgNotifyMessage, key);
    }
  }
  (void)!write(fd, &answer, 1);
}

void AcceptLoop(Mailbox* box) {
  for (;;) {
    pollfd p[2] = {{box->listen_fd, POLLIN, 0}, {box->wake[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at before the listener, so a closing mailbox takes no further
    // connection even if one is pending.
    if (p[1].revents != 0) return;
    int fd = accept4(box->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are served one after another; the others wait in the listen queue.
    Serve(box, fd);
    close(fd);
  }
}

// Stops the thread first, because it still uses the descriptors closed afterwards. Each one is set
// to -1, so a second call, as from the destructor after a failed open, does nothing. The caller
// must not hold g_mutex while the thread runs: Serve may be waiting for it.
void Shut(Mailbox* box) {
  if (box->thread.joinable()) {
    (void)!write(box->wake[1], "x", 1);
    box->thread.join();
  }
  for (int* fd : {&box->listen_fd, &box->wake[0], &box->wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::string dir;
  if (box->lock_fd >= 0) {
    // Remove the socket only while still its owner (the lock is held).
    if (MessageDirectory(&dir)) unlink(MailboxPath(dir, box->number, ".sock").c_str());
    // Closing the descriptor releases the lock, so this comes after the unlink; otherwise a new
    // owner's socket could be the one removed.
    close(box->lock_fd);
    box->lock_fd = -1;
  }
}

Mailbox::~Mailbox() { Shut(this); }

// Takes the owner lock of a number: its descriptor, or -1 when another
// process holds it (errno EAGAIN) or the file cannot be opened.
int TakeLock(const std::string& dir, uint16_t number) {
  int fd = open(MailboxPath(dir, number, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Zeroed, so start and length 0 cover the whole file, and l_pid is 0 as open file description
  // locks require.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // A lock of this kind belongs to the open descriptor, not the process: closing another
  // descriptor of the same file leaves it in place, which a classic fcntl lock would not survive.
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // close may change errno, and the callers tell a held lock from other failures by it.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

void MSG_SetNotifier(MsgNotifier notifier) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_notifier = notifier;
}

uint16_t MSG_OpenMailbox(uint16_t number, uintptr_t window) {
  if (number == 0) return kMsgBadArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Number 0 and numbers open in this process are settled before any file is touched.
  if (g_mailboxes.count(number) != 0) return kMsgAlreadyOpen;
  std::string dir;
  if (!MessageDirectory(&dir)) return kMsgSystemError;
  auto box = std::make_unique<Mailbox>();
  box->number = number;
  box->window = window;
  box->lock_fd = TakeLock(dir, number);
  if (box->lock_fd < 0) return errno == EAGAIN || errno == EACCES ? kMsgAlreadyOpen : kMsgSystemError;
  // A socket left by a dead owner is replaced.
  std::string path = MailboxPath(dir, number, ".sock");
  // Allowed only because the lock is held by now: no living owner can be using this socket. bind
  // would fail on an existing name.
  unlink(path.c_str());
  sockaddr_un address;
  box->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (box->listen_fd < 0 || !FillAddress(path, &address) ||
      bind(box->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(box->listen_fd, 16) != 0 ||
      pipe2(box->wake, O_CLOEXEC) != 0) {
    // Holding g_mutex is harmless here, as the thread has not been started and there is nothing to
    // join.
    Shut(box.get());
    return kMsgSystemError;
  }
  Mailbox* raw = box.get();
  // Started last, when listener and pipe are ready. A message arriving at once waits in Serve for
  // g_mutex until this function returns.
  box->thread = std::thread([raw] { AcceptLoop(raw); });
  g_mailboxes[number] = std::move(box);
  return kMsgOk;
}

uint16_t MSG_CloseMailbox(uint16_t number) {
  std::unique_ptr<Mailbox> box;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_mailboxes.find(number);
    if (it == g_mailboxes.end()) return kMsgOwnNotOpen;
    // Taken out of the map under the lock but shut after releasing it: the thread may need g_mutex
    // to finish its message, and joining it with the mutex held would deadlock.
    box = std::move(it->second);
    g_mailboxes.erase(it);
  }
  Shut(box.get());
  return kMsgOk;
}

int MSG_IsRegistered(uint16_t number) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_mailboxes.count(number) != 0) return 1;
  }
  std::string dir;
  if (number == 0 || !MessageDirectory(&dir)) return 0;
  // Tests by trying: getting the lock means no owner, and it is given back at once. The lock file
  // is created if missing and stays behind.
  int fd = TakeLock(dir, number);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == EAGAIN || errno == EACCES ? 1 : 0;
}

uint16_t MSG_Send(uint16_t sender, uint16_t destination, uint16_t code, uint16_t length,
                  const void* payload) {
  if (length != 0 && payload == nullptr) return kMsgBadArgument;
  // A sender must have its own mailbox open in this process, unless both numbers are equal: a
  // program without a mailbox can send as 5 to mailbox 5 of another process.
  if (sender != destination) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_mailboxes.count(sender) == 0) return kMsgOwnNotOpen;
  }
  std::string dir;
  if (!MessageDirectory(&dir)) return kMsgSystemError;
  sockaddr_un address;
  if (!FillAddress(MailboxPath(dir, destination, ".sock"), &address)) return kMsgSystemError;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kMsgSystemError;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    close(fd);
    // ENOENT means no socket file, ECONNREFUSED a file nobody listens on any more; both mean no
    // such mailbox.
    return saved == ENOENT || saved == ECONNREFUSED ? kMsgNoMailbox : kMsgSystemError;
  }
  // The listener must belong to this user as well.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    close(fd);
    return kMsgRefused;
  }
  std::vector<uint8_t> wire(kWireHeaderSize + length);
  PutU16(&wire[0], sender);
  PutU16(&wire[2], destination);
  PutU16(&wire[4], code);
  PutU16(&wire[6], length);
  if (length != 0) std::memcpy(&wire[kWireHeaderSize], payload, length);
  size_t sent = 0;
  while (sent < wire.size()) {
    if (!WaitReady(fd, POLLOUT, kMsgSendTimeoutMillis)) {
      close(fd);
      return kMsgTimedOut;
    }
    // MSG_NOSIGNAL turns a vanished receiver into an error return, where SIGPIPE would end the
    // program.
    ssize_t n = send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return kMsgRefused;
    }
    sent += size_t(n);
  }
  // Marks the end of the message. The receiver reads up to it, so without this it would wait until
  // its own time-out.
  shutdown(fd, SHUT_WR);
  uint8_t answer = 1;
  uint16_t result = kMsgTimedOut;
  if (WaitReady(fd, POLLIN, kMsgSendTimeoutMillis)) {
    // Anything but a single 0 byte is a refusal, including a connection closed without an answer.
    // kMsgTimedOut leaves open whether the message was stored.
    result = read(fd, &answer, 1) == 1 && answer == 0 ? kMsgOk : kMsgRefused;
  }
  close(fd);
  return result;
}

// Leaves the message waiting, so a caller can learn the length, provide a buffer and then call
// MSG_ReceivePayload with the same key. Null outputs are skipped.
uint16_t MSG_ReceiveHeader(uintptr_t key, uint16_t* sender, uint16_t* reserved, uint16_t* code,
                           uint16_t* length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_waiting.find(key);
  if (it == g_waiting.end()) return kMsgNoMessage;
  if (sender) *sender = it->second.sender;
  if (reserved) *reserved = 0;
  if (code) *code = it->second.code;
  if (length) *length = uint16_t(it->second.payload.size());
  return kMsgOk;
}

uint16_t MSG_ReceivePayload(uintptr_t key, uint16_t* sender, uint16_t* reserved, uint16_t* code,
                            uint16_t* length, void* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_waiting.find(key);
  if (it == g_waiting.end()) return kMsgNoMessage;
  const Waiting& w = it->second;
  // On entry *length is the buffer's capacity, on return the full payload size. With room for 10
  // and a payload of 25, 10 bytes are copied and 25 is reported. It has to be read before it is
  // overwritten below.
  size_t room = length != nullptr ? *length : 0;
  if (buffer != nullptr && room > w.payload.size()) room = w.payload.size();
  if (buffer != nullptr && room != 0) std::memcpy(buffer, w.payload.data(), room);
  if (sender) *sender = w.sender;
  if (reserved) *reserved = 0;
  if (code) *code = w.code;
  if (length) *length = uint16_t(w.payload.size());
  // The message is gone after this call even if the buffer was null or too small. `w` refers into
  // the entry, so the erase comes last.
  g_waiting.erase(it);
  return kMsgOk;
}

uint32_t MSG_GetCurrentInstallation() {
  uint32_t number = 0;
  // 0 stands for none, whether the file is missing, malformed or holds 0.
  return ReadCurrentInstallation(&number) ? number : 0;
}

int MSG_HasCurrentInstallation() {
  uint32_t number = 0;
  return ReadCurrentInstallation(&number) && number != 0 ? 1 : 0;
}

uint16_t MSG_SetCurrentInstallation(uint32_t installation) {
  std::string dir;
  if (!MessageDirectory(&dir)) return kMsgSystemError;
  const std::string current = dir + "/current";
  // Installation numbers start at 1: 0 leaves the family without one.
  if (installation == 0) {
    // A file that is already missing is the wanted state, hence a success.
    return unlink(current.c_str()) == 0 || errno == ENOENT ? kMsgOk : kMsgSystemError;
  }
  // Written beside the target and renamed over it, so a reader finds either the old number or the
  // new one, never a partial file. The process number keeps two processes from sharing a temporary
  // file.
  std::string tmp = current + "." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kMsgSystemError;
  std::string text = std::to_string(installation) + "\n";
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // close comes first in the expression so that the descriptor is closed even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), current.c_str()) != 0) {
    unlink(tmp.c_str());
    return kMsgSystemError;
  }
  return kMsgOk;
}

void MSG_SetStartupPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_startup_path = path != nullptr ? path : "";
}

void MSG_SetStartupFlag(int flag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_startup_flag = flag;
}

const char* MSG_StartupPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The pointer leads into the stored string and outlives the lock; it is valid only until the
  // next MSG_SetStartupPath, so copy the text if it is kept.
  return g_startup_path.c_str();
}

int MSG_StartupFlag() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_startup_flag;
}

void MSG_AtExit() {
  std::vector<uint16_t> numbers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The numbers are copied first because MSG_CloseMailbox takes g_mutex itself and erases from
    // the map being walked.
    for (auto& [number, box] : g_mailboxes) numbers.push_back(number);
  }
  for (uint16_t number : numbers) MSG_CloseMailbox(number);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Cleared only after the threads are joined, so none of the closed mailboxes can add a message
  // afterwards.
  g_waiting.clear();
}

}  // namespace orv
