#include "pmap/pmap.h"

#include "net/net.h"
#include "core/trace.h"

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kBufferSize = 400;

struct PortRow {
    uint32_t program;
    uint32_t version;
    uint32_t port;
};

constexpr PortRow kPorts[] = {
    {100003, 2, NFS_PORT},
    {100005, 1, MOUNT_PORT},
    {150001, 1, PCNFSD1_PORT},
    {150001, 2, PCNFSD2_PORT},
};

// The port of a program and version by the fixed table; 0 when not served.
uint32_t pmap_port_of(uint32_t program, uint32_t version) {
    for (const PortRow& row : kPorts) {
        if (row.program == program && row.version == version)
            return row.port;
    }
    return 0;
}

RpcAnswer null_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

// This port mapper keeps no registrations: SET and UNSET are refused,
// whatever they ask.
RpcAnswer set_proc(RpcVoid&, bool_t& refused, Request&) {
    refused = FALSE;
    return RpcAnswer::reply;
}

RpcAnswer getport_proc(pmap& mapping, u_int& port, Request&) {
    trace("--> prog = %lu, vers = %lu\n", mapping.pm_prog, mapping.pm_vers);
    port = pmap_port_of(static_cast<uint32_t>(mapping.pm_prog), static_cast<uint32_t>(mapping.pm_vers));
    return RpcAnswer::reply;
}

// Never answered: there is nothing to forward a call to.
RpcAnswer callit_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::none; }

// DUMP is not served: there is no table to dump.
const RpcProcedure kProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<RpcVoid, bool_t, set_proc>("SET", nullptr, xdr_fn(xdr_bool)),
    rpc_procedure<RpcVoid, bool_t, set_proc>("UNSET", nullptr, xdr_fn(xdr_bool)),
    rpc_procedure<pmap, u_int, getport_proc>("GETPORT", xdr_fn(xdr_pmap), xdr_fn(xdr_u_int)),
    {},
    rpc_procedure<RpcVoid, RpcVoid, callit_proc>("CALLIT", nullptr, nullptr),
};

const RpcProgram kProgram{"pmap", kProcedures, std::size(kProcedures)};

// ---- answers from what is served ----

bool is_stream(u_long protocol) { return protocol == IPPROTO_TCP; }

RpcAnswer served_getport_proc(pmap& mapping, u_int& port, Request&) {
    port = 0;
    for (const ServedPort& row : net_served())
        if (row.program == mapping.pm_prog && row.version == mapping.pm_vers &&
            row.stream == is_stream(mapping.pm_prot) &&
            (mapping.pm_prot == IPPROTO_TCP || mapping.pm_prot == IPPROTO_UDP)) {
            port = row.port;
            break;
        }
    return RpcAnswer::reply;
}

// DUMP's list, kept until the reply has been encoded.
std::vector<pmaplist> g_dumped;

RpcAnswer served_dump_proc(RpcVoid&, pmaplist*& list, Request&) {
    std::vector<ServedPort> rows = net_served();
    g_dumped.assign(rows.size(), pmaplist{});
    for (size_t i = 0; i < rows.size(); ++i) {
        g_dumped[i].pml_map = {rows[i].program, rows[i].version,
                               static_cast<u_long>(rows[i].stream ? IPPROTO_TCP : IPPROTO_UDP), rows[i].port};
        g_dumped[i].pml_next = i + 1 < rows.size() ? &g_dumped[i + 1] : nullptr;
    }
    list = g_dumped.empty() ? nullptr : g_dumped.data();
    return RpcAnswer::reply;
}

const RpcProcedure kServedProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<RpcVoid, bool_t, set_proc>("SET", nullptr, xdr_fn(xdr_bool)),
    rpc_procedure<RpcVoid, bool_t, set_proc>("UNSET", nullptr, xdr_fn(xdr_bool)),
    rpc_procedure<pmap, u_int, served_getport_proc>("GETPORT", xdr_fn(xdr_pmap), xdr_fn(xdr_u_int)),
    rpc_procedure<RpcVoid, pmaplist*, served_dump_proc>("DUMP", nullptr, xdr_fn(xdr_pmaplist)),
    rpc_procedure<RpcVoid, RpcVoid, callit_proc>("CALLIT", nullptr, nullptr),
};

// A long DUMP needs more than the fixed answers' buffer; one too long for
// it is answered SYSTEM_ERR rather than left for the client to wait on.
constexpr unsigned kServedBufferSize = 8800;
const RpcProgram kServedProgram{"pmap", kServedProcedures, std::size(kServedProcedures), nullptr, true};

int start_on_both(unsigned buffer_size, const RpcProgram& program) {
    ServiceStart start = net_start_service(PMAP_PORT, buffer_size, PMAPPROG, PMAPVERS, program);
    if (start.failed == ServiceStep::registration)
        trace("pmap_init: cannot register handle");
    else if (!start)
        trace("pmap: cannot create UDP socket");
    if (!start)
        return 0;
    // Clients that ask over TCP (a Linux kernel does) are answered there too.
    ServiceStart stream = net_start_stream_service(PMAP_PORT, buffer_size, PMAPPROG, PMAPVERS, program);
    if (!stream) {
        trace("pmap: cannot create TCP socket");
        net_close(start.socket);
        return 0;
    }
    return 1;
}

// What was registered with the system's port mapper.
std::vector<std::pair<rpcprog_t, rpcvers_t>> g_registered;

}  // namespace

int pmap_init() { return start_on_both(kBufferSize, kProgram); }

int pmap_start_served() { return start_on_both(kServedBufferSize, kServedProgram); }

bool pmap_system_running() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PMAP_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socket = RPC_ANYSOCK;
    CLIENT* client = clnttcp_create(&address, PMAPPROG, PMAPVERS, &socket, 0, 0);
    if (!client)
        return false;
    timeval timeout{1, 0};
    enum clnt_stat status = clnt_call(client, PMAPPROC_NULL, xdr_fn(xdr_void), nullptr, xdr_fn(xdr_void),
                                      nullptr, timeout);
    clnt_destroy(client);
    return status == RPC_SUCCESS;
}

namespace {
// What pmap_set does, without the address it makes and never frees: the
// port, on every address, registered for the protocol's transport.
bool register_port(rpcprog_t program, rpcvers_t version, bool stream, uint16_t port) {
    netconfig* transport = getnetconfigent(stream ? "tcp" : "udp");
    if (!transport)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    netbuf where{sizeof address, sizeof address, &address};
    bool registered = rpcb_set(program, version, transport, &where);
    freenetconfigent(transport);
    return registered;
}
}  // namespace

bool pmap_system_register() {
    std::vector<ServedPort> rows = net_served();
    bool all = true;
    for (const ServedPort& row : rows) {
        std::pair<rpcprog_t, rpcvers_t> key{row.program, row.version};
        if (std::find(g_registered.begin(), g_registered.end(), key) == g_registered.end()) {
            pmap_unset(row.program, row.version);
            g_registered.push_back(key);
        }
    }
    for (const ServedPort& row : rows) {
        if (!register_port(row.program, row.version, row.stream, row.port)) {
            trace("pmap: the system's port mapper refused %lu version %lu\n", static_cast<unsigned long>(row.program),
                  static_cast<unsigned long>(row.version));
            all = false;
        }
    }
    return all;
}

void pmap_system_unregister() {
    for (const auto& [program, version] : g_registered)
        pmap_unset(program, version);
    g_registered.clear();
}
