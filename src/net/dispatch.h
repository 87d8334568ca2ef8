#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/request.h"

// The procedures of an RPC program as a table, and the one routine that
// serves a call through it: it builds the call's Request, looks the
// procedure up, decodes its arguments, runs it, sends its result and frees
// the arguments. A procedure is a function of its decoded arguments, its
// result and the request; it neither decodes nor replies by itself.

// An XDR routine as the RPC library's generic routine type. The library
// declares some routines with other parameter lists (xdr_void takes none), so
// the cast goes through a plain function pointer.
template <typename Function>
inline xdrproc_t xdr_fn(Function function) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

// The number an enumeration of the RPC library or of rpcgen's records was
// decoded as. Their routines store whatever number arrived, and a C++
// enumeration must not be read holding one outside its enumerators' range,
// so a field decoded from outside input is compared through this.
template <typename Enum>
inline uint32_t xdr_enum_value(const Enum& field) {
    static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// What a procedure leaves to the dispatcher: send its result, or send
// nothing (the call stays unanswered, as a port mapper's CALLIT does).
enum class RpcAnswer { reply, none };

struct RpcProgram;

struct RpcProcedure {
    const char* name = nullptr;    // nullptr: not served, answered PROC_UNAVAIL
    xdrproc_t arguments = nullptr; // nullptr: the procedure takes none
    xdrproc_t result = nullptr;    // nullptr: it answers none (void)
    void (*serve)(const RpcProcedure&, const RpcProgram&, SVCXPRT*, Request&) = nullptr;
};

struct RpcProgram {
    const char* name;
    const RpcProcedure* procedures;  // indexed by procedure number
    size_t count;
    // Runs for every call before its procedure is looked up.
    void (*before)(rpcproc_t procedure, Request& request) = nullptr;
    // A result that cannot be sent (too long for the transport) is answered
    // SYSTEM_ERR; otherwise the call goes unanswered.
    bool system_error_when_unsent = false;
    // Its procedures act as their callers through a file layer that takes
    // each act's identity on itself (NFS). Every other program's calls are
    // served with the service's own identity, put back before them when a
    // caller's was left in force (platform/credentials.h).
    bool acts_as_callers = false;
};

// A result that the procedure keeps elsewhere and points at.
struct RpcRecord {
    void* record = nullptr;
};

// The steps of the dispatcher around a procedure (net.cpp).
namespace rpc_dispatch {
// Decodes the call's arguments into `arguments`; when they do not decode,
// frees what was decoded, answers GARBAGE_ARGS and answers false.
bool decode(const RpcProcedure& procedure, SVCXPRT* transport, void* arguments);
void reply(const RpcProcedure& procedure, const RpcProgram& program, SVCXPRT* transport, void* result);
void free(const RpcProcedure& procedure, SVCXPRT* transport, void* arguments);

template <typename Result>
void* record_of(Result& result) {
    return &result;
}
inline void* record_of(RpcRecord& result) { return result.record; }

template <typename Args, typename Result, RpcAnswer (*Run)(Args&, Result&, Request&)>
void serve(const RpcProcedure& procedure, const RpcProgram& program, SVCXPRT* transport, Request& request) {
    Args arguments{};
    if (!decode(procedure, transport, &arguments))
        return;
    Result result{};
    if (Run(arguments, result, request) == RpcAnswer::reply)
        reply(procedure, program, transport, record_of(result));
    free(procedure, transport, &arguments);
}
}  // namespace rpc_dispatch

// A table entry for `Run`, whose arguments decode with `arguments` and
// whose result encodes with `result`.
template <typename Args, typename Result, RpcAnswer (*Run)(Args&, Result&, Request&)>
constexpr RpcProcedure rpc_procedure(const char* name, xdrproc_t arguments, xdrproc_t result) {
    return RpcProcedure{name, arguments, result, rpc_dispatch::serve<Args, Result, Run>};
}

// No arguments, or no result.
struct RpcVoid {};

// A procedure of a program whose results carry their status (NFS's): it
// answers the status, which goes into the result's `status`, and the result
// is always sent.
template <typename Args, typename Result, u_int (*Procedure)(const Args&, Result&, Request&)>
RpcAnswer rpc_run_status(Args& arguments, Result& result, Request& request) {
    result.status = Procedure(arguments, result, request);
    return RpcAnswer::reply;
}
template <typename Args, typename Result, u_int (*Procedure)(const Args&, Result&, Request&)>
constexpr RpcProcedure rpc_status_procedure(const char* name, xdrproc_t arguments, xdrproc_t result) {
    return rpc_procedure<Args, Result, rpc_run_status<Args, Result, Procedure>>(name, arguments, result);
}
// One that takes and answers nothing (NULL).
template <u_int (*Procedure)(const RpcVoid&, RpcVoid&, Request&)>
RpcAnswer rpc_run_void(RpcVoid& arguments, RpcVoid& result, Request& request) {
    Procedure(arguments, result, request);
    return RpcAnswer::reply;
}
