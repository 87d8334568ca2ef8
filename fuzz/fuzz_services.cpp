#include "fuzz_services.h"

#include "fuzz_env.h"

#include "core/config.h"
#include "core/request.h"
#include "exports/exports.h"
#include "identity/identity.h"
#include "inode/inode.h"
#include "inode/test_seam.h"
#include "mount/mount.h"
#include "nfs/nfs.h"
#include "nfs/reply_buffer.h"
#include "nfs3service/nfs3service.h"
#include "net/net.h"
#include "posixfiles/posix_files.h"
#include "printing/printcap.h"
#include "server/inode_keeping.h"
#include "server/startup.h"
#include "server/test_seam.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

namespace {

constexpr size_t kHandleSize = 32;
std::vector<std::string> g_posix_handles;  // of kKnownFiles, in order

// The handle of a known file, found as a client finds it: the export's root,
// then a name at a time.
std::string posix_handle(files::FileLayer& files, const std::string& drive_path) {
    std::string export_path = drive_path.substr(0, drive_path.find('\\', 3));
    Request request;
    files::FileRef file;
    if (files.export_root(export_path, request, file) != files::Status::ok) {
        std::fprintf(stderr, "fuzz: no root of %s\n", export_path.c_str());
        std::exit(1);
    }
    for (size_t at = export_path.size(); at < drive_path.size();) {
        size_t end = std::min(drive_path.find('\\', at + 1), drive_path.size());
        files::FileRef next;
        if (files.lookup(file, drive_path.substr(at + 1, end - at - 1), request, next) != files::Status::ok) {
            std::fprintf(stderr, "fuzz: %s not found\n", drive_path.c_str());
            std::exit(1);
        }
        file = std::move(next);
        at = end;
    }
    if (file.handle.size != kHandleSize) {
        std::fprintf(stderr, "fuzz: the handle of %s has %zu bytes\n", drive_path.c_str(), file.handle.size);
        std::exit(1);
    }
    return std::string(reinterpret_cast<const char*>(file.handle.bytes.data()), file.handle.size);
}

}  // namespace

files::PosixFiles& start_posix_services() {
    static identity::IdentityMap identities;
    static files::PosixFiles files(identities);
    static bool started = false;
    if (started)
        return files;
    started = true;
    const Installation& where = installation();
    // The callers of the seeds are ordinary users, whom the file layer acts
    // as: the way down to the exports must be open to them, and the
    // writable export theirs to write in.
    namespace fs = std::filesystem;
    fs::permissions(where.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(where.drive_c + "/rw", fs::perms::all);
    check_ini();
    compose_exports_path();
    net_startup();
    if (!exps() || !inode_table_start() || !alloc_reply_buffer() || !mountd_start(files, true) ||
        !nfs_init(files, NFS3_BUFFER_SIZE) || !nfs3_init(files, Nfs3Limits{})) {
        std::fprintf(stderr, "fuzz: the services did not start; run the target in a network namespace of its own "
                             "as root (scripts/fuzz does)\n");
        std::exit(1);
    }
    for (const char* path : kKnownFiles)
        g_posix_handles.push_back(posix_handle(files, path));
    return files;
}

std::string posix_stand_in(size_t index) {
    std::string stand_in = "\x7f" "fuzz posix handle #";
    stand_in += static_cast<char>('0' + index);
    stand_in.resize(kHandleSize, '\x7f');
    return stand_in;
}

void put_posix_handles(std::string& call) {
    for (size_t i = 0; i < g_posix_handles.size(); ++i) {
        const std::string stand_in = posix_stand_in(i);
        for (size_t at = call.find(stand_in); at != std::string::npos; at = call.find(stand_in, at + kHandleSize))
            call.replace(at, kHandleSize, g_posix_handles[i]);
    }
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
