// Calls that must be turned away before the RPC library decodes them any
// further: a header cut short, and credentials of another flavour than none
// or UNIX. Over UDP and TCP alike, against the real netd.

#include "harness.h"
#include "netd_suite.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr enum_t kRpcsecGss = 6;

struct Service {
    unsigned short port;
    rpcprog_t program;
    rpcvers_t version;
    bool over_tcp;
};
constexpr Service kServices[] = {
    {111, PMAPPROG, PMAPVERS, true},
    {1058, 100005, 1, true},
    {2049, 100003, 2, true},
    {747, 150001, 2, false},
};

std::string word(uint32_t value) {
    uint32_t network = htonl(value);
    return std::string(reinterpret_cast<const char*>(&network), sizeof network);
}

// An opaque_auth's body, as the call carries it.
std::string unix_credential_body() {
    return word(1) + word(6) + std::string("client\0\0", 8) + word(500) + word(100) + word(0);
}
// The first call of a context: version 1, RPCSEC_GSS_INIT, sequence 0,
// service none, no handle yet. Its arguments are the client's token.
std::string gss_init_credential_body() { return word(1) + word(1) + word(0) + word(1) + word(0); }
const std::string kGssToken = word(4) + "tokn";

// A NULL call of the service with the credential and verifier given as
// flavour and body.
std::string null_call(uint32_t xid, const Service& service, enum_t credential_flavour,
                      const std::string& credential, enum_t verifier_flavour = AUTH_NONE,
                      const std::string& verifier = "", const std::string& arguments = "") {
    std::string call = word(xid) + word(CALL) + word(RPC_MSG_VERSION) + word(static_cast<uint32_t>(service.program)) +
                       word(static_cast<uint32_t>(service.version)) + word(0);
    call += word(static_cast<uint32_t>(credential_flavour)) + word(static_cast<uint32_t>(credential.size())) +
            credential;
    call += word(static_cast<uint32_t>(verifier_flavour)) + word(static_cast<uint32_t>(verifier.size())) + verifier;
    return call + arguments;
}

struct Answer {
    bool decoded = false;
    uint32_t xid = 0;
    reply_stat reply = MSG_ACCEPTED;
    accept_stat accept = SUCCESS;
    reject_stat reject = RPC_MISMATCH;
    auth_stat why = AUTH_OK;
};

Answer answer_of(std::string bytes) {
    Answer answer;
    if (bytes.empty())
        return answer;
    XDR xdr;
    xdrmem_create(&xdr, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    rpc_msg message{};
    message.acpted_rply.ar_verf = _null_auth;
    message.acpted_rply.ar_results.where = nullptr;
    message.acpted_rply.ar_results.proc = xdrfn(xdr_void);
    answer.decoded = xdr_replymsg(&xdr, &message);
    answer.xid = message.rm_xid;
    answer.reply = message.rm_reply.rp_stat;
    if (answer.reply == MSG_ACCEPTED) {
        answer.accept = message.acpted_rply.ar_stat;
    } else {
        answer.reject = message.rjcted_rply.rj_stat;
        answer.why = message.rjcted_rply.rj_why;
    }
    xdr_destroy(&xdr);
    return answer;
}

bool refused_credential(const Answer& answer) {
    return answer.decoded && answer.reply == MSG_DENIED && answer.reject == AUTH_ERROR &&
           answer.why == AUTH_REJECTEDCRED;
}

std::string describe(const Answer& answer) {
    if (!answer.decoded)
        return "no reply";
    if (answer.reply == MSG_ACCEPTED)
        return "accepted, status " + std::to_string(answer.accept);
    if (answer.reject == RPC_MISMATCH)
        return "denied, RPC version";
    return "denied, authentication status " + std::to_string(answer.why);
}

// One UDP socket of the test, so that a call and the whole call sent after it
// come from the same place and are served in that order.
class Datagrams {
public:
    explicit Datagrams(unsigned short port) {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    ~Datagrams() { ::close(m_socket); }
    Datagrams(const Datagrams&) = delete;
    Datagrams& operator=(const Datagrams&) = delete;

    void send(const std::string& datagram) { ::send(m_socket, datagram.data(), datagram.size(), 0); }
    // The replies that arrive until the one to `xid` (included); empty when
    // that one never comes.
    std::vector<Answer> answers_until(uint32_t xid, int timeout_ms = 3000) {
        std::vector<Answer> answers;
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::string buffer(65536, '\0');
            ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                continue;
            buffer.resize(static_cast<size_t>(n));
            answers.push_back(answer_of(buffer));
            if (answers.back().xid == xid)
                return answers;
        }
        return {};
    }
    Answer ask(const std::string& datagram, uint32_t xid) {
        send(datagram);
        std::vector<Answer> answers = answers_until(xid);
        return answers.empty() ? Answer() : answers.back();
    }

private:
    int m_socket = -1;
};

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class RpcCalls : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        install->write_c("velta/exports", "c:\\pub;1  \r\n");
        ASSERT_NO_FATAL_FAILURE(start_netd());
    }
};

TEST_F(RpcCalls, ACallCutShortInItsHeaderGetsNoReply) {
    for (const Service& service : kServices) {
        std::string credential = unix_credential_body();
        auto call = [&](uint32_t xid) { return null_call(xid, service, AUTH_UNIX, credential); };
        const size_t whole = call(0).size();
        Datagrams udp(service.port);
        // A whole call first: its bytes stay behind in the server's buffer,
        // where a shorter datagram after it must not find the rest of itself.
        ASSERT_TRUE(udp.ask(call(1), 1).decoded) << service.port;
        // Inside the fixed part, the credential's body, before the verifier,
        // inside its flavour and inside its length.
        for (size_t cut : {size_t{20}, size_t{40}, whole - 8, whole - 6, whole - 2}) {
            uint32_t xid = 1000 + static_cast<uint32_t>(cut);
            udp.send(call(xid).substr(0, cut));
            // The whole call sent after it is answered; the cut one before it
            // must not be.
            udp.send(call(xid + 1000));
            std::vector<Answer> answers = udp.answers_until(xid + 1000);
            ASSERT_FALSE(answers.empty()) << service.port << ": no answer to a whole call";
            EXPECT_TRUE(std::none_of(answers.begin(), answers.end(), [&](const Answer& a) { return a.xid == xid; }))
                << service.port << ": a call cut after " << cut << " of " << whole << " bytes was answered";
        }
        if (!service.over_tcp)
            continue;
        for (size_t cut : {size_t{20}, whole - 6}) {
            Stream stream(service.port);
            ASSERT_TRUE(stream.connected());
            ASSERT_TRUE(stream.send_record(call(7).substr(0, cut)));
            EXPECT_EQ(stream.receive_record(1000), "") << service.port << ": cut after " << cut;
            EXPECT_TRUE(stream.closed_by_peer()) << service.port;
        }
        Stream stream(service.port);
        ASSERT_TRUE(stream.send_record(call(8)));
        EXPECT_EQ(answer_of(stream.receive_record()).accept, SUCCESS) << service.port;
    }
}

TEST_F(RpcCalls, CredentialsOfOtherFlavoursThanNoneAndUnixAreRefused) {
    struct Flavour {
        enum_t flavour;
        std::string body;
        std::string arguments;
    } flavours[] = {
        {AUTH_SHORT, word(42), ""},
        {AUTH_DES, word(0) + word(4) + "name" + word(0) + word(0) + word(0), ""},
        {kRpcsecGss, gss_init_credential_body(), kGssToken},
        {kRpcsecGss, word(1) + word(0) + word(1) + word(1) + word(4) + "hndl", ""},  // data of an unknown context
        {0x4000, "any body", ""},
    };
    for (const Service& service : kServices) {
        Datagrams udp(service.port);
        for (const Flavour& f : flavours) {
            std::string call = null_call(77, service, f.flavour, f.body, AUTH_NONE, "", f.arguments);
            Answer over_udp = udp.ask(call, 77);
            EXPECT_TRUE(refused_credential(over_udp))
                << service.port << " flavour " << f.flavour << " over UDP: " << describe(over_udp);
            if (!service.over_tcp)
                continue;
            Stream stream(service.port);
            ASSERT_TRUE(stream.send_record(call));
            Answer over_tcp = answer_of(stream.receive_record());
            EXPECT_TRUE(refused_credential(over_tcp))
                << service.port << " flavour " << f.flavour << " over TCP: " << describe(over_tcp);
            // The connection serves on.
            ASSERT_TRUE(stream.send_record(null_call(78, service, AUTH_NONE, "")));
            EXPECT_EQ(answer_of(stream.receive_record()).accept, SUCCESS) << service.port;
        }
        // Calls with no credential or a UNIX one are served as before.
        EXPECT_EQ(udp.ask(null_call(79, service, AUTH_UNIX, unix_credential_body()), 79).accept, SUCCESS);
        EXPECT_EQ(udp.ask(null_call(80, service, AUTH_NONE, ""), 80).accept, SUCCESS);
    }
}

TEST_F(RpcCalls, RefusedCredentialsCostNoMemory) {
    const Service& nfs = kServices[2];
    // Each of these cost the library's context code about 500 bytes.
    std::string call = null_call(5, nfs, kRpcsecGss, gss_init_credential_body(), AUTH_NONE, "", kGssToken);
    Datagrams udp(nfs.port);
    Stream stream(nfs.port);
    ASSERT_TRUE(stream.connected());
    auto denied = [](const Answer& answer) {
        return answer.decoded && answer.reply == MSG_DENIED && answer.reject == AUTH_ERROR ? 1 : 0;
    };
    auto flood = [&](int count) {
        int refused = 0;
        for (int i = 0; i < count; ++i) {
            refused += denied(udp.ask(call, 5));
            stream.send_record(call);
            refused += denied(answer_of(stream.receive_record()));
        }
        return refused;
    };
    ASSERT_EQ(flood(1000), 2000);  // the server's buffers and tables are in place
    long before = resident_kib(netd->pid());
    ASSERT_GT(before, 0);
    EXPECT_EQ(flood(20000), 40000);
    long grown = resident_kib(netd->pid()) - before;
    std::printf("40000 refused calls: resident size %ld KiB -> %+ld KiB\n", before, grown);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(grown, 1024) << "KiB more after 40,000 refused calls";
#else
    // AddressSanitizer keeps freed memory aside for a while, so the resident
    // size says nothing here; LeakSanitizer looks at netd's end instead.
#endif
}

}  // namespace
