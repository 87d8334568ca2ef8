// One service's calls over UDP, through the real socket layer, the RPC
// library's decoding and authentication, and the service's dispatch routine.
// The input is a call after its fixed start (xid, direction, RPC version,
// program, version): procedure, credential, verifier and arguments.
// Built once per service with FUZZ_PORT, FUZZ_PROGRAM and FUZZ_VERSION; with
// FUZZ_POSIX, over the file layer with the host's own rules (as netsvc
// serves) instead of netd's.

#include "fuzz_services.h"

#include <arpa/inet.h>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace {

int g_client = -1;
uint32_t g_xid = 0;

void put(std::string& call, uint32_t value) {
    uint32_t word = htonl(value);
    call.append(reinterpret_cast<const char*>(&word), sizeof word);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef FUZZ_POSIX
    fuzz::start_posix_services();
#else
    fuzz::start_services();
#endif
    g_client = fuzz::datagram_client(FUZZ_PORT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string call;
    put(call, ++g_xid);
    put(call, 0);  // CALL
    put(call, 2);  // RPC version
    put(call, FUZZ_PROGRAM);
    put(call, FUZZ_VERSION);
    call.append(reinterpret_cast<const char*>(data), size);
#ifdef FUZZ_POSIX
    fuzz::put_posix_handles(call);
#endif
    ::send(g_client, call.data(), call.size(), 0);
    fuzz::serve_all();
    fuzz::drain(g_client);
    return 0;
}
