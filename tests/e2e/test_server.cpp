// The server's start, its end and its port mapper, over the wire.

#include "harness.h"
#include "netd_suite.h"
#include "nfs_client.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int bind_udp(unsigned short port) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

class PortMapper : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        ASSERT_NO_FATAL_FAILURE(start_netd());
    }
    void SetUp() override {
        client = udp_client(PMAPPORT, PMAPPROG, PMAPVERS, 400);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override { clnt_destroy(client); }

    u_int getport(rpcprog_t program, rpcvers_t version, u_long protocol) {
        pmap mapping{program, version, protocol, 0};
        u_int port = 99999;
        EXPECT_EQ(call(client, PMAPPROC_GETPORT, xdrfn(xdr_pmap), &mapping,
                       xdrfn(xdr_u_int), &port),
                  RPC_SUCCESS);
        return port;
    }

    CLIENT* client = nullptr;
};

TEST_F(PortMapper, GetportAnswersFromTheFixedTableWhateverTheProtocol) {
    struct Row {
        rpcprog_t program;
        rpcvers_t version;
        u_long protocol;
        u_int port;
    } rows[] = {
        {100003, 2, IPPROTO_UDP, 2049}, {100003, 2, IPPROTO_TCP, 2049}, {100005, 1, IPPROTO_UDP, 1058},
        {100005, 1, IPPROTO_TCP, 1058}, {150001, 1, IPPROTO_UDP, 746},  {150001, 2, IPPROTO_UDP, 747},
        {100005, 3, IPPROTO_UDP, 0},    {100003, 3, IPPROTO_UDP, 0},    {100000, 2, IPPROTO_UDP, 0},
        {4711, 1, IPPROTO_UDP, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(getport(row.program, row.version, row.protocol), row.port)
            << row.program << "/" << row.version << "/" << row.protocol;
}

TEST_F(PortMapper, SetAndUnsetAreRefusedAndChangeNothing) {
    pmap mapping{100005, 1, IPPROTO_UDP, 5555};
    for (rpcproc_t procedure : {rpcproc_t{PMAPPROC_SET}, rpcproc_t{PMAPPROC_UNSET}}) {
        bool_t answer = TRUE;
        ASSERT_EQ(call(client, procedure, xdrfn(xdr_pmap), &mapping,
                       xdrfn(xdr_bool), &answer),
                  RPC_SUCCESS);
        EXPECT_FALSE(answer);
    }
    EXPECT_EQ(getport(100005, 1, IPPROTO_UDP), 1058u);
    mapping = {4711, 1, IPPROTO_UDP, 5555};
    bool_t answer = TRUE;
    call(client, PMAPPROC_SET, xdrfn(xdr_pmap), &mapping,
         xdrfn(xdr_bool), &answer);
    EXPECT_EQ(getport(4711, 1, IPPROTO_UDP), 0u);
}

TEST_F(PortMapper, NullDumpCallitAndUnknownProcedures) {
    EXPECT_EQ(call(client, PMAPPROC_NULL, xdrfn(xdr_void), nullptr,
                   xdrfn(xdr_void), nullptr),
              RPC_SUCCESS);
    for (rpcproc_t procedure : {rpcproc_t{PMAPPROC_DUMP}, rpcproc_t{6}, rpcproc_t{99}}) {
        ReplyHeader reply = decode_reply(exchange(PMAPPORT, encode_call(40 + procedure, PMAPPROG, PMAPVERS, procedure)));
        ASSERT_TRUE(reply.decoded) << procedure;
        EXPECT_EQ(reply.accept, PROC_UNAVAIL) << procedure;
    }
    EXPECT_EQ(exchange(PMAPPORT, encode_call(7, PMAPPROG, PMAPVERS, PMAPPROC_CALLIT)), "");
}

TEST_F(PortMapper, TruncatedGetportIsGarbageArgs) {
    pmap mapping{100005, 1, IPPROTO_UDP, 0};
    std::string datagram =
        encode_call(11, PMAPPROG, PMAPVERS, PMAPPROC_GETPORT, xdrfn(xdr_pmap), &mapping);
    datagram.resize(datagram.size() - 6);
    ReplyHeader reply = decode_reply(exchange(PMAPPORT, datagram));
    ASSERT_TRUE(reply.decoded);
    EXPECT_EQ(reply.accept, GARBAGE_ARGS);
}

TEST_F(PortMapper, WrongVersionAndUnknownProgram) {
    ReplyHeader mismatch = decode_reply(exchange(PMAPPORT, encode_call(21, PMAPPROG, 3, PMAPPROC_NULL)));
    ASSERT_TRUE(mismatch.decoded);
    EXPECT_EQ(mismatch.accept, PROG_MISMATCH);
    EXPECT_EQ(mismatch.low, 2u);
    EXPECT_EQ(mismatch.high, 2u);

    ReplyHeader unknown = decode_reply(exchange(PMAPPORT, encode_call(22, 4711, 1, 0)));
    ASSERT_TRUE(unknown.decoded);
    EXPECT_EQ(unknown.accept, PROG_UNAVAIL);
}

TEST_F(PortMapper, DatagramsTooShortOrTooLongGetNoAnswer) {
    std::string null_call = encode_call(31, PMAPPROG, PMAPVERS, PMAPPROC_NULL);
    EXPECT_EQ(exchange(PMAPPORT, null_call.substr(0, 15)), "");

    std::string padded = null_call + std::string(400 - null_call.size(), '\0');
    EXPECT_TRUE(decode_reply(exchange(PMAPPORT, padded)).decoded) << "a 400-byte call fits the transport";
    EXPECT_EQ(exchange(PMAPPORT, padded + '\0'), "") << "a 401-byte call must not be answered";
    EXPECT_TRUE(decode_reply(exchange(PMAPPORT, null_call)).decoded) << "the server goes on serving";
}

TEST_F(PortMapper, RpcinfoFindsTheMountServiceThroughIt) {
    std::string mount = run_command("rpcinfo -u 127.0.0.1 100005 1 2>&1");
    EXPECT_NE(mount.find("ready and waiting"), std::string::npos) << mount;
    // The port mapper does not list itself: its own program is answered port 0.
    std::string self = run_command("rpcinfo -u 127.0.0.1 100000 2 2>&1");
    EXPECT_NE(self.find("Program not registered"), std::string::npos) << self;
}

// "Can not find velta.ini", then the box that says where it was looked for.
TEST(Startup, MissingIniIsReportedAndTheServerStillStarts) {
    TestInstall install(false);
    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());
    const std::vector<std::string> boxes = netd.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "[Vlpd Message] Can not find velta.ini");
    EXPECT_EQ(boxes[1].rfind("[NFS Server Configuration] No installation directory: ", 0), 0u) << boxes[1];
    EXPECT_NE(boxes[1].find(install.windir() + "/velta.ini does not exist"), std::string::npos) << boxes[1];
    EXPECT_EQ(netd.stop(), 0);
}

// The two start-up failure boxes, then the one that names the port and the cause.
TEST(Startup, TakenPortMapperPortIsExplainedAndTheWindowRunsOn) {
    int taken = bind_udp(PMAPPORT);
    ASSERT_GE(taken, 0);
    TestInstall install;
    Netd netd(install);
    ASSERT_TRUE(netd.wait_stderr("[NFS Server Not Serving]"));
    EXPECT_EQ(netd.boxes(),
              (std::vector<std::string>{
                  "[Net Deamon Error] cannot create portmapper", "[NFS error] Error while initializing NFS.",
                  "[NFS Server Not Serving] netd is not serving clients: UDP port 111 is in use by another program "
                  "(rpcbind most likely, or another port mapper).\\n\\nTo serve, stop that program (for rpcbind: "
                  "systemctl stop rpcbind.socket rpcbind.service), then end netd and start it again."}));
    EXPECT_TRUE(netd.running());
    EXPECT_EQ(netd.stop(), 0);
    ::close(taken);
}

TEST(Startup, SecondStartEndsAtOnceAndTheFirstServesOn) {
    TestInstall install;
    Netd first(install);
    ASSERT_TRUE(first.wait_ready());
    Netd second(install);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(second.stderr_lines().empty());
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(first.wait_ready(2000));
    EXPECT_EQ(first.stop(), 0);
}

TEST(Startup, TerminationEndsCleanlyAndFreesThePorts) {
    TestInstall install;
    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());
    EXPECT_EQ(netd.stop(), 0);
    int port = bind_udp(PMAPPORT);
    EXPECT_GE(port, 0) << "port 111 still held after exit";
    ::close(port);
}

// The inode table outlives the process: handles a client holds name the
// same files after a stop and start, or after a kill once the table was
// saved; a file removed while the server was down is stale.
TEST(Restart, ClientsHandlesSurviveTheServersRestart) {
    namespace fs = std::filesystem;
    using namespace nfs_client;
    TestInstall install;
    install.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[nfs]\r\ninodeSaveDelay=1\r\n");
    install.write_c("velta/exports", "c:\\pub;1  \r\n");
    fs::path pub = fs::path(install.drive_c()) / "pub";
    fs::create_directories(pub / "sub");
    put((pub / "sub/kept.txt").string(), "kept");
    put((pub / "sub/gone.txt").string(), "gone");
    fs::path saved = fs::path(install.drive_c()) / "velta/inodes";

    auto netd = std::make_unique<Netd>(install);
    ASSERT_TRUE(netd->wait_ready());
    Mounted root = mount("c:/pub");
    ASSERT_EQ(root.status, 0);
    Handle sub, kept, gone;
    {
        Client client;
        sub = client.lookup(root.handle, "sub").handle;
        kept = client.lookup(sub, "kept.txt").handle;
        gone = client.lookup(sub, "gone.txt").handle;
        ASSERT_EQ(client.getattr(gone).status, 0);
    }
    EXPECT_EQ(netd->stop(), 0);
    EXPECT_TRUE(fs::exists(saved));
    fs::remove(pub / "sub/gone.txt");

    netd = std::make_unique<Netd>(install);
    ASSERT_TRUE(netd->wait_ready());
    Handle made;
    {
        Client client;
        EXPECT_EQ(client.read(kept, 0, 10).data, "kept");
        EXPECT_EQ(client.getattr(gone).status, NFSERR_STALE);
        DirOpReply created = client.create(sub, "made.txt");
        ASSERT_EQ(created.status, 0);
        made = created.handle;
        EXPECT_NE(created.attributes.fileid, field(gone, 4)) << "a number of the earlier run was given again";
        // Saved within the delay; calls keep the server's loop turning.
        for (int i = 0; i < 100 && slurp(saved.string()).find(" made.txt\n") == std::string::npos; ++i) {
            client.getattr(root.handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_NE(slurp(saved.string()).find(" made.txt\n"), std::string::npos) << "the table was not saved";
    ::kill(netd->pid(), SIGKILL);
    netd->wait_exit();

    netd = std::make_unique<Netd>(install);
    ASSERT_TRUE(netd->wait_ready());
    Client client;
    EXPECT_EQ(client.write(made, 0, "after kill").status, 0);
    EXPECT_EQ(slurp((pub / "sub/made.txt").string()), "after kill");
    EXPECT_EQ(client.read(kept, 0, 10).data, "kept");
    EXPECT_EQ(netd->stop(), 0);
    EXPECT_TRUE(netd->boxes().empty());
}

}  // namespace
