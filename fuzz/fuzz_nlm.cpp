// The lock manager's and the status monitor's calls over UDP, as netsvc
// serves them: through the real socket layer and dispatcher, over the lock
// manager and the file layer with the host's own rules. The input's first
// byte picks the program and version (lock manager 1, 3 or 4, status
// monitor 1); the rest is a call after its fixed start, as fuzz_rpc takes
// it, with the stand-ins of fuzz_services.h for handles.

#include "fuzz_env.h"
#include "fuzz_services.h"

#include "lockmgr/lock_manager.h"
#include "net/callout.h"
#include "net/net.h"
#include "nlmservice/nlmservice.h"
#include "pmap/pmap.h"
#include "posixfiles/posix_locks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Target {
    uint32_t program;
    uint32_t version;
    int client = -1;
};
Target g_targets[] = {{100021, 1}, {100021, 3}, {100021, 4}, {100024, 1}};
uint32_t g_xid = 0;

std::unique_ptr<files::PosixLockFiles> g_lock_files;
std::unique_ptr<lockmgr::LockManager> g_locks;
net::Callouts g_callouts;

void put(std::string& call, uint32_t value) {
    uint32_t word = htonl(value);
    call.append(reinterpret_cast<const char*>(&word), sizeof word);
}

uint16_t udp_port_of(uint32_t program, uint32_t version) {
    for (const ServedPort& row : net_served())
        if (row.program == program && row.version == version && !row.stream)
            return row.port;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    files::PosixFiles& files = fuzz::start_posix_services();
    g_lock_files = std::make_unique<files::PosixLockFiles>(files);
    g_locks = std::make_unique<lockmgr::LockManager>(*g_lock_files, fuzz::installation().velta);
    // No grace period: the calls are to be served, not refused.
    g_locks->start(lockmgr::Clock::now(), std::chrono::seconds(0));
    // The port mapper as netsvc serves it without the system's: the
    // service's own calls (grants, the message forms' results) to the
    // loopback address find its lock manager through it.
    if (!g_callouts.open() || !nlm_start(*g_locks, g_callouts) || !pmap_start_served()) {
        std::fprintf(stderr, "fuzz: the lock manager did not start\n");
        std::exit(1);
    }
    for (Target& target : g_targets)
        target.client = fuzz::datagram_client(udp_port_of(target.program, target.version));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Target& target = g_targets[data[0] % std::size(g_targets)];
    std::string call;
    put(call, ++g_xid);
    put(call, 0);  // CALL
    put(call, 2);  // RPC version
    put(call, target.program);
    put(call, target.version);
    call.append(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::put_posix_handles(call);
    ::send(target.client, call.data(), call.size(), 0);
    // What the service sends by itself goes to the caller's address, this
    // process's own lock manager: a grant is asked for its port, called,
    // answered (denied: a server is granted nothing) and the lock given up,
    // which may grant the next waiter. A few rounds take that far.
    for (int round = 0; round < 4; ++round) {
        fuzz::serve_all();
        g_callouts.on_readable();
    }
    fuzz::drain(target.client);
    // The timed work, at every pass as netsvc does it: Lock.NLM and
    // nsm.list written with what the calls left, resends and given-up calls.
    const auto now = lockmgr::Clock::now();
    g_locks->tick(now);
    g_callouts.tick(now);
    return 0;
}
