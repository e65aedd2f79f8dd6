// Network addresses and address lists, binary and text, from hand-written
// bytes; a fuzz run of the peer-list search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "service/net_address.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"
#include "service/transport.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

// The own address of a TCP listener on computer SRV1, port 3000.
const uint8_t kSrv1[18] = {'S', 'R', 'V', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8};
// Two lowercase hex digits for each of the 18 bytes, so 36 characters. The port takes the last two
// bytes, high byte first: 3000 is 0x0BB8, which gives the closing "0bb8".
const char kSrv1Text[] = "535256310000000000000000000000000bb8";

TEST(NetAddress, TcpOwnAddressOfSrv1) {
  // The last argument chooses the form: 1 takes raw bytes, 0 takes hexadecimal text. The length
  // counts units of that form, so the same address is 18 here and 36 in the text call below.
  NetAddress* a = NETIPC_NewTcpAddress(18, kSrv1, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->operations->length(a), 18);
  EXPECT_STREQ(a->operations->text(a), kSrv1Text);
  // The text, in either letter case, gives the same bytes.
  std::string upper = kSrv1Text;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  NetAddress* b = NETIPC_NewSpxAddress(36, upper.c_str(), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(b->bytes, b->bytes + b->count),
            std::vector<uint8_t>(kSrv1, kSrv1 + 18));
  EXPECT_STREQ(b->text, kSrv1Text);
  // Destroying empties the address but leaves the object itself readable, which the next two
  // checks rely on. Deleting is a separate, last step, after which b must not be used.
  NETIPC_DestroyAddress(b);
  EXPECT_EQ(b->bytes, nullptr);
  EXPECT_EQ(b->count, 0);
  NETIPC_DeleteAddress(b);
  a->operations->destroy(a);
}

class AddressListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NETIPC_New reads the variable while it builds the transports, so it is set just before that
    // call and can be cleared right after it.
    setenv("ORV_PROTOCOLS", "TCP/IP,SPX II", 1);
    manager_ = NETIPC_New();
    unsetenv("ORV_PROTOCOLS");
    ASSERT_EQ(manager_->transports.size(), 2u);
  }
  void TearDown() override { NETIPC_Delete(manager_); }
  TransportManager* manager_ = nullptr;
};

TEST_F(AddressListTest, BinaryAndTextForms) {
  // The protocol listed last comes first.
  EXPECT_STREQ(manager_->transports[0]->tag, "SPX:");
  EXPECT_STREQ(manager_->transports[1]->tag, "TCP:");
  // Only 14 values are given; the language sets the other four bytes to zero, and they appear as
  // the eight closing zeros of the expected text.
  uint8_t spx[18] = {0x06, 0x00, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 0x12, 0x34};
  manager_->transports[0]->address = NETIPC_NewSpxAddress(18, spx, 1);
  manager_->transports[1]->address = NETIPC_NewTcpAddress(18, kSrv1, 1);

  // Each entry is a four-character tag without a terminator, followed by 18 address bytes: 2 * (4
  // + 18) = 44.
  EXPECT_EQ(NETIPC_AddressListLength(manager_), 44);
  std::vector<uint8_t> expected = {'S', 'P', 'X', ':'};
  expected.insert(expected.end(), spx, spx + 18);
  expected.insert(expected.end(), {'T', 'C', 'P', ':'});
  expected.insert(expected.end(), kSrv1, kSrv1 + 18);
  EXPECT_EQ(NETIPC_AddressListBinary(manager_), expected);
  EXPECT_EQ(NETIPC_AddressListText(manager_),
            std::string("SPX:060000000001010203040506123400000000") + "TCP:" + kSrv1Text);
}

TEST_F(AddressListTest, EachTransportFindsItsOwnEntry) {
  std::string list = std::string("SPX:060000000001010203040506123400000000") + "TCP:" + kSrv1Text;
  NETIPC_SetPeerAddressList(manager_, list.c_str());
  EXPECT_STREQ(manager_->transports[0]->address->text, "060000000001010203040506123400000000");
  EXPECT_STREQ(manager_->transports[1]->address->text, kSrv1Text);

  // All lists are searched by the TCP transport. A tag alone is not enough: the entry must also
  // hold all 36 digits, so 30 of them, or a "z" among them, count as no entry.
  struct Case {
    const char* name;
    std::string list;
    bool found;
  } cases[] = {
      {"tcp only", std::string("TCP:") + kSrv1Text, true},
      {"no entry", "SPX:060000000001010203040506123400000000", false},
      {"cut short", std::string("TCP:") + std::string(kSrv1Text).substr(0, 30), false},
      {"not hexadecimal", "TCP:53525631000000000000000000000000zbb8", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    NetAddress* address = nullptr;
    Status status = NETIPC_FindListEntry(manager_->transports[1],
                                         static_cast<uint16_t>(c.list.size()), c.list.c_str(), 0,
                                         &address);
    EXPECT_EQ(status.ok(), c.found) << c.name;
    if (!c.found) {
      // A missing, a shortened and a malformed entry all give the same code, so a caller cannot
      // tell them apart by it.
      EXPECT_EQ(status.code(), kNetipcNoPeer) << c.name;
    }
    NETIPC_DeleteAddress(address);
  }

  // The binary form, bounded by its length: the TCP entry after a cut one is not read.
  std::vector<uint8_t> binary = {'T', 'C', 'P', ':'};
  binary.insert(binary.end(), kSrv1, kSrv1 + 18);
  NetAddress* address = nullptr;
  ASSERT_TRUE(NETIPC_FindListEntry(manager_->transports[1], 22, binary.data(), 1, &address).ok());
  EXPECT_STREQ(address->text, kSrv1Text);
  NETIPC_DeleteAddress(address);
  // The vector still holds all 22 bytes; only the length passed in says that the last one does not
  // belong to the list. The search must go by that length: 4 + 18 = 22 is just enough, 21 is not.
  EXPECT_EQ(NETIPC_FindListEntry(manager_->transports[1], 21, binary.data(), 1, &address).code(),
            kNetipcNoPeer);
}

TEST(ServiceNames, SapTable) {
  uint16_t type = 0;
  EXPECT_EQ(NETIPC_ServiceSapType("OrvJobChannel", &type), 0);
  EXPECT_EQ(type, 0x3B0);
  EXPECT_EQ(NETIPC_ServiceSapType("OrvInstallationChannel", &type), 0);
  EXPECT_EQ(type, 0x370);
  // The lookup is case-sensitive; 1 means that the name is not in the table.
  EXPECT_EQ(NETIPC_ServiceSapType("orvjobchannel", &type), 1);
  // The SAP type forms the low half of the first 32-bit field, which is stored low byte first:
  // 0x3B0 gives 0x000B03B0, hence B0 03 0B 00.
  std::array<uint8_t, 16> expected = {0xB0, 0x03, 0x0B, 0x00, 0, 0, 0, 0,
                                      0xC0, 0,    0,    0,    0, 0, 0, 0x46};
  EXPECT_EQ(NETIPC_SapServiceClass(0x3B0), expected);
}

TEST(AddressListFuzz, SearchStaysWithinTheList) {
  Transport* tcp = NETIPC_NewTcpTransport();
  // The fixed seed makes each run produce the same lists, so a failing round can be repeated.
  std::mt19937 random(4);
  const char alphabet[] = "TCPSX:0123456789abcdefABCDEFzz\0";
  for (int round = 0; round < 20000; ++round) {
    size_t size = random() % 120;
    std::vector<uint8_t> list(size);
    // Subtracting 1 leaves out the terminator the compiler adds but keeps the explicit "\0", so
    // zero bytes also turn up inside the lists.
    for (uint8_t& b : list) b = static_cast<uint8_t>(alphabet[random() % (sizeof(alphabet) - 1)]);
    // Random characters seldom form a tag, so about half of the lists long enough for one get it
    // written in; otherwise the code behind the tag match would hardly run.
    if (size >= 4 && random() % 2) std::memcpy(list.data(), "TCP:", 4);
    NetAddress* address = nullptr;
    Status status = NETIPC_FindListEntry(tcp, static_cast<uint16_t>(size), list.data(),
                                         static_cast<int>(random() % 2), &address);
    // Failure is an acceptable outcome for random input. Success must come with a complete
    // address, whichever form was asked for.
    if (status.ok()) {
      ASSERT_NE(address, nullptr);
      ASSERT_EQ(address->count, 18);
    }
    NETIPC_DeleteAddress(address);
  }
  NETIPC_DeleteTransport(tcp);
}

}  // namespace
}  // namespace orv
