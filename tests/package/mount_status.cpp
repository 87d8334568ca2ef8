// mount_status PATH: asks the MOUNT service on this machine, found through its
// port mapper as a client finds it, for PATH, and prints the status of the
// answer (0: mounted). Status 1 when no answer comes.
#include <mount.h>
#include <rpc/rpc.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mount_status PATH\n");
        return 2;
    }
    CLIENT* client = clnt_create("127.0.0.1", MOUNTPROG, MOUNTVERS, "udp");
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
