// The NFS version 2 and 3 service alone, for the benchmark: the socket layer,
// MOUNT version 1 (for the export's root handle), NFS version 2 with the
// buffer version 3 needs and version 3 beside it, over the file layer netd
// uses, on the installation that WINDIR names. Serves until SIGTERM or
// SIGINT. The limits are read from $WINDIR/nfs3-limits ("<max_read>
// <max_write>", the defaults without it) at start and again at SIGHUP.
// Writes "nfs3_test_server: serving" to standard error once it serves.

#include "core/config.h"
#include "exports/exports.h"
#include "files/windows_files.h"
#include "inode/inode.h"
#include "mount/mount.h"
#include "net/net.h"
#include "nfs/nfs.h"
#include "nfs/reply_buffer.h"
#include "nfs3service/nfs3service.h"
#include "platform/files.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_reload = 0;

Nfs3Limits read_limits() {
    Nfs3Limits limits;
    const char* windir = std::getenv("WINDIR");
    std::ifstream in(std::string(windir ? windir : ".") + "/nfs3-limits");
    uint32_t read = 0, write = 0;
    if (in >> read >> write) {
        limits.max_read = read;
        limits.max_write = write;
    }
    return limits;
}

int fail(const char* step) {
    std::fprintf(stderr, "nfs3_test_server: %s failed\n", step);
    return 1;
}

}  // namespace

int main() {
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGHUP, [](int) { g_reload = 1; });
    check_ini();
    compose_exports_path();
    net_startup();
    static files::WindowsFiles files;
    if (!mountd_init())
        return fail("mount");
    if (!nfs_init(files, NFS3_BUFFER_SIZE))
        return fail("nfs");
    if (!inode_init(exps_file_roots(), {}, [](const char* path) { return plat::exists(path); }))
        return fail("inode table");
    files.load_settings();
    if (!alloc_reply_buffer())
        return fail("reply buffer");
    if (!nfs3_init(files, read_limits()))
        return fail("nfs3");
    std::fprintf(stderr, "nfs3_test_server: serving\n");
    while (!g_stop) {
        if (g_reload) {
            g_reload = 0;
            nfs3_set_limits(read_limits());
            std::fprintf(stderr, "nfs3_test_server: reloaded\n");
        }
        net_serve_ready(100);
    }
    files.close_all();
    net_closeall();
    return 0;
}
