#include "net/net.h"
#include "net/test_seam.h"

#include "core/trace.h"
#include "platform/credentials.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <rpc/svc_dg.h>
#include <rpc/svc_mt.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

struct SocketList {
    std::array<int, NET_MAX_SOCKETS> sockets;
    int count = 0;
    SocketList() { sockets.fill(-1); }
};

enum class Kind : unsigned char { none, datagram, listener, connection };

// What the layer knows of each socket number.
struct SocketState {
    Kind kind = Kind::none;
    unsigned buffer_size = 0;      // datagram: longest datagram served; listener: longest call; 0: no limit known
    SVCXPRT* transport = nullptr;  // datagram (the library's) and listening sockets
    int64_t last_active_ms = 0;    // connection
    uint64_t activity = 0;         // connection: order of last activity, for the least recently active
    // A connection whose send buffer cannot take another reply is held: its
    // calls wait unread until the buffer drains. Its replies' bytes not yet
    // sent and not yet acknowledged, at the last look, and the last look that
    // found either gone down.
    bool held = false;
    int unsent = 0;
    int unacknowledged = 0;
    int64_t progress_ms = 0;
};

SocketList g_list;
// The listed sockets as the kernel watches them for the pass: one wait
// answers which are ready, however many are listed.
int g_epoll = -1;
uint64_t g_activity = 0;
std::array<SocketState, NET_MAX_SOCKETS> g_state{};
unsigned g_generation = 0;
int g_last_error = 0;
BindFailure g_bind_failure;
size_t g_datagram_length = 0;  // of the call being served

// Largest reply a connection may have to take at once: a version 3 READ of
// 64 KiB with its attributes and headers, with room to spare.
constexpr int kLargestReply = 68 * 1024;
// The system calls a connection writable while at most two thirds of its send
// buffer (twice the size asked for, the system's bookkeeping included) are
// used: the third left must hold the largest reply, bookkeeping and all.
static_assert(2 * NET_SEND_BUFFER / 3 >= 4 * kLargestReply);
constexpr int kListenBacklog = 64;
constexpr uint32_t kLastFragment = 0x80000000u;

struct Registration {
    rpcprog_t program;
    rpcvers_t version;
    const RpcProgram* procedures;
    bool over_streams;
};
std::vector<Registration> g_registrations;

struct ServedRow {
    int socket;
    ServedPort served;
};
std::vector<ServedRow> g_served;

void forget_served(int socket) {
    std::erase_if(g_served, [socket](const ServedRow& row) { return row.socket == socket; });
}

using TransportOps = std::remove_cv_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops)>>;
using TransportControl = std::remove_cv_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops2)>>;

SocketState* state_of(int socket) {
    return socket >= 0 && socket < NET_MAX_SOCKETS ? &g_state[static_cast<size_t>(socket)] : nullptr;
}

bool is_connection(int socket) {
    const SocketState* state = state_of(socket);
    return state && state->kind == Kind::connection;
}

// Who sent the call: its address, and the numbers of an AUTH_UNIX credential.
Caller caller_of(const svc_req* request, SVCXPRT* transport) {
    Caller caller;
    if (const netbuf* from = svc_getrpccaller(transport); from && from->buf &&
        from->len >= sizeof(sockaddr_in)) {
        const auto* sin = static_cast<const sockaddr_in*>(from->buf);
        if (sin->sin_family == AF_INET) {
            caller.address = sin->sin_addr.s_addr;
            caller.port = ntohs(sin->sin_port);
        }
    }
    if (request && request->rq_cred.oa_flavor == AUTH_UNIX && request->rq_clntcred) {
        const auto* cred = static_cast<const authunix_parms*>(static_cast<void*>(request->rq_clntcred));
        caller.has_unix = true;
        caller.machine = cred->aup_machname;
        caller.uid = static_cast<uint32_t>(cred->aup_uid);
        caller.gid = static_cast<uint32_t>(cred->aup_gid);
        const u_int count = std::min<u_int>(cred->aup_len > 0 ? static_cast<u_int>(cred->aup_len) : 0u,
                                            Caller::kMaxGroups);
        for (u_int index = 0; index < count; ++index)
            caller.gids[index] = static_cast<uint32_t>(cred->aup_gids[index]);
        caller.gid_count = static_cast<uint8_t>(count);
    }
    return caller;
}

void serve_call(const RpcProgram& program, rpcproc_t number, SVCXPRT* transport, Request& request) {
    if (!program.acts_as_callers)
        plat::act_as_service();
    if (program.before)
        program.before(number, request);
    if (number >= program.count || !program.procedures[number].serve) {
        trace("%s: procedure %u not served\n", program.name, static_cast<unsigned>(number));
        svcerr_noproc(transport);
        return;
    }
    const RpcProcedure& procedure = program.procedures[number];
    trace(">>> %s %s\n", program.name, procedure.name);
    procedure.serve(procedure, program, transport, request);
    // The client has its answer; only now may what waited take its time.
    if (request.after_reply)
        request.after_reply();
}

// Every service is registered through this routine: the call enters here,
// becomes a Request, and is served through its program's table.
void dispatch_call(svc_req* call, SVCXPRT* transport) {
    for (const Registration& r : g_registrations) {
        if (r.program == call->rq_prog && r.version == call->rq_vers) {
            // A program served over datagrams only is not there for a connection.
            bool stream = is_connection(transport->xp_fd);
            if (stream && !r.over_streams)
                break;
            Request request(caller_of(call, transport), stream ? Transport::stream : Transport::datagram);
            serve_call(*r.procedures, call->rq_proc, transport, request);
            return;
        }
    }
    svcerr_noprog(transport);
}

// Only calls with no credential or a UNIX one go on to the library's
// authentication. It knows more flavours, and its code for some of them
// keeps memory for every call; a flavour this server does not take is
// refused here the way the library refuses one it does not know.
bool credential_admitted(SVCXPRT* transport, const rpc_msg& call) {
    enum_t flavour = call.rm_call.cb_cred.oa_flavor;
    if (flavour == AUTH_NONE || flavour == AUTH_UNIX)
        return true;
    trace("net: credential flavour %d refused\n", flavour);
    svcerr_auth(transport, AUTH_REJECTEDCRED);
    return false;
}

int fail(int socket, int error) {
    if (socket >= 0)
        ::close(socket);
    g_last_error = error;
    return -1;
}

// What the pass waits for on a listed socket: readable, or for a held
// connection writable.
void watch(int socket, int operation, bool writable = false) {
    if (g_epoll < 0)
        g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = writable ? EPOLLOUT : EPOLLIN;
    event.data.fd = socket;
    ::epoll_ctl(g_epoll, operation, socket, &event);
}

void list_socket(int socket) {
    g_list.sockets[static_cast<size_t>(g_list.count++)] = socket;
    watch(socket, EPOLL_CTL_ADD);
    ++g_generation;
}

// Takes the socket out of the list; answers whether it was there.
bool unlist(int socket) {
    for (int i = 0; i < g_list.count; ++i) {
        if (g_list.sockets[static_cast<size_t>(i)] == socket) {
            g_list.sockets[static_cast<size_t>(i)] = g_list.sockets[static_cast<size_t>(g_list.count - 1)];
            g_list.sockets[static_cast<size_t>(--g_list.count)] = -1;
            if (g_epoll >= 0)
                ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, socket, nullptr);
            ++g_generation;
            return true;
        }
    }
    return false;
}

// ---- datagrams ---------------------------------------------------------------
//
// The library's datagram transports, with this layer's own receive step: one
// recvmsg into the transport's buffer, which tells at once how long the
// datagram is and whether it was longer than the buffer. The library's own
// step would cut a long datagram short and answer it, and decode a call's
// header from its whole receive buffer, so that a datagram cut short inside
// its header would be completed by the stale bytes of a longer one before it.
// The rest is as the library does it: the caller's address, and the address
// the call came to (IP_PKTINFO), from which the reply is sent.

TransportOps g_datagram_ops{};

bool valid_destination(msghdr& message) {
    if (message.msg_flags & MSG_CTRUNC)
        return false;
    cmsghdr* control = CMSG_FIRSTHDR(&message);
    if (!control || CMSG_NXTHDR(&message, control) || control->cmsg_level != SOL_IP ||
        control->cmsg_type != IP_PKTINFO || control->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
        return false;
    // The reply leaves from the address the call came to, by whichever
    // interface the routes choose.
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(control), sizeof info);
    info.ipi_ifindex = 0;
    std::memcpy(CMSG_DATA(control), &info, sizeof info);
    return true;
}

bool_t datagram_recv(SVCXPRT* transport, rpc_msg* call) {
    auto* data = static_cast<svc_dg_data*>(transport->xp_p2);
    const SocketState* state = state_of(transport->xp_fd);
    size_t limit = data->su_iosz;
    if (state && state->buffer_size > 0)
        limit = std::min<size_t>(limit, state->buffer_size);
    sockaddr_storage from{};
    iovec buffer{transport->xp_p1, limit};
    msghdr& message = data->su_msghdr;
    ssize_t length;
    do {
        message = msghdr{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = data->su_cmsg;
        message.msg_controllen = sizeof data->su_cmsg;
        length = ::recvmsg(transport->xp_fd, &message, MSG_DONTWAIT);
    } while (length < 0 && errno == EINTR);
    g_datagram_length = length > 0 ? static_cast<size_t>(length) : 0;
    if (length < 0)
        return FALSE;
    if (message.msg_flags & MSG_TRUNC) {
        trace("net: datagram longer than %zu bytes, dropped\n", limit);
        return FALSE;
    }
    if (length < static_cast<ssize_t>(4 * sizeof(uint32_t)) || message.msg_namelen > sizeof from)
        return FALSE;
    // The library leaves the caller's address to its first receive (and
    // frees it with the transport).
    if (!transport->xp_rtaddr.buf || transport->xp_rtaddr.maxlen < message.msg_namelen) {
        std::free(transport->xp_rtaddr.buf);
        transport->xp_rtaddr.buf = std::malloc(sizeof from);
        transport->xp_rtaddr.maxlen = transport->xp_rtaddr.buf ? sizeof from : 0;
        if (!transport->xp_rtaddr.buf)
            return FALSE;
    }
    std::memcpy(transport->xp_rtaddr.buf, &from, message.msg_namelen);
    transport->xp_rtaddr.len = message.msg_namelen;
    if (from.ss_family == AF_INET) {
        std::memcpy(&transport->xp_raddr, &from, sizeof(sockaddr_in));
        transport->xp_addrlen = sizeof(sockaddr_in);
    }
    if (!valid_destination(message)) {
        message.msg_control = nullptr;
        message.msg_controllen = 0;
    }
    // The reply step sets its own buffer and address.
    message.msg_iov = nullptr;
    message.msg_iovlen = 0;
    message.msg_name = nullptr;

    XDR* xdrs = &data->su_xdrs;
    xdrs->x_op = XDR_DECODE;
    XDR_SETPOS(xdrs, 0);
    if (!xdr_callmsg(xdrs, call))
        return FALSE;
    data->su_xid = call->rm_xid;
    if (XDR_GETPOS(xdrs) > g_datagram_length) {
        trace("net: call header longer than its datagram, dropped\n");
        return FALSE;
    }
    return credential_admitted(transport, *call) ? TRUE : FALSE;
}

void wrap_datagram_transport(SVCXPRT* transport) {
    if (!g_datagram_ops.xp_recv) {
        g_datagram_ops = *transport->xp_ops;
        g_datagram_ops.xp_recv = datagram_recv;
    }
    transport->xp_ops = &g_datagram_ops;
}

// ---- connections -------------------------------------------------------------
//
// Connections are this layer's own transports. It accepts them, reads each
// call whole from its records without waiting, and only then lets the library
// take the call: decoded from memory within its record, authenticated and
// dispatched as a datagram's is. The reply is encoded whole and written as
// one record. Reading stops at the end of a call, so a peer's next call stays
// in the socket and makes it ready again for the next pass.

struct Connection {
    SVCXPRT transport{};
    SVCXPRT_EXT library_part{};  // where the library keeps the request's authentication
    sockaddr_storage peer{};
    char verifier[MAX_AUTH_BYTES]{};
    size_t longest_call = 0;
    // The call being read.
    std::array<char, 4> marker{};
    size_t marker_bytes = 0;
    bool in_fragment = false;
    bool last_fragment = false;
    size_t fragment_left = 0;
    std::vector<char> call;
    // The call being served.
    XDR decoder{};
    uint32_t xid = 0;
    bool broken = false;  // its stream can no longer be trusted: to be closed
    std::vector<char> reply;
};

std::array<std::unique_ptr<Connection>, NET_MAX_SOCKETS> g_connections;

Connection& connection_of(SVCXPRT* transport) { return *static_cast<Connection*>(transport->xp_p1); }

bool_t connection_recv(SVCXPRT* transport, rpc_msg* call) {
    Connection& c = connection_of(transport);
    xdrmem_create(&c.decoder, c.call.data(), static_cast<u_int>(c.call.size()), XDR_DECODE);
    if (!xdr_callmsg(&c.decoder, call)) {
        trace("net: connection %d sent a record that is no call, closing\n", transport->xp_fd);
        c.broken = true;
        return FALSE;
    }
    c.xid = call->rm_xid;
    return credential_admitted(transport, *call) ? TRUE : FALSE;
}

enum xprt_stat connection_stat(SVCXPRT*) {
    // One call per pass: the layer looks at the stream again, and closes a
    // broken one itself.
    return XPRT_IDLE;
}

bool_t connection_getargs(SVCXPRT* transport, xdrproc_t decode, void* arguments) {
    return decode(&connection_of(transport).decoder, arguments);
}

bool_t connection_freeargs(SVCXPRT* transport, xdrproc_t decode, void* arguments) {
    XDR* xdrs = &connection_of(transport).decoder;
    xdrs->x_op = XDR_FREE;
    return decode(xdrs, arguments);
}

// Room for a reply of the largest data a call carries, and then some.
constexpr size_t kFirstReplyBuffer = 9000;

bool_t connection_reply(SVCXPRT* transport, rpc_msg* reply) {
    Connection& c = connection_of(transport);
    reply->rm_xid = c.xid;
    auto encode = [&](uint32_t& length) {
        XDR encoder;
        xdrmem_create(&encoder, c.reply.data() + 4, static_cast<u_int>(c.reply.size() - 4), XDR_ENCODE);
        bool encoded = xdr_replymsg(&encoder, reply);
        length = xdr_getpos(&encoder);
        xdr_destroy(&encoder);
        return encoded;
    };
    // Most replies fit the buffer that the connection's earlier replies
    // left: encoded there at once. Only one that does not is measured (an
    // encoding of its own) before the buffer grows to hold it.
    if (c.reply.size() < 4 + kFirstReplyBuffer)
        c.reply.resize(4 + kFirstReplyBuffer);
    uint32_t length = 0;
    if (!encode(length)) {
        u_long size = xdr_sizeof(xdr_fn(xdr_replymsg), reply);
        if (size == 0 || size > NET_SEND_BUFFER) {
            trace("net: reply of %lu bytes not sent\n", size);
            return FALSE;
        }
        if (size + 4 <= c.reply.size())
            return FALSE;  // it fitted, and still did not encode
        c.reply.resize(4 + size);
        if (!encode(length))
            return FALSE;
    }
    uint32_t marker = htonl(kLastFragment | length);
    std::memcpy(c.reply.data(), &marker, sizeof marker);
    size_t total = 4 + length;
    ssize_t sent = ::send(transport->xp_fd, c.reply.data(), total, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(total)) {
        // Part of a record would leave the stream out of step.
        c.broken = true;
        return FALSE;
    }
    return TRUE;
}

void close_connection(int socket, bool abortive);

void connection_destroy(SVCXPRT* transport) { close_connection(transport->xp_fd, false); }

bool_t connection_control(SVCXPRT*, const u_int, void*) { return FALSE; }

const TransportOps kConnectionOps = {connection_recv,     connection_stat,    connection_getargs,
                                     connection_reply,    connection_freeargs, connection_destroy};
const TransportControl kConnectionControl = {connection_control};

enum class Reading { waiting, complete, ended, too_long };

// One receive that does not wait: the bytes it read (more than 0), or 0 when
// nothing has arrived yet, or -1 when the stream ended or failed.
ssize_t receive_some(int socket, char* buffer, size_t length) {
    for (;;) {
        ssize_t n = ::recv(socket, buffer, length, MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Reads what has arrived of the connection's next call, up to its end.
Reading read_call(Connection& c) {
    int socket = c.transport.xp_fd;
    for (;;) {
        if (!c.in_fragment) {
            ssize_t n = receive_some(socket, c.marker.data() + c.marker_bytes, c.marker.size() - c.marker_bytes);
            if (n <= 0)
                return n == 0 ? Reading::waiting : Reading::ended;
            c.marker_bytes += static_cast<size_t>(n);
            if (c.marker_bytes < c.marker.size())
                continue;
            uint32_t marker;
            std::memcpy(&marker, c.marker.data(), sizeof marker);
            marker = ntohl(marker);
            c.marker_bytes = 0;
            c.last_fragment = (marker & kLastFragment) != 0;
            c.fragment_left = marker & ~kLastFragment;
            if (c.call.size() + c.fragment_left > c.longest_call)
                return Reading::too_long;
            c.in_fragment = true;
        }
        if (c.fragment_left > 0) {
            size_t start = c.call.size();
            c.call.resize(start + c.fragment_left);
            ssize_t n = receive_some(socket, c.call.data() + start, c.fragment_left);
            c.call.resize(start + static_cast<size_t>(std::max<ssize_t>(n, 0)));
            if (n <= 0)
                return n == 0 ? Reading::waiting : Reading::ended;
            c.fragment_left -= static_cast<size_t>(n);
            if (c.fragment_left > 0)
                continue;
        }
        c.in_fragment = false;
        if (c.last_fragment)
            return Reading::complete;
    }
}

void forget_connection(int socket) {
    unlist(socket);
    if (SocketState* state = state_of(socket))
        *state = SocketState();
}

// Ends a connection: whatever the peer sent and was not served is dropped
// unanswered. `abortive`: the peer gets a reset at once instead of the
// replies still queued for it.
void close_connection(int socket, bool abortive) {
    if (abortive) {
        linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    if (socket >= 0 && socket < NET_MAX_SOCKETS) {
        if (std::unique_ptr<Connection> c = std::move(g_connections[static_cast<size_t>(socket)]))
            xprt_unregister(&c->transport);
    }
    ::close(socket);
    forget_connection(socket);
}

// The least recently active connection other than `spared`, or -1.
int least_recently_active(int spared) {
    int oldest = -1;
    for (int i = 0; i < g_list.count; ++i) {
        int socket = g_list.sockets[static_cast<size_t>(i)];
        if (socket == spared || !is_connection(socket))
            continue;
        if (oldest < 0 || g_state[static_cast<size_t>(socket)].activity < g_state[static_cast<size_t>(oldest)].activity)
            oldest = socket;
    }
    return oldest;
}

int connection_count() {
    int count = 0;
    for (int i = 0; i < g_list.count; ++i)
        count += is_connection(g_list.sockets[static_cast<size_t>(i)]) ? 1 : 0;
    return count;
}

// A connection just accepted on a listening socket: listed, given its
// transport, bounded in number, and given a send buffer that holds the
// replies of a peer that reads.
void adopt_connection(int socket, const sockaddr_storage& peer, socklen_t peer_length, unsigned longest_call) {
    if (socket >= NET_MAX_SOCKETS || g_list.count >= NET_MAX_SOCKETS) {
        linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(socket);
        return;
    }
    // A size of its own also keeps the system from growing the buffer, and
    // with it what a connection's unread replies hold.
    // The system caps SO_SNDBUF at net.core.wmem_max, which may be below it;
    // a privileged server is not held to that.
    int size = NET_SEND_BUFFER;
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // A reply goes out in one write; it need not wait for the last one's acknowledgement.
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto c = std::make_unique<Connection>();
    c->peer = peer;
    c->longest_call = longest_call;
    c->call.reserve(longest_call);
    SVCXPRT& transport = c->transport;
    transport.xp_fd = socket;
    transport.xp_ops = &kConnectionOps;
    transport.xp_ops2 = &kConnectionControl;
    transport.xp_rtaddr.buf = &c->peer;
    transport.xp_rtaddr.len = peer_length;
    transport.xp_rtaddr.maxlen = sizeof c->peer;
    if (peer.ss_family == AF_INET) {
        std::memcpy(&transport.xp_raddr, &c->peer, sizeof(sockaddr_in));
        transport.xp_addrlen = sizeof(sockaddr_in);
    }
    transport.xp_verf.oa_base = c->verifier;
    transport.xp_p1 = c.get();
    transport.xp_p3 = &c->library_part;
    xprt_register(&transport);
    g_connections[static_cast<size_t>(socket)] = std::move(c);

    SocketState& state = g_state[static_cast<size_t>(socket)];
    state = SocketState();
    state.kind = Kind::connection;
    state.last_active_ms = net_now_ms();
    state.activity = ++g_activity;
    list_socket(socket);
    if (connection_count() > NET_MAX_CONNECTIONS) {
        int oldest = least_recently_active(socket);
        trace("net: too many connections, closing %d\n", oldest);
        close_connection(oldest, false);
    }
}

// Whether the socket takes the largest reply without waiting: whether the
// system calls it writable. A peer that leaves its replies unread fills the
// send buffer; the reply would then have to wait for it.
bool takes_a_reply(int socket) {
    pollfd out{socket, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

// The bytes of the connection's replies not yet sent, and those not yet
// acknowledged (sent or not); -1 where the system does not tell.
int unsent_bytes(int socket) {
    int bytes = 0;
    return ::ioctl(socket, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}
int unacknowledged_bytes(int socket) {
    int bytes = 0;
    return ::ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Holding a connection changes what the pass waits for on it: writable
// instead of readable. A hold follows a release, which the replies draining
// brought about: the first look counts that as progress.
int socket_of(const SocketState& state) { return static_cast<int>(&state - g_state.data()); }

void hold(SocketState& state) {
    watch(socket_of(state), EPOLL_CTL_MOD, true);
    state.held = true;
    state.unsent = INT_MAX;
    state.unacknowledged = INT_MAX;
    state.progress_ms = net_now_ms();
    ++g_generation;
}

void release(SocketState& state) {
    watch(socket_of(state), EPOLL_CTL_MOD, false);
    state.held = false;
    ++g_generation;
}

// A held connection's replies made progress since the last look when fewer
// of them wait to be sent (the peer's window opened: it read) or to be
// acknowledged.
bool replies_went_on(int socket, SocketState& state) {
    int unsent = unsent_bytes(socket);
    int unacknowledged = unacknowledged_bytes(socket);
    bool went_on = (unsent >= 0 && unsent < state.unsent) ||
                   (unacknowledged >= 0 && unacknowledged < state.unacknowledged);
    state.unsent = unsent;
    state.unacknowledged = unacknowledged;
    return went_on;
}

void serve_connection(int socket, short events) {
    SocketState* state = &g_state[static_cast<size_t>(socket)];
    // The next call is read only when its reply can be written at once.
    if (!takes_a_reply(socket)) {
        if (events & (POLLHUP | POLLERR)) {
            close_connection(socket, true);  // the replies can no longer leave
            return;
        }
        if (!state->held)
            hold(*state);
        return;
    }
    if (state->held)
        release(*state);
    Connection* c = g_connections[static_cast<size_t>(socket)].get();
    switch (read_call(*c)) {
    case Reading::waiting:
        break;
    case Reading::ended:
        close_connection(socket, false);
        return;
    case Reading::too_long:
        trace("net: call on connection %d longer than %zu bytes, closing\n", socket, c->longest_call);
        close_connection(socket, false);
        return;
    case Reading::complete:
        svc_getreq_common(socket);
        if (g_connections[static_cast<size_t>(socket)].get() != c)
            return;  // closed while the call was served
        if (c->broken) {
            close_connection(socket, false);
            return;
        }
        c->call.clear();
        break;
    }
    state->last_active_ms = net_now_ms();
    state->activity = ++g_activity;
}

void serve_listener(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int connection =
        ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0)
        adopt_connection(connection, peer, length, g_state[static_cast<size_t>(socket)].buffer_size);
}

// A listening socket's transport only carries the service's registration:
// the layer accepts its connections itself.
bool_t listener_recv(SVCXPRT*, rpc_msg*) { return FALSE; }
enum xprt_stat listener_stat(SVCXPRT*) { return XPRT_IDLE; }
bool_t listener_args(SVCXPRT*, xdrproc_t, void*) { return FALSE; }
bool_t listener_reply(SVCXPRT*, rpc_msg*) { return FALSE; }
void listener_destroy(SVCXPRT* transport) {
    ::close(transport->xp_fd);
    delete transport;
}
const TransportOps kListenerOps = {listener_recv,  listener_stat, listener_args,
                                   listener_reply, listener_args, listener_destroy};
const TransportControl kListenerControl = {connection_control};

}  // namespace

int net_startup() {
    // A reply written to a connection whose peer is gone must fail, not end
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    g_list = SocketList();
    g_served.clear();
    if (g_epoll >= 0)
        ::close(g_epoll);
    g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    ++g_generation;
    g_bind_failure = BindFailure();
    return 0;
}

int net_socket(int type, int protocol, const sockaddr_in& address) {
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
        return fail(-1, errno);
    if (s >= NET_MAX_SOCKETS)
        return fail(s, NET_ERR_SOCKET_TOO_HIGH);
    if (type == SOCK_STREAM) {
        // Connections of an earlier run may still linger on the port.
        int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        g_bind_failure = {true, type == SOCK_STREAM, ntohs(address.sin_port), error};
        return fail(s, error);
    }
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(s, errno);
    if (g_list.count >= NET_MAX_SOCKETS)
        return fail(s, EMFILE);
    SocketState& state = g_state[static_cast<size_t>(s)];
    state = SocketState();
    state.kind = type == SOCK_STREAM ? Kind::listener : Kind::datagram;
    list_socket(s);
    return s;
}

int net_last_error() { return g_last_error; }

BindFailure net_bind_failure() { return g_bind_failure; }

void net_close(int socket) {
    if (is_connection(socket)) {
        close_connection(socket, false);
        return;
    }
    forget_served(socket);
    unlist(socket);
    if (SocketState* state = state_of(socket)) {
        SVCXPRT* transport = std::exchange(state->transport, nullptr);
        *state = SocketState();
        // Destroying the transport unhooks it from the RPC library and closes the socket.
        if (transport) {
            svc_destroy(transport);
            return;
        }
    }
    if (socket >= 0)
        ::close(socket);
}

void net_closeall() {
    while (g_list.count > 0)
        net_close(g_list.sockets[0]);
}

std::vector<int> net_sockets() {
    return std::vector<int>(g_list.sockets.begin(), g_list.sockets.begin() + g_list.count);
}

std::vector<int> net_connections() {
    std::vector<int> connections;
    for (int socket : net_sockets())
        if (is_connection(socket))
            connections.push_back(socket);
    return connections;
}

unsigned net_generation() { return g_generation; }

int net_ready_fd() {
    if (g_epoll < 0)
        g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    return g_epoll;
}

bool net_waits_to_send(int socket) {
    const SocketState* state = state_of(socket);
    return state && state->kind == Kind::connection && state->held;
}

// The RPC transport of a datagram socket, with equal send and receive
// buffers. Datagrams longer than `buffer_size` are dropped unanswered.
static SVCXPRT* net_transport(int socket, unsigned buffer_size) {
    SVCXPRT* transport = svcudp_bufcreate(socket, buffer_size, buffer_size);
    if (transport)
        wrap_datagram_transport(transport);
    if (SocketState* state = state_of(socket); transport && state) {
        state->kind = Kind::datagram;
        state->buffer_size = buffer_size;
        state->transport = transport;
    }
    return transport;
}

// Makes a stream socket listen. Its transport carries only the service's
// registration: the layer accepts the connections itself, and a call longer
// than `buffer_size` closes its connection.
static SVCXPRT* net_stream_transport(int socket, unsigned buffer_size) {
    SocketState* state = state_of(socket);
    if (!state || ::listen(socket, kListenBacklog) != 0)
        return nullptr;
    auto* transport = new SVCXPRT{};
    transport->xp_fd = socket;
    transport->xp_ops = &kListenerOps;
    transport->xp_ops2 = &kListenerControl;
    state->kind = Kind::listener;
    state->buffer_size = buffer_size;
    state->transport = transport;
    return transport;
}

int64_t net_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int net_close_idle(int64_t now_ms) {
    int closed = 0;
    for (int socket : net_connections()) {
        if (now_ms - g_state[static_cast<size_t>(socket)].last_active_ms >= NET_IDLE_LIMIT_MS) {
            trace("net: connection %d idle, closing\n", socket);
            close_connection(socket, false);
            ++closed;
        }
    }
    return closed;
}

int net_close_stalled(int64_t now_ms) {
    int closed = 0;
    for (int socket : net_connections()) {
        SocketState& state = g_state[static_cast<size_t>(socket)];
        if (!state.held)
            continue;
        if (replies_went_on(socket, state)) {
            // A peer reading slowly is not idle either. The latest time a
            // look was given stays, whichever clock gave an earlier one.
            state.progress_ms = std::max(state.progress_ms, now_ms);
            state.last_active_ms = std::max(state.last_active_ms, now_ms);
        } else if (now_ms - state.progress_ms >= NET_STALL_LIMIT_MS) {
            trace("net: peer of connection %d does not read its replies, closing\n", socket);
            close_connection(socket, true);
            ++closed;
        }
    }
    return closed;
}

int net_serve_ready(int timeout_ms) {
    // Idleness and stalls are counted in seconds and minutes: once a second
    // is often enough to look.
    static int64_t last_look = 0;
    if (int64_t now = net_now_ms(); now - last_look >= 1000) {
        last_look = now;
        net_close_idle(now);
        net_close_stalled(now);
    }
    if (g_list.count == 0 || g_epoll < 0)
        return 0;
    static std::array<epoll_event, NET_MAX_SOCKETS> events;
    int count = ::epoll_wait(g_epoll, events.data(), NET_MAX_SOCKETS, timeout_ms);
    if (count <= 0)
        return 0;
    // The ready sockets in list order, each with what it is ready for.
    // Serving changes the list (connections come and go) but not the
    // readiness taken here: a socket closed meanwhile is skipped. A listed
    // socket always has a kind, an unlisted one none.
    static std::array<short, NET_MAX_SOCKETS> revents_of;
    for (int i = 0; i < count; ++i) {
        int socket = events[static_cast<size_t>(i)].data.fd;
        if (socket >= 0 && socket < NET_MAX_SOCKETS) {
            uint32_t e = events[static_cast<size_t>(i)].events;
            revents_of[static_cast<size_t>(socket)] =
                static_cast<short>(((e & EPOLLIN) ? POLLIN : 0) | ((e & EPOLLOUT) ? POLLOUT : 0) |
                                   ((e & EPOLLHUP) ? POLLHUP : 0) | ((e & EPOLLERR) ? POLLERR : 0));
        }
    }
    static std::array<pollfd, NET_MAX_SOCKETS> ready;
    static std::array<Kind, NET_MAX_SOCKETS> kind_when_polled;
    size_t n = 0;
    for (int i = 0; i < g_list.count; ++i) {
        int socket = g_list.sockets[static_cast<size_t>(i)];
        short revents = std::exchange(revents_of[static_cast<size_t>(socket)], short{0});
        if (!revents)
            continue;
        ready[n] = pollfd{socket, 0, revents};
        kind_when_polled[n] = g_state[static_cast<size_t>(socket)].kind;
        ++n;
    }
    for (int i = 0; i < count; ++i)
        if (int socket = events[static_cast<size_t>(i)].data.fd; socket >= 0 && socket < NET_MAX_SOCKETS)
            revents_of[static_cast<size_t>(socket)] = 0;
    int served = 0;
    for (size_t i = 0; i < n; ++i) {
        int socket = ready[i].fd;
        Kind kind = g_state[static_cast<size_t>(socket)].kind;
        if (kind != kind_when_polled[i])
            continue;
        // The end of a connection's stream, or its failure, is for the
        // library to read too; a held connection waits to be writable.
        short wanted = kind == Kind::connection ? POLLIN | POLLOUT | POLLHUP | POLLERR : POLLIN;
        if (!(ready[i].revents & wanted))
            continue;
        ++served;
        switch (kind) {
        case Kind::connection:
            serve_connection(socket, ready[i].revents);
            break;
        case Kind::listener:
            serve_listener(socket);
            break;
        case Kind::datagram:
        case Kind::none:
            svc_getreq_common(socket);
            break;
        }
    }
    return served;
}

// Decodes the arguments of the request being served (svc_getargs) from the
// datagram alone: the library would read a call cut short on past its end,
// into the stale rest of its receive buffer, instead of failing. A call over
// a connection is decoded within its record.
static bool net_getargs(SVCXPRT* transport, xdrproc_t decode, void* arguments) {
    // A connection's call is one whole record, which the library decodes
    // within its bounds.
    const SocketState* state = state_of(transport->xp_fd);
    if (!state || state->kind != Kind::datagram || !transport->xp_p2)
        return svc_getargs(transport, decode, static_cast<char*>(arguments));
    auto* data = static_cast<svc_dg_data*>(transport->xp_p2);
    XDR* xdrs = &data->su_xdrs;
    u_int position = XDR_GETPOS(xdrs);
    u_int available = xdrs->x_handy;  // up to the end of the receive buffer
    u_int in_datagram = g_datagram_length > position ? static_cast<u_int>(g_datagram_length - position) : 0;
    xdrs->x_handy = std::min(available, in_datagram);
    bool decoded = svc_getargs(transport, decode, static_cast<char*>(arguments));
    // Give the stream its whole buffer back: the reply is encoded into it.
    u_int end = position + available;
    u_int now = XDR_GETPOS(xdrs);
    xdrs->x_handy = end > now ? end - now : 0;
    return decoded;
}

namespace rpc_dispatch {

bool decode(const RpcProcedure& procedure, SVCXPRT* transport, void* arguments) {
    if (!procedure.arguments || net_getargs(transport, procedure.arguments, arguments))
        return true;
    trace("%s: cannot decode its arguments\n", procedure.name);
    // Whatever was decoded before the failure is released here.
    xdr_free(procedure.arguments, static_cast<char*>(arguments));
    svcerr_decode(transport);
    return false;
}

void reply(const RpcProcedure& procedure, const RpcProgram& program, SVCXPRT* transport, void* result) {
    xdrproc_t encode = procedure.result ? procedure.result : xdr_fn(xdr_void);
    if (svc_sendreply(transport, encode, static_cast<char*>(result)))
        return;
    trace("%s: cannot send its reply\n", procedure.name);
    if (program.system_error_when_unsent)
        svcerr_systemerr(transport);
}

void free(const RpcProcedure& procedure, SVCXPRT* transport, void* arguments) {
    if (procedure.arguments && !svc_freeargs(transport, procedure.arguments, static_cast<char*>(arguments)))
        trace("%s: cannot free its arguments\n", procedure.name);
}

}  // namespace rpc_dispatch

namespace {
void remember(rpcprog_t program, rpcvers_t version, const RpcProgram& procedures, bool over_streams) {
    for (Registration& r : g_registrations) {
        if (r.program == program && r.version == version) {
            r.procedures = &procedures;
            r.over_streams = r.over_streams || over_streams;
            return;
        }
    }
    g_registrations.push_back({program, version, &procedures, over_streams});
}

ServiceStart start_service(int type, uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                           const RpcProgram& procedures) {
    ServiceStart start;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bool stream = type == SOCK_STREAM;
    start.stream = stream;
    start.socket = net_socket(type, stream ? IPPROTO_TCP : IPPROTO_UDP, address);
    if (start.socket < 0) {
        start.failed = ServiceStep::socket;
        return start;
    }
    start.port = port;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (port == 0 && ::getsockname(start.socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        start.port = ntohs(bound.sin_port);
    start.transport =
        stream ? net_stream_transport(start.socket, buffer_size) : net_transport(start.socket, buffer_size);
    if (!start.transport)
        start.failed = ServiceStep::transport;
    else if (!svc_register(start.transport, program, version, dispatch_call, 0))
        start.failed = ServiceStep::registration;
    else {
        remember(program, version, procedures, stream);
        g_served.push_back({start.socket, {program, version, stream, start.port}});
    }
    if (!start) {
        net_close(start.socket);
        start.socket = -1;
        start.transport = nullptr;
    }
    return start;
}
}  // namespace

ServiceStart net_start_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                               const RpcProgram& procedures) {
    return start_service(SOCK_DGRAM, port, buffer_size, program, version, procedures);
}

ServiceStart net_start_stream_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                                      const RpcProgram& procedures) {
    return start_service(SOCK_STREAM, port, buffer_size, program, version, procedures);
}

bool net_add_version(const ServiceStart& started, rpcprog_t program, rpcvers_t version,
                     const RpcProgram& procedures) {
    if (!started || !svc_register(started.transport, program, version, dispatch_call, 0))
        return false;
    remember(program, version, procedures, started.stream);
    g_served.push_back({started.socket, {program, version, started.stream, started.port}});
    return true;
}

std::vector<ServedPort> net_served() {
    std::vector<ServedPort> rows;
    rows.reserve(g_served.size());
    for (const ServedRow& row : g_served)
        rows.push_back(row.served);
    return rows;
}
