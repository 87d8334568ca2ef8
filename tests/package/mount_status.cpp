// mount_status PATH: asks the MOUNT service on this machine, found through its
// port mapper as a client finds it, for PATH, and prints the status of the
// answer (0: mounted). Status 1 when no answer comes.
#include <mount.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mount_status PATH\n");
        return 2;
    }
    // The version 2 port mapper, as a mount client of NFS version 2 asks it.
    // (The library's clnt_create tries the newer binder protocols first and
    // keeps an allocation of that path to the end of the process.)
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const u_short port = pmap_getport(&server, MOUNTPROG, MOUNTVERS, IPPROTO_UDP);
    if (port == 0) {
        clnt_pcreateerror("mount_status");
        return 1;
    }
    server.sin_port = htons(port);
    int socket = RPC_ANYSOCK;
    CLIENT* client = clntudp_create(&server, MOUNTPROG, MOUNTVERS, timeval{1, 0}, &socket);
    if (!client) {
        clnt_pcreateerror("mount_status");
        return 1;
    }
    char* path = argv[1];
    fhstatus result{};
    timeval timeout{5, 0};
    const clnt_stat status = clnt_call(client, MOUNTPROC_MNT, reinterpret_cast<xdrproc_t>(xdr_dirpath),
                                       reinterpret_cast<char*>(&path), reinterpret_cast<xdrproc_t>(xdr_fhstatus),
                                       reinterpret_cast<char*>(&result), timeout);
    clnt_destroy(client);
    if (status != RPC_SUCCESS) {
        std::fprintf(stderr, "mount_status: %s\n", clnt_sperrno(status));
        return 1;
    }
    std::printf("%u\n", result.fhs_status);
    return 0;
}
