// The administration program reaches an installation's server by the name
// "OrvInstallationChannel": on this computer it talks only to a server that
// runs as its own user or as root, since anyone could have registered the
// name. Real processes: the server a child, as another user or this one.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/computer_name.h"
#include "platform/net_names.h"
#include "platform/sockets.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"
#include "service/transport_manager.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

class NamedServiceOwnerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  }
  test::ScratchDir dir_;
  test::ScopedEnv protocols_{"ORV_PROTOCOLS", "TCP/IP"};
  test::ScopedEnv computer_{"ORV_COMPUTERNAME", "TESTHOST"};
  test::ScopedEnv ports_{"ORV_SERVICE_PORTS", dir_.File("ports").c_str()};
};

TEST_P(NamedServiceOwnerTest, TheInstallationChannelIsReachedOnlyWhenItsServerIsTheUsers) {
  const bool same_user = GetParam();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  test::OtherUserChild server(
      [&] {
        const int s = platform::SocketOpen(platform::NetProtocol::kTcp);
        platform::SocketAddress address{};
        if (s < 0 || platform::SocketBind(s, platform::NetProtocol::kTcp, true) != 0 ||
            platform::SocketListen(s, 1) != 0 || platform::SocketLocalAddress(s, &address) != 0) {
          return 1;
        }
        return write(pipe_ends[1], address.data(), address.size()) ==
                       static_cast<ssize_t>(address.size())
                   ? 0
                   : 1;
      },
      same_user);
  ASSERT_EQ(server.Result(), 0) << "the child could not listen";
  platform::SocketAddress address{};
  ASSERT_EQ(read(pipe_ends[0], address.data(), address.size()),
            static_cast<ssize_t>(address.size()));
  const uint16_t port = static_cast<uint16_t>((address[2] << 8) | address[3]);
  ASSERT_EQ(platform::ServicePortRegister(platform::ComputerName().c_str(),
                                          kInstallationChannelName, port),
            0u);
  TransportManager* client = NETIPC_New();
  Status status = NETIPC_Connect(client, nullptr, kInstallationChannelName);
  if (same_user) {
    EXPECT_TRUE(status.ok());
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(STATUS_HasCode(status.get(), kNetipcConnect));
  }
  NETIPC_Delete(client);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Servers, NamedServiceOwnerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SameUser" : "OtherUser"; });

}  // namespace
}  // namespace orv
