#include "pmap/pmap.h"

#include "net/net.h"
#include "core/trace.h"

#include <rpc/pmap_prot.h>

#include <iterator>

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

}  // namespace

int pmap_init() {
    ServiceStart start = net_start_service(PMAP_PORT, kBufferSize, PMAPPROG, PMAPVERS, kProgram);
    if (start.failed == ServiceStep::registration)
        trace("pmap_init: cannot register handle");
    else if (!start)
        trace("pmap: cannot create UDP socket");
    if (!start)
        return 0;
    // Clients that ask over TCP (a Linux kernel does) are answered there too.
    ServiceStart stream = net_start_stream_service(PMAP_PORT, kBufferSize, PMAPPROG, PMAPVERS, kProgram);
    if (!stream) {
        trace("pmap: cannot create TCP socket");
        net_close(start.socket);
        return 0;
    }
    return 1;
}
