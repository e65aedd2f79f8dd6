// The network name table and the browser over a configured network tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "service/network_names.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Checks the name table and the browser against a network described by a small text file, or by
// none at all. The fixture clears ORV_NETWORK_FILE and points XDG_CONFIG_HOME into the scratch
// directory before each test, so a test sees a network only after it calls Configure. A test then
// looks up entries by parsed locations or lists servers and shares as arrays, and destroys the
// arrays, tables and browsers itself.
class NetworkNames : public ::testing::Test {
 protected:
  // No network file unless a test configures one: not the user's own
  // (a per-user default under the configuration directory) either.
  void SetUp() override {
    ::unsetenv("ORV_NETWORK_FILE");
    // Held in a member so that the object lives through the test body instead of ending with
    // SetUp.
    config_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", scratch_.File("config").c_str());
  }
  void TearDown() override { ::unsetenv("ORV_NETWORK_FILE"); }

  void Configure(const std::string& text) {
    const std::string path = scratch_.File("network.conf");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the variable names it.
    std::ofstream(path) << text;
    ::setenv("ORV_NETWORK_FILE", path.c_str(), 1);
  }

  static NetLocation Location(const char* text) {
    NetLocation location{};
    EXPECT_NE(LOC_Parse(&location, text), 0u) << text;
    return location;
  }

  // Skips an entry that CL_Get fails to read, so a bad entry shows up as a shorter list in the
  // comparison. The caller still has to destroy the list.
  static std::vector<std::string> Names(DynArray* list) {
    std::vector<std::string> names;
    NetName name;
    for (uint32_t i = 0; i < list->count; ++i) {
      if (CL_Get(list, i, &name).ok()) names.push_back(name.text);
    }
    return names;
  }

  // Declared before config_ and so destroyed after it: the directory outlives the object whose
  // value points into it.
  test::ScratchDir scratch_;
  std::unique_ptr<test::ScopedEnv> config_;
};

TEST_F(NetworkNames, TheSameServerInAnyCaseSharesOneEntry) {
  NameSpaceTable* table = NATV_NewTable(1);
  ASSERT_TRUE(NATV_LogOn(table, "CORP\\svc", "pw").ok());
  EXPECT_EQ(table->logged_on, 1u);
  NameSpaceEntry* first = nullptr;
  NameSpaceEntry* second = nullptr;
  NetLocation upper = Location("\\\\SRV1\\DATA");
  NetLocation lower = Location("\\\\srv1\\other");
  ASSERT_TRUE(NATV_GetEntry(table, &upper, &first).ok());
  ASSERT_TRUE(NATV_GetEntry(table, &lower, &second).ok());
  // The pointers themselves are compared: the two locations differ in case and in share, yet give
  // one entry, which counts 2 uses and keeps the spelling of the first request.
  EXPECT_EQ(first, second);
  EXPECT_EQ(NATV_UseCount(table, first), 2u);
  EXPECT_STREQ(first->server_name, "SRV1");

  NetLocation volume = Location("SRV1/VOL1:");
  NameSpaceEntry* none = nullptr;
  Status refused = NATV_GetEntry(table, &volume, &none);
  // A volume passes as a server location but gets no entry, and the out pointer stays null.
  EXPECT_EQ(refused.code(), kNatvNotShare);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(NATV_IsServerLocation(&volume));
  EXPECT_TRUE(NATV_IsServerLocation(&upper));

  NetLocation other = Location("\\\\SRV2\\DATA");
  ASSERT_TRUE(NATV_GetEntry(table, &other, &second).ok());
  EXPECT_EQ(table->entries->count, 2u);
  ASSERT_TRUE(NATV_EndEntries(table).ok());
  EXPECT_EQ(table->entries->count, 0u);
  NATV_DeleteTable(table);
}

TEST_F(NetworkNames, NoConfiguredNetworkIsAnEmptyNetwork) {
  NameSpaceTable* table = NATV_NewTable(0);
  DynArray* servers = nullptr;
  ASSERT_TRUE(NATV_ListServers(table, &servers).ok());
  EXPECT_EQ(servers->count, 0u);
  CL_Destroy(servers);
  // Starts at 1 so that the 0 expected below has to be written by the call.
  uint32_t error = 1;
  NetworkBrowser* browser = NATV_NewBrowser(&error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(NATV_BrowserFirst(browser), 0);
  EXPECT_STREQ(NATV_BrowserRemoteName(browser), "");
  NATV_DeleteBrowser(browser);
  NATV_DeleteTable(table);
}

TEST_F(NetworkNames, TheBrowserWalksServersInTreeOrderAndListsDiskShares) {
  Configure(
      "# the test network\n"
      "network Kestrali Network\n"
      "  domain CORP\n"
      "    server SRV1\n"
      "      share DATA\n"
      "      printer LASER\n"
      "      share USERS\n"
      "    server SRV2\n"
      "  domain EMPTY\n"
      "  gadget THING\n"
      "    server HIDDEN\n"
      "  domain LAB\n"
      "    server SRV3\n"
      "      share APPS\n");
  NameSpaceTable* table = NATV_NewTable(0);
  DynArray* servers = nullptr;
  ASSERT_TRUE(NATV_ListServers(table, &servers).ok());
  // EMPTY has no server, and HIDDEN stands under the unknown word gadget, so neither adds a name.
  EXPECT_EQ(Names(servers), (std::vector<std::string>{"\\\\SRV1", "\\\\SRV2", "\\\\SRV3"}));
  CL_Destroy(servers);

  NameSpaceEntry* entry = nullptr;
  NetLocation share = Location("\\\\SRV1\\DATA");
  ASSERT_TRUE(NATV_GetEntry(table, &share, &entry).ok());
  DynArray* shares = nullptr;
  ASSERT_TRUE(NATV_ListShares(entry, &shares).ok());
  EXPECT_EQ(Names(shares), (std::vector<std::string>{"DATA", "USERS"}));
  CL_Destroy(shares);
  NATV_DeleteTable(table);

  NetworkBrowser browser;
  ASSERT_EQ(NATV_BrowserFindServer(&browser, "SRV3"), 1);
  EXPECT_STREQ(NATV_BrowserRemoteName(&browser), "\\\\SRV3");
  // SRV3 is the last server of the tree, so nothing follows it.
  EXPECT_EQ(NATV_BrowserNext(&browser), 0);
  EXPECT_EQ(NATV_BrowserFindServer(&browser, "NOSUCH"), 0);
  NATV_DestroyBrowser(&browser);
}

}  // namespace
}  // namespace orv
