#include "pmap/pmap.h"

#include "net/net.h"
#include "core/trace.h"

#include <rpc/pmap_prot.h>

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

void reply_getport(SVCXPRT* transport) {
    pmap mapping{};
    if (!net_getargs(transport, xdr_fn(xdr_pmap), &mapping)) {
        svcerr_decode(transport);
        return;
    }
    trace("\n>>> PMAPPROC_GETPORT\t");
    trace("--> prog = %lu, vers = %lu:\t", mapping.pm_prog, mapping.pm_vers);
    u_int port = pmap_port_of(static_cast<uint32_t>(mapping.pm_prog), static_cast<uint32_t>(mapping.pm_vers));
    bool sent = svc_sendreply(transport, xdr_fn(xdr_u_int), reinterpret_cast<char*>(&port));
    if (port == NFS_PORT) {
        trace(" --> NFS_PORT\n");
        if (!sent)
            trace("pmap: cannot send reply");
    } else if (port != 0) {
        trace("--> MOUNTPORT\n");
        if (!sent)
            trace("pmap: cannot reply");
    } else {
        trace("--> NO PORT REGISTERED\n");
        if (!sent)
            trace("cannot reply");
    }
    svc_freeargs(transport, xdr_fn(xdr_pmap), reinterpret_cast<char*>(&mapping));
}

void pmap_dispatch(svc_req* request, SVCXPRT* transport) {
    switch (request->rq_proc) {
    case PMAPPROC_NULL:
        trace(">>> PMMAPPROC_NULL\n");
        if (!svc_sendreply(transport, xdr_fn(xdr_void), nullptr))
            trace("pmap: cannot send reply");
        return;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET: {
        trace("pmap: PMAPPROC_SET/UNSET\n");
        bool_t refused = FALSE;
        if (!svc_sendreply(transport, xdr_fn(xdr_bool), reinterpret_cast<char*>(&refused)))
            trace("pmap: cannot send reply");
        return;
    }
    case PMAPPROC_GETPORT:
        reply_getport(transport);
        return;
    case PMAPPROC_CALLIT:
        trace(">>> PMAPPROC_DUMP/PMAPPROC_CALLIT\n");
        return;  // never answered
    default:  // PMAPPROC_DUMP included: there is no table to dump
        svcerr_noproc(transport);
        return;
    }
}

}  // namespace

uint32_t pmap_port_of(uint32_t program, uint32_t version) {
    for (const PortRow& row : kPorts) {
        if (row.program == program && row.version == version)
            return row.port;
    }
    return 0;
}

int pmap_init() {
    ServiceStart start = net_start_service(PMAP_PORT, kBufferSize, PMAPPROG, PMAPVERS, pmap_dispatch);
    if (start.failed == ServiceStep::registration)
        trace("pmap_init: cannot register handle");
    else if (!start)
        trace("pmap: cannot create UDP socket");
    if (!start)
        return 0;
    // Clients that ask over TCP (a Linux kernel does) are answered there too.
    ServiceStart stream = net_start_stream_service(PMAP_PORT, kBufferSize, PMAPPROG, PMAPVERS, pmap_dispatch);
    if (!stream) {
        trace("pmap: cannot create TCP socket");
        net_close(start.socket);
        return 0;
    }
    return 1;
}
