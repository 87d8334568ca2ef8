#include "pcnfsd/pcnfsd.h"

#include "core/errors.h"
#include "net/net.h"
#include "core/spool.h"
#include "core/strings.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "pcnfsd/login_guard.h"
#include "pcnfsd/pcnfsd_xdr.h"
#include "pcnfsd/print.h"
#include "platform/msgbox.h"
#include "users/users.h"
#include "pmap/pmap.h"
#include "printing/despool.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr rpcprog_t PCNFSD_PROGRAM = 150001;
constexpr unsigned kBufferSize = 400;
constexpr u_int kFailedId = 0xFFFFFFFE;  // -2: nobody

// ---- The informational procedures and AUTH ----

void* proc_null(void*, bool&) { return nullptr; }

void* proc_info(void*, bool&) {
    static InfoResult result;
    // Estimated cost of each version 2 procedure in milliseconds, in
    // procedure order; -1 marks one that is refused.
    if (result.facilities.empty())
        result.facilities = {100, 100, 100, 2000, 100, 2000, 2000, 2000, -1, -1, -1, -1, 100, 100, 100};
    result.version = "PCNFSD2 V1.0 netd";
    result.comment = "No comment";
    return &result;
}

void* proc_mapid(void*, bool&) {
    static MapIdResult result;
    result.comment = "Not supported";
    return &result;
}

void* proc_auth_v1(void* arguments, bool&) {
    auto* args = static_cast<AuthArgsV1*>(arguments);
    static AuthResultV1 result;
    const UserRecord* user = pcnfsd_login(args->id, args->password);
    result.status = user ? AUTH_RES_OK : AUTH_RES_FAIL;
    result.uid = user ? static_cast<u_int>(user->uid) : kFailedId;
    result.gid = user ? static_cast<u_int>(user->gid) : kFailedId;
    return &result;
}

void* proc_auth_v2(void* arguments, bool&) {
    auto* args = static_cast<AuthArgsV2*>(arguments);
    static AuthResultV2 result;
    const UserRecord* user = pcnfsd_login(args->id, args->password);
    result.status = user ? AUTH_RES_OK : AUTH_RES_FAIL;
    result.uid = user ? static_cast<u_int>(user->uid) : kFailedId;
    result.gid = user ? static_cast<u_int>(user->gid) : kFailedId;
    result.extra_gids.clear();
    result.home = "";
    result.umask = 0;
    result.comment = "No comment";
    return &result;
}

// ---- The procedure tables ----

using Procedure = void* (*)(void* arguments, bool& despool);

struct ProcedureEntry {
    const char* name;
    xdrproc_t arguments;
    xdrproc_t result;
    Procedure run;
};

// Adapters from the print procedures' own signatures to the table's.
template <auto Function, typename Args>
void* with_args(void* arguments, bool&) {
    return Function(static_cast<Args*>(arguments));
}
template <auto Function, typename Args>
void* with_args_despool(void* arguments, bool& despool) {
    return Function(static_cast<Args*>(arguments), despool);
}
template <auto Function>
void* without_args(void*, bool&) {
    return Function();
}

const ProcedureEntry kVersion1[] = {
    {"NULL", xdr_fn(xdr_void), xdr_fn(xdr_void), proc_null},
    {"AUTH", xdr_fn(xdr_auth_args_v1), xdr_fn(xdr_auth_result_v1), proc_auth_v1},
    {"PR_INIT", xdr_fn(xdr_pr_init_args_v1), xdr_fn(xdr_pr_init_result_v1), with_args<pr_init_v1, PrInitArgsV1>},
    {"PR_START", xdr_fn(xdr_pr_start_args_v1), xdr_fn(xdr_pr_start_result_v1),
     with_args_despool<pr_start_v1, PrStartArgsV1>},
};

const ProcedureEntry kVersion2[] = {
    {"NULL", xdr_fn(xdr_void), xdr_fn(xdr_void), proc_null},
    {"INFO", xdr_fn(xdr_info_args), xdr_fn(xdr_info_result), proc_info},
    {"PR_INIT", xdr_fn(xdr_pr_init_args_v2), xdr_fn(xdr_pr_init_result_v2), with_args<pr_init_v2, PrInitArgsV2>},
    {"PR_START", xdr_fn(xdr_pr_start_args_v2), xdr_fn(xdr_pr_start_result_v2),
     with_args_despool<pr_start_v2, PrStartArgsV2>},
    {"PR_LIST", xdr_fn(xdr_void), xdr_fn(xdr_pr_list_result), without_args<pr_list>},
    {"PR_QUEUE", xdr_fn(xdr_pr_queue_args), xdr_fn(xdr_pr_queue_result), with_args<pr_queue, PrQueueArgs>},
    {"PR_STATUS", xdr_fn(xdr_pr_status_args), xdr_fn(xdr_pr_status_result), with_args<pr_status, PrStatusArgs>},
    {"PR_CANCEL", xdr_fn(xdr_pr_job_args), xdr_fn(xdr_status_comment_result), without_args<pr_cancel>},
    {"PR_ADMIN", xdr_fn(xdr_pr_admin_args), xdr_fn(xdr_status_comment_result), without_args<pr_admin>},
    {"PR_REQUEUE", xdr_fn(xdr_pr_requeue_args), xdr_fn(xdr_status_comment_result), without_args<pr_refused>},
    {"PR_HOLD", xdr_fn(xdr_pr_job_args), xdr_fn(xdr_status_comment_result), without_args<pr_refused>},
    {"PR_RELEASE", xdr_fn(xdr_pr_job_args), xdr_fn(xdr_status_comment_result), without_args<pr_refused>},
    {"MAPID", xdr_fn(xdr_mapid_args), xdr_fn(xdr_mapid_result), proc_mapid},
    {"AUTH", xdr_fn(xdr_auth_args_v2), xdr_fn(xdr_auth_result_v2), proc_auth_v2},
    {"ALERT", xdr_fn(xdr_alert_args), xdr_fn(xdr_status_comment_result), without_args<pr_alert>},
};

// Room for the largest argument record; the decoder starts from zeroes.
union ArgumentSpace {
    AuthArgsV1 auth_v1;
    PrInitArgsV1 init_v1;
    PrStartArgsV1 start_v1;
    InfoArgs info;
    PrInitArgsV2 init_v2;
    PrStartArgsV2 start_v2;
    PrQueueArgs queue;
    PrStatusArgs status;
    PrJobArgs job;
    PrAdminArgs admin;
    PrRequeueArgs requeue;
    MapIdArgs mapid;
    AuthArgsV2 auth_v2;
    AlertArgs alert;
};

// Each version remembers on its own that a job waits for the despooler.
bool g_despool_v1 = false;
bool g_despool_v2 = false;

template <size_t N>
void dispatch(const ProcedureEntry (&table)[N], bool& despool_requested, svc_req* request, SVCXPRT* transport) {
    // Boxes of a request (and of the despool run after it) do not hold the
    // services up.
    plat::ServingScope serving;
    if (request->rq_proc >= N) {
        trace("pcnfsd: procedure %u of version %u not served\n", static_cast<unsigned>(request->rq_proc),
              static_cast<unsigned>(request->rq_vers));
        svcerr_noproc(transport);
        return;
    }
    const ProcedureEntry& entry = table[request->rq_proc];
    trace("\n>>> PCNFSD%u %s\n", static_cast<unsigned>(request->rq_vers), entry.name);

    ArgumentSpace arguments;
    std::memset(&arguments, 0, sizeof arguments);
    if (!net_getargs(transport, entry.arguments, &arguments)) {
        trace("pcnfsd: cannot decode the arguments of %s\n", entry.name);
        // Whatever was decoded before the failure is released here.
        xdr_free(entry.arguments, reinterpret_cast<char*>(&arguments));
        svcerr_decode(transport);
        return;
    }
    void* result = entry.run(&arguments, despool_requested);
    if (!svc_sendreply(transport, entry.result, static_cast<char*>(result))) {
        trace("pcnfsd: cannot send the reply of %s\n", entry.name);
        svcerr_systemerr(transport);
    }
    // The client has its answer; only now may the despooler take its time.
    if (despool_requested) {
        despool_requested = false;
        despool();
    }
    if (!svc_freeargs(transport, entry.arguments, reinterpret_cast<char*>(&arguments)))
        trace("pcnfsd: cannot free the arguments of %s\n", entry.name);
}

void dispatch_v1(svc_req* request, SVCXPRT* transport) { dispatch(kVersion1, g_despool_v1, request, transport); }
void dispatch_v2(svc_req* request, SVCXPRT* transport) { dispatch(kVersion2, g_despool_v2, request, transport); }

int start_version(uint16_t port, rpcvers_t version, DispatchFunction dispatcher) {
    ServiceStart start = net_start_service(port, kBufferSize, PCNFSD_PROGRAM, version, dispatcher);
    switch (start.failed) {
    case ServiceStep::socket:
        nfs_error_box(nullptr, IDS_PCNFSD_SOCKET_ERROR);
        return 0;
    case ServiceStep::transport:
        nfs_error_box(nullptr, IDS_PCNFSD_TRANSPORT_ERROR);
        return 0;
    case ServiceStep::registration:
        nfs_error_box(nullptr, IDS_PCNFSD_REGISTER_ERROR);
        return 0;
    case ServiceStep::none:
        break;
    }
    return 1;
}

}  // namespace

void pcnfsd_unobscure(char* text) {
    for (char* p = text; p && *p; ++p) {
        *p = static_cast<char>((static_cast<unsigned char>(*p) ^ 0x5B) & 0x7F);
        if (*p == '\0')
            break;
    }
}

const UserRecord* pcnfsd_login(char* id, char* password) {
    // Measured before decoding: a byte that decodes to zero would hide the rest from a later strlen.
    size_t password_length = std::strlen(password);
    pcnfsd_unobscure(id);
    pcnfsd_unobscure(password);
    auto now = login_guard::Clock::now();
    const char* how = "";
    const UserRecord* user = login_guard::recall(id, password, now);
    if (!user) {
        // Only a check that hashes costs anything worth limiting.
        if (users_login_hashes(id) && !login_guard::take(current_caller().address, now)) {
            how = " (too many checks from this address)";
        } else {
            user = users_login(id, password);
            if (user)
                login_guard::remember(id, password, *user, now);
        }
    }
    // The argument record that holds the password is freed only after the reply.
    std::memset(password, 0, password_length);
    trace("pcnfsd: login of %s %s%s\n", id, user ? "accepted" : "refused", how);
    return user;
}

int pcnfsd_start_v1() {
    if (!prepare_spool_directory(true))
        return 0;
    // PR_INIT could never answer a longer path; the operator learns it now
    // rather than from clients that fail to print.
    if (spool_directory().size() > PC_NAME_MAX)
        nfs_error_box(nullptr, IDS_SPOOL_PATH_TOO_LONG);
    exps_addexport(spool_directory());
    return start_version(PCNFSD1_PORT, 1, dispatch_v1);
}

int pcnfsd_start_v2() { return start_version(PCNFSD2_PORT, 2, dispatch_v2); }
