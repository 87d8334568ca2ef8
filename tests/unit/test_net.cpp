// The service socket list, and services over TCP: connections served by the
// same pass as the datagram sockets, with their limits.

#include "net/net.h"
#include "net/test_seam.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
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

// ---- services over TCP -------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr rpcprog_t kStreamProgram = 0x2000F00D;
constexpr rpcprog_t kDatagramProgram = 0x2000F00E;
constexpr rpcvers_t kVersion = 1;
// Longest call the test service accepts, and the send buffer of its replies.
constexpr unsigned kBufferSize = 9000;
constexpr size_t kBigReply = 8192;

enum TestProc : rpcproc_t {
    PROC_NULL = 0,
    PROC_CALLER = 1,  // answers the caller's IPv4 address
    PROC_BIG = 2,     // answers kBigReply bytes
    PROC_ECHO = 3,    // decodes an unsigned integer and answers it
};

bool_t xdr_big(XDR* xdrs, char* bytes) { return xdr_opaque(xdrs, bytes, kBigReply); }

int g_big_replies = 0;  // PROC_BIG calls answered

// The test service, served through a table as the real ones are.
RpcAnswer null_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

RpcAnswer caller_proc(RpcVoid&, u_int& address, Request& request) {
    address = ntohl(request.caller.address);
    return RpcAnswer::reply;
}

struct Big {
    char bytes[kBigReply] = {};
};
bool_t xdr_big_reply(XDR* xdrs, Big* big) { return xdr_big(xdrs, big->bytes); }

RpcAnswer big_proc(RpcVoid&, Big&, Request&) {
    ++g_big_replies;
    return RpcAnswer::reply;
}

RpcAnswer echo_proc(u_int& value, u_int& result, Request&) {
    result = value;
    return RpcAnswer::reply;
}

const RpcProcedure kTestProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<RpcVoid, u_int, caller_proc>("CALLER", nullptr, xdr_fn(xdr_u_int)),
    rpc_procedure<RpcVoid, Big, big_proc>("BIG", nullptr, xdr_fn(xdr_big_reply)),
    rpc_procedure<u_int, u_int, echo_proc>("ECHO", xdr_fn(xdr_u_int), xdr_fn(xdr_u_int)),
};
const RpcProgram kTestProgram{"test", kTestProcedures, std::size(kTestProcedures)};

std::string call_message(rpcprog_t program, rpcproc_t procedure, const std::string& arguments = "",
                         rpcvers_t version = kVersion) {
    char buffer[512];
    XDR xdr;
    xdrmem_create(&xdr, buffer, sizeof buffer, XDR_ENCODE);
    rpc_msg message{};
    message.rm_xid = 42;
    message.rm_direction = CALL;
    message.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    message.rm_call.cb_prog = program;
    message.rm_call.cb_vers = version;
    message.rm_call.cb_proc = procedure;
    message.rm_call.cb_cred = _null_auth;
    message.rm_call.cb_verf = _null_auth;
    EXPECT_TRUE(xdr_callmsg(&xdr, &message));
    std::string call(buffer, xdr_getpos(&xdr));
    xdr_destroy(&xdr);
    return call + arguments;
}

std::string marker(uint32_t length) {
    uint32_t word = htonl(length | 0x80000000u);
    return std::string(reinterpret_cast<const char*>(&word), sizeof word);
}

std::string record(const std::string& message) { return marker(static_cast<uint32_t>(message.size())) + message; }

// A fragment that more of its record follows.
std::string leading_fragment(const std::string& bytes) {
    uint32_t word = htonl(static_cast<uint32_t>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(&word), sizeof word) + bytes;
}

std::string u_int_bytes(uint32_t value) {
    uint32_t word = htonl(value);
    return std::string(reinterpret_cast<const char*>(&word), sizeof word);
}

struct Reply {
    bool decoded = false;
    accept_stat accept = SUCCESS;
    u_int value = 0;
    size_t length = 0;
};

Reply decode(const std::string& bytes) {
    Reply reply;
    reply.length = bytes.size();
    std::string copy = bytes;
    XDR xdr;
    xdrmem_create(&xdr, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    rpc_msg message{};
    message.acpted_rply.ar_verf = _null_auth;
    message.acpted_rply.ar_results.where = nullptr;
    message.acpted_rply.ar_results.proc = xdr_fn(xdr_void);
    reply.decoded = xdr_replymsg(&xdr, &message) && message.rm_reply.rp_stat == MSG_ACCEPTED;
    reply.accept = message.acpted_rply.ar_stat;
    if (reply.decoded && reply.accept == SUCCESS)
        xdr_u_int(&xdr, &reply.value);
    xdr_destroy(&xdr);
    return reply;
}

// The client end of a connection, read without waiting, so that the test
// itself can run the server's passes in between.
class Peer {
public:
    Peer(uint16_t port, const char* source = "127.0.0.1", int receive_buffer = 0) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~Peer() { ::close(m_socket); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }
    uint16_t local_port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    bool send(const std::string& bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Takes what has arrived, or its first `most` bytes; false once the
    // server ended the connection.
    bool take(size_t most = SIZE_MAX) {
        char buffer[65536];
        while (most > 0) {
            ssize_t n = ::recv(m_socket, buffer, std::min(sizeof buffer, most), MSG_DONTWAIT);
            if (n > 0) {
                m_input.append(buffer, static_cast<size_t>(n));
                most -= static_cast<size_t>(n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_ended = true;
            break;
        }
        return !m_ended;
    }
    bool ended() {
        take();
        return m_ended;
    }
    // A whole record received, taken off the input.
    bool record(std::string& message) {
        take();
        return taken_record(message);
    }
    // A whole record among the bytes taken so far, taken off the input.
    bool taken_record(std::string& message) {
        if (m_input.size() < 4)
            return false;
        uint32_t word;
        std::memcpy(&word, m_input.data(), 4);
        size_t length = ntohl(word) & 0x7FFFFFFFu;
        if (m_input.size() < 4 + length)
            return false;
        message = m_input.substr(4, length);
        m_input.erase(0, 4 + length);
        return true;
    }

private:
    int m_socket = -1;
    bool m_connected = false;
    bool m_ended = false;
    std::string m_input;
};

class StreamService : public ::testing::Test {
protected:
    void SetUp() override {
        net_startup();
        ServiceStart stream = net_start_stream_service(0, kBufferSize, kStreamProgram, kVersion, kTestProgram);
        ASSERT_TRUE(stream);
        ServiceStart datagrams = net_start_service(0, kBufferSize, kDatagramProgram, kVersion, kTestProgram);
        ASSERT_TRUE(datagrams);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(getsockname(stream.socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port = ntohs(bound.sin_port);
        listener = stream.socket;
    }
    void TearDown() override { net_closeall(); }

    // Runs the server's passes until `done` holds or `timeout_ms` passed;
    // records the longest pass.
    bool serve_until(const std::function<bool()>& done, int timeout_ms = 2000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            auto start = Clock::now();
            net_serve_ready(5);
            longest_pass = std::max(longest_pass, Clock::now() - start);
            if (done())
                return true;
        }
        return done();
    }
    // Sends a call and serves until its reply arrives.
    Reply ask(Peer& peer, rpcprog_t program, rpcproc_t procedure, const std::string& arguments = "",
              rpcvers_t version = kVersion) {
        if (!peer.send(record(call_message(program, procedure, arguments, version))))
            return Reply();
        std::string message;
        if (!serve_until([&] { return peer.record(message); }))
            return Reply();
        return decode(message);
    }
    bool answers(Peer& peer) {
        Reply reply = ask(peer, kStreamProgram, PROC_NULL);
        return reply.decoded && reply.accept == SUCCESS;
    }
    // The server's end of the peer's connection, or -1.
    static int server_end(const Peer& peer) {
        for (int socket : net_connections()) {
            sockaddr_in remote{};
            socklen_t length = sizeof remote;
            if (::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &length) == 0 &&
                ntohs(remote.sin_port) == peer.local_port())
                return socket;
        }
        return -1;
    }

    uint16_t port = 0;
    int listener = -1;
    Clock::duration longest_pass{};
};

TEST_F(StreamService, CallsAreAnsweredWithTheConnectionsPeerAsTheCaller) {
    Peer peer(port, "127.0.0.2");
    ASSERT_TRUE(peer.connected());
    Reply caller = ask(peer, kStreamProgram, PROC_CALLER);
    ASSERT_TRUE(caller.decoded);
    EXPECT_EQ(caller.value, 0x7F000002u);
    EXPECT_EQ(net_connections().size(), 1u);
    EXPECT_EQ(net_sockets().size(), 3u) << "the connection is listed beside the service sockets";

    // Calls one after another on one connection, and a call cut short
    // inside its arguments, as over datagrams.
    EXPECT_EQ(ask(peer, kStreamProgram, PROC_ECHO, u_int_bytes(4711)).value, 4711u);
    EXPECT_EQ(ask(peer, kStreamProgram, PROC_ECHO, "\x01\x02").accept, GARBAGE_ARGS);
    EXPECT_EQ(ask(peer, kStreamProgram, 99).accept, PROC_UNAVAIL);
    EXPECT_EQ(ask(peer, kStreamProgram, PROC_BIG).length, 24 + kBigReply) << "a reply longer than a datagram";

    // A program served over datagrams only is not there for a connection.
    EXPECT_EQ(ask(peer, kDatagramProgram, PROC_NULL).accept, PROG_UNAVAIL);
}

// A further version served on the same socket answers beside the first;
// a version served by neither is a mismatch, not an unknown program.
TEST_F(StreamService, AFurtherVersionIsServedOnTheSameSocket) {
    constexpr rpcvers_t kLaterVersion = 3;
    ServiceStart failed;
    failed.failed = ServiceStep::socket;
    ASSERT_FALSE(net_add_version(failed, kStreamProgram, kLaterVersion, kTestProgram))
        << "a service that did not start takes no further version";
    ServiceStart later = net_start_stream_service(0, kBufferSize, kStreamProgram + 1, kVersion, kTestProgram);
    ASSERT_TRUE(later);
    ASSERT_TRUE(net_add_version(later, kStreamProgram + 1, kLaterVersion, kTestProgram));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(later.socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    Peer peer(ntohs(bound.sin_port));
    ASSERT_TRUE(peer.connected());
    EXPECT_EQ(ask(peer, kStreamProgram + 1, PROC_ECHO, u_int_bytes(5), kLaterVersion).value, 5u);
    EXPECT_EQ(ask(peer, kStreamProgram + 1, PROC_ECHO, u_int_bytes(6), kVersion).value, 6u);
    EXPECT_EQ(ask(peer, kStreamProgram + 1, PROC_NULL, "", 2).accept, PROG_MISMATCH);
}

// A program's own loop watches one descriptor for all the service sockets:
// readable while any of them has something for the pass, and no longer once
// the pass took it.
TEST_F(StreamService, TheReadyDescriptorTellsWhenAnySocketHasSomethingToServe) {
    auto ready = [](int wait_ms) {
        pollfd watch{net_ready_fd(), POLLIN, 0};
        return ::poll(&watch, 1, wait_ms) == 1 && (watch.revents & POLLIN);
    };
    EXPECT_FALSE(ready(0));
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
    EXPECT_TRUE(ready(1000)) << "a connection waits to be accepted";
    EXPECT_EQ(net_serve_ready(0), 1);
    EXPECT_EQ(net_connections().size(), 1u);
    EXPECT_FALSE(ready(0));

    ASSERT_TRUE(peer.send(record(call_message(kStreamProgram, PROC_NULL))));
    EXPECT_TRUE(ready(1000)) << "a call waits to be read";
    std::string message;
    EXPECT_TRUE(serve_until([&] { return peer.record(message); }));
    EXPECT_FALSE(ready(0));
}

TEST_F(StreamService, CallsSentTogetherOrInFragmentsAreAnsweredInTurn) {
    Peer peer(port);
    std::string first = call_message(kStreamProgram, PROC_ECHO, u_int_bytes(1));
    std::string second = call_message(kStreamProgram, PROC_ECHO, u_int_bytes(2));
    std::string third = call_message(kStreamProgram, PROC_ECHO, u_int_bytes(3));
    std::string in_fragments =
        leading_fragment(second.substr(0, 10)) + leading_fragment("") + record(second.substr(10));
    ASSERT_TRUE(peer.send(record(first) + in_fragments + record(third)));
    std::vector<u_int> values;
    std::string message;
    serve_until([&] {
        while (peer.record(message))
            values.push_back(decode(message).value);
        return values.size() == 3;
    });
    EXPECT_EQ(values, (std::vector<u_int>{1, 2, 3}));

    // A call whose fragments add up to more than the service accepts.
    std::string long_call = call_message(kStreamProgram, PROC_NULL, std::string(kBufferSize - 100, '\0'));
    ASSERT_TRUE(peer.send(leading_fragment(long_call) + leading_fragment(long_call)));
    EXPECT_TRUE(serve_until([&] { return peer.ended(); }));
}

TEST_F(StreamService, ACallLongerThanTheServiceAcceptsClosesItsConnection) {
    Peer exact(port), longer(port), huge(port), garbage(port);
    std::string call = call_message(kStreamProgram, PROC_NULL);
    EXPECT_TRUE(ask(exact, kStreamProgram, PROC_NULL, std::string(kBufferSize - call.size(), '\0')).decoded)
        << "a call of exactly the limit is answered";

    ASSERT_TRUE(longer.send(record(call + std::string(kBufferSize + 1 - call.size(), '\0'))));
    EXPECT_TRUE(serve_until([&] { return longer.ended(); }));

    // The marker alone announces a record of 2 GiB: the connection ends at once.
    ASSERT_TRUE(huge.send("\xFF\xFF\xFF\xFF"));
    EXPECT_TRUE(serve_until([&] { return huge.ended(); }));

    // A record that is no call.
    ASSERT_TRUE(garbage.send(record("not a call")));
    EXPECT_TRUE(serve_until([&] { return garbage.ended(); }));

    EXPECT_TRUE(answers(exact));
    EXPECT_EQ(net_connections().size(), 1u);
}

TEST_F(StreamService, HalfARecordWaitsWithoutHoldingUpAnyone) {
    Peer slow(port), other(port);
    std::string call = record(call_message(kStreamProgram, PROC_ECHO, u_int_bytes(7)));
    ASSERT_TRUE(slow.send(call.substr(0, 2)));  // half a marker
    std::string message;
    EXPECT_FALSE(serve_until([&] { return slow.record(message); }, 200));
    ASSERT_TRUE(slow.send(call.substr(2, 20)));  // the rest of the marker, part of the call
    EXPECT_FALSE(serve_until([&] { return slow.record(message); }, 200));
    EXPECT_TRUE(answers(other));
    EXPECT_LT(longest_pass, std::chrono::milliseconds(1000)) << "a pass waited for the rest of the call";

    ASSERT_TRUE(slow.send(call.substr(22)));
    ASSERT_TRUE(serve_until([&] { return slow.record(message); }));
    EXPECT_EQ(decode(message).value, 7u);
}

TEST_F(StreamService, AConnectionBeyondTheLimitClosesTheLeastRecentlyActive) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < NET_MAX_CONNECTIONS; ++i) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_TRUE(answers(*peers.back())) << i;
    }
    // The first is now the most recently active, the second the least.
    ASSERT_TRUE(answers(*peers[0]));
    EXPECT_EQ(net_connections().size(), static_cast<size_t>(NET_MAX_CONNECTIONS));

    Peer newcomer(port);
    ASSERT_TRUE(answers(newcomer));
    EXPECT_TRUE(serve_until([&] { return peers[1]->ended(); })) << "the least recently active was kept";
    EXPECT_EQ(net_connections().size(), static_cast<size_t>(NET_MAX_CONNECTIONS));
    for (size_t i = 0; i < peers.size(); ++i) {
        if (i != 1) {
            EXPECT_TRUE(answers(*peers[i])) << i;
        }
    }
}

// Calls for `count` long replies, one after another.
std::string calls_for_replies(int count) {
    std::string calls;
    for (int i = 0; i < count; ++i)
        calls += record(call_message(kStreamProgram, PROC_BIG));
    return calls;
}

TEST_F(StreamService, APeerThatStopsReadingIsHeldThenClosedAfterTheQuietTime) {
    Peer deaf(port, "127.0.0.1", 4096);
    ASSERT_TRUE(answers(deaf));
    int deaf_end = server_end(deaf);
    ASSERT_GE(deaf_end, 0);
    Peer reader(port);
    int64_t before = net_now_ms();
    g_big_replies = 0;
    ASSERT_TRUE(deaf.send(calls_for_replies(400)));

    // Once the replies fill the connection's send buffer, its further calls
    // wait unread, while the other connection is served at once.
    EXPECT_TRUE(serve_until([&] { return net_waits_to_send(deaf_end); }));
    serve_until([] { return false; }, 200);
    EXPECT_TRUE(net_waits_to_send(deaf_end));
    EXPECT_LT(g_big_replies, 100) << "the replies held are not bounded";
    int unacknowledged = 0;
    ASSERT_EQ(::ioctl(deaf_end, SIOCOUTQ, &unacknowledged), 0);
    EXPECT_LE(unacknowledged, 2 * NET_SEND_BUFFER);
    EXPECT_TRUE(answers(reader));
    EXPECT_LT(longest_pass, std::chrono::milliseconds(1000)) << "a pass waited for the peer to read";

    int64_t quiet_end = before + NET_STALL_LIMIT_MS - 1000;
    EXPECT_EQ(net_close_stalled(quiet_end), 0) << "closed before the quiet time was over";
    EXPECT_EQ(net_connections().size(), 2u);
    EXPECT_EQ(net_close_stalled(quiet_end + NET_STALL_LIMIT_MS), 1);
    EXPECT_TRUE(serve_until([&] { return deaf.ended(); })) << "the peer was not told";
    EXPECT_TRUE(answers(reader));
}

TEST_F(StreamService, APeerThatReadsSlowlyButSteadilyIsNeverClosed) {
    // 16 KiB read a round, with half the quiet time between rounds: the
    // replies fill the server's send buffer, and drain a little each round.
    Peer slow(port, "127.0.0.1", 16 * 1024);
    ASSERT_TRUE(answers(slow));
    int slow_end = server_end(slow);
    ASSERT_GE(slow_end, 0);
    constexpr int kCalls = 300;
    ASSERT_TRUE(slow.send(calls_for_replies(kCalls)));
    int64_t clock = net_now_ms();
    int replies = 0, rounds = 0, held_rounds = 0;
    std::string message;
    while (replies < kCalls && rounds < 5000) {
        ++rounds;
        serve_until([] { return false; }, 2);
        held_rounds += net_waits_to_send(slow_end) ? 1 : 0;
        slow.take(16 * 1024);
        while (slow.taken_record(message)) {
            ASSERT_EQ(decode(message).length, 24 + kBigReply) << replies;
            ++replies;
        }
        clock += NET_STALL_LIMIT_MS / 2;
        ASSERT_EQ(net_close_stalled(clock), 0) << "closed after " << replies << " replies, round " << rounds;
    }
    EXPECT_EQ(replies, kCalls);
    EXPECT_GT(held_rounds, 10) << "the replies never filled the send buffer; rounds " << rounds;
    EXPECT_FALSE(slow.ended());
    EXPECT_LT(longest_pass, std::chrono::milliseconds(1000));
}

TEST_F(StreamService, IdleConnectionsAreClosedAfterFiveMinutes) {
    Peer idle(port), partial(port);
    ASSERT_TRUE(answers(idle));
    ASSERT_TRUE(partial.send(marker(100)));
    serve_until([] { return false; }, 50);
    ASSERT_EQ(net_connections().size(), 2u);

    int64_t now = net_now_ms();
    EXPECT_EQ(net_close_idle(now + NET_IDLE_LIMIT_MS - 1000), 0);
    EXPECT_EQ(net_close_idle(now + NET_IDLE_LIMIT_MS + 1000), 2) << "a partial call counts as idle too";
    EXPECT_TRUE(net_connections().empty());
    EXPECT_TRUE(idle.ended());
    EXPECT_TRUE(partial.ended());
    EXPECT_EQ(net_sockets().size(), 2u);
}

TEST_F(StreamService, EndedConnectionsLeaveTheListAndTheLoopQuiet) {
    {
        Peer gone(port);
        ASSERT_TRUE(answers(gone));
        ASSERT_TRUE(gone.send(marker(100) + "part"));
        serve_until([] { return false; }, 20);
    }
    EXPECT_TRUE(serve_until([] { return net_connections().empty(); }));
    EXPECT_EQ(net_serve_ready(0), 0) << "an ended connection keeps the loop busy";

    Peer open(port);
    ASSERT_TRUE(answers(open));
    net_closeall();
    EXPECT_TRUE(open.ended());
    EXPECT_TRUE(net_sockets().empty());
}

}  // namespace
