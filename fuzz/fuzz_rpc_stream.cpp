// Calls over a TCP connection to the NFS port, through the socket layer's
// record reading: the input is the byte stream itself, record markers and
// all, sent in two parts with a pass of the server in between so that calls
// arrive in pieces as well. The connection is closed at the end of each run.

#include "fuzz_services.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connect_to_nfs() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(2049);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback the connection is made by the kernel alone; the server
    // accepts it at its next pass.
    if (::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void send_all(int s, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_services();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    int s = connect_to_nfs();
    if (s < 0)
        return 0;
    // The first byte tells where the stream is cut in two.
    const uint8_t* stream = data + 1;
    size_t length = size - 1;
    size_t split = data[0] % (length + 1);
    fuzz::serve_all();
    send_all(s, stream, split);
    fuzz::serve_all();
    fuzz::drain(s);
    send_all(s, stream + split, length - split);
    fuzz::serve_all();
    fuzz::drain(s);
    ::close(s);
    fuzz::serve_all();
    return 0;
}
