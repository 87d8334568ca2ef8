#pragma once

#include <netinet/in.h>
#include <rpc/rpc.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Calls this service makes to other hosts' RPC programs (a lock manager's
// grant, a status monitor's notification), over UDP and without ever
// waiting: a call is sent and the loop goes on; replies are read when the
// callouts' socket is readable, and calls are sent again on a timer until
// answered or given up.
//
// A call names the host, program and version; the port is asked of the
// host's port mapper (GETPORT, version 2, UDP port 111) first, and the
// answer is kept for a while. Calls carry an AUTH_UNIX credential of this
// host's name with user and group 0, as lock managers send their callbacks.
namespace net {

using CalloutClock = std::chrono::steady_clock;

// How a call ended. `answered`: the reply was accepted and its results
// decoded (for a call answering void, nothing to decode); `unavailable`: the
// host's port mapper knows no port for the program and version, or the
// program refused the call; `timed_out`: no answer before the call was
// given up.
enum class CalloutEnd { answered, unavailable, timed_out };

// The most calls pending at once, and the longest call message (header,
// credential and arguments) sent; replies longer than it are dropped.
constexpr size_t CALLOUT_MAX_PENDING = 1024;
constexpr size_t CALLOUT_MAX_MESSAGE = 8192;

struct CalloutTiming {
    // First resend after `first_retry`, each next one twice as late, none
    // later than `max_retry`; given up `give_up` after the first send.
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds max_retry{8000};
    std::chrono::milliseconds give_up{30000};
};

class Callouts {
public:
    // The clock of the calls' resends (tick's `now` is of the same clock).
    using Now = std::function<CalloutClock::time_point()>;
    Callouts();
    // With another clock and the port mapper asked on another port than
    // 111: the tests' own.
    Callouts(Now now, in_port_t port_mapper);
    ~Callouts();
    Callouts(const Callouts&) = delete;
    Callouts& operator=(const Callouts&) = delete;

    // Opens the socket; false when it cannot be made.
    bool open();
    // Closes it and forgets every call pending: their `done` never runs.
    void close();
    // Readable when a reply may be waiting: the loop watches it and calls
    // on_readable.
    int fd() const;

    // Sends `procedure` of `program`/`version` to `host` with `args` encoded
    // by `encode`; on the reply, `decode` decodes its results into `result`
    // (both may be nullptr for void), then `done` runs with how it ended.
    // `result` must live until `done` has run; `done` frees what `decode`
    // allocated (xdr_free). Answers an id, 0 when the call could not be
    // sent at all: the socket is not open, the call's message does not fit
    // the longest datagram sent, or too many calls are pending (then `done`
    // has not run and never will). A call is given up `give_up` after it was
    // made, the port mapper's answer waited for included; `done` may start
    // calls and cancel others.
    using Done = std::function<void(CalloutEnd)>;
    uint64_t call(const sockaddr_in& host, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                  xdrproc_t encode, const void* args, xdrproc_t decode, void* result, Done done,
                  CalloutTiming timing = {});
    // The same, to a known port (host.sin_port set): no port mapper asked.
    uint64_t call_port(const sockaddr_in& host, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                       xdrproc_t encode, const void* args, xdrproc_t decode, void* result, Done done,
                       CalloutTiming timing = {});
    // Forgets a call: its `done` never runs.
    void cancel(uint64_t id);

    // Reads every reply waiting on the socket.
    void on_readable();
    // Resends and gives up what is due at `now`; answers when it is next
    // due (time_point::max() with nothing pending).
    CalloutClock::time_point tick(CalloutClock::time_point now);
    size_t pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace net
