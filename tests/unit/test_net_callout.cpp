// Calls made to other hosts: a fake peer and a fake port mapper on loopback
// answer them; time is what the test passes to tick.

#include "net/callout.h"
#include "net/dispatch.h"
#include "platform/accounts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using net::CalloutEnd;
using net::Callouts;
using net::CalloutTiming;
using TimePoint = net::CalloutClock::time_point;

constexpr rpcprog_t kProgram = 0x20001234;
constexpr rpcvers_t kVersion = 4;
constexpr rpcproc_t kProcedure = 7;

// Supplies the machine name that the callouts put into their AUTH_UNIX credential. It reports no
// user accounts and no local groups, which matches the empty group list the first test expects.
class FixedMachine : public plat::AccountDatabase {
public:
    std::string machine_name() override { return "callout-host"; }
    bool user_accounts(std::vector<std::string>&) override { return false; }
    bool local_groups(std::vector<std::string>&) override { return false; }
};

// A call as the peer decoded it.
struct Received {
    uint32_t xid = 0;
    rpcvers_t rpc_version = 0;
    rpcprog_t program = 0;
    rpcvers_t version = 0;
    rpcproc_t procedure = 0;
    // The fields default to ~0u or -1 rather than 0, so a credential that was never decoded cannot
    // pass for uid 0, gid 0 or zero groups.
    enum_t credential = -1;
    std::string machine;
    uint32_t uid = ~0u;
    uint32_t gid = ~0u;
    u_int groups = ~0u;
    enum_t verifier = -1;
    std::vector<char> datagram;
    // Set from xdr_getpos right after xdr_callmsg. Only meaningful when receive returned true.
    u_int arguments_at = 0;  // where the arguments start in the datagram
    sockaddr_in from{};

    // Decodes the arguments with `routine`.
    template <typename T>
    bool arguments(xdrproc_t routine, T& into) const {
        // xdrmem_create takes a non-const buffer, so decoding runs on a copy and the method can
        // stay const. Arguments are read from the offset that receive recorded after the call
        // header, so they must be decoded only after a successful receive.
        std::vector<char> copy = datagram;
        XDR xdrs;
        xdrmem_create(&xdrs, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
        bool decoded = xdr_setpos(&xdrs, arguments_at) && routine(&xdrs, &into);
        xdr_destroy(&xdrs);
        return decoded;
    }
};

// A UDP socket on one loopback address: the called program, the port mapper
// or a stranger.
class Host {
public:
    explicit Host(const char* address = "127.0.0.1", in_port_t port = 0) {
        // Port 0 lets the kernel choose a free port, and getsockname then reads back the port
        // actually bound.
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        // A failed bind is only recorded here; SetUp asserts bound() for the peer and the mapper
        // before any test runs.
        bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof address_;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~Host() { ::close(socket_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool bound() const { return bound_; }
    in_port_t port() const { return ntohs(address_.sin_port); }
    // Its address with port 0: for a call whose port the port mapper tells.
    sockaddr_in host() const {
        sockaddr_in host = address_;
        host.sin_port = 0;
        return host;
    }
    sockaddr_in address() const { return address_; }

    // The next call sent here, waiting at most `wait`; false when none came
    // or it does not decode as a call.
    bool receive(Received& call, std::chrono::milliseconds wait = 2s) {
        // Waits at most `wait` for a datagram. A timeout or poll error returns false before `call`
        // is touched.
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
            return false;
        // Clears every field left from an earlier receive, including the credential fields that
        // only an AUTH_UNIX call sets.
        call = Received{};
        // 65536 bytes holds any UDP datagram; the buffer is then shrunk to the bytes actually
        // received.
        call.datagram.resize(65536);
        socklen_t length = sizeof call.from;
        ssize_t got = ::recvfrom(socket_, call.datagram.data(), call.datagram.size(), 0,
                                 reinterpret_cast<sockaddr*>(&call.from), &length);
        if (got < 0)
            return false;
        call.datagram.resize(static_cast<size_t>(got));

        char credential[MAX_AUTH_BYTES], verifier[MAX_AUTH_BYTES];
        rpc_msg message{};
        // xdr_callmsg decodes the credential and verifier bodies into these buffers, which stay
        // valid only inside this method. The credential is therefore decoded again below, while
        // its buffer still exists.
        message.rm_call.cb_cred.oa_base = credential;
        message.rm_call.cb_verf.oa_base = verifier;
        XDR xdrs;
        xdrmem_create(&xdrs, call.datagram.data(), static_cast<u_int>(call.datagram.size()), XDR_DECODE);
        // A datagram that decodes but is a reply, not a call, counts as not received.
        bool decoded = xdr_callmsg(&xdrs, &message) && message.rm_direction == CALL;
        call.arguments_at = xdr_getpos(&xdrs);
        xdr_destroy(&xdrs);
        if (!decoded)
            return false;
        call.xid = message.rm_xid;
        call.rpc_version = message.rm_call.cb_rpcvers;
        call.program = message.rm_call.cb_prog;
        call.version = message.rm_call.cb_vers;
        call.procedure = message.rm_call.cb_proc;
        call.credential = message.rm_call.cb_cred.oa_flavor;
        call.verifier = message.rm_call.cb_verf.oa_flavor;
        // Only the AUTH_UNIX body is decoded. With any other flavour, machine stays empty and uid,
        // gid and groups keep their sentinels.
        if (call.credential == AUTH_UNIX) {
            // Zero-filled and one byte longer than the longest name, so the decoded name is always
            // terminated. gids gives room for up to NGRPS groups.
            char machine[MAX_MACHINE_NAME + 1] = {};
            gid_t gids[NGRPS];
            authunix_parms parms{};
            parms.aup_machname = machine;
            parms.aup_gids = gids;
            xdrmem_create(&xdrs, credential, message.rm_call.cb_cred.oa_length, XDR_DECODE);
            if (!xdr_authunix_parms(&xdrs, &parms))
                return false;
            xdr_destroy(&xdrs);
            call.machine = machine;
            call.uid = static_cast<uint32_t>(parms.aup_uid);
            call.gid = static_cast<uint32_t>(parms.aup_gid);
            call.groups = parms.aup_len;
        }
        return true;
    }

    // True when nothing came within a little while.
    bool quiet() {
        Received call;
        // Any datagram within 50 ms, even one that does not decode as a call, makes the host not
        // quiet.
        return !receive(call, 50ms);
    }

    void send_bytes(const std::vector<char>& bytes, const sockaddr_in& to) {
        ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Answers with `results` (SUCCESS), or with a refusal.
    void answer(const Received& call, xdrproc_t results, void* where) {
        // Replies go to call.from, the address the call came from, so a callout socket on any port
        // gets them.
        rpc_msg reply = accepted(call.xid, SUCCESS);
        reply.acpted_rply.ar_results.where = static_cast<caddr_t>(where);
        reply.acpted_rply.ar_results.proc = results;
        send_bytes(encode(reply), call.from);
    }
    void refuse(const Received& call, accept_stat status) {
        rpc_msg reply = accepted(call.xid, status);
        // The version range is encoded only when status is PROG_MISMATCH; for the other statuses
        // the XDR routine ignores it.
        reply.acpted_rply.ar_vers.low = 1;
        reply.acpted_rply.ar_vers.high = 2;
        send_bytes(encode(reply), call.from);
    }
    // A reply of `status` and `accept_status` as numbers, known or not: the
    // words after the xid and the direction, and after an empty verifier.
    void reply_numbers(const Received& call, uint32_t status, uint32_t accept_status) {
        // Encodes a valid reply, then overwrites two words. The layout is xid at byte 0, direction
        // at 4, reply status at 8, verifier flavour at 12, verifier length at 16 and accept status
        // at 20. This lets a test send numbers the enums cannot express, such as reply status 2.
        rpc_msg reply = accepted(call.xid, SYSTEM_ERR);
        std::vector<char> bytes = encode(reply);
        const uint32_t words[] = {htonl(status), htonl(accept_status)};
        std::memcpy(bytes.data() + 8, &words[0], 4);
        std::memcpy(bytes.data() + 20, &words[1], 4);
        send_bytes(bytes, call.from);
    }
    void deny(const Received& call) {
        rpc_msg reply{};
        reply.rm_xid = call.xid;
        reply.rm_direction = REPLY;
        reply.rm_reply.rp_stat = MSG_DENIED;
        // A denied reply with an authentication error, the kind of denial
        // RefusedCallsEndUnavailable expects to end a call unavailable.
        reply.rjcted_rply.rj_stat = AUTH_ERROR;
        reply.rjcted_rply.rj_why = AUTH_TOOWEAK;
        send_bytes(encode(reply), call.from);
    }

    static rpc_msg accepted(uint32_t xid, accept_stat status) {
        rpc_msg reply{};
        reply.rm_xid = xid;
        reply.rm_direction = REPLY;
        reply.rm_reply.rp_stat = MSG_ACCEPTED;
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_stat = status;
        // Results default to xdr_void, so a SUCCESS reply built here and sent unchanged carries no
        // result words.
        reply.acpted_rply.ar_results.proc = net_xdr_void();
        return reply;
    }
    static xdrproc_t net_xdr_void() { return xdr_fn(xdr_void); }
    static std::vector<char> encode(rpc_msg& reply) {
        // 1024 bytes covers every reply built in these tests; EXPECT_TRUE reports an encoding that
        // did not fit.
        std::vector<char> bytes(1024);
        XDR xdrs;
        xdrmem_create(&xdrs, bytes.data(), static_cast<u_int>(bytes.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_replymsg(&xdrs, &reply));
        bytes.resize(xdr_getpos(&xdrs));
        xdr_destroy(&xdrs);
        return bytes;
    }

private:
    int socket_ = -1;
    bool bound_ = false;
    sockaddr_in address_{};
};

// Arguments too long for any datagram sent.
bool_t xdr_too_long(XDR* xdrs, char*) {
    // Opaque data of CALLOUT_MAX_MESSAGE bytes plus the call header cannot fit in a message of
    // that size, so encoding the call must fail.
    std::vector<char> bytes(net::CALLOUT_MAX_MESSAGE);
    return xdr_opaque(xdrs, bytes.data(), static_cast<u_int>(bytes.size()));
}

class CalloutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_account_database(&machine_);
        ASSERT_TRUE(peer_.bound());
        ASSERT_TRUE(mapper_.bound());
        // The clock function returns clock_, so time only moves when a test changes clock_ or
        // passes a later time to tick. The port mapper is reached at the fake mapper's loopback
        // port.
        callouts_ = std::make_unique<Callouts>([this] { return clock_; }, mapper_.port());
        ASSERT_TRUE(callouts_->open());
    }
    void TearDown() override { plat::set_account_database(nullptr); }

    // A call of u_int `value` answering a u_int, its end kept in ends_.
    uint64_t call(u_int value, bool through_port_mapper = true, CalloutTiming timing = {}) {
        // Each argument and result lives in its own heap block owned by the fixture. Pointers
        // handed to Callouts stay valid while the vectors grow, and for as long as any call may
        // still use them.
        arguments_.push_back(std::make_unique<u_int>(value));
        results_.push_back(std::make_unique<u_int>(0));
        u_int* result = results_.back().get();
        // Reads the result through the pointer at the moment done runs. A call that ends
        // unanswered records whatever is there, which is 0 unless a reply wrote it.
        auto done = [this, result](CalloutEnd end) { ends_.push_back({end, *result}); };
        return through_port_mapper
                   ? callouts_->call(peer_.host(), kProgram, kVersion, kProcedure, xdr_fn(xdr_u_int),
                                     arguments_.back().get(), xdr_fn(xdr_u_int), result, done, timing)
                   : callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, xdr_fn(xdr_u_int),
                                          arguments_.back().get(), xdr_fn(xdr_u_int), result, done, timing);
    }

    // The port mapper answers the next GETPORT with `port`.
    void map(u_int port) {
        Received getport;
        ASSERT_TRUE(mapper_.receive(getport));
        pmap asked{};
        // GETPORT carries a pmap structure; its port field is not checked, only program, version
        // and protocol.
        ASSERT_TRUE(getport.arguments(xdr_fn(xdr_pmap), asked));
        EXPECT_EQ(getport.program, PMAPPROG);
        EXPECT_EQ(getport.version, PMAPVERS);
        EXPECT_EQ(getport.procedure, PMAPPROC_GETPORT);
        EXPECT_EQ(asked.pm_prog, kProgram);
        EXPECT_EQ(asked.pm_vers, kVersion);
        EXPECT_EQ(asked.pm_prot, static_cast<u_long>(IPPROTO_UDP));
        // The port travels as a u_int, so values beyond 65535, such as 70000, can be sent to test
        // rejection.
        mapper_.answer(getport, xdr_fn(xdr_u_int), &port);
        deliver();
    }

    // Reads what arrived for the callouts, once it has.
    void deliver() {
        // Waits up to two seconds for a datagram. on_readable runs even if none came, so a test
        // then sees whatever state results.
        pollfd ready{callouts_->fd(), POLLIN, 0};
        ::poll(&ready, 1, 2000);
        callouts_->on_readable();
    }

    // The peer answers the next call with its argument plus one.
    Received answer_next() {
        Received received;
        EXPECT_TRUE(peer_.receive(received));
        u_int value = 0;
        EXPECT_TRUE(received.arguments(xdr_fn(xdr_u_int), value));
        // The answer is argument plus one, so ends_ shows which call a reply belonged to; call(10)
        // ends with 11.
        u_int answer = value + 1;
        peer_.answer(received, xdr_fn(xdr_u_int), &answer);
        deliver();
        return received;
    }

    struct Ended {
        CalloutEnd end;
        u_int result;
        bool operator==(const Ended&) const = default;
        // Lets gtest print a failing Ended as its end and result instead of raw bytes.
        friend void PrintTo(const Ended& ended, std::ostream* out) {
            *out << (ended.end == CalloutEnd::answered      ? "answered "
                     : ended.end == CalloutEnd::unavailable ? "unavailable "
                                                            : "timed_out ")
                 << ended.result;
        }
    };

    FixedMachine machine_;
    // The fake clock starts 100 hours past the clock's zero and advances only when a test moves
    // it.
    TimePoint clock_ = TimePoint{} + 100h;
    Host peer_;
    Host mapper_;
    std::unique_ptr<Callouts> callouts_;
    std::vector<std::unique_ptr<u_int>> arguments_, results_;
    std::vector<Ended> ends_;
};

TEST_F(CalloutsTest, AskedPortIsCalledWithTheHostsCredentialAndAnsweredOnce) {
    // A nonzero id means the call was accepted. CallsThatCannotBeSentAnswerZero shows 0 for a call
    // that could not start.
    ASSERT_NE(call(41), 0u);
    // The call is pending while it waits for the port mapper, before anything reaches the peer.
    EXPECT_EQ(callouts_->pending(), 1u);
    map(peer_.port());

    Received received;
    ASSERT_TRUE(peer_.receive(received));
    EXPECT_EQ(received.rpc_version, RPC_MSG_VERSION);
    EXPECT_EQ(received.program, kProgram);
    EXPECT_EQ(received.version, kVersion);
    EXPECT_EQ(received.procedure, kProcedure);
    EXPECT_EQ(received.credential, AUTH_UNIX);
    EXPECT_EQ(received.machine, "callout-host");
    // The credential names uid 0, gid 0 and no supplementary groups.
    EXPECT_EQ(received.uid, 0u);
    EXPECT_EQ(received.gid, 0u);
    EXPECT_EQ(received.groups, 0u);
    EXPECT_EQ(received.verifier, AUTH_NONE);
    u_int argument = 0;
    ASSERT_TRUE(received.arguments(xdr_fn(xdr_u_int), argument));
    EXPECT_EQ(argument, 41u);
    EXPECT_TRUE(ends_.empty());

    // The same reply twice, as a duplicated datagram brings it.
    u_int answer = 42;
    peer_.answer(received, xdr_fn(xdr_u_int), &answer);
    peer_.answer(received, xdr_fn(xdr_u_int), &answer);
    deliver();
    // Two identical replies end the call only once, with the result from the first.
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::answered, 42}}));
    EXPECT_EQ(callouts_->pending(), 0u);
    // With nothing pending, tick reports no next time by returning TimePoint::max().
    EXPECT_EQ(callouts_->tick(clock_ + 1h), TimePoint::max());
    EXPECT_TRUE(peer_.quiet());
}

TEST_F(CalloutsTest, LostCallIsSentAgainWithBackoffAndAnswered) {
    const TimePoint start = clock_;
    ASSERT_NE(call(1, false, {1s, 4s, 10s}), 0u);
    Received first;
    ASSERT_TRUE(peer_.receive(first));  // and lost

    // One millisecond before the first resend is due, nothing is sent, and tick names the due
    // time, start plus 1 s.
    EXPECT_EQ(callouts_->tick(start + 999ms), start + 1s);
    EXPECT_TRUE(peer_.quiet());
    // Each resend twice as late as the one before, none later than 4 s, and
    // the last due when the call is given up.
    const struct {
        std::chrono::milliseconds at;
        std::chrono::milliseconds next;
    } resends[] = {{1s, 3s}, {3s, 7s}, {7s, 10s}};
    for (const auto& resend : resends) {
        // Worked through with the timing {1s, 4s, 10s}: after the 1 s resend the gap doubles to 2
        // s, giving 3 s. Then it doubles to 4 s, giving 7 s. The next doubling to 8 s is capped at
        // 4 s, which would give 11 s, but the give-up time of 10 s comes first.
        clock_ = start + resend.at;
        EXPECT_EQ(callouts_->tick(clock_), start + resend.next);
        Received again;
        ASSERT_TRUE(peer_.receive(again));
        EXPECT_EQ(again.xid, first.xid);
        // A resend is byte for byte the first datagram, xid included, so a reply to any copy
        // matches.
        EXPECT_EQ(again.datagram, first.datagram);
    }
    u_int answer = 2;
    // The reply to the first copy still ends the call after all the resends.
    peer_.answer(first, xdr_fn(xdr_u_int), &answer);
    deliver();
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::answered, 2}}));
}

TEST_F(CalloutsTest, UnansweredCallIsGivenUpAndLaterRepliesIgnored) {
    const TimePoint start = clock_;
    ASSERT_NE(call(1, false, {1s, 8s, 30s}), 0u);
    Received received;
    ASSERT_TRUE(peer_.receive(received));
    // At 29 s, one second before giving up, the call has not ended.
    callouts_->tick(start + 29s);
    EXPECT_TRUE(ends_.empty());
    EXPECT_EQ(callouts_->tick(start + 30s), TimePoint::max());
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::timed_out, 0}}));
    EXPECT_EQ(callouts_->pending(), 0u);

    u_int answer = 2;
    // A reply after the give-up finds no call and adds no second end.
    peer_.answer(received, xdr_fn(xdr_u_int), &answer);
    deliver();
    EXPECT_EQ(ends_.size(), 1u);
}

TEST_F(CalloutsTest, RepliesFromElsewhereOrOfOtherCallsOrGarbageAreIgnored) {
    ASSERT_NE(call(1, false), 0u);
    Received received;
    ASSERT_TRUE(peer_.receive(received));
    u_int answer = 2;

    Received other_xid = received;
    ++other_xid.xid;
    // Same peer and port but the next xid, so it answers no pending call.
    peer_.answer(other_xid, xdr_fn(xdr_u_int), &answer);
    // The right xid from another port, and from the peer's port of another address.
    Host other_port;
    other_port.answer(received, xdr_fn(xdr_u_int), &answer);
    Host other_address("127.0.0.2", peer_.port());
    ASSERT_TRUE(other_address.bound());
    other_address.answer(received, xdr_fn(xdr_u_int), &answer);
    // Bytes that are no reply: too short, a call, a success without its results.
    peer_.send_bytes({'\x01', '\x02'}, received.from);
    // The call's own datagram comes back, and it decodes as a call, not a reply.
    peer_.send_bytes(received.datagram, received.from);
    rpc_msg cut_short = Host::accepted(received.xid, SUCCESS);
    // A SUCCESS reply that is missing the u_int the call expects.
    peer_.send_bytes(Host::encode(cut_short), received.from);
    // Neither accepted nor denied.
    peer_.reply_numbers(received, 2, SUCCESS);
    peer_.reply_numbers(received, 0x80000000u, SUCCESS);
    deliver();
    EXPECT_TRUE(ends_.empty());
    // None of the ignored datagrams ends the call or removes it; the real reply that follows still
    // completes it.
    EXPECT_EQ(callouts_->pending(), 1u);

    peer_.answer(received, xdr_fn(xdr_u_int), &answer);
    deliver();
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::answered, 2}}));
}

TEST_F(CalloutsTest, RefusedCallsEndUnavailable) {
    const struct {
        bool denied;
        accept_stat status;
    } refusals[] = {{false, PROG_UNAVAIL}, {false, PROG_MISMATCH}, {false, PROC_UNAVAIL},
                    {false, GARBAGE_ARGS}, {false, SYSTEM_ERR},    {true, SUCCESS}};
    for (const auto& refusal : refusals) {
        // Denials are traced as -1 so they differ from every accept status.
        SCOPED_TRACE(refusal.denied ? -1 : refusal.status);
        ends_.clear();
        ASSERT_NE(call(1, false), 0u);
        Received received;
        ASSERT_TRUE(peer_.receive(received));
        if (refusal.denied)
            peer_.deny(received);
        else
            peer_.refuse(received, refusal.status);
        deliver();
        EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::unavailable, 0}}));
        EXPECT_EQ(callouts_->pending(), 0u);
    }
    // Accepted with a status no version of the protocol has.
    for (uint32_t status : {6u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(status);
        ends_.clear();
        ASSERT_NE(call(1, false), 0u);
        Received received;
        ASSERT_TRUE(peer_.receive(received));
        peer_.reply_numbers(received, MSG_ACCEPTED, status);
        deliver();
        EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::unavailable, 0}}));
    }
}

TEST_F(CalloutsTest, PortMapperWithoutAPortEndsTheCallUnavailable) {
    // Port 0 means the program is not registered, and 70000 does not fit a 16-bit port. Both must
    // end the call without anything sent to the peer.
    for (u_int port : {0u, 70000u}) {
        ends_.clear();
        ASSERT_NE(call(1), 0u);
        map(port);
        EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::unavailable, 0}}));
        EXPECT_TRUE(peer_.quiet());
    }
    // Nor is a port mapper that does not serve the call of any help.
    ends_.clear();
    ASSERT_NE(call(1), 0u);
    Received getport;
    ASSERT_TRUE(mapper_.receive(getport));
    mapper_.refuse(getport, PROG_UNAVAIL);
    deliver();
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::unavailable, 0}}));
    // A port not given is not kept either.
    ASSERT_NE(call(1), 0u);
    // A refused GETPORT leaves no port kept, so the next call asks the mapper again.
    EXPECT_FALSE(mapper_.quiet());
}

TEST_F(CalloutsTest, PortIsKeptForAMinute) {
    ASSERT_NE(call(1), 0u);
    map(peer_.port());
    answer_next();
    // At 59 s the port learnt earlier is still used and the mapper hears nothing. At 61 s it must
    // be asked again.
    clock_ += 59s;
    ASSERT_NE(call(2), 0u);
    answer_next();
    EXPECT_TRUE(mapper_.quiet());
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::answered, 2}, {CalloutEnd::answered, 3}}));

    clock_ += 2s;
    ASSERT_NE(call(3), 0u);
    map(peer_.port());
    answer_next();
    EXPECT_EQ(ends_.back(), (Ended{CalloutEnd::answered, 4}));
}

TEST_F(CalloutsTest, CallGivenUpAtAKeptPortAsksThePortMapperNextTime) {
    ASSERT_NE(call(1), 0u);
    map(peer_.port());
    answer_next();
    // Timing {1s, 1s, 5s} sends to the kept port and gives up 5 s later.
    ASSERT_NE(call(2, true, {1s, 1s, 5s}), 0u);
    Received lost;
    ASSERT_TRUE(peer_.receive(lost));
    // The kept port is used directly, so no GETPORT is sent.
    EXPECT_TRUE(mapper_.quiet());
    clock_ += 5s;
    callouts_->tick(clock_);
    EXPECT_EQ(ends_.back(), (Ended{CalloutEnd::timed_out, 0}));

    ASSERT_NE(call(3), 0u);
    // After the give-up, the port is no longer kept and the mapper is asked again.
    map(peer_.port());
    answer_next();
    EXPECT_EQ(ends_.back(), (Ended{CalloutEnd::answered, 4}));
}

TEST_F(CalloutsTest, CancelledCallsNeverEnd) {
    // One waiting for its reply, one for the port mapper's.
    uint64_t called = call(1, false);
    Received received;
    ASSERT_TRUE(peer_.receive(received));
    // Goes through the port mapper, so it is cancelled while waiting for GETPORT's answer.
    uint64_t asking = call(2);
    Received getport;
    ASSERT_TRUE(mapper_.receive(getport));
    callouts_->cancel(called);
    callouts_->cancel(asking);
    callouts_->cancel(asking);  // twice is harmless
    EXPECT_EQ(callouts_->pending(), 0u);
    // Cancelled calls leave nothing to time.
    EXPECT_EQ(callouts_->tick(clock_), TimePoint::max());

    u_int answer = 2;
    peer_.answer(received, xdr_fn(xdr_u_int), &answer);
    u_int port = peer_.port();
    // Late answers to both cancelled calls. Neither runs done, and the GETPORT answer does not
    // lead to a call to the peer.
    mapper_.answer(getport, xdr_fn(xdr_u_int), &port);
    deliver();
    callouts_->tick(clock_ + 1h);
    EXPECT_TRUE(ends_.empty());
    EXPECT_TRUE(peer_.quiet());
}

TEST_F(CalloutsTest, DoneMayStartAndCancelCalls) {
    // On a reply: the first call's done cancels the second and starts a third.
    uint64_t second = 0;
    u_int first_result = 0, first_argument = 1;
    uint64_t first = callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, xdr_fn(xdr_u_int),
                                          &first_argument, xdr_fn(xdr_u_int), &first_result,
                                          [&](CalloutEnd end) {
                                              ends_.push_back({end, first_result});
                                              callouts_->cancel(second);
                                              // done runs while the replies are being read.
                                              // Cancelling the second call here means its reply,
                                              // read in the same deliver, ends nothing. The call
                                              // started here is the one left pending.
                                              call(10, false);
                                          });
    ASSERT_NE(first, 0u);
    second = call(20, false);
    Received to_first, to_second;
    ASSERT_TRUE(peer_.receive(to_first));
    ASSERT_TRUE(peer_.receive(to_second));
    u_int answer = 2;
    peer_.answer(to_first, xdr_fn(xdr_u_int), &answer);
    peer_.answer(to_second, xdr_fn(xdr_u_int), &answer);
    deliver();
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::answered, 2}}));
    EXPECT_EQ(callouts_->pending(), 1u);
    answer_next();
    EXPECT_EQ(ends_.back(), (Ended{CalloutEnd::answered, 11}));

    // On giving up: two calls given up at once, each cancelling the other
    // and starting one, which tick then counts. Whichever comes first, the
    // other never ends.
    ends_.clear();
    const TimePoint start = clock_;
    uint64_t pair[2] = {};
    for (int i = 0; i < 2; ++i) {
        pair[i] = callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, nullptr, nullptr, nullptr,
                                       nullptr,
                                       [&, other = 1 - i](CalloutEnd end) {
                                           ends_.push_back({end, 0});
                                           callouts_->cancel(pair[other]);
                                           // The call started from inside done gets timing {2s,
                                           // 2s, 10s}. Created at start plus 5 s, its first resend
                                           // is due at start plus 7 s, which is what tick returns.
                                           call(30, false, {2s, 2s, 10s});
                                       },
                                       {1s, 1s, 5s});
        ASSERT_NE(pair[i], 0u);
    }
    clock_ = start + 5s;
    EXPECT_EQ(callouts_->tick(clock_), start + 7s);
    EXPECT_EQ(ends_, (std::vector<Ended>{{CalloutEnd::timed_out, 0}}));
    // One end was recorded, and only the call started by that done is pending.
    EXPECT_EQ(callouts_->pending(), 1u);
}

TEST_F(CalloutsTest, CallsThatCannotBeSentAnswerZero) {
    u_int result = 0;
    auto never = [](CalloutEnd) { ADD_FAILURE() << "done ran"; };
    // Arguments longer than a datagram sent.
    EXPECT_EQ(callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, xdr_fn(xdr_too_long),
                                   nullptr, xdr_fn(xdr_u_int), &result, never),
              0u);
    // No port to call.
    EXPECT_EQ(callouts_->call_port(peer_.host(), kProgram, kVersion, kProcedure, nullptr, nullptr, nullptr,
                                   nullptr, never),
              0u);
    // Too many pending; one more once one has gone.
    std::vector<uint64_t> ids;
    // Fills every pending slot; each of these calls must get a nonzero id.
    for (size_t i = 0; i < net::CALLOUT_MAX_PENDING; ++i)
        ids.push_back(callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, nullptr, nullptr,
                                           nullptr, nullptr, [](CalloutEnd) {}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    EXPECT_EQ(callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, nullptr, nullptr, nullptr,
                                   nullptr, never),
              0u);
    // Cancelling one call frees its slot, and the next call is accepted again.
    callouts_->cancel(ids.front());
    EXPECT_NE(callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, nullptr, nullptr, nullptr,
                                   nullptr, [](CalloutEnd) {}),
              0u);
    // Closed, nothing is pending and nothing can be called.
    callouts_->close();
    // After close, fd() reports -1.
    EXPECT_EQ(callouts_->fd(), -1);
    EXPECT_EQ(callouts_->pending(), 0u);
    EXPECT_EQ(callouts_->tick(clock_ + 1h), TimePoint::max());
    EXPECT_EQ(callouts_->call_port(peer_.address(), kProgram, kVersion, kProcedure, nullptr, nullptr, nullptr,
                                   nullptr, never),
              0u);
}

}  // namespace
