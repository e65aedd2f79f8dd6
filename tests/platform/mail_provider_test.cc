// The mail provider's logon and address book: a profile it knows (any when
// none are configured, letter case aside), the address book's entries
// picked through the host's list and handed back in one freed buffer, the
// failures, and a short fuzz run of the address book file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/mail_api.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Loads the mail library at run time and calls it through its four resolved entry points, as a
// host program would. Each test starts with a fresh load and an address book path in a scratch
// directory, logs on for a session, and passes that session to the address call. The picker below
// plays the host's list: it keeps the entries it was shown and gives back the answer a test set
// beforehand. Its state is static because the provider takes a plain function, so it outlives a
// single call and even a test.
struct Picked {
  static std::vector<std::string>& shown() {
    static std::vector<std::string> entries;
    return entries;
  }
  static int32_t& answer() {
    static int32_t value = 0;
    return value;
  }
  static int32_t Pick(uintptr_t, const char*, const char* const* entries, uint32_t count) {
    shown().assign(entries, entries + count);
    return answer();
  }
};

class MailProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t error = 0;
    library_ = platform::LoadLibraryFrom(ORV_TEST_BIN_DIR, platform::kMailLibrary, &error);
    ASSERT_NE(library_, nullptr);
    logon_ = reinterpret_cast<OrvMailLogon>(platform::LibrarySymbol(library_, platform::kMailLogonName));
    address_ = reinterpret_cast<OrvMailAddress>(platform::LibrarySymbol(library_, platform::kMailAddressName));
    free_ = reinterpret_cast<OrvMailFreeBuffer>(platform::LibrarySymbol(library_, platform::kMailFreeBufferName));
    set_picker_ =
        reinterpret_cast<OrvMailSetPickerFn>(platform::LibrarySymbol(library_, platform::kMailSetPickerName));
    ASSERT_TRUE(logon_ && address_ && free_ && set_picker_);
    book_ = dir_.File("book.txt");
    setenv("ORV_MAIL_ADDRESS_BOOK", book_.c_str(), 1);
  }
  void TearDown() override {
    // Runs also when SetUp stopped at a failed assertion, in which case the pointer may still be
    // null. The picker is withdrawn while the library is still loaded.
    if (set_picker_ != nullptr) set_picker_(nullptr);
    unsetenv("ORV_MAIL_PROFILES");
    unsetenv("ORV_MAIL_ADDRESS_BOOK");
    platform::CloseLibrary(library_);
  }
  uint32_t Logon(const char* profile, uint32_t* session) { return logon_(0, profile, "pw", 2, 0, session); }
  // Holds the provider to its ownership rule on both paths: success hands over one recipient that
  // the caller must free, failure hands over nothing and leaves the picked name as it was.
  uint32_t Address(uint32_t session, std::string* picked) {
    uint32_t count = 0;
    OrvMailRecipient* recipients = nullptr;
    const uint32_t result = address_(session, 0, "Book", 1, nullptr, 0, nullptr, 0, 0, &count, &recipients);
    if (result == kMailSuccess) {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(recipients[0].recipient_class, kMailRecipientTo);
      *picked = recipients[0].name;
      EXPECT_EQ(free_(recipients), kMailSuccess);
    } else {
      EXPECT_EQ(recipients, nullptr);
    }
    return result;
  }

  test::ScratchDir dir_;
  std::string book_;
  void* library_ = nullptr;
  OrvMailLogon logon_ = nullptr;
  OrvMailAddress address_ = nullptr;
  OrvMailFreeBuffer free_ = nullptr;
  OrvMailSetPickerFn set_picker_ = nullptr;
};

TEST_F(MailProviderTest, LogonKnowsItsProfiles) {
  struct Case {
    const char* configured;  // null: none
    const char* profile;
    uint32_t result;
  };
  // Names match whole and without regard to case: "OPS" finds "ops", but "back" does not find
  // "backup". A list of bare separators still counts as configured, so it admits nobody rather
  // than anyone.
  const Case cases[] = {
      {nullptr, "anyone", kMailSuccess},   {"backup;ops", "OPS", kMailSuccess},
      {"backup;ops", "backup", kMailSuccess}, {"backup;ops", "back", kMailLoginFailure},
      {"backup;ops", "", kMailLoginFailure},  {";;", "x", kMailLoginFailure},
  };
  for (const Case& c : cases) {
    // The list changes between logons to the same loaded library, so it has to be read at each
    // logon and not once at load.
    if (c.configured != nullptr) setenv("ORV_MAIL_PROFILES", c.configured, 1);
    else unsetenv("ORV_MAIL_PROFILES");
    uint32_t session = 0;
    EXPECT_EQ(Logon(c.profile, &session), c.result) << c.profile;
  }
}

TEST_F(MailProviderTest, AddressBookPicksThroughTheHostsList) {
  std::ofstream(book_) << "one@example.com\r\nnot an address\n\ntwo@example.com\n";
  uint32_t session = 0;
  ASSERT_EQ(Logon("backup", &session), kMailSuccess);
  std::string picked;
  EXPECT_EQ(Address(session, &picked), kMailNotSupported);  // no list to pick in
  set_picker_(&Picked::Pick);
  Picked::answer() = 1;
  EXPECT_EQ(Address(session, &picked), kMailSuccess);
  EXPECT_EQ(Picked::shown(), (std::vector<std::string>{"one@example.com", "two@example.com"}));
  EXPECT_EQ(picked, "two@example.com");
  Picked::answer() = -1;
  EXPECT_EQ(Address(session, &picked), kMailUserAbort);
  // An index past the two entries ends like a cancelled list, not as a read beyond the array.
  Picked::answer() = 7;
  EXPECT_EQ(Address(session, &picked), kMailUserAbort);
  EXPECT_EQ(Address(0, &picked), kMailInvalidSession);
  EXPECT_EQ(Address(session + 1000, &picked), kMailInvalidSession);
}

TEST_F(MailProviderTest, FuzzedAddressBooksGiveOnlyValidAddresses) {
  set_picker_(&Picked::Pick);
  uint32_t session = 0;
  ASSERT_EQ(Logon("x", &session), kMailSuccess);
  // The fixed seed makes every run produce the same books, so a failing round can be repeated.
  std::mt19937 random(19);
  const std::string seed = "ops@example.com\nsecond@host\n";
  for (int round = 0; round < 300; ++round) {
    std::string text = seed;
    // Makes one to eight edits, since n counts down through zero. A position equal to the size can
    // only insert, which appends; no edit shortens the text.
    for (int n = int(random() % 8); n >= 0; --n) {
      const size_t at = random() % (text.size() + 1);
      if (random() % 2 && at < text.size()) text[at] = char(random() % 256);
      else text.insert(at, 1, char(random() % 256));
    }
    // The temporary stream is closed at the end of this statement, so the whole book is on disk
    // before the provider reads it.
    std::ofstream(book_, std::ios::binary | std::ios::trunc) << text;
    // Set anew because the answer is shared: the test above leaves 7 in it when both run in one
    // process.
    Picked::answer() = 0;
    std::string picked;
    const uint32_t result = Address(session, &picked);
    if (Picked::shown().empty()) {
      EXPECT_EQ(result, kMailUserAbort);
      continue;
    }
    ASSERT_EQ(result, kMailSuccess);
    EXPECT_EQ(picked, Picked::shown()[0]);
    for (const std::string& entry : Picked::shown()) {
      ASSERT_FALSE(entry.empty());
      // Takes 0x21 to 0x7E, which shuts out spaces, control characters, DEL and bytes from 0x80
      // up.
      for (unsigned char c : entry) EXPECT_TRUE(c > ' ' && c < 0x7F) << round;
    }
    // Pick replaces the list only when it is called, so entries left here could be taken for those
    // of a later round whose book has none.
    Picked::shown().clear();
  }
}

}  // namespace
}  // namespace orv
