// The service socket list.

#include "net/net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <vector>

namespace {

int udp_socket() {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return net_socket(SOCK_DGRAM, IPPROTO_UDP, any);
}

TEST(SocketList, CloseMovesTheLastIntoTheFreedSlotAndIgnoresStrangers) {
    net_startup();
    int a = udp_socket(), b = udp_socket(), c = udp_socket();
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(net_sockets(), (std::vector<int>{a, b, c}));

    int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    unsigned generation = net_generation();
    net_close(stranger);
    EXPECT_EQ(net_sockets(), (std::vector<int>{a, b, c}));
    EXPECT_EQ(net_generation(), generation);

    net_close(a);
    EXPECT_EQ(net_sockets(), (std::vector<int>{c, b}));
    net_closeall();
    EXPECT_TRUE(net_sockets().empty());
    EXPECT_EQ(net_serve_ready(0), 0);
}

TEST(SocketList, BindFailureLeavesNothingBehind) {
    net_startup();
    int first = udp_socket();
    sockaddr_in taken{};
    socklen_t length = sizeof taken;
    ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&taken), &length), 0);
    EXPECT_EQ(net_socket(SOCK_DGRAM, IPPROTO_UDP, taken), -1);
    EXPECT_EQ(net_last_error(), EADDRINUSE);
    EXPECT_EQ(net_sockets(), std::vector<int>{first});
    net_closeall();
}

}  // namespace
