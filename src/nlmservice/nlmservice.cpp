// The lock manager's procedures for versions 1, 3 and 4, and the status
// monitor's. Versions 1 and 3 carry 32-bit ranges and share their records;
// version 4 carries 64-bit ones. One template serves all three through a
// table of what differs (the records, the range's width, the statuses).

#include "nlmservice/nlmservice.h"

#include "core/trace.h"
#include "lockmgr/lock_manager.h"
#include "net/callout.h"
#include "net/net.h"
#include "net/route.h"
#include "nlm/nlm_prot.h"
#include "nlm/sm_inter.h"
#include "platform/accounts.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace {

lockmgr::LockManager* g_locks = nullptr;
net::Callouts* g_callouts = nullptr;

// Calls carry a cookie, a caller name, a file handle and an owner handle of
// up to 1024 bytes each.
constexpr unsigned kBufferSize = 8192;

// The message forms' results are sent once and again for a short while: a
// client that misses them asks again.
const net::CalloutTiming kResultTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(4000),
                                       std::chrono::milliseconds(10000)};

std::string bytes_of(const netobj& object) { return std::string(object.n_bytes, object.n_len); }

netobj netobj_of(const std::string& bytes) {
    return netobj{static_cast<u_int>(bytes.size()), const_cast<char*>(bytes.data())};
}

sockaddr_in peer_of(const Request& request) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = request.caller.address;
    return address;
}

// A share's modes outside the protocol's enumerators make a malformed
// record (rpcgen's routine takes any number for them).
template <typename Args, bool_t (*Decode)(XDR*, Args*)>
bool_t xdr_share_args(XDR* xdrs, Args* args) {
    return Decode(xdrs, args) &&
           (xdrs->x_op != XDR_DECODE ||
            (xdr_enum_value(args->share.mode) <= fsm_DRW && xdr_enum_value(args->share.access) <= fsa_RW));
}

// What versions 1 and 3 differ in from version 4.
struct Version1 {
    using Lock = nlm_lock;
    using TestArgs = nlm_testargs;
    using TestRes = nlm_testres;
    using LockArgs = nlm_lockargs;
    using CancArgs = nlm_cancargs;
    using UnlockArgs = nlm_unlockargs;
    using Res = nlm_res;
    using ShareArgs = nlm_shareargs;
    using ShareRes = nlm_shareres;
    using Notify = nlm_notify;
    using Stats = nlm_stats;

    static Stats status(lockmgr::Status status) { return static_cast<Stats>(lockmgr::status_v1(status)); }
    static int32_t process(const Lock& lock) { return lock.uppid; }
    static lockmgr::Range range(const Lock& lock) { return {lock.l_offset, lock.l_len}; }
    static void put_range(Lock& lock, const lockmgr::Range& range) {
        lock.l_offset = narrow(range.offset);
        lock.l_len = range.length > kMax32 ? 0 : static_cast<u_int>(range.length);
    }
    static void put_holder(TestRes& result, const lockmgr::Holder& holder, const std::string& handle) {
        nlm_holder& out = result.test_stat.nlm_testrply_u.holder;
        out.exclusive = holder.exclusive;
        out.uppid = holder.owner.process;
        out.oh = netobj_of(handle);
        out.l_offset = narrow(holder.range.offset);
        // A range that runs past what 32 bits say runs to the end.
        out.l_len = holder.range.length > kMax32 || holder.range.offset > kMax32 ? 0
                                                                                 : static_cast<u_int>(holder.range.length);
    }
    static void set_process(Lock& lock, int32_t process) { lock.uppid = process; }

    static xdrproc_t testargs() { return xdr_fn(xdr_nlm_testargs); }
    static xdrproc_t testres() { return xdr_fn(xdr_nlm_testres); }
    static xdrproc_t lockargs() { return xdr_fn(xdr_nlm_lockargs); }
    static xdrproc_t cancargs() { return xdr_fn(xdr_nlm_cancargs); }
    static xdrproc_t unlockargs() { return xdr_fn(xdr_nlm_unlockargs); }
    static xdrproc_t res() { return xdr_fn(xdr_nlm_res); }
    static xdrproc_t shareargs() { return xdr_fn(xdr_share_args<nlm_shareargs, xdr_nlm_shareargs>); }
    static xdrproc_t shareres() { return xdr_fn(xdr_nlm_shareres); }
    static xdrproc_t notify() { return xdr_fn(xdr_nlm_notify); }

    static constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
    static u_int narrow(uint64_t value) { return value > kMax32 ? static_cast<u_int>(kMax32) : static_cast<u_int>(value); }
};

struct Version4 {
    using Lock = nlm4_lock;
    using TestArgs = nlm4_testargs;
    using TestRes = nlm4_testres;
    using LockArgs = nlm4_lockargs;
    using CancArgs = nlm4_cancargs;
    using UnlockArgs = nlm4_unlockargs;
    using Res = nlm4_res;
    using ShareArgs = nlm4_shareargs;
    using ShareRes = nlm4_shareres;
    using Notify = nlm4_notify;
    using Stats = nlm4_stats;

    static Stats status(lockmgr::Status status) { return static_cast<Stats>(status); }
    static int32_t process(const Lock& lock) { return lock.svid; }
    static lockmgr::Range range(const Lock& lock) { return {lock.l_offset, lock.l_len}; }
    static void put_range(Lock& lock, const lockmgr::Range& range) {
        lock.l_offset = range.offset;
        lock.l_len = range.length;
    }
    static void put_holder(TestRes& result, const lockmgr::Holder& holder, const std::string& handle) {
        nlm4_holder& out = result.test_stat.nlm4_testrply_u.holder;
        out.exclusive = holder.exclusive;
        out.svid = holder.owner.process;
        out.oh = netobj_of(handle);
        out.l_offset = holder.range.offset;
        out.l_len = holder.range.length;
    }
    static void set_process(Lock& lock, int32_t process) { lock.svid = process; }

    static xdrproc_t testargs() { return xdr_fn(xdr_nlm4_testargs); }
    static xdrproc_t testres() { return xdr_fn(xdr_nlm4_testres); }
    static xdrproc_t lockargs() { return xdr_fn(xdr_nlm4_lockargs); }
    static xdrproc_t cancargs() { return xdr_fn(xdr_nlm4_cancargs); }
    static xdrproc_t unlockargs() { return xdr_fn(xdr_nlm4_unlockargs); }
    static xdrproc_t res() { return xdr_fn(xdr_nlm4_res); }
    static xdrproc_t shareargs() { return xdr_fn(xdr_share_args<nlm4_shareargs, xdr_nlm4_shareargs>); }
    static xdrproc_t shareres() { return xdr_fn(xdr_nlm4_shareres); }
    static xdrproc_t notify() { return xdr_fn(xdr_nlm4_notify); }
};

template <typename V>
lockmgr::LockArgs lock_args(const typename V::Lock& lock, const netobj& cookie, bool exclusive, Request& request,
                            uint32_t version) {
    lockmgr::LockArgs args;
    args.owner.host = lock.caller_name ? lock.caller_name : "";
    args.owner.handle = bytes_of(lock.oh);
    args.owner.process = V::process(lock);
    args.handle.assign(lock.fh.n_bytes, lock.fh.n_bytes + lock.fh.n_len);
    args.range = V::range(lock);
    args.exclusive = exclusive;
    args.cookie = bytes_of(cookie);
    args.peer.address = peer_of(request);
    args.peer.version = version;
    return args;
}

// The owner handle a TEST reply names lives until the reply is sent.
std::string g_holder_handle;

template <typename V>
void run_test(const typename V::TestArgs& args, typename V::TestRes& result, Request& request, uint32_t version) {
    lockmgr::Holder holder;
    lockmgr::Status status =
        g_locks->test(lock_args<V>(args.alock, args.cookie, args.exclusive, request, version), request, holder);
    result.cookie = args.cookie;
    result.test_stat.stat = V::status(status);
    if (status == lockmgr::Status::denied) {
        g_holder_handle = holder.owner.handle;
        V::put_holder(result, holder, g_holder_handle);
    }
}

template <typename V>
lockmgr::Status run_lock(const typename V::LockArgs& args, Request& request, uint32_t version, bool may_block) {
    lockmgr::LockArgs lock = lock_args<V>(args.alock, args.cookie, args.exclusive, request, version);
    lock.block = may_block && args.block;
    lock.reclaim = args.reclaim;
    return g_locks->lock(lock, request);
}

template <typename V>
lockmgr::Status run_cancel(const typename V::CancArgs& args, Request& request, uint32_t version) {
    lockmgr::LockArgs lock = lock_args<V>(args.alock, args.cookie, args.exclusive, request, version);
    lock.block = args.block;
    return g_locks->cancel(lock, request);
}

template <typename V>
lockmgr::Status run_unlock(const typename V::UnlockArgs& args, Request& request, uint32_t version) {
    return g_locks->unlock(lock_args<V>(args.alock, args.cookie, false, request, version), request);
}

// Sends a message form's result to the client's lock manager, as the
// procedure `procedure` of the version it called.
void send_result(const Request& request, uint32_t version, rpcproc_t procedure, xdrproc_t encode,
                 const void* result) {
    if (!g_callouts)
        return;
    g_callouts->call(peer_of(request), NLM_PROG, version, procedure, encode, result, nullptr, nullptr,
                     [](net::CalloutEnd) {}, kResultTiming);
}

// The procedures of one version, V's records, numbered `Version`.
template <typename V, uint32_t Version>
struct Procedures {
    static RpcAnswer null(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

    static RpcAnswer test(typename V::TestArgs& args, typename V::TestRes& result, Request& request) {
        run_test<V>(args, result, request, Version);
        return RpcAnswer::reply;
    }
    static RpcAnswer lock(typename V::LockArgs& args, typename V::Res& result, Request& request) {
        result.cookie = args.cookie;
        result.stat.stat = V::status(run_lock<V>(args, request, Version, true));
        return RpcAnswer::reply;
    }
    // A lock the client's lock manager takes for itself, never waited for
    // and not monitored.
    static RpcAnswer nm_lock(typename V::LockArgs& args, typename V::Res& result, Request& request) {
        result.cookie = args.cookie;
        result.stat.stat = V::status(run_lock<V>(args, request, Version, false));
        return RpcAnswer::reply;
    }
    static RpcAnswer cancel(typename V::CancArgs& args, typename V::Res& result, Request& request) {
        result.cookie = args.cookie;
        result.stat.stat = V::status(run_cancel<V>(args, request, Version));
        return RpcAnswer::reply;
    }
    static RpcAnswer unlock(typename V::UnlockArgs& args, typename V::Res& result, Request& request) {
        result.cookie = args.cookie;
        result.stat.stat = V::status(run_unlock<V>(args, request, Version));
        return RpcAnswer::reply;
    }
    // A server is granted nothing: it never asks another host for a lock.
    static RpcAnswer granted(typename V::TestArgs& args, typename V::Res& result, Request&) {
        result.cookie = args.cookie;
        result.stat.stat = V::status(lockmgr::Status::denied);
        return RpcAnswer::reply;
    }

    // The message forms: the call is answered at once with nothing, and the
    // result goes to the client's lock manager as a call of its own.
    static RpcAnswer test_msg(typename V::TestArgs& args, RpcVoid&, Request& request) {
        typename V::TestRes result{};
        run_test<V>(args, result, request, Version);
        send_result(request, Version, NLM_TEST_RES, V::testres(), &result);
        return RpcAnswer::reply;
    }
    static RpcAnswer lock_msg(typename V::LockArgs& args, RpcVoid&, Request& request) {
        typename V::Res result{args.cookie, {V::status(run_lock<V>(args, request, Version, true))}};
        send_result(request, Version, NLM_LOCK_RES, V::res(), &result);
        return RpcAnswer::reply;
    }
    static RpcAnswer cancel_msg(typename V::CancArgs& args, RpcVoid&, Request& request) {
        typename V::Res result{args.cookie, {V::status(run_cancel<V>(args, request, Version))}};
        send_result(request, Version, NLM_CANCEL_RES, V::res(), &result);
        return RpcAnswer::reply;
    }
    static RpcAnswer unlock_msg(typename V::UnlockArgs& args, RpcVoid&, Request& request) {
        typename V::Res result{args.cookie, {V::status(run_unlock<V>(args, request, Version))}};
        send_result(request, Version, NLM_UNLOCK_RES, V::res(), &result);
        return RpcAnswer::reply;
    }
    static RpcAnswer granted_msg(typename V::TestArgs& args, RpcVoid&, Request& request) {
        typename V::Res result{args.cookie, {V::status(lockmgr::Status::denied)}};
        send_result(request, Version, NLM_GRANTED_RES, V::res(), &result);
        return RpcAnswer::reply;
    }
    // Results of message forms: this service sends none of the calls they
    // answer (its grants are plain calls), so there is nothing to match.
    static RpcAnswer result_msg(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

    static lockmgr::ShareArgs share_args(const typename V::ShareArgs& args, const Request& request) {
        lockmgr::ShareArgs share;
        share.peer.address = peer_of(request);
        share.peer.version = Version;
        share.owner.host = args.share.caller_name ? args.share.caller_name : "";
        share.owner.handle = bytes_of(args.share.oh);
        share.handle.assign(args.share.fh.n_bytes, args.share.fh.n_bytes + args.share.fh.n_len);
        share.mode = static_cast<uint32_t>(args.share.mode);
        share.access = static_cast<uint32_t>(args.share.access);
        share.reclaim = args.reclaim;
        return share;
    }
    static RpcAnswer share(typename V::ShareArgs& args, typename V::ShareRes& result, Request& request) {
        result.cookie = args.cookie;
        result.stat = V::status(g_locks->share(share_args(args, request), request));
        result.sequence = 0;
        return RpcAnswer::reply;
    }
    static RpcAnswer unshare(typename V::ShareArgs& args, typename V::ShareRes& result, Request& request) {
        result.cookie = args.cookie;
        result.stat = V::status(g_locks->unshare(share_args(args, request), request));
        result.sequence = 0;
        return RpcAnswer::reply;
    }
    static RpcAnswer free_all(typename V::Notify& args, RpcVoid&, Request& request) {
        if (args.name)
            g_locks->free_all_from(args.name, request.caller.address);
        return RpcAnswer::reply;
    }
};

// The table of one version: procedures 0 to 15, and 20 to 23 beyond
// version 1.
template <typename V, uint32_t Version>
std::array<RpcProcedure, 24> table() {
    using P = Procedures<V, Version>;
    using TestArgs = typename V::TestArgs;
    using LockArgs = typename V::LockArgs;
    using CancArgs = typename V::CancArgs;
    using UnlockArgs = typename V::UnlockArgs;
    using Res = typename V::Res;
    using ShareArgs = typename V::ShareArgs;
    using ShareRes = typename V::ShareRes;
    return {
        rpc_procedure<RpcVoid, RpcVoid, P::null>("NULL", nullptr, nullptr),
        rpc_procedure<TestArgs, typename V::TestRes, P::test>("TEST", V::testargs(), V::testres()),
        rpc_procedure<LockArgs, Res, P::lock>("LOCK", V::lockargs(), V::res()),
        rpc_procedure<CancArgs, Res, P::cancel>("CANCEL", V::cancargs(), V::res()),
        rpc_procedure<UnlockArgs, Res, P::unlock>("UNLOCK", V::unlockargs(), V::res()),
        rpc_procedure<TestArgs, Res, P::granted>("GRANTED", V::testargs(), V::res()),
        rpc_procedure<TestArgs, RpcVoid, P::test_msg>("TEST_MSG", V::testargs(), nullptr),
        rpc_procedure<LockArgs, RpcVoid, P::lock_msg>("LOCK_MSG", V::lockargs(), nullptr),
        rpc_procedure<CancArgs, RpcVoid, P::cancel_msg>("CANCEL_MSG", V::cancargs(), nullptr),
        rpc_procedure<UnlockArgs, RpcVoid, P::unlock_msg>("UNLOCK_MSG", V::unlockargs(), nullptr),
        rpc_procedure<TestArgs, RpcVoid, P::granted_msg>("GRANTED_MSG", V::testargs(), nullptr),
        // The results' records are not decoded: nothing is done with them.
        rpc_procedure<RpcVoid, RpcVoid, P::result_msg>("TEST_RES", nullptr, nullptr),
        rpc_procedure<RpcVoid, RpcVoid, P::result_msg>("LOCK_RES", nullptr, nullptr),
        rpc_procedure<RpcVoid, RpcVoid, P::result_msg>("CANCEL_RES", nullptr, nullptr),
        rpc_procedure<RpcVoid, RpcVoid, P::result_msg>("UNLOCK_RES", nullptr, nullptr),
        rpc_procedure<RpcVoid, RpcVoid, P::result_msg>("GRANTED_RES", nullptr, nullptr),
        RpcProcedure{},
        RpcProcedure{},
        RpcProcedure{},
        RpcProcedure{},
        rpc_procedure<ShareArgs, ShareRes, P::share>("SHARE", V::shareargs(), V::shareres()),
        rpc_procedure<ShareArgs, ShareRes, P::unshare>("UNSHARE", V::shareargs(), V::shareres()),
        rpc_procedure<LockArgs, Res, P::nm_lock>("NM_LOCK", V::lockargs(), V::res()),
        rpc_procedure<typename V::Notify, RpcVoid, P::free_all>("FREE_ALL", V::notify(), nullptr),
    };
}

const std::array<RpcProcedure, 24> kVersion1 = table<Version1, 1>();
const std::array<RpcProcedure, 24> kVersion3 = table<Version1, 3>();
const std::array<RpcProcedure, 24> kVersion4 = table<Version4, 4>();
// Version 1 has no share procedures, no NM_LOCK and no FREE_ALL.
const RpcProgram kProgram1{"nlm1", kVersion1.data(), 16};
const RpcProgram kProgram3{"nlm3", kVersion3.data(), kVersion3.size()};
const RpcProgram kProgram4{"nlm4", kVersion4.data(), kVersion4.size()};

// The status monitor. A server needs only to hear that a client restarted
// (SM_NOTIFY): it monitors no host for another program, so SM_MON is
// refused; SM_STAT tells this host's state.
RpcAnswer monitor_null(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }
RpcAnswer monitor_stat(sm_name&, sm_stat_res& result, Request&) {
    result.res_stat = stat_succ;
    result.state = g_locks->state();
    return RpcAnswer::reply;
}
RpcAnswer monitor_mon(mon&, sm_stat_res& result, Request&) {
    result.res_stat = stat_fail;
    result.state = g_locks->state();
    return RpcAnswer::reply;
}
RpcAnswer monitor_unmon(mon_id&, sm_stat& result, Request&) {
    result.state = g_locks->state();
    return RpcAnswer::reply;
}
RpcAnswer monitor_unmon_all(my_id&, sm_stat& result, Request&) {
    result.state = g_locks->state();
    return RpcAnswer::reply;
}
RpcAnswer monitor_simu_crash(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }
// A client restarted: what it held is gone, so its locks go too. Only a
// notice from the address the client's own calls came from is believed, so
// that no other host can take a client's locks away by naming it.
RpcAnswer monitor_notify(stat_chge& args, RpcVoid&, Request& request) {
    if (args.mon_name) {
        trace("netsvc: the lock client %s restarted (state %d)\n", args.mon_name, args.state);
        g_locks->free_all_from(args.mon_name, request.caller.address);
    }
    return RpcAnswer::reply;
}

const RpcProcedure kMonitor[] = {
    rpc_procedure<RpcVoid, RpcVoid, monitor_null>("NULL", nullptr, nullptr),
    rpc_procedure<sm_name, sm_stat_res, monitor_stat>("STAT", xdr_fn(xdr_sm_name), xdr_fn(xdr_sm_stat_res)),
    rpc_procedure<mon, sm_stat_res, monitor_mon>("MON", xdr_fn(xdr_mon), xdr_fn(xdr_sm_stat_res)),
    rpc_procedure<mon_id, sm_stat, monitor_unmon>("UNMON", xdr_fn(xdr_mon_id), xdr_fn(xdr_sm_stat)),
    rpc_procedure<my_id, sm_stat, monitor_unmon_all>("UNMON_ALL", xdr_fn(xdr_my_id), xdr_fn(xdr_sm_stat)),
    rpc_procedure<RpcVoid, RpcVoid, monitor_simu_crash>("SIMU_CRASH", nullptr, nullptr),
    rpc_procedure<stat_chge, RpcVoid, monitor_notify>("NOTIFY", xdr_fn(xdr_stat_chge), nullptr),
};
const RpcProgram kMonitorProgram{"nsm", kMonitor, std::size(kMonitor)};

// A blocked lock became the waiter's: the client's lock manager is told
// with a GRANTED call of the version it locked with, and its answer decides
// whether it keeps the lock.
void send_grant(const lockmgr::Grant& grant) {
    struct Call {
        std::string host_name = plat::account_database().machine_name();
        std::string cookie, handle, owner;
        nlm_testargs v1{};
        nlm4_testargs v4{};
        nlm_res v1_result{};
        nlm4_res v4_result{};
    };
    auto call = std::make_shared<Call>();
    const lockmgr::LockArgs& lock = grant.lock;
    call->cookie = lock.cookie;
    call->handle.assign(lock.handle.begin(), lock.handle.end());
    call->owner = lock.owner.handle;
    auto fill = [&](auto& args, auto put_range, auto set_process) {
        args.cookie = netobj_of(call->cookie);
        args.exclusive = lock.exclusive;
        args.alock.caller_name = const_cast<char*>(call->host_name.c_str());
        args.alock.fh = netobj_of(call->handle);
        args.alock.oh = netobj_of(call->owner);
        set_process(args.alock, lock.owner.process);
        put_range(args.alock, lock.range);
    };
    const uint64_t id = grant.id;
    uint64_t sent = 0;
    if (lock.peer.version == 4) {
        fill(call->v4, Version4::put_range, Version4::set_process);
        sent = g_callouts->call(lock.peer.address, NLM_PROG, 4, NLMPROC4_GRANTED, xdr_fn(xdr_nlm4_testargs), &call->v4,
                                xdr_fn(xdr_nlm4_res), &call->v4_result, [call, id](net::CalloutEnd end) {
                                    bool taken = end == net::CalloutEnd::answered &&
                                                 xdr_enum_value(call->v4_result.stat.stat) == NLM4_GRANTED;
                                    xdr_free(xdr_fn(xdr_nlm4_res), &call->v4_result);
                                    g_locks->grant_answered(id, taken);
                                });
    } else {
        fill(call->v1, Version1::put_range, Version1::set_process);
        sent = g_callouts->call(lock.peer.address, NLM_PROG, lock.peer.version, NLM_GRANTED,
                                xdr_fn(xdr_nlm_testargs), &call->v1, xdr_fn(xdr_nlm_res), &call->v1_result,
                                [call, id](net::CalloutEnd end) {
                                    bool taken = end == net::CalloutEnd::answered &&
                                                 xdr_enum_value(call->v1_result.stat.stat) == LCK_GRANTED;
                                    xdr_free(xdr_fn(xdr_nlm_res), &call->v1_result);
                                    g_locks->grant_answered(id, taken);
                                });
    }
    if (!sent)
        g_locks->grant_answered(id, false);
}

bool start_program(rpcprog_t program, const std::initializer_list<std::pair<rpcvers_t, const RpcProgram*>>& versions) {
    const auto& [first_version, first] = *versions.begin();
    ServiceStart datagram = net_start_service(0, kBufferSize, program, first_version, *first);
    ServiceStart stream = net_start_stream_service(0, kBufferSize, program, first_version, *first);
    if (!datagram || !stream)
        return false;
    for (const auto& [version, procedures] : versions) {
        if (version == first_version)
            continue;
        if (!net_add_version(datagram, program, version, *procedures) ||
            !net_add_version(stream, program, version, *procedures))
            return false;
    }
    return true;
}

}  // namespace

bool nlm_start(lockmgr::LockManager& locks, net::Callouts& callouts) {
    g_locks = &locks;
    g_callouts = &callouts;
    locks.on_grant(send_grant);
    return start_program(NLM_PROG, {{1, &kProgram1}, {3, &kProgram3}, {4, &kProgram4}}) &&
           start_program(SM_PROG, {{SM_VERS, &kMonitorProgram}});
}

void nsm_notify_restart() {
    for (const lockmgr::LockManager::Monitored& client : g_locks->to_notify()) {
        // The client's status monitor knows this host by the address its
        // lock manager called, which is this host's address on the way to
        // the client.
        auto notice = std::make_shared<std::pair<std::string, stat_chge>>();
        notice->first = net::local_address_toward(client.address);
        if (notice->first.empty())
            continue;
        notice->second.mon_name = const_cast<char*>(notice->first.c_str());
        notice->second.state = g_locks->state();
        trace("netsvc: telling the lock client %s that this host restarted\n", client.host.c_str());
        g_callouts->call(client.address, SM_PROG, SM_VERS, SM_NOTIFY, xdr_fn(xdr_stat_chge), &notice->second, nullptr,
                         nullptr, [notice](net::CalloutEnd) {});
    }
}
