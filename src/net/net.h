#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <vector>

// An XDR routine as the RPC library's generic routine type. The library
// declares some routines with other parameter lists (xdr_void takes none), so
// the cast goes through a plain function pointer.
template <typename Function>
inline xdrproc_t xdr_fn(Function function) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

// The socket layer under every RPC service: the list of service sockets, the
// transports on them, and one pass of the main loop over the ready sockets.

constexpr int NET_MAX_SOCKETS = 1024;
constexpr int NET_ERR_SOCKET_TOO_HIGH = 7;

int net_startup();
// Creates, binds and makes non-blocking an IPv4 socket and appends it to the
// list. Answers the socket, or -1 with net_last_error() set.
int net_socket(int type, int protocol, const sockaddr_in& address);
int net_last_error();
void net_close(int socket);
void net_closeall();
// The listed sockets in list order.
std::vector<int> net_sockets();
// Changes whenever the list changes.
unsigned net_generation();

// The RPC transport of a service socket, with equal send and receive buffers.
// Datagrams longer than `buffer_size` are dropped unanswered.
SVCXPRT* net_transport(int socket, unsigned buffer_size);

// Steps 1 and 2 of the loop: one readiness check of the listed sockets that
// waits at most `timeout_ms`, then each ready socket, in list order, gives one
// datagram to the RPC library. Answers the number of sockets served.
int net_serve_ready(int timeout_ms = 0);

// Decodes the arguments of the request being served (svc_getargs) from the
// datagram alone: the library would read a call cut short on past its end,
// into the stale rest of its receive buffer, instead of failing.
bool net_getargs(SVCXPRT* transport, xdrproc_t decode, void* arguments);

// Who called: set for the dispatch routine of the request being served.
struct RpcCaller {
    in_addr_t address = 0;  // network byte order
    uint16_t port = 0;      // host byte order
    bool has_unix = false;  // an AUTH_UNIX credential was decoded
    uint32_t uid = 0;
    uint32_t gid = 0;
};
RpcCaller rpc_caller(const svc_req* request, SVCXPRT* transport);
// The caller of the request whose dispatch routine is running (set for every
// dispatch by the service start below); empty between requests.
const RpcCaller& current_caller();
void set_current_caller(const RpcCaller& caller);

// Starts a service: a UDP socket on `port` of the wildcard address, its
// transport with `buffer_size` bytes each way, and the registration of
// program and version with `dispatch`, announced to no port mapper. On
// failure the socket is closed again and `failed` tells the step.
enum class ServiceStep { none, socket, transport, registration };
struct ServiceStart {
    int socket = -1;
    SVCXPRT* transport = nullptr;
    ServiceStep failed = ServiceStep::none;
    explicit operator bool() const { return failed == ServiceStep::none; }
};
using DispatchFunction = void (*)(svc_req*, SVCXPRT*);
ServiceStart net_start_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                               DispatchFunction dispatch);
