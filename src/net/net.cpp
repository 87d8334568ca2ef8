#include "net/net.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <rpc/svc_dg.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

struct SocketList {
    std::array<int, NET_MAX_SOCKETS> sockets;
    int count = 0;
    SocketList() { sockets.fill(-1); }
};

SocketList g_list;
std::array<unsigned, NET_MAX_SOCKETS> g_buffer_size{};  // per socket number; 0: no limit known
std::array<SVCXPRT*, NET_MAX_SOCKETS> g_transport{};
unsigned g_generation = 0;
int g_last_error = 0;
size_t g_datagram_length = 0;  // of the call being served
RpcCaller g_current_caller;

struct Registration {
    rpcprog_t program;
    rpcvers_t version;
    DispatchFunction dispatch;
};
std::vector<Registration> g_registrations;

// Every service is registered through this routine, so that each dispatch
// routine runs with the request's caller at hand.
void dispatch_with_caller(svc_req* request, SVCXPRT* transport) {
    for (const Registration& r : g_registrations) {
        if (r.program == request->rq_prog && r.version == request->rq_vers) {
            g_current_caller = rpc_caller(request, transport);
            r.dispatch(request, transport);
            g_current_caller = RpcCaller();
            return;
        }
    }
    svcerr_noprog(transport);
}

int fail(int socket, int error) {
    if (socket >= 0)
        ::close(socket);
    g_last_error = error;
    return -1;
}

// Datagrams that do not fit the transport's buffer would be cut short by the
// RPC library and answered; drop them before it sees them.
bool drop_oversized(int socket) {
    char byte;
    ssize_t length = ::recv(socket, &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    g_datagram_length = length > 0 ? static_cast<size_t>(length) : 0;
    unsigned limit = g_buffer_size[static_cast<size_t>(socket)];
    if (limit == 0 || length < 0 || static_cast<size_t>(length) <= limit)
        return false;
    ::recv(socket, &byte, 1, MSG_DONTWAIT);
    return true;
}

}  // namespace

int net_startup() {
    g_list = SocketList();
    ++g_generation;
    return 0;
}

int net_socket(int type, int protocol, const sockaddr_in& address) {
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
        return fail(-1, errno);
    if (s >= NET_MAX_SOCKETS)
        return fail(s, NET_ERR_SOCKET_TOO_HIGH);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (error == EACCES)
            std::fprintf(stderr, "netd: binding UDP port %u needs root or CAP_NET_BIND_SERVICE\n",
                         ntohs(address.sin_port));
        return fail(s, error);
    }
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(s, errno);
    if (g_list.count >= NET_MAX_SOCKETS)
        return fail(s, EMFILE);
    g_list.sockets[static_cast<size_t>(g_list.count++)] = s;
    g_buffer_size[static_cast<size_t>(s)] = 0;
    g_transport[static_cast<size_t>(s)] = nullptr;
    ++g_generation;
    return s;
}

int net_last_error() { return g_last_error; }

void net_close(int socket) {
    for (int i = 0; i < g_list.count; ++i) {
        if (g_list.sockets[static_cast<size_t>(i)] == socket) {
            g_list.sockets[static_cast<size_t>(i)] = g_list.sockets[static_cast<size_t>(g_list.count - 1)];
            g_list.sockets[static_cast<size_t>(--g_list.count)] = -1;
            ++g_generation;
            break;
        }
    }
    if (socket >= 0 && socket < NET_MAX_SOCKETS) {
        g_buffer_size[static_cast<size_t>(socket)] = 0;
        // Destroying the transport unhooks it from the RPC library and closes the socket.
        if (SVCXPRT* transport = std::exchange(g_transport[static_cast<size_t>(socket)], nullptr)) {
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

unsigned net_generation() { return g_generation; }

SVCXPRT* net_transport(int socket, unsigned buffer_size) {
    SVCXPRT* transport = svcudp_bufcreate(socket, buffer_size, buffer_size);
    if (transport && socket >= 0 && socket < NET_MAX_SOCKETS) {
        g_buffer_size[static_cast<size_t>(socket)] = buffer_size;
        g_transport[static_cast<size_t>(socket)] = transport;
    }
    return transport;
}

int net_serve_ready(int timeout_ms) {
    if (g_list.count == 0)
        return 0;
    // The readiness set holds at most 64 sockets.
    std::array<pollfd, 64> ready;
    size_t n = std::min<size_t>(static_cast<size_t>(g_list.count), ready.size());
    for (size_t i = 0; i < n; ++i)
        ready[i] = pollfd{g_list.sockets[i], POLLIN, 0};
    if (::poll(ready.data(), n, timeout_ms) <= 0)
        return 0;
    int served = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!(ready[i].revents & POLLIN))
            continue;
        ++served;
        if (!drop_oversized(ready[i].fd))
            svc_getreq_common(ready[i].fd);
    }
    return served;
}

bool net_getargs(SVCXPRT* transport, xdrproc_t decode, void* arguments) {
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

RpcCaller rpc_caller(const svc_req* request, SVCXPRT* transport) {
    RpcCaller caller;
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
        caller.uid = static_cast<uint32_t>(cred->aup_uid);
        caller.gid = static_cast<uint32_t>(cred->aup_gid);
    }
    return caller;
}

namespace {
void remember(rpcprog_t program, rpcvers_t version, DispatchFunction dispatch) {
    for (Registration& r : g_registrations) {
        if (r.program == program && r.version == version) {
            r.dispatch = dispatch;
            return;
        }
    }
    g_registrations.push_back({program, version, dispatch});
}
}  // namespace

const RpcCaller& current_caller() { return g_current_caller; }
void set_current_caller(const RpcCaller& caller) { g_current_caller = caller; }

ServiceStart net_start_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                               DispatchFunction dispatch) {
    ServiceStart start;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    start.socket = net_socket(SOCK_DGRAM, IPPROTO_UDP, address);
    if (start.socket < 0) {
        start.failed = ServiceStep::socket;
        return start;
    }
    start.transport = net_transport(start.socket, buffer_size);
    if (!start.transport)
        start.failed = ServiceStep::transport;
    else if (!svc_register(start.transport, program, version, dispatch_with_caller, 0))
        start.failed = ServiceStep::registration;
    else
        remember(program, version, dispatch);
    if (!start) {
        net_close(start.socket);
        start.socket = -1;
        start.transport = nullptr;
    }
    return start;
}
