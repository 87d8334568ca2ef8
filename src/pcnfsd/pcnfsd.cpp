#include "pcnfsd/pcnfsd.h"
#include "pcnfsd/test_seam.h"

#include "core/errors.h"
#include "files/file_layer.h"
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
#include <iterator>

namespace {

constexpr rpcprog_t PCNFSD_PROGRAM = 150001;
constexpr unsigned kBufferSize = 400;
constexpr u_int kFailedId = 0xFFFFFFFE;  // -2: nobody

// ---- The informational procedures and AUTH ----

void* proc_info() {
    static InfoResult result;
    // Estimated cost of each version 2 procedure in milliseconds, in
    // procedure order; -1 marks one that is refused.
    if (result.facilities.empty())
        result.facilities = {100, 100, 100, 2000, 100, 2000, 2000, 2000, -1, -1, -1, -1, 100, 100, 100};
    result.version = "PCNFSD2 V1.0 netd";
    result.comment = "No comment";
    return &result;
}

void* proc_mapid() {
    static MapIdResult result;
    result.comment = "Not supported";
    return &result;
}

// The login of AUTH of either version into its result: the account's
// numbers, or nobody's.
template <typename Args, typename Result>
void log_in(Args& args, const Request& request, Result& result) {
    const UserRecord* user = pcnfsd_login(args.id, args.password, request.caller.address);
    result.status = user ? AUTH_RES_OK : AUTH_RES_FAIL;
    result.uid = user ? static_cast<u_int>(user->uid) : kFailedId;
    result.gid = user ? static_cast<u_int>(user->gid) : kFailedId;
}

void* proc_auth_v1(AuthArgsV1* args, const Request& request) {
    static AuthResultV1 result;
    log_in(*args, request, result);
    return &result;
}

void* proc_auth_v2(AuthArgsV2* args, const Request& request) {
    static AuthResultV2 result;
    log_in(*args, request, result);
    result.extra_gids.clear();
    result.home = "";
    result.umask = 0;
    result.comment = "No comment";
    return &result;
}

// ---- The procedure tables ----

// The file layer, whose file held open for writing PR_START lets go of.
files::FileLayer* g_files = nullptr;

// Adapters from the procedures' own signatures to the table's: each answers
// a record it keeps itself.
RpcAnswer null_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

template <typename Args, void* (*Procedure)(Args*)>
RpcAnswer with_args(Args& arguments, RpcRecord& result, Request&) {
    result.record = Procedure(&arguments);
    return RpcAnswer::reply;
}
template <typename Args, void* (*Procedure)(Args*, const Request&)>
RpcAnswer with_caller(Args& arguments, RpcRecord& result, Request& request) {
    result.record = Procedure(&arguments, request);
    return RpcAnswer::reply;
}
// The arguments decode (or the call is refused) but tell the procedure nothing.
template <typename Args, void* (*Procedure)()>
RpcAnswer ignoring_args(Args&, RpcRecord& result, Request&) {
    result.record = Procedure();
    return RpcAnswer::reply;
}
// PR_START: the client has just written the print file over NFS; it must be
// complete and no longer held open before it is handed over. The despooler
// runs once the reply has left.
template <typename Args, void* (*Procedure)(Args*, bool&)>
RpcAnswer starting_job(Args& arguments, RpcRecord& result, Request& request) {
    if (g_files)
        g_files->close_written();
    bool despool_requested = false;
    result.record = Procedure(&arguments, despool_requested);
    if (despool_requested)
        request.after_reply = [] { despool(); };
    return RpcAnswer::reply;
}

template <typename Args, RpcAnswer (*Run)(Args&, RpcRecord&, Request&)>
constexpr RpcProcedure entry(const char* name, xdrproc_t arguments, xdrproc_t result) {
    return rpc_procedure<Args, RpcRecord, Run>(name, arguments, result);
}

const RpcProcedure kVersion1[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    entry<AuthArgsV1, with_caller<AuthArgsV1, proc_auth_v1>>("AUTH", xdr_fn(xdr_auth_args_v1),
                                                            xdr_fn(xdr_auth_result_v1)),
    entry<PrInitArgsV1, with_args<PrInitArgsV1, pr_init_v1>>("PR_INIT", xdr_fn(xdr_pr_init_args_v1),
                                                             xdr_fn(xdr_pr_init_result_v1)),
    entry<PrStartArgsV1, starting_job<PrStartArgsV1, pr_start_v1>>("PR_START", xdr_fn(xdr_pr_start_args_v1),
                                                                   xdr_fn(xdr_pr_start_result_v1)),
};

const RpcProcedure kVersion2[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    entry<InfoArgs, ignoring_args<InfoArgs, proc_info>>("INFO", xdr_fn(xdr_info_args), xdr_fn(xdr_info_result)),
    entry<PrInitArgsV2, with_args<PrInitArgsV2, pr_init_v2>>("PR_INIT", xdr_fn(xdr_pr_init_args_v2),
                                                             xdr_fn(xdr_pr_init_result_v2)),
    entry<PrStartArgsV2, starting_job<PrStartArgsV2, pr_start_v2>>("PR_START", xdr_fn(xdr_pr_start_args_v2),
                                                                   xdr_fn(xdr_pr_start_result_v2)),
    entry<RpcVoid, ignoring_args<RpcVoid, pr_list>>("PR_LIST", nullptr, xdr_fn(xdr_pr_list_result)),
    entry<PrQueueArgs, with_args<PrQueueArgs, pr_queue>>("PR_QUEUE", xdr_fn(xdr_pr_queue_args),
                                                         xdr_fn(xdr_pr_queue_result)),
    entry<PrStatusArgs, with_args<PrStatusArgs, pr_status>>("PR_STATUS", xdr_fn(xdr_pr_status_args),
                                                            xdr_fn(xdr_pr_status_result)),
    entry<PrJobArgs, ignoring_args<PrJobArgs, pr_cancel>>("PR_CANCEL", xdr_fn(xdr_pr_job_args),
                                                          xdr_fn(xdr_status_comment_result)),
    entry<PrAdminArgs, ignoring_args<PrAdminArgs, pr_admin>>("PR_ADMIN", xdr_fn(xdr_pr_admin_args),
                                                             xdr_fn(xdr_status_comment_result)),
    entry<PrRequeueArgs, ignoring_args<PrRequeueArgs, pr_refused>>("PR_REQUEUE", xdr_fn(xdr_pr_requeue_args),
                                                                   xdr_fn(xdr_status_comment_result)),
    entry<PrJobArgs, ignoring_args<PrJobArgs, pr_refused>>("PR_HOLD", xdr_fn(xdr_pr_job_args),
                                                           xdr_fn(xdr_status_comment_result)),
    entry<PrJobArgs, ignoring_args<PrJobArgs, pr_refused>>("PR_RELEASE", xdr_fn(xdr_pr_job_args),
                                                           xdr_fn(xdr_status_comment_result)),
    entry<MapIdArgs, ignoring_args<MapIdArgs, proc_mapid>>("MAPID", xdr_fn(xdr_mapid_args),
                                                           xdr_fn(xdr_mapid_result)),
    entry<AuthArgsV2, with_caller<AuthArgsV2, proc_auth_v2>>("AUTH", xdr_fn(xdr_auth_args_v2),
                                                            xdr_fn(xdr_auth_result_v2)),
    entry<AlertArgs, ignoring_args<AlertArgs, pr_alert>>("ALERT", xdr_fn(xdr_alert_args),
                                                         xdr_fn(xdr_status_comment_result)),
};

// A reply that cannot be encoded (a spool path or printer list longer than
// the transport takes) is answered SYSTEM_ERR.
const RpcProgram kProgramV1{"pcnfsd1", kVersion1, std::size(kVersion1), nullptr, true};
const RpcProgram kProgramV2{"pcnfsd2", kVersion2, std::size(kVersion2), nullptr, true};

int start_version(uint16_t port, rpcvers_t version, const RpcProgram& procedures) {
    ServiceStart start = net_start_service(port, kBufferSize, PCNFSD_PROGRAM, version, procedures);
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

const UserRecord* pcnfsd_login(char* id, char* password, in_addr_t address) {
    // Measured before decoding: a byte that decodes to zero would hide the rest from a later strlen.
    size_t password_length = std::strlen(password);
    pcnfsd_unobscure(id);
    pcnfsd_unobscure(password);
    auto now = login_guard::Clock::now();
    const char* how = "";
    const UserRecord* user = login_guard::recall(id, password, now);
    if (!user) {
        // Only a check that hashes costs anything worth limiting.
        if (users_login_hashes(id) && !login_guard::take(address, now)) {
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

int pcnfsd_start_v1(files::FileLayer& files) {
    g_files = &files;
    if (!prepare_spool_directory(true))
        return 0;
    // PR_INIT could never answer a longer path; the operator learns it now
    // rather than from clients that fail to print.
    if (spool_directory().size() > PC_NAME_MAX)
        nfs_error_box(nullptr, IDS_SPOOL_PATH_TOO_LONG);
    exps_addexport(spool_directory());
    return start_version(PCNFSD1_PORT, 1, kProgramV1);
}

int pcnfsd_start_v2() { return start_version(PCNFSD2_PORT, 2, kProgramV2); }
