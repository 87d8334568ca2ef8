#include "fuzz_services.h"

#include "fuzz_env.h"

#include "core/config.h"
#include "inode/inode.h"
#include "inode/test_seam.h"
#include "nfs/reply_buffer.h"
#include "nfs3service/nfs3service.h"
#include "net/net.h"
#include "printing/printcap.h"
#include "server/startup.h"
#include "server/test_seam.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

void start_services() {
    static bool started = false;
    if (started)
        return;
    started = true;
    installation();
    check_ini();
    compose_exports_path();
    if (netd_start() != 0) {
        std::fprintf(stderr, "fuzz: the services did not start; run the target in a network namespace of its own "
                             "as root (scripts/fuzz does)\n");
        std::exit(1);
    }
    // Version 3 on netd's own transport buffers: its transfers are as
    // large as those carry.
    if (!nfs3_init(netd_files(), Nfs3Limits{})) {
        std::fprintf(stderr, "fuzz: NFS version 3 did not start\n");
        std::exit(1);
    }
    alloc_reply_buffer();
    printcap_load();
    // Entered in this order at every start, these files have the same
    // handles in every run: the seeds name them.
    for (const char* path : kKnownFiles)
        pntofh(path);
}

void serve_all() {
    while (net_serve_ready(0) > 0) {
    }
}

int datagram_client(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::perror("fuzz: client socket");
        std::exit(1);
    }
    return s;
}

void drain(int socket) {
    static char buffer[65536];
    while (::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace fuzz
