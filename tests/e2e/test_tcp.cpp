// The port mapper, MOUNT and NFS over TCP, on the ports they have over UDP:
// the same answers, the caller's address from the connection, and the
// limits that keep a connection from holding up the server.

#include "nfs_client.h"
#include "netd_suite.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <rpc/pmap_prot.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;
using namespace nfs_client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned short kPcnfsdPorts[] = {746, 747};
constexpr rpcprog_t kPcnfsdProgram = 150001;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The answer to `call` over UDP and over a fresh TCP connection, as decoded
// headers; "no reply" when none came.
struct BothAnswers {
    std::string udp, tcp;
    bool tcp_open_after = false;
};

std::string describe(const std::string& reply) {
    if (reply.empty())
        return "no reply";
    ReplyHeader header = decode_reply(reply);
    if (!header.decoded)
        return "undecodable";
    if (header.reply != MSG_ACCEPTED)
        return "denied";
    return "accept " + std::to_string(header.accept) +
           (header.accept == PROG_MISMATCH ? " " + std::to_string(header.low) + "-" + std::to_string(header.high)
                                           : "");
}

BothAnswers ask_both(unsigned short port, const std::string& call) {
    BothAnswers answers;
    answers.udp = describe(exchange(port, call, 500));
    Stream stream(port);
    EXPECT_TRUE(stream.connected()) << port;
    stream.send_record(call);
    answers.tcp = describe(stream.receive_record(500));
    answers.tcp_open_after = !stream.closed_by_peer(100);
    return answers;
}

// Milliseconds for a NULL call to the port mapper over UDP.
long udp_round_trip_ms() {
    auto start = Clock::now();
    std::string reply = exchange(111, encode_call(1, PMAPPROG, PMAPVERS, PMAPPROC_NULL), 5000);
    if (reply.empty())
        return 100000;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What the server's end of a client's connection holds, from the system's
// table of TCP sockets: bytes sent to it and not yet acknowledged, and bytes
// it received and did not read; -1 when the connection is not there.
struct ServerQueues {
    long unacknowledged = -1;
    long unread = -1;
};

ServerQueues server_queues(const Stream& stream, unsigned short server_port) {
    sockaddr_in client{};
    socklen_t length = sizeof client;
    if (::getsockname(stream.socket(), reinterpret_cast<sockaddr*>(&client), &length) != 0)
        return {};
    auto port_of = [](const std::string& address) { return std::stoul(address.substr(address.find(':') + 1), nullptr, 16); };
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (port_of(local) != server_port || port_of(remote) != ntohs(client.sin_port))
            continue;
        size_t colon = queues.find(':');
        return {std::stol(queues.substr(0, colon), nullptr, 16), std::stol(queues.substr(colon + 1), nullptr, 16)};
    }
    return {};
}

bool null_over(Stream& stream, rpcprog_t program, rpcvers_t version) {
    if (!stream.send_record(encode_call(9, program, version, 0)))
        return false;
    ReplyHeader header = decode_reply(stream.receive_record(2000));
    return header.decoded && header.accept == SUCCESS;
}

class Tcp : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        install->write_c("velta/exports",
                         "c:\\pub;1  \r\n"
                         "c:\\only 127.0.0.2;1  \r\n"
                         "c:\\list;2 127.0.0.2 \r\n");
        c = fs::canonical(install->drive_c());
        for (const char* dir : {"pub", "only", "list"})
            fs::create_directories(c / dir);
        ASSERT_NO_FATAL_FAILURE(start_netd());
    }

    static fs::path c;
};
fs::path Tcp::c;

TEST_F(Tcp, PortMapperMountAndNfsListenOnTheirPortsPcnfsdDoesNot) {
    CLIENT* pmap_client = tcp_client(PMAPPORT, PMAPPROG, PMAPVERS);
    ASSERT_NE(pmap_client, nullptr) << "nothing listens on TCP port 111";
    for (auto [program, version, port] : {std::tuple{100005u, 1u, 1058u}, {100003u, 2u, 2049u}, {150001u, 2u, 747u}}) {
        pmap mapping{program, version, IPPROTO_TCP, 0};
        u_int answer = 0;
        EXPECT_EQ(call(pmap_client, PMAPPROC_GETPORT, xdrfn(xdr_pmap), &mapping, xdrfn(xdr_u_int), &answer),
                  RPC_SUCCESS);
        EXPECT_EQ(answer, port) << program;
    }
    clnt_destroy(pmap_client);

    for (unsigned short port : kPcnfsdPorts)
        EXPECT_FALSE(Stream(port).connected()) << "PCNFSD listens on TCP port " << port;
    // Nor does PCNFSD answer over another service's connection; over UDP it does.
    Stream nfs(2049);
    ASSERT_TRUE(nfs.connected());
    EXPECT_FALSE(null_over(nfs, kPcnfsdProgram, 2));
    EXPECT_TRUE(null_over(nfs, 100003, 2));
    EXPECT_EQ(describe(exchange(747, encode_call(1, kPcnfsdProgram, 2, 0))), "accept 0");
}

TEST_F(Tcp, FilesOverTcpAsOverUdp) {
    Mounted over_tcp = mount("c:/pub", nullptr, Over::tcp);
    Mounted over_udp = mount("c:/pub");
    ASSERT_EQ(over_tcp.status, 0);
    EXPECT_EQ(over_tcp.handle, over_udp.handle);
    Handle root = over_tcp.handle;
    Client tcp(nullptr, Over::tcp);
    Client udp;
    ASSERT_TRUE(tcp.ok());

    DirOpReply created = tcp.create(root, "data.bin");
    ASSERT_EQ(created.status, 0);
    std::string data;
    for (int i = 0; i < 30000; ++i)
        data += static_cast<char>('a' + i * 7 % 26);
    for (uint32_t offset = 0; offset < data.size(); offset += 8192)
        ASSERT_EQ(tcp.write(created.handle, offset, data.substr(offset, 8192)).status, 0) << offset;
    EXPECT_EQ(text_of(c / "pub/data.bin"), data);
    std::string read_back;
    for (uint32_t offset = 0; offset < data.size(); offset += 8192) {
        ReadReply r = tcp.read(created.handle, offset, 8192);
        ASSERT_EQ(r.status, 0);
        read_back += r.data;
    }
    EXPECT_EQ(read_back, data);
    EXPECT_EQ(tcp.getattr(created.handle).attributes.size, udp.getattr(created.handle).attributes.size);

    ASSERT_EQ(tcp.mkdir(root, "dir").status, 0);
    ASSERT_EQ(tcp.rename(root, "data.bin", tcp.lookup(root, "dir").handle, "moved.bin"), 0);
    EXPECT_EQ(tcp.rmdir(root, "dir"), 66) << "not empty";
    std::set<std::string> names;
    for (const DirEntry& e : tcp.readdir(tcp.lookup(root, "dir").handle, 0, 1024).entries)
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "moved.bin"}));
    EXPECT_EQ(tcp.remove(tcp.lookup(root, "dir").handle, "moved.bin"), 0);
    EXPECT_EQ(tcp.rmdir(root, "dir"), 0);
}

TEST_F(Tcp, TheCallerIsTheConnectionsPeer) {
    EXPECT_EQ(mount("c:/only", "127.0.0.2", Over::tcp).status, 0);
    EXPECT_EQ(mount("c:/only", nullptr, Over::tcp).status, 13);

    Handle list = mount("c:/list", nullptr, Over::tcp).handle;
    Client listed("127.0.0.2", Over::tcp), other(nullptr, Over::tcp);
    EXPECT_EQ(listed.create(list, "from_listed").status, 0);
    EXPECT_EQ(other.create(list, "from_other").status, NFSERR_ACCES);
    EXPECT_TRUE(fs::exists(c / "list/from_listed"));
    EXPECT_FALSE(fs::exists(c / "list/from_other"));
}

TEST_F(Tcp, CallsGetTheAnswersTheyGetOverUdp) {
    auto half_handle = [](XDR* xdrs, void*) -> bool_t {
        char bytes[16] = {};
        return xdr_opaque(xdrs, bytes, sizeof bytes);
    };
    bool_t (*half)(XDR*, void*) = half_handle;
    auto half_mapping_bytes = [](XDR* xdrs, void*) -> bool_t {
        char bytes[8] = {};
        return xdr_opaque(xdrs, bytes, sizeof bytes);
    };
    bool_t (*half_mapping)(XDR*, void*) = half_mapping_bytes;
    auto padded = [](std::string call, size_t length) {
        call.resize(length, '\0');
        return call;
    };
    struct Case {
        const char* what;
        unsigned short port;
        std::string call;
        std::string answer;  // the same over both
        bool tcp_stays_open;
    };
    const Case cases[] = {
        {"port mapper NULL", 111, encode_call(1, PMAPPROG, PMAPVERS, PMAPPROC_NULL), "accept 0", true},
        {"port mapper DUMP", 111, encode_call(2, PMAPPROG, PMAPVERS, PMAPPROC_DUMP), "accept 3", true},
        {"port mapper CALLIT", 111, encode_call(3, PMAPPROG, PMAPVERS, PMAPPROC_CALLIT), "no reply", true},
        {"GETPORT cut short", 111, encode_call(4, PMAPPROG, PMAPVERS, PMAPPROC_GETPORT, xdrfn(half_mapping)),
         "accept 4", true},
        {"MOUNT DUMP", 1058, encode_call(5, 100005, 1, 2), "accept 3", true},
        {"NFS version 3", 2049, encode_call(6, 100003, 3, 0), "accept 2 2-2", true},
        {"READLINK", 2049, encode_call(7, 100003, 2, 5), "accept 3", true},
        {"GETATTR of half a handle", 2049, encode_call(8, 100003, 2, 1, xdrfn(half)), "accept 4", true},
        {"an unknown program", 2049, encode_call(9, 4711, 1, 0), "accept 1", true},
        // Calls as long as the service takes are answered; one byte more is
        // dropped over UDP and ends the connection over TCP.
        {"MOUNT NULL of 400 bytes", 1058, padded(encode_call(10, 100005, 1, 0), 400), "accept 0", true},
        {"MOUNT NULL of 401 bytes", 1058, padded(encode_call(11, 100005, 1, 0), 401), "no reply", false},
        {"NFS NULL of 8800 bytes", 2049, padded(encode_call(12, 100003, 2, 0), 8800), "accept 0", true},
        {"NFS NULL of 8801 bytes", 2049, padded(encode_call(13, 100003, 2, 0), 8801), "no reply", false},
        {"15 bytes", 2049, std::string(15, '\1'), "no reply", false},
    };
    for (const Case& k : cases) {
        BothAnswers answers = ask_both(k.port, k.call);
        EXPECT_EQ(answers.udp, k.answer) << k.what;
        EXPECT_EQ(answers.tcp, k.answer) << k.what;
        EXPECT_EQ(answers.tcp_open_after, k.tcp_stays_open) << k.what;
    }
}

TEST_F(Tcp, HalfACallAndAHugeRecordMarkerHoldUpNobody) {
    Stream slow(2049), huge(2049), other(2049);
    std::string call = record_marker(0) + encode_call(21, 100003, 2, 0);
    call.replace(0, 4, record_marker(static_cast<uint32_t>(call.size() - 4)));
    ASSERT_TRUE(slow.send_raw(call.substr(0, 10)));

    ASSERT_TRUE(huge.send_raw(record_marker(0x7FFFFFFF)));
    EXPECT_TRUE(huge.closed_by_peer(2000)) << "a record of 2 GiB was waited for";

    EXPECT_LT(udp_round_trip_ms(), 1000);
    EXPECT_TRUE(null_over(other, 100003, 2));
    EXPECT_EQ(slow.receive_record(300), "") << "answered half a call";

    ASSERT_TRUE(slow.send_raw(call.substr(10)));
    EXPECT_EQ(describe(slow.receive_record(2000)), "accept 0");
}

TEST_F(Tcp, TheSixtyFifthConnectionEndsTheLeastRecentlyActive) {
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(std::make_unique<Stream>(111));
        ASSERT_TRUE(null_over(*streams.back(), PMAPPROG, PMAPVERS)) << i;
    }
    ASSERT_TRUE(null_over(*streams[0], PMAPPROG, PMAPVERS));  // the second is now the least recently active

    Stream newcomer(2049);
    ASSERT_TRUE(null_over(newcomer, 100003, 2));
    EXPECT_TRUE(streams[1]->closed_by_peer(2000));
    for (size_t i = 0; i < streams.size(); ++i) {
        if (i != 1) {
            EXPECT_TRUE(null_over(*streams[i], PMAPPROG, PMAPVERS)) << i;
        }
    }
}

// A peer that stops reading is held: once its replies fill the connection's
// send buffer, its further calls wait unread (it is closed only when its
// replies make no progress for 30 seconds).
TEST_F(Tcp, APeerThatStopsReadingIsHeldWithoutStallingTheServer) {
    std::ofstream(c / "pub/eight_k.bin", std::ios::binary) << std::string(8192, 'e');
    Handle root = mount("c:/pub", nullptr, Over::tcp).handle;
    Handle file = Client(nullptr, Over::tcp).lookup(root, "eight_k.bin").handle;
    ASSERT_EQ(file.size(), 32u);

    Stream deaf(2049, nullptr, 4096);
    readargs args{to_fh(file), 0, 8192, 0};
    std::string read_call = encode_call(31, 100003, 2, 6, xdrfn(xdr_readargs), &args);
    constexpr int kCalls = 400;
    long slowest = 0;
    for (int sent = 0; sent < kCalls; ++sent) {
        ASSERT_TRUE(deaf.send_record(read_call)) << sent;
        if (sent % 20 == 19)
            slowest = std::max(slowest, udp_round_trip_ms());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ServerQueues held = server_queues(deaf, 2049);
    EXPECT_GT(held.unread, 0) << "the server read every call of a peer that reads no reply";
    EXPECT_LE(held.unacknowledged, 512 * 1024) << "more unread replies than the send buffer holds";
    EXPECT_LT(slowest, 1000) << "the server waited for the peer to read";
    EXPECT_LT(udp_round_trip_ms(), 1000);
    EXPECT_EQ(Client(nullptr, Over::tcp).getattr(file).status, 0) << "another connection is served";

    // Reading at last, the peer gets every reply.
    for (int i = 0; i < kCalls; ++i)
        ASSERT_NE(deaf.receive_record(2000), "") << i;
}

}  // namespace
