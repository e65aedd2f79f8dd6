// Notification: which statuses reach whom, the trap record and the spool
// file as bytes, mail written as RFC 5322 messages by the provider library,
// a busy agent, and names that could leave the spool directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "database/control/notify_record.h"
#include "database/control/system_record.h"
#include "database/core/process_control_db.h"
#include "database/core/record_codec.h"
#include "database/messages/message_table.h"
#include "runtime/path_ops.h"
#include "foundation/password.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "service/notification.h"
#include "service/reporter.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

// Sends chains of statuses through notification and reads what arrives in the spool directory, the
// mail outbox and a local socket that plays the trap agent. LoadTestClass fixes the severity and
// notification word of each code, and the notify records in the database decide who receives what.
// SleepClock makes retry delays instant, and a recording router keeps the codes of failures that
// were reported rather than returned. NotifyTest cases add their records inside the update opened
// by SetUp and usually end it with Ready before they notify.
constexpr StatusCode kSilent = 0x1D0001;     // notification word 0
constexpr StatusCode kPeople = 0x1D0002;     // 0xC4F, a warning
constexpr StatusCode kTrapOnly = 0x1D0003;   // 0x8000 alone, an error
constexpr StatusCode kPeopleError = 0x1D0004;  // 0xC4F, severity 8

// Time moves only when somebody sleeps: SleepMillis adds the request to millis and logs it, so
// delays cost no real time and can be checked one by one. The wall clock stands still.
class SleepClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return 1800000000; }
  uint64_t MonotonicMillis() override { return millis; }
  void SleepMillis(uint32_t ms) override {
    millis += ms;
    sleeps.push_back(ms);
  }
  uint64_t millis = 0;
  std::vector<uint32_t> sleeps;
};

// The message resources' definitions, with the severity class the test
// gives each code.
void LoadTestClass(StatusObject* status) {
  // A status that already has its header keeps the class it was given the first time.
  if (status->message_header != nullptr) return;
  EH_LoadDefinitionsFromResources(status);
  // The default class does not belong to this status, so only a class of its own may be freed
  // before it is replaced.
  if (status->severity_class != STATUS_DefaultSeverityClass()) MEM_Free(status->severity_class);
  // Comes from MEM_Alloc to match the MEM_Free above. The second number is the severity and the
  // last the notification word, so a code without a line of its own below, such as kSilent, gets
  // severity 4 and word 0.
  auto* c = static_cast<SeverityClass*>(MEM_Alloc(sizeof(SeverityClass)));
  *c = {9, 4, 0x106, 0x1B47, 0};
  if (status->code == kPeople) *c = {3, 2, 0x106, 0x1B47, 0xC4F};
  if (status->code == kTrapOnly) *c = {5, 4, 0x106, 0x1B47, 0x8000};
  if (status->code == kPeopleError) *c = {6, 8, 0x106, 0x7FFF, 0xC4F};
  status->severity_class = c;
}

// Global because the router lambda in SetUp captures nothing. One report adds a single flag but
// one code for each status in its chain, and SetUp empties both lists.
std::vector<StatusCode> g_reported;
std::vector<int> g_notify_flags;  // the reporter's notify flag at each report

// The SNMP agent: takes one record a connection.
class TrapAgent {
 public:
  // Binds the path and, if listening, accepts connections on a thread of its own. Without listen
  // the path exists but a connect is refused, which is how the tests get an agent that does not
  // answer.
  explicit TrapAgent(const std::string& path, bool listening = true) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (!listening) return;
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        // Waits at most 20 ms at a time instead of blocking in accept, so the loop notices stop_
        // soon after the destructor sets it.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        // A record is everything the sender writes before it closes: read then returns 0 and the
        // gathered bytes become one entry.
        std::vector<uint8_t> record;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(c, buffer, sizeof(buffer))) > 0) record.insert(record.end(), buffer, buffer + n);
        ::close(c);
        // Taken only once the connection is fully read, so a slow sender never holds up Records.
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
      }
    });
  }
  // The order matters: the thread uses fd_ until it ends, so it is stopped and joined before the
  // socket is closed. An agent that does not listen has no thread to join.
  ~TrapAgent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // Returns a copy as soon as at least expected records are held, or whatever is there after 6000
  // waits of 10 ms. With expected at 0 it does not wait, so a test that needs a record sets the
  // number first. Records are not removed, and a second call returns them again.
  std::vector<std::vector<uint8_t>> Records() {
    // Accepting runs on its own thread: give it the records written so far
    // (a minute at most).
    for (int i = 0; i < 6000; ++i) {
      {
        // The inner block releases the lock before the sleep; otherwise the accepting thread could
        // not add a record during the wait.
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.size() >= expected) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  size_t expected = 0;

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards records_, which the accepting thread fills and the test thread reads. The thread starts
  // in the constructor's body, when this member already exists although it is declared after
  // thread_.
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> records_;
};

// Gives full paths, sorted because readdir promises no order. Names with a leading dot are left
// out, subdirectories are listed like files, and a directory that cannot be opened gives an empty
// list.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(directory + "/" + e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the bytes as they are, zeros included. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A message split into its header fields and body.
struct Rfc5322 {
  std::map<std::string, std::string> fields;
  std::string body;
};

// Cuts header lines at CRLF up to the first empty line and takes the rest as the body. Each line
// is split at its first colon and loses one space after it, so "Subject: Hello" becomes Subject
// and Hello. A repeated field keeps its last value. Folded lines are not joined, so a continuation
// without a colon fails the check.
Rfc5322 ParseMessage(const std::string& text) {
  Rfc5322 m;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every header line ends in CRLF";
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    // The CRLF is already cut off, so a line feed found here would be a bare one inside a header.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    m.fields[line.substr(0, colon)] = value;
  }
  m.body = text.substr(at);
  return m;
}

class NotifyTest : public test::ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    platform::SetClock(&clock_);
    spool_ = scratch_.File("spool");
    pipes_ = scratch_.File("pipes");
    outbox_ = scratch_.File("outbox");
    for (const std::string& d : {spool_, pipes_, outbox_}) ::mkdir(d.c_str(), 0755);
    ::setenv("ORV_MSG_SPOOL", spool_.c_str(), 1);
    ::setenv("ORV_PIPE_DIR", pipes_.c_str(), 1);
    ::setenv("ORV_MAIL_OUTBOX", outbox_.c_str(), 1);
    ::setenv("ORV_SNMP_ENTERPRISE", "12345", 1);
    ::unsetenv("ORV_MAIL_SENDMAIL");
    // This hook and the router below belong to the whole process, so the earlier ones are kept for
    // TearDown to put back.
    before_loader_ = EH_SetDefinitionLoader(LoadTestClass);
    g_reported.clear();
    g_notify_flags.clear();
    before_router_ = EH_SetStatusRouter([](StatusReporter* r, StatusObject* chain) -> uint32_t {
      // A report made without a reporter is recorded as -1, apart from the real flag values 0 and
      // 1.
      g_notify_flags.push_back(r != nullptr ? r->notify_flag : -1);
      for (StatusObject* s = chain; s != nullptr; s = s->next) g_reported.push_back(s->code);
      return chain->code;
    });
    PathName* resources = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(resources, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
    messages_ = RSC_NewTable(resources, "4.0a");
    RSC_SetCurrent(messages_);
    // Comes with an update already open; AddNotify and AddServiceAccount write inside it.
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    DB_SetCurrentLibrary(db_, "LIB");
    reporter_ = EHMGR_New(test::SystemDirectory(scratch_.path()), nullptr, EHMGR_AskOperator);
    // The mail test looks for this text after "From installation:" in the body.
    EHMGR_SetDescription(reporter_, "Main office");
    EHMGR_EnableNotification(reporter_);
  }
  // Withdraws the database from notification and deletes the reporter before the old hooks return;
  // the base class, set up first, is torn down last.
  void TearDown() override {
    DB_SetProcessControlDatabase(nullptr);
    EHMGR_Delete(reporter_);
    EH_SetStatusRouter(before_router_);
    EH_SetDefinitionLoader(before_loader_);
    RSC_DeleteTable(messages_);
    ScdTest::TearDown();
  }

  // Writes one record into the open update. The two masks hold the level bits of NFY_LevelBit, so
  // 7 takes levels 1, 2 and 4 and 0 takes none. The record with the identifier kNotifySnmpEntry
  // stands for the trap agent: it has no names, and its send mask selects the levels that give
  // traps.
  void AddNotify(int16_t id, const char* user, const char* server, const char* mail,
                 uint16_t send, uint16_t mail_levels) {
    DbTable* table = test::Made<DB_InitNotifyTable>(db_, 13);
    DB_ResetTableRecord(table);
    DbNotifyRecord r{};
    DB_SetFieldText(r.user_name, user);
    DB_SetFieldText(r.server_name, server);
    DB_SetFieldText(r.email_name, mail);
    DB_SetNotifyIdentifier(&r, id);
    r.send_mask = send;
    r.mail_mask = mail_levels;
    DB_PutNotify(table, r);
    ASSERT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }

  // The password goes into the record scrambled; the mail test checks that its clear text does not
  // turn up in a message.
  void AddServiceAccount(const char* user, const char* password) {
    DbTable* table = OVCLIB_NewSystemTable(db_, kScdSingletonKey);
    DB_ResetTableRecord(table);
    DbSystemRecord system{};
    DB_SetFieldText(system.user_name, user);
    PWD_Scramble(password, system.password);
    DB_PutSystem(table, system);
    ASSERT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }

  // Ends the set-up bracket; notification opens the files itself.
  void Ready() {
    ASSERT_TRUE(DB_EndUpdate(db_).ok());
    ASSERT_TRUE(db_->ops->close_files(db_).ok());
    DB_SetProcessControlDatabase(db_);
  }

  // Each status gets ARG as its text argument, which is why the formatted message expected in the
  // spool reads "<ARG>".
  static Status Chain(std::initializer_list<StatusCode> codes) {
    Status chain;
    for (StatusCode code : codes) STATUS_Chain(&chain, STATUS_New(code, nullptr, "%s", "ARG"));
    return chain;
  }

  // Makes the server's directory and the user's below it. A user without a directory is refused,
  // as BroadcastRefusals shows with "nobody", so this has to run before a delivery is expected.
  std::string UserSpool(const char* server, const char* user) {
    const std::string dir = spool_ + "/" + server;
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/" + user).c_str(), 0755);
    return dir + "/" + user;
  }

  SleepClock clock_;
  MessageTable* messages_ = nullptr;
  SystemControlDatabase* db_ = nullptr;
  StatusReporter* reporter_ = nullptr;
  std::string spool_, pipes_, outbox_;
  DefinitionLoader before_loader_ = nullptr;
  StatusRouter before_router_ = nullptr;
};

TEST(TrapRecord, FieldsOf4And20And6And0Bytes) {
  ::setenv("ORV_SNMP_ENTERPRISE", "12345", 1);
  SnmpTrapRecord record;
  record.suffix = {1};
  record.kind = 2;
  record.field_count = 0;
  const char code[] = "NFY1";
  const char text[] = "twenty bytes of text";
  const char lib[] = "LIB01";
  ASSERT_TRUE(NFY_AddTrapField(&record, 1, code, 4));
  ASSERT_TRUE(NFY_AddTrapField(&record, 2, text, 20));
  // The length 6 counts the terminator of LIB01, while the two fields before it are passed without
  // theirs.
  ASSERT_TRUE(NFY_AddTrapField(&record, 3, lib, 6));
  ASSERT_TRUE(NFY_AddTrapField(&record, 4, nullptr, 0));
  // The count 4 comes first, then 36, the size of the nine identifier words that end this list.
  // Four pairs follow, each the size of a field's identifier (ten words, 40 bytes) and of its
  // data, then the kind 2. These 20 words take 80 bytes; the fields add 4 * 40 bytes of
  // identifiers and 4 + 20 + 6 + 0 of data, 270 in all.
  std::vector<uint32_t> words = {4, 36, 40, 4, 40, 20, 40, 6, 40, 0, 2,
                                 1, 3, 6, 1, 4, 1, 12345, 1, 0};
  std::vector<uint8_t> expected;
  auto put = [&](uint32_t w) {
    // Written low byte first by shifting, so the expected bytes do not depend on the machine's own
    // order.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(w >> (8 * i)));
  };
  for (uint32_t w : words) put(w);
  const std::pair<uint32_t, std::string> fields[] = {
      {1, "NFY1"}, {2, "twenty bytes of text"}, {3, std::string("LIB01\0", 6)}, {4, ""}};
  for (const auto& [type, data] : fields) {
    // A field's identifier is the record's own with the field type put in before the closing 0.
    for (uint32_t w : {1u, 3u, 6u, 1u, 4u, 1u, 12345u, 1u, type, 0u}) put(w);
    expected.insert(expected.end(), data.begin(), data.end());
  }
  EXPECT_EQ(NFY_EncodeTrapRecord(record, NFY_EnterpriseNumber()), expected);

  // Six more fields bring the record to ten, the most it takes; the eleventh is refused.
  for (int i = 4; i < 10; ++i) EXPECT_TRUE(NFY_AddTrapField(&record, 9, nullptr, 0));
  EXPECT_FALSE(NFY_AddTrapField(&record, 9, nullptr, 0));
}

TEST_F(NotifyTest, ASpoolFileHoldsTheTextAsUtf16LeWithItsTerminator) {
  const std::string dir = UserSpool("SRV1", "jdoe");
  BroadcastMessage* message = NFY_NewBroadcast(kRecipientUser, "CORP\\jdoe", "SRV1", "Hi!");
  ASSERT_TRUE(NFY_SendBroadcast(message).ok());
  NFY_DeleteBroadcast(message);
  const auto files = FilesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  // Three characters and the terminator at two bytes each make 8. The length is spelled out
  // because the literal would otherwise end at its first zero byte.
  EXPECT_EQ(ReadFile(files[0]), std::string("H\0i\0!\0\0\0", 8));
}

TEST_F(NotifyTest, BroadcastRefusals) {
  struct Case {
    uint32_t kind;
    const char* user;
    const char* server;
    StatusCode code;
    uint32_t number;  // the second argument of NFY-21
  } cases[] = {
      {kRecipientUser, "nobody", "SRV1", kNfyMessageFailed, 2273},
      {kRecipientUser, "a/b", "SRV1", kNfyMessageFailed, 123},
      {kRecipientUser, "DOM\\..", "SRV1", kNfyMessageFailed, 123},
      {kRecipientUser, "jdoe", "..", kNfyMessageFailed, 123},
      {kRecipientUser, "jdoe", "SRV1/../..", kNfyMessageFailed, 123},
      {kRecipientGroup, "jdoe", "SRV1", kNfyBadRecipientKind, 0},
      {kRecipientUnknown, "jdoe", "SRV1", kNfyBadRecipientKind, 0},
  };
  // The directory of jdoe exists, so the refusals that follow the first case come from the names
  // or the kind. In "DOM\\.." it is the part after the domain that would climb out of the spool.
  UserSpool("SRV1", "jdoe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    BroadcastMessage* message = NFY_NewBroadcast(c.kind, c.user, c.server, "x");
    Status status = NFY_SendBroadcast(message);
    NFY_DeleteBroadcast(message);
    EXPECT_EQ(status.code(), c.code);
    // Only kNfyMessageFailed has a number to compare, and an empty status must not be
    // dereferenced.
    if (c.code == kNfyMessageFailed && status) {
      EXPECT_EQ(status->arguments[1].value, c.number);
    }
  }
  EXPECT_TRUE(FilesIn(spool_ + "/SRV1/jdoe").empty());
}

TEST_F(NotifyTest, ABusyAgentGivesNfy18AfterFiveAttempts) {
  TrapAgent refusing(pipes_ + "/OrvSnmpChannel", false);
  int fd = -1;
  std::string name;
  Status status = NFY_OpenTrapPipe(&fd, &name);
  EXPECT_EQ(status.code(), kNfyTrapPipe);
  // Five attempts have four gaps between them, one second each, with no wait after the last.
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
  EXPECT_EQ(name, pipes_ + "/OrvSnmpChannel");

  // No agent at all waits the same way.
  clock_.sleeps.clear();
  ::setenv("ORV_PIPE_DIR", (pipes_ + "/none").c_str(), 1);
  EXPECT_EQ(NFY_OpenTrapPipe(&fd, &name).code(), kNfyTrapPipe);
  EXPECT_EQ(clock_.sleeps.size(), 4u);
}

TEST_F(NotifyTest, AChainOfWordZeroSendsNothing) {
  // Every mask is 7 here, so only the word 0 of the statuses can hold the messages back.
  AddNotify(11, "jdoe", "SRV1", "jdoe@example.org", 7, 7);
  AddNotify(kNotifySnmpEntry, "", "", "", 7, 0);
  Ready();
  const std::string dir = UserSpool("SRV1", "jdoe");
  TrapAgent agent(pipes_ + "/OrvSnmpChannel");
  Status chain = Chain({kSilent, kSilent});
  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  EXPECT_TRUE(FilesIn(dir).empty());
  EXPECT_TRUE(FilesIn(outbox_).empty());
  EXPECT_TRUE(agent.Records().empty());
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(NotifyTest, PeopleWordsSendMessagesAndMailButNoTrap) {
  // The name is stored with its domain, but the message is expected under SRV1/jdoe: the domain
  // does not become part of the path.
  AddNotify(11, "CORP\\jdoe", "SRV1", "jdoe@example.org", kNotifyWarning, 0);
  AddNotify(kNotifySnmpEntry, "", "", "", 7, 0);
  Ready();
  const std::string dir = UserSpool("SRV1", "jdoe");
  TrapAgent agent(pipes_ + "/OrvSnmpChannel");
  Status chain = Chain({kPeople, kTrapOnly});
  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  // The domain user gets it in his own spool directory, as the status's
  // formatted message.
  const auto spooled = FilesIn(dir);
  ASSERT_EQ(spooled.size(), 1u);
  std::string text;
  const std::string bytes = ReadFile(spooled[0]);
  // Turns UTF-16LE back into plain text by keeping the low byte of each pair whose high byte is 0;
  // the terminating pair is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] == 0 && bytes[i] != 0) text.push_back(bytes[i]);
  }
  EXPECT_EQ(text, "The switch <ARG> needs a value.");
  agent.expected = 1;
  // The trap comes from the 0x8000 status alone.
  ASSERT_EQ(agent.Records().size(), 1u);
  const std::vector<uint8_t> record = agent.Records()[0];
  // The kind is the eleventh word, after the count, the identifier size and four pairs: (1 + 1 + 2
  // * 4) * 4 = 40. Reading it takes 44 bytes.
  ASSERT_GE(record.size(), 44u);
  EXPECT_EQ(LoadLe32(record.data() + 40), 3u);  // trap kind of an error
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(NotifyTest, AFailedTrapIsReportedWithNotificationOff) {
  AddNotify(kNotifySnmpEntry, "", "", "", kNotifyError, 0);
  Ready();
  TrapAgent refusing(pipes_ + "/OrvSnmpChannel", false);
  Status chain = Chain({kTrapOnly});
  // The call succeeds although the trap could not be sent; the failure goes to the router instead.
  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  EXPECT_EQ(g_reported, (std::vector<StatusCode>{kNfyTrapPipe}));
  // The flag is 0 while the failure is reported, so a failed notification does not ask to be
  // notified in turn, and it is back at 1 afterwards.
  EXPECT_EQ(g_notify_flags, (std::vector<int>{0}));
  EXPECT_EQ(reporter_->notify_flag, 1);
}

TEST_F(NotifyTest, NotifyingInsideAnUpdateKeepsTheBracket) {
  AddNotify(11, "jdoe", "SRV1", "", kNotifyWarning, 0);
  // Ready is not called, so the update is still open when notification uses the database.
  DB_SetProcessControlDatabase(db_);
  const std::string dir = UserSpool("SRV1", "jdoe");
  Status chain = Chain({kPeople});
  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  EXPECT_EQ(FilesIn(dir).size(), 1u);
  // The caller's update has to survive: still one level deep, its lock still held, and ready to be
  // ended normally below.
  EXPECT_EQ(db_->update_count, 1u);
  EXPECT_GE(db_->lock_handle, 0);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
}

TEST_F(NotifyTest, TrapWordAloneSendsOnlyTraps) {
  // This user takes all levels by message and by mail, so only the word 0x8000 keeps both away
  // from him.
  AddNotify(11, "jdoe", "SRV1", "jdoe@example.org", 7, 7);
  AddNotify(kNotifySnmpEntry, "", "", "", kNotifyError, 0);
  Ready();
  const std::string dir = UserSpool("SRV1", "jdoe");
  TrapAgent agent(pipes_ + "/OrvSnmpChannel");
  agent.expected = 1;
  Status chain = Chain({kTrapOnly});
  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  EXPECT_TRUE(FilesIn(dir).empty());
  EXPECT_TRUE(FilesIn(outbox_).empty());
  const auto records = agent.Records();
  ASSERT_EQ(records.size(), 1u);
  // Four fields; the first is the status's code text.
  EXPECT_EQ(LoadLe32(records[0].data()), 4u);
  const std::string all(records[0].begin(), records[0].end());
  // CMD-3 is the text form of kTrapOnly, 0x1D0003. The library name set in SetUp travels with its
  // terminator.
  EXPECT_NE(all.find("CMD-3"), std::string::npos);
  EXPECT_NE(all.find(std::string("LIB\0", 4)), std::string::npos);
}

TEST_F(NotifyTest, OneMailPerRecipientAndChainAsAnRfc5322Message) {
  AddServiceAccount("CORP\\svc", "s3cret-pw");
  // The chain holds two warnings and a status of severity 8, which counts as level 4. Ann matches
  // the warnings and Bob all three, yet each gets a single mail; Cy takes only notes and gets
  // none.
  AddNotify(11, "ann", "SRV1", "ann@example.org", 0, kNotifyWarning);
  AddNotify(12, "bob", "SRV1", "bob@example.org", 0, kNotifyWarning | kNotifyError);
  AddNotify(13, "cy", "SRV1", "cy@example.org", 0, kNotifyNote);
  Ready();
  // The triggering status carries an attached file, which is sent along.
  const std::string attached = scratch_.File("report.txt");
  std::ofstream(attached) << "line one\nline two\n";
  Status chain = Chain({kPeople, kPeopleError, kPeople});
  PathName* path = test::SystemDirectory(attached);
  STATUS_AttachFile(STATUS_Last(chain.get()), path);
  PATH_Delete(path);

  ASSERT_TRUE(EHMGR_Notify(reporter_, chain.get()).ok());
  EXPECT_TRUE(g_reported.empty()) << std::hex << (g_reported.empty() ? 0 : g_reported[0]);
  const auto mails = FilesIn(outbox_);
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> to;
  for (const std::string& file : mails) {
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    Rfc5322 m = ParseMessage(text);
    to.push_back(m.fields["To"]);
    EXPECT_EQ(m.fields["Subject"], "Orvandel Warning");
    EXPECT_EQ(m.fields["MIME-Version"], "1.0");
    EXPECT_FALSE(m.fields["Date"].empty());
    EXPECT_FALSE(m.fields["From"].empty());
    const std::string type = m.fields["Content-Type"];
    ASSERT_EQ(type.rfind("multipart/mixed; boundary=\"", 0), 0u) << type;
    // The text up to and including the opening quote is 27 characters long; taking 28 off the
    // length drops the closing quote too.
    const std::string boundary = type.substr(27, type.size() - 28);
    EXPECT_NE(m.body.find("From installation:  Main office"), std::string::npos);
    EXPECT_NE(m.body.find("CMD-4"), std::string::npos);
    EXPECT_NE(m.body.find("--" + boundary + "--\r\n"), std::string::npos);
    EXPECT_NE(m.body.find("Content-Transfer-Encoding: base64"), std::string::npos);
    // "line one\nline two\n" in base64.
    EXPECT_NE(m.body.find("bGluZSBvbmUKbGluZSB0d28K"), std::string::npos);
  }
  // The files are sorted by their names, which need not follow the recipients, so the addresses
  // are sorted before the comparison.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
  // The copy made for the attachment is gone again.
  for (const std::string& f : FilesIn(scratch_.path())) {
    EXPECT_EQ(f.find(".TXT"), std::string::npos) << f;
  }
}

TEST_F(NotifyTest, AnUnknownRecipientAndAHeaderWithLineBreaks) {
  Ready();
  const std::string text_file = scratch_.File("text.txt");
  std::ofstream(text_file) << "body\n";
  PathName* text = test::SystemDirectory(text_file);
  MailMessage* mail = NFY_NewMail("not an address", "s", text, nullptr);
  EXPECT_EQ(NFY_SendMail(mail).code(), kNfyUnknownRecipient);
  NFY_DeleteMail(mail);
  // The line break must not start a header of its own: CR and LF are dropped, the rest stays in
  // the subject, and no Bcc field appears.
  mail = NFY_NewMail("ann@example.org", "Hello\r\nBcc: eve@example.org", text, nullptr);
  ASSERT_TRUE(NFY_SendMail(mail).ok());
  NFY_DeleteMail(mail);
  PATH_Delete(text);
  const auto mails = FilesIn(outbox_);
  // The refused mail left no file behind, so only the second one is counted.
  ASSERT_EQ(mails.size(), 1u);
  Rfc5322 m = ParseMessage(ReadFile(mails[0]));
  EXPECT_EQ(m.fields["Subject"], "HelloBcc: eve@example.org");
  EXPECT_EQ(m.fields.count("Bcc"), 0u);
  // Without an attachment the body is the bare text, its LF sent as CRLF.
  EXPECT_EQ(m.body, "body\r\n");
}

TEST_F(NotifyTest, AConfiguredSendmailGetsEachMessageOnItsInput) {
  Ready();
  const std::string script = scratch_.File("sendmail");
  const std::string got = scratch_.File("handed.txt");
  // The script exits with 3 unless its first argument is -t, which tells sendmail to take the
  // recipients from the headers; otherwise it saves its input for the comparison with the outbox.
  std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = \"-t\" ] || exit 3\ncat > \"" << got << "\"\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ::setenv("ORV_MAIL_SENDMAIL", script.c_str(), 1);
  const std::string text_file = scratch_.File("text.txt");
  std::ofstream(text_file) << "body\n";
  PathName* text = test::SystemDirectory(text_file);
  MailMessage* mail = NFY_NewMail("ann@example.org", "Hello", text, nullptr);
  Status sent = NFY_SendMail(mail);
  NFY_DeleteMail(mail);
  ::unsetenv("ORV_MAIL_SENDMAIL");
  ASSERT_TRUE(sent.ok()) << std::hex << sent.code();
  const auto mails = FilesIn(outbox_);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(ReadFile(got), ReadFile(mails[0]));

  // A program that fails makes the mail fail.
  std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexit 1\n";
  ::setenv("ORV_MAIL_SENDMAIL", script.c_str(), 1);
  mail = NFY_NewMail("ann@example.org", "Hello", text, nullptr);
  EXPECT_EQ(NFY_SendMail(mail).code(), kNfyMailFailed);
  NFY_DeleteMail(mail);
  ::unsetenv("ORV_MAIL_SENDMAIL");
  PATH_Delete(text);
}

// Levels are bits and kinds are plain numbers: severity 8 shares level bit 4 with severity 4 but
// gives trap kind 3. Severity 0 has no bit, so no mask can match it.
TEST(NotifyLevels, SeveritiesToLevelBitsAndTrapKinds) {
  EXPECT_EQ(NFY_LevelBit(0), 0);
  EXPECT_EQ(NFY_LevelBit(1), 1);
  EXPECT_EQ(NFY_LevelBit(2), 2);
  EXPECT_EQ(NFY_LevelBit(4), 4);
  EXPECT_EQ(NFY_LevelBit(8), 4);
  EXPECT_EQ(NFY_TrapKind(1), 1);
  EXPECT_EQ(NFY_TrapKind(2), 2);
  EXPECT_EQ(NFY_TrapKind(8), 3);
}

}  // namespace
}  // namespace orv
