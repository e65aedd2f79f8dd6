// The mail provider library: composes RFC 5322 messages (an attachment as a
// MIME part) into the outbox directory and, when configured, hands them to
// a sendmail program's "-t" mode. Header fields are stripped of CR and LF;
// the logon password is never written anywhere.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/mail_api.h"

// Composes mail for a host program and stores it in an outbox directory, behind the exported MAPI
// functions. MAPISendMail first checks the recipients, then takes them one by one: Compose builds
// the text, Deliver stores it under a fresh name, and HandOver gives the stored file to a sendmail
// program if one is configured. MAPIAddress reads the address book, lets the host's picker choose
// and returns a single recipient. Settings are read from the environment when needed, so the state
// kept between calls is the sequence, the session count and the picker, each of them atomic. The
// address book needs a logon and an installed picker beforehand.
extern char** environ;

namespace {

// Drawn on by both Compose and UniqueName, so a message uses at least two numbers: the first one
// after loading has 0 in its Message-ID and 1 in its file name. Do not expect the two to match.
std::atomic<uint32_t> g_sequence{0};
// The count of sessions handed out, which is also the highest valid session number.
std::atomic<uint32_t> g_sessions{0};
// Null until the host calls OrvMailSetPicker; MAPIAddress then answers kMailNotSupported.
std::atomic<OrvMailPicker> g_picker{nullptr};

// A variable that is set but empty counts as unset and gives the fallback.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::string(value) : std::string(fallback);
}

std::string HostName() {
  // The zeroed buffer with one byte held back keeps the name terminated even when gethostname has
  // to cut a long one.
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

// A header field's value on one line.
std::string HeaderValue(const char* text) {
  // Null reads as empty. Line ends are dropped, not replaced, so "Hi\r\nBcc: x" becomes "HiBcc: x"
  // and a value cannot begin a header field of its own.
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
    if (*p != '\r' && *p != '\n') out.push_back(*p);
  }
  return out;
}

// An address the outbox can carry: no blanks, controls or special characters.
bool IsValidAddress(const char* address) {
  if (address == nullptr || *address == 0 || *address == '-') return false;
  for (const char* p = address; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Bytes 0x21 to 0x7E pass, less the listed characters. Comma and semicolon would separate
    // addresses in the To field, so an accepted text stays one recipient when the header is read.
    // No '@' is asked for: a local name such as "root" passes.
    if (c <= ' ' || c >= 0x7F || std::strchr("<>()[],;:\\\"", c) != nullptr) return false;
  }
  return true;
}

// The body text with CRLF line ends.
std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF that already follows a CR is left alone, so "a\r\nb\n" gains a CR before its second LF
    // only.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  // Text that is not empty must end its last line, because Compose puts a boundary straight after
  // it and a boundary has to start a line. Empty text may stay empty: the blank line ending the
  // part's header already does this.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// Turns three bytes at a time into four digits of six bits each, filling a short last group with
// '='. The single byte "M" (0x4D) gives 19 and 16, hence "TQ==".
std::string Base64(const std::string& data) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast to uint8_t prevents sign extension: a byte such as 0xFF in a signed char would
    // otherwise set the higher bits as well.
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? kDigits[v & 63] : '=');
    line += 4;
    // MIME limits an encoded line to 76 characters, which is 19 groups or 57 input bytes. Setting
    // the count back to 0 also keeps the final check from adding an empty line when the data ends
    // exactly here.
    if (line >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (line != 0) out += "\r\n";
  return out;
}

// False only when the file cannot be opened; an empty file is a success with empty data, so it can
// be attached.
bool ReadWhole(const char* path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *data = buffer.str();
  return true;
}

std::string BaseName(const char* path) {
  // Without a slash the whole path is the name.
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string DateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  // Day and month names come from fixed tables because the header needs the English forms whatever
  // locale the host program has set.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Minutes east of UTC. The sign is printed apart from the digits, so -12600 seconds becomes -210
  // minutes and then "-0330".
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

// Builds the message for one recipient, so its To field names nobody else. `out` is assigned only
// on success; a missing attachment leaves it untouched and the caller has nothing to store.
uint32_t Compose(const OrvMailMessage& message, const OrvMailRecipient& to, std::string* out) {
  const std::string host = HostName();
  const uint32_t sequence = g_sequence.fetch_add(1);
  char id[128];
  // Time, process and sequence together keep the id distinct within a second; it serves both the
  // Message-ID and the boundary.
  std::snprintf(id, sizeof(id), "%lld.%d.%u", static_cast<long long>(std::time(nullptr)),
                static_cast<int>(::getpid()), sequence);
  std::string m;
  m += "From: " + HeaderValue(Env("ORV_MAIL_FROM", ("kestrali@" + host).c_str()).c_str()) + "\r\n";
  m += "To: " + HeaderValue(to.name) + "\r\n";
  m += "Subject: " + HeaderValue(message.subject) + "\r\n";
  m += "Date: " + DateHeader() + "\r\n";
  m += "Message-ID: <" + std::string(id) + "@" + HeaderValue(host.c_str()) + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  const std::string note = CrLf(message.note_text != nullptr ? message.note_text : "");
  if (message.attachment_count == 0) {
    m += "Content-Type: text/plain; charset=ISO-8859-1\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    m += note;
    *out = std::move(m);
    return kMailSuccess;
  }
  // Base64 has no '_', so an encoded attachment can never contain this boundary.
  const std::string boundary = "=_orv_" + std::string(id);
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "--" + boundary + "\r\n";
  m += "Content-Type: text/plain; charset=ISO-8859-1\r\n";
  m += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  m += note;
  for (uint32_t i = 0; i < message.attachment_count; ++i) {
    const OrvMailAttachment& a = message.attachments[i];
    std::string data;
    // Attachments are read whole into memory here, before anything reaches the outbox.
    if (a.path == nullptr || !ReadWhole(a.path, &data)) return kMailAttachmentNotFound;
    const std::string shown = HeaderValue(
        (a.file_name != nullptr ? std::string(a.file_name) : BaseName(a.path)).c_str());
    std::string quoted;
    for (char c : shown) {
      // The name goes inside a quoted string, where a quote would end it early and a backslash
      // would escape what follows; both are left out.
      if (c != '"' && c != '\\') quoted.push_back(c);
    }
    m += "--" + boundary + "\r\n";
    m += "Content-Type: application/octet-stream; name=\"" + quoted + "\"\r\n";
    m += "Content-Disposition: attachment; filename=\"" + quoted + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += Base64(data);
  }
  m += "--" + boundary + "--\r\n";
  *out = std::move(m);
  return kMailSuccess;
}

// A name no other message of this process or another has: the time in
// nanoseconds, the process and a sequence (the library may be loaded again,
// restarting the sequence).
std::string UniqueName() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char name[128];
  // The nanoseconds are padded to nine digits so that they cannot run into the seconds: 5 s and 42
  // ns give "5000000042". The leading '/' lets Deliver append the name directly to the directory.
  std::snprintf(name, sizeof(name), "/%lld%09ld-%d-%u", static_cast<long long>(now.tv_sec),
                now.tv_nsec, static_cast<int>(::getpid()), g_sequence.fetch_add(1));
  return name;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is repeated and a short one continues where it stopped. A result of 0
    // counts as failure, which keeps the loop from spinning.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Writes the message under a temporary name and links it into place, so
// that a reader of the outbox never sees half a message and no message
// replaces another.
uint32_t Deliver(const std::string& text, std::string* path) {
  const std::string outbox = Env("ORV_MAIL_OUTBOX", "/var/spool/kestrali/outbox");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = UniqueName();
    const std::string temp = outbox + name + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL reports a name already in use; the next attempt draws a new one.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return kMailFailure;
    const bool written = WriteAll(fd, text);
    // The result of close counts too, since a file system may report a failed write only then.
    const bool closed = ::close(fd) == 0;
    *path = outbox + name + ".eml";
    const bool linked = written && closed && ::link(temp.c_str(), path->c_str()) == 0;
    // Saved before unlink, which may change errno. The temporary name goes in either case; after a
    // successful link the content lives on under the .eml name.
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked) return kMailSuccess;
    // link does not replace an existing file, so a taken final name means another try, not a lost
    // message.
    if (written && closed && link_error == EEXIST) continue;
    return kMailFailure;
  }
  return kMailFailure;
}

// Hands the message to the configured sendmail program ("-t": recipients
// from the header), its standard input the message file.
uint32_t HandOver(const std::string& path) {
  const char* program = std::getenv("ORV_MAIL_SENDMAIL");
  // Without a program, the file in the outbox is the finished result.
  if (program == nullptr || *program == 0) return kMailSuccess;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child as descriptor 0. If that fails, the child does not run the program and the
  // result is kMailFailure.
  posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  char arg0[] = "sendmail";
  char arg1[] = "-t";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return kMailFailure;
  int status = 0;
  // The call blocks until the program ends. The stored file stays in the outbox whatever the exit
  // status is.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kMailFailure;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kMailSuccess : kMailFailure;
}

// Whether the profile may log on: any when no profiles are configured,
// else one of the configured names, letter case aside.
bool IsKnownProfile(const char* profile) {
  const char* configured = std::getenv("ORV_MAIL_PROFILES");
  if (configured == nullptr || *configured == 0) return true;
  if (profile == nullptr || *profile == 0) return false;
  std::string names = configured;
  size_t start = 0;
  // Runs up to and including the length, so the last name needs no ';' after it: for "A;B" the
  // starts are 0 and 2, and 4 ends the loop. An empty name, as in "A;;B", is skipped.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    if (!name.empty() && ::strcasecmp(name.c_str(), profile) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The address book's entries: the file's lines that are valid addresses.
std::vector<std::string> AddressBookEntries() {
  std::vector<std::string> entries;
  const char* path = std::getenv("ORV_MAIL_ADDRESS_BOOK");
  if (path == nullptr || *path == 0) return entries;
  std::ifstream in(path);
  std::string line;
  // Stops at 1000 entries to keep the picker's list small. Trailing CRs and blanks are trimmed
  // below, but a leading blank makes the line invalid and it is left out.
  while (entries.size() < 1000 && std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (IsValidAddress(line.c_str())) entries.push_back(line);
  }
  return entries;
}

// Numbers run from 1 without gaps, so a comparison with the count is enough and 0 is never a
// session.
bool IsOpenSession(uint32_t session) { return session != 0 && session <= g_sessions.load(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t MAPILogon(uintptr_t, const char* profile, const char*,
                                                          uint32_t, uint32_t, uint32_t* session) {
  // Checked before a number is drawn, so a refused logon does not raise the session count.
  if (session == nullptr) return kMailFailure;
  if (!IsKnownProfile(profile)) return kMailLoginFailure;
  *session = g_sessions.fetch_add(1) + 1;
  return kMailSuccess;
}

__attribute__((visibility("default"))) uint32_t MAPILogoff(uint32_t, uintptr_t, uint32_t,
                                                           uint32_t) {
  // The count is left as it is: lowering it would invalidate the newest number, which may belong
  // to another caller.
  return kMailSuccess;
}

__attribute__((visibility("default"))) uint32_t MAPISendMail(uint32_t, uintptr_t,
                                                             const OrvMailMessage* message,
                                                             uint32_t, uint32_t) {
  if (message == nullptr || message->recipient_count == 0) return kMailUnknownRecipient;
  // A pass of its own before anything is composed, so one bad address stops the whole call with
  // nothing stored or sent.
  for (uint32_t i = 0; i < message->recipient_count; ++i) {
    if (!IsValidAddress(message->recipients[i].name)) return kMailUnknownRecipient;
  }
  for (uint32_t i = 0; i < message->recipient_count; ++i) {
    std::string text;
    uint32_t result = Compose(*message, message->recipients[i], &text);
    std::string path;
    if (result == kMailSuccess) result = Deliver(text, &path);
    if (result == kMailSuccess) result = HandOver(path);
    // The first failure ends the call. Messages for earlier recipients are already stored and
    // perhaps handed over, so repeating the whole call would send those again.
    if (result != kMailSuccess) return result;
  }
  return kMailSuccess;
}

__attribute__((visibility("default"))) uint32_t MAPIAddress(uint32_t session, uintptr_t window,
                                                            const char* caption, uint32_t, const char*,
                                                            uint32_t, const OrvMailRecipient*, uint32_t,
                                                            uint32_t, uint32_t* new_count,
                                                            OrvMailRecipient** new_recipients) {
  // Both results are cleared before the other checks, so a caller sees 0 and null after later
  // failures or a cancel.
  if (new_count == nullptr || new_recipients == nullptr) return kMailFailure;
  *new_count = 0;
  *new_recipients = nullptr;
  if (!IsOpenSession(session)) return kMailInvalidSession;
  const OrvMailPicker picker = g_picker.load();
  if (picker == nullptr) return kMailNotSupported;
  const std::vector<std::string> entries = AddressBookEntries();
  std::vector<const char*> texts;
  // These pointers lead into `entries`, which must not change until the chosen address has been
  // copied.
  for (const std::string& entry : entries) texts.push_back(entry.c_str());
  const int32_t picked = picker(window, caption != nullptr ? caption : "", texts.data(), uint32_t(texts.size()));
  // A negative index is the user's cancel; one past the list is treated alike. With an empty list
  // no index is valid.
  if (picked < 0 || size_t(picked) >= entries.size()) return kMailUserAbort;
  // One block: the recipient followed by its address.
  const std::string& address = entries[size_t(picked)];
  // A single allocation lets MAPIFreeBuffer release recipient and address with one free. The extra
  // byte holds the terminator, which the memcpy below copies along.
  void* block = std::calloc(1, sizeof(OrvMailRecipient) + address.size() + 1);
  if (block == nullptr) return kMailFailure;
  auto* recipient = static_cast<OrvMailRecipient*>(block);
  char* name = static_cast<char*>(block) + sizeof(OrvMailRecipient);
  std::memcpy(name, address.c_str(), address.size() + 1);
  recipient->recipient_class = kMailRecipientTo;
  recipient->name = name;
  *new_count = 1;
  *new_recipients = recipient;
  return kMailSuccess;
}

__attribute__((visibility("default"))) uint32_t MAPIFreeBuffer(void* buffer) {
  // Matches the calloc in MAPIAddress; null is allowed.
  std::free(buffer);
  return kMailSuccess;
}

// Replaces the earlier picker for later calls; null takes it out again.
__attribute__((visibility("default"))) void OrvMailSetPicker(OrvMailPicker picker) { g_picker.store(picker); }

}  // extern "C"
