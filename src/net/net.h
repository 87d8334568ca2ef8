#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <vector>

#include "net/dispatch.h"

// The socket layer under every RPC service: the list of service sockets, the
// transports on them, and one pass of the main loop over the ready sockets.
//
// Besides its datagram socket, a service may listen on a stream socket of the
// same port. Every connection accepted there joins the socket list and is
// served by the same pass as the datagram sockets, one whole call (RFC 5531
// record marking) at a time. Connections never block the pass: this layer
// reads them without waiting, keeps a partial call until the rest arrives,
// and closes a connection whose call is longer than the service accepts,
// that stays idle, or that is the least recently active one when too many are
// open. Nor do replies wait: a connection whose unread replies fill its send
// buffer is held (its further calls are not read) until they drain, and is
// closed when they make no progress for NET_STALL_LIMIT_MS.
//
// Before the RPC library authenticates a call, the call's header must have
// decoded within its own datagram or record (a call cut short is dropped
// unanswered; a connection that sends one is closed), and its credential
// must be of flavour AUTH_NONE or AUTH_UNIX: any other is answered
// AUTH_ERROR / AUTH_REJECTEDCRED here and goes no further.

constexpr int NET_MAX_SOCKETS = 1024;
constexpr int NET_ERR_SOCKET_TOO_HIGH = 7;
constexpr int NET_MAX_CONNECTIONS = 64;
constexpr int64_t NET_IDLE_LIMIT_MS = 5 * 60 * 1000;
// A held connection whose replies neither go out nor are acknowledged for
// this long has a peer that does not read them.
constexpr int64_t NET_STALL_LIMIT_MS = 30 * 1000;
// The send buffer asked for each connection; the system doubles it for its
// own bookkeeping. It bounds what a connection's unread replies hold: once
// the system no longer calls the socket writable (two thirds of the doubled
// size used), the connection is held, so that a reply being written always
// fits without waiting.
constexpr int NET_SEND_BUFFER = 512 * 1024;

int net_startup();
// The last bind that failed since net_startup: the port, its protocol and the
// system's error number (EACCES, EADDRINUSE, ...). The services report only
// that their step failed; this tells the operator why.
struct BindFailure {
    bool failed = false;
    bool stream = false;  // TCP, else UDP
    uint16_t port = 0;
    int error = 0;
};
BindFailure net_bind_failure();
// Closes a listed socket (a connection included) and removes it from the
// list; a socket that is not listed is closed all the same.
void net_close(int socket);
void net_closeall();
// One descriptor that is readable while any listed socket is ready for what
// the pass waits for on it: a program's own loop watches this one among its
// descriptors rather than every socket.
int net_ready_fd();

// Steps 1 and 2 of the loop: connections idle for NET_IDLE_LIMIT_MS, and
// held ones stalled for NET_STALL_LIMIT_MS, are closed (looked for once a
// second), then one readiness check of the listed sockets waits at most
// `timeout_ms`, then each ready socket, in list
// order, is served once: a datagram socket gives one datagram to the RPC
// library, a listening socket accepts one connection, a connection gives the
// library what has arrived, and a whole call is answered (or, when its send
// buffer cannot take the reply, is held; a held one that can take it again
// is released). Answers the number of sockets served.
int net_serve_ready(int timeout_ms = 0);

// Starts a service: a UDP socket on `port` of the wildcard address, its
// transport with `buffer_size` bytes each way, and the registration of
// program and version, announced to no port mapper, served through the
// table `procedures` (dispatch.h), which must outlive the service. Each
// call is served with a Request of its own: the caller's address and
// credential, the transport, the time it arrived. On
// failure the socket is closed again and `failed` tells the step. Calls of
// this program that arrive over a connection are answered PROG_UNAVAIL
// unless the stream service below registered it too.
enum class ServiceStep { none, socket, transport, registration };
struct ServiceStart {
    int socket = -1;
    SVCXPRT* transport = nullptr;
    bool stream = false;
    uint16_t port = 0;  // the port bound (the system's choice for 0)
    ServiceStep failed = ServiceStep::none;
    explicit operator bool() const { return failed == ServiceStep::none; }
};
ServiceStart net_start_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                               const RpcProgram& procedures);
// The same service over TCP: a stream socket listening on `port` (0: a port
// of the system's choice), its transport, which carries only the service's
// registration (the layer accepts the connections itself, and a call longer
// than `buffer_size` closes its connection), and the registration.
ServiceStart net_start_stream_service(uint16_t port, unsigned buffer_size, rpcprog_t program, rpcvers_t version,
                                      const RpcProgram& procedures);
// Serves a further version of a program on the socket of a service started
// above (version 3 beside version 2 on one port). Calls of a version that is
// not served are answered PROG_MISMATCH with the lowest and highest served.
bool net_add_version(const ServiceStart& started, rpcprog_t program, rpcvers_t version,
                     const RpcProgram& procedures);

// What the started services serve: one row per program, version, protocol
// and port, in the order they started, a row leaving with its socket. A port
// mapper that answers from these rows tells exactly what is served.
struct ServedPort {
    rpcprog_t program = 0;
    rpcvers_t version = 0;
    bool stream = false;  // TCP, else UDP
    uint16_t port = 0;
    bool operator==(const ServedPort&) const = default;
};
std::vector<ServedPort> net_served();
