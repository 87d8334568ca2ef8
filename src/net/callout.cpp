#include "net/callout.h"
#include "net/dispatch.h"

#include "core/trace.h"
#include "platform/accounts.h"

#include <rpc/pmap_prot.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace net {

namespace {

using namespace std::chrono_literals;
using TimePoint = CalloutClock::time_point;

// How long a port mapper's answer is believed.
constexpr auto kPortLifetime = 60s;
// Hosts whose ports are kept at most; more, and the expired ones go first.
constexpr size_t kMaxCachedPorts = 1024;
// Errors other than "nothing waiting" that end one reading of the socket:
// each is taken off the socket by its read, so the socket cannot keep the
// loop spinning on them.
constexpr int kMaxReadErrors = 16;

struct PortKey {
    in_addr_t address;
    rpcprog_t program;
    rpcvers_t version;
    bool operator==(const PortKey&) const = default;
};

struct PortKeyHash {
    size_t operator()(const PortKey& key) const {
        uint64_t mixed = (uint64_t{key.address} << 32) ^ (uint64_t{key.program} * 0x9E3779B97F4A7C15ull) ^
                         key.version;
        return std::hash<uint64_t>{}(mixed);
    }
};

struct CachedPort {
    in_port_t port;  // network byte order
    TimePoint expires;
};

// One message as it goes out, encoded once and sent again as it is.
struct Message {
    uint32_t xid = 0;
    std::vector<char> bytes;
};

// Encodes a call's header and arguments; false when they do not encode
// within CALLOUT_MAX_MESSAGE bytes.
bool encode_call(Message& message, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                 const opaque_auth& credential, xdrproc_t encode, const void* args) {
    message.bytes.resize(CALLOUT_MAX_MESSAGE);
    rpc_msg call{};
    call.rm_xid = message.xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    call.rm_call.cb_prog = program;
    call.rm_call.cb_vers = version;
    call.rm_call.cb_proc = procedure;
    call.rm_call.cb_cred = credential;
    call.rm_call.cb_verf = opaque_auth{AUTH_NONE, nullptr, 0};
    XDR xdrs;
    xdrmem_create(&xdrs, message.bytes.data(), static_cast<u_int>(message.bytes.size()), XDR_ENCODE);
    bool encoded = xdr_callmsg(&xdrs, &call) && (!encode || encode(&xdrs, const_cast<void*>(args)));
    u_int length = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (!encoded)
        return false;
    message.bytes.resize(length);
    message.bytes.shrink_to_fit();
    return true;
}

}  // namespace

struct Callouts::Impl {
    struct Call {
        sockaddr_in host{};  // sin_port: where the call goes, 0 while the port mapper is asked
        rpcprog_t program = 0;
        rpcvers_t version = 0;
        xdrproc_t decode = nullptr;
        void* result = nullptr;
        Done done;
        CalloutTiming timing;
        Message call;
        Message query;  // the port mapper's GETPORT while it is asked
        bool asking = false;
        bool cached_port = false;  // the port came from the cache
        std::chrono::milliseconds interval{};
        TimePoint next_send;
        TimePoint give_up_at;

        uint32_t awaited_xid() const { return asking ? query.xid : call.xid; }
        PortKey port_key() const { return {host.sin_addr.s_addr, program, version}; }
    };

    Now now;
    in_port_t port_mapper;  // host byte order
    int socket = -1;
    std::vector<char> credential;  // AUTH_UNIX body, encoded at open
    uint32_t next_xid = 0;
    uint64_t next_id = 1;
    std::unordered_map<uint64_t, Call> calls;
    std::unordered_map<uint32_t, uint64_t> by_xid;  // the reply each call waits for
    std::unordered_map<PortKey, CachedPort, PortKeyHash> ports;
    std::vector<char> receive_buffer = std::vector<char>(CALLOUT_MAX_MESSAGE);

    Impl(Now clock, in_port_t mapper) : now(std::move(clock)), port_mapper(mapper) {
        std::random_device random;
        next_xid = static_cast<uint32_t>(random());
    }

    uint32_t fresh_xid() { return next_xid++; }

    void send(const Message& message, const sockaddr_in& to) {
        ssize_t sent;
        do {
            sent = ::sendto(socket, message.bytes.data(), message.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (sent < 0 && errno == EINTR);
        // Not sent is as good as lost: the timer sends it again.
        if (sent < 0)
            trace("callouts: send to port %u failed: %s\n", ntohs(to.sin_port), std::strerror(errno));
    }

    // Sends the message the call is at, first or again.
    void send_current(const Call& call) {
        if (call.asking) {
            sockaddr_in mapper = call.host;
            mapper.sin_port = htons(port_mapper);
            send(call.query, mapper);
        } else {
            send(call.call, call.host);
        }
    }

    void start_schedule(Call& call, TimePoint sent) {
        call.interval = call.timing.first_retry;
        call.next_send = sent + call.interval;
    }

    void forget_port(const Call& call) {
        if (call.cached_port)
            ports.erase(call.port_key());
    }

    void remember_port(const Call& call, TimePoint at) {
        if (ports.size() >= kMaxCachedPorts) {
            std::erase_if(ports, [at](const auto& entry) { return entry.second.expires <= at; });
            if (ports.size() >= kMaxCachedPorts)
                ports.clear();
        }
        ports[call.port_key()] = {call.host.sin_port, at + kPortLifetime};
    }

    // The call leaves the table before its `done` runs: `done` may start
    // calls and cancel others, the table changing under no one.
    void finish(uint64_t id, CalloutEnd end) {
        auto found = calls.find(id);
        if (found == calls.end())
            return;
        by_xid.erase(found->second.awaited_xid());
        Done done = std::move(found->second.done);
        calls.erase(found);
        if (done)
            done(end);
    }

    uint64_t start(const sockaddr_in& host, bool ask_port_mapper, rpcprog_t program, rpcvers_t version,
                   rpcproc_t procedure, xdrproc_t encode, const void* args, xdrproc_t decode, void* result,
                   Done done, CalloutTiming timing) {
        if (socket < 0 || calls.size() >= CALLOUT_MAX_PENDING)
            return 0;
        if (!ask_port_mapper && host.sin_port == 0)
            return 0;
        Call call;
        call.host = host;
        call.host.sin_family = AF_INET;
        call.program = program;
        call.version = version;
        call.decode = decode;
        call.result = result;
        call.timing = timing;
        call.call.xid = fresh_xid();
        opaque_auth unix_credential{AUTH_UNIX, credential.data(), static_cast<u_int>(credential.size())};
        if (!encode_call(call.call, program, version, procedure, unix_credential, encode, args)) {
            trace("callouts: call of program %lu procedure %lu does not fit a datagram\n",
                  static_cast<unsigned long>(program), static_cast<unsigned long>(procedure));
            return 0;
        }
        const TimePoint at = now();
        if (ask_port_mapper) {
            call.host.sin_port = 0;
            auto cached = ports.find(call.port_key());
            if (cached != ports.end() && cached->second.expires > at) {
                call.host.sin_port = cached->second.port;
                call.cached_port = true;
            } else {
                if (cached != ports.end())
                    ports.erase(cached);
                pmap asked{program, version, IPPROTO_UDP, 0};
                call.query.xid = fresh_xid();
                if (!encode_call(call.query, PMAPPROG, PMAPVERS, PMAPPROC_GETPORT,
                                 opaque_auth{AUTH_NONE, nullptr, 0}, xdr_fn(xdr_pmap),
                                 &asked))
                    return 0;
                call.asking = true;
            }
        }
        call.done = std::move(done);
        call.give_up_at = at + timing.give_up;
        start_schedule(call, at);
        const uint64_t id = next_id++;
        Call& stored = calls.emplace(id, std::move(call)).first->second;
        by_xid[stored.awaited_xid()] = id;
        send_current(stored);
        return id;
    }

    void port_answered(uint64_t id, Call& call, u_int port) {
        by_xid.erase(call.query.xid);
        call.query = Message{};
        call.asking = false;
        call.host.sin_port = htons(static_cast<in_port_t>(port));
        const TimePoint at = now();
        remember_port(call, at);
        by_xid[call.call.xid] = id;
        start_schedule(call, at);
        send_current(call);
    }

    void receive(const char* data, size_t length, const sockaddr_in& from) {
        uint32_t xid;
        if (length < sizeof xid)
            return;
        std::memcpy(&xid, data, sizeof xid);
        auto awaited = by_xid.find(ntohl(xid));
        if (awaited == by_xid.end())
            return;
        const uint64_t id = awaited->second;
        Call& call = calls.at(id);
        const in_port_t expected_port = call.asking ? htons(port_mapper) : call.host.sin_port;
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != call.host.sin_addr.s_addr ||
            from.sin_port != expected_port) {
            trace("callouts: reply from an address not called, ignored\n");
            return;
        }

        rpc_msg reply{};
        char verifier[MAX_AUTH_BYTES];
        u_int port = 0;
        // Zero is an accepted, successful reply: what does not decode so far
        // must not look like one.
        reply.rm_reply.rp_stat = MSG_DENIED;
        reply.acpted_rply.ar_stat = SYSTEM_ERR;
        reply.acpted_rply.ar_verf.oa_base = verifier;
        void* results = call.asking ? static_cast<void*>(&port) : call.result;
        reply.acpted_rply.ar_results.where = static_cast<caddr_t>(results);
        reply.acpted_rply.ar_results.proc = call.asking   ? xdr_fn(xdr_u_int)
                                            : call.decode ? call.decode
                                                          : xdr_fn(xdr_void);
        XDR xdrs;
        xdrmem_create(&xdrs, const_cast<char*>(data), static_cast<u_int>(length), XDR_DECODE);
        const bool decoded = xdr_replymsg(&xdrs, &reply);
        xdr_destroy(&xdrs);
        // A reply that stopped at an unknown status, or accepted one with a
        // status past those known, holds it as it arrived.
        const bool success = xdr_enum_value(reply.rm_reply.rp_stat) == MSG_ACCEPTED &&
                             xdr_enum_value(reply.acpted_rply.ar_stat) == SUCCESS;
        if (!decoded) {
            // Results cut short: what was decoded of them goes, and the call
            // waits on for a reply that decodes.
            if (success && !call.asking && call.decode && call.result)
                xdr_free(call.decode, static_cast<char*>(call.result));
            trace("callouts: reply that does not decode, dropped\n");
            return;
        }
        if (call.asking) {
            if (success && port > 0 && port <= 0xFFFF) {
                port_answered(id, call, port);
                return;
            }
            trace("callouts: no port for program %lu version %lu\n", static_cast<unsigned long>(call.program),
                  static_cast<unsigned long>(call.version));
            finish(id, CalloutEnd::unavailable);
            return;
        }
        // A refusal from a port once believed: the program may have moved.
        if (!success)
            forget_port(call);
        finish(id, success ? CalloutEnd::answered : CalloutEnd::unavailable);
    }
};

Callouts::Callouts() : Callouts(CalloutClock::now, PMAPPORT) {}

Callouts::Callouts(Now now, in_port_t port_mapper) : impl_(std::make_unique<Impl>(std::move(now), port_mapper)) {}

Callouts::~Callouts() { close(); }

bool Callouts::open() {
    if (impl_->socket >= 0)
        return true;
    // The credential names this host as lock managers name theirs: user and
    // group 0, no further groups.
    std::string machine = plat::account_database().machine_name();
    if (machine.size() > MAX_MACHINE_NAME)
        machine.resize(MAX_MACHINE_NAME);
    authunix_parms parms{};
    parms.aup_time = static_cast<u_long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    parms.aup_machname = machine.data();
    parms.aup_uid = 0;
    parms.aup_gid = 0;
    parms.aup_len = 0;
    parms.aup_gids = nullptr;
    std::vector<char> credential(MAX_AUTH_BYTES);
    XDR xdrs;
    xdrmem_create(&xdrs, credential.data(), static_cast<u_int>(credential.size()), XDR_ENCODE);
    const bool encoded = xdr_authunix_parms(&xdrs, &parms);
    credential.resize(xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    if (!encoded)
        return false;

    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0)
        return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(s);
        return false;
    }
    impl_->socket = s;
    impl_->credential = std::move(credential);
    return true;
}

void Callouts::close() {
    if (impl_->socket >= 0)
        ::close(std::exchange(impl_->socket, -1));
    impl_->calls.clear();
    impl_->by_xid.clear();
    impl_->ports.clear();
}

int Callouts::fd() const { return impl_->socket; }

uint64_t Callouts::call(const sockaddr_in& host, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                        xdrproc_t encode, const void* args, xdrproc_t decode, void* result, Done done,
                        CalloutTiming timing) {
    return impl_->start(host, true, program, version, procedure, encode, args, decode, result, std::move(done),
                        timing);
}

uint64_t Callouts::call_port(const sockaddr_in& host, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                             xdrproc_t encode, const void* args, xdrproc_t decode, void* result, Done done,
                             CalloutTiming timing) {
    return impl_->start(host, false, program, version, procedure, encode, args, decode, result, std::move(done),
                        timing);
}

void Callouts::cancel(uint64_t id) {
    auto found = impl_->calls.find(id);
    if (found == impl_->calls.end())
        return;
    impl_->by_xid.erase(found->second.awaited_xid());
    impl_->calls.erase(found);
}

void Callouts::on_readable() {
    Impl& impl = *impl_;
    int errors = 0;
    // A `done` run by a reply may close the socket.
    while (impl.socket >= 0 && errors < kMaxReadErrors) {
        sockaddr_in from{};
        iovec buffer{impl.receive_buffer.data(), impl.receive_buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        ssize_t length = ::recvmsg(impl.socket, &message, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno != EINTR)
                ++errors;
            continue;
        }
        if (message.msg_flags & MSG_TRUNC) {
            trace("callouts: reply longer than %zu bytes, dropped\n", impl.receive_buffer.size());
            continue;
        }
        if (message.msg_namelen != sizeof from)
            continue;
        impl.receive(impl.receive_buffer.data(), static_cast<size_t>(length), from);
    }
}

CalloutClock::time_point Callouts::tick(CalloutClock::time_point now) {
    Impl& impl = *impl_;
    std::vector<uint64_t> due;
    for (const auto& [id, call] : impl.calls)
        if (now >= call.next_send || now >= call.give_up_at)
            due.push_back(id);
    // Each by its id again: a `done` run before may have cancelled it.
    for (uint64_t id : due) {
        auto found = impl.calls.find(id);
        if (found == impl.calls.end())
            continue;
        Impl::Call& call = found->second;
        if (now >= call.give_up_at) {
            impl.forget_port(call);
            impl.finish(id, CalloutEnd::timed_out);
            continue;
        }
        impl.send_current(call);
        call.interval = std::min(call.interval * 2, call.timing.max_retry);
        call.next_send = now + call.interval;
    }
    TimePoint next = TimePoint::max();
    for (const auto& [id, call] : impl.calls)
        next = std::min({next, call.next_send, call.give_up_at});
    return next;
}

size_t Callouts::pending() const { return impl_->calls.size(); }

}  // namespace net
