#include "apps/netsvc/service.h"

#include "console/service_dir.h"
#include "core/config.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "identity/identity.h"
#include "inode/inode.h"
#include "mount/mount.h"
#include "lockmgr/lock_manager.h"
#include "mountlist/mount_list.h"
#include "net/callout.h"
#include "net/net.h"
#include "nfs/nfs.h"
#include "nfs/reply_buffer.h"
#include "nfs3service/nfs3service.h"
#include "nlmservice/nlmservice.h"
#include "pcnfsd/pcnfsd.h"
#include "platform/accounts.h"
#include "platform/credentials.h"
#include "platform/daemon.h"
#include "platform/printer.h"
#include "pmap/pmap.h"
#include "posixfiles/posix_files.h"
#include "posixfiles/posix_locks.h"
#include "printing/despool.h"
#include "printing/printcap.h"
#include "printing/text_banner.h"
#include "server/inode_keeping.h"
#include "users/users.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

console::ServiceOptions g_options;
// Whom callers act as. Built at start and at every reload, so that the host's
// account database is never asked while a request is answered; the file
// layer that acts as the callers takes it from here.
identity::IdentityMap g_identity;

// The file layer under NFS and MOUNT, made here and nowhere else: the host's
// own file rules, acting as each caller.
files::PosixFiles g_files(g_identity);
std::string g_installation;
bool g_system_port_mapper = false;
bool g_pcnfsd = false;

// The lock manager, while "Support NLM" is on: locks over the same files,
// and the calls it makes to the clients.
struct Locking {
    files::PosixLockFiles files{g_files};
    lockmgr::LockManager locks;
    net::Callouts callouts;
    // When the lock manager's or the calls' timed work is next due.
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::min();
    Locking(const std::string& installation, const lockmgr::Limits& limits) : locks(files, installation, limits) {}
};

// Every file a client locks is held open: the lock manager may hold what the
// limit of open files leaves beside the service's sockets and its own files.
lockmgr::Limits lock_limits() {
    const uint64_t open_files = plat::raise_open_file_limit();
    constexpr uint64_t kForTheRest = NET_MAX_SOCKETS + 1024;
    lockmgr::Limits limits;
    limits.descriptions = static_cast<size_t>(
        std::min<uint64_t>(limits.descriptions, open_files > 2 * kForTheRest ? open_files - kForTheRest : open_files / 4));
    return limits;
}
std::unique_ptr<Locking> g_locking;

void say(const std::string& line) { std::fprintf(stderr, "netsvc: %s\n", line.c_str()); }

Nfs3Limits limits_of(const console::ServiceOptions& options) {
    Nfs3Limits limits;
    limits.max_read = options.max_read;
    limits.max_write = options.max_write;
    return limits;
}

// Banner pages are drawn as text: the window system's printing is not linked.
printing::TextBannerMaker g_canvas_maker;

// Where mountd.list lies: the installation directory the console reads from
// the registry, else velta.ini's.
std::string mount_list_path() {
    std::string dir;
    if (!console::service_install_dir(dir))
        dir = installdir();
    return console::service_file(dir, mountlist::kFileName);
}

// Where Lock.NLM, Unlock.NLM and the monitored clients lie: beside
// mountd.list, where the console looks for them.
std::string lock_files_directory() {
    std::string dir;
    if (!console::service_install_dir(dir))
        dir = installdir();
    return dir;
}

// The cause of a failed step: the port that would not bind and why, when a
// port was the cause.
std::string bind_cause() {
    BindFailure bind = net_bind_failure();
    if (!bind.failed)
        return "";
    std::string port = std::string(bind.stream ? "TCP" : "UDP") + " port " + std::to_string(bind.port);
    switch (bind.error) {
    case EACCES:
        return ": " + port + " needs root or CAP_NET_BIND_SERVICE, and netsvc runs as " + plat::effective_user();
    case EADDRINUSE:
        return ": " + port + " is in use by another program" +
               (bind.port == MOUNT_PORT || bind.port == NFS_PORT ? " (another NFS server, or netd)" : "");
    default:
        return ": cannot bind " + port + ": " + std::strerror(bind.error);
    }
}

bool failed(const char* step) {
    say(std::string("cannot start ") + step + bind_cause() + "; not started");
    if (g_system_port_mapper)
        pmap_system_unregister();
    net_closeall();
    g_locking.reset();
    return false;
}

// What is read at start and again on SIGHUP, apart from the export table.
void read_configuration() {
    g_options = console::load_service_options();
    users_load();
    printcap_load();
    std::vector<std::string> notes;
    g_identity = identity::IdentityMap::load(identity::system_accounts(), notes);
    for (const std::string& note : notes)
        trace("netsvc: %s\n", note.c_str());
    g_files.set_identities(g_identity);
    mountd_set_mount_list(mount_list_path());
}

std::string versions_served() {
    std::string text = "MOUNT 1";
    if (g_options.nfs3)
        text += " and 3";
    text += ", NFS 2";
    if (g_pcnfsd)
        text += ", PCNFSD 1 and 2";
    if (g_locking)
        text += ", the lock manager (NLM 1, 3 and 4, NSM 1)";
    return text;
}

}  // namespace

const std::string& service_installation() { return g_installation; }

bool service_start() {
    g_installation = installdir();
    compose_exports_path();
    plat::set_canvas_maker(&g_canvas_maker);
    read_configuration();
    g_pcnfsd = g_options.pcnfsd;
    if (!exps()) {
        say("cannot read the exports file " + exports_path() + "; not started");
        return false;
    }
    if (!inode_table_start()) {
        say("cannot make the inode table; not started");
        return false;
    }
    if (!alloc_reply_buffer()) {
        say("cannot allocate the reply buffer; not started");
        return false;
    }

    net_startup();
    g_system_port_mapper = pmap_system_running();
    if (!g_system_port_mapper && !pmap_start_served())
        return failed("the port mapper");
    if (!mountd_start(g_files, g_options.nfs3))
        return failed("the mount service");
    // Version 3's transfers need larger transport buffers than version 2's.
    if (!nfs_init(g_files, g_options.nfs3 ? NFS3_BUFFER_SIZE : NFS_BUFFER_SIZE))
        return failed("the NFS service");
    if (g_options.nfs3 && !nfs3_init(g_files, limits_of(g_options)))
        return failed("NFS version 3");
    if (g_pcnfsd && (!pcnfsd_start_v1(g_files) || !pcnfsd_start_v2()))
        return failed("PCNFSD");
    if (g_options.nlm) {
        g_locking = std::make_unique<Locking>(lock_files_directory(), lock_limits());
        if (!g_locking->callouts.open())
            return failed("the lock manager's calls to its clients");
        g_locking->locks.start(std::chrono::steady_clock::now());
        if (!nlm_start(g_locking->locks, g_locking->callouts))
            return failed("the lock manager");
    }
    if (g_system_port_mapper && !pmap_system_register())
        return failed("the registration with the system's port mapper (rpcbind)");

    say("serving " + versions_served() + " from the installation " + g_installation +
        (g_system_port_mapper ? ", registered with the system's port mapper"
                              : ", and the port mapper on port 111 itself"));
    if (g_pcnfsd)
        despool();  // jobs left from an earlier run
    if (g_locking)
        nsm_notify_restart();
    return true;
}

void service_reload() {
    bool nfs3 = g_options.nfs3;
    read_configuration();
    if (installdir() != g_installation)
        say("velta.ini now names the installation directory " + installdir() + "; netsvc serves from " +
            g_installation + " until it starts again");
    if (g_options.nfs3 != nfs3 || g_options.pcnfsd != g_pcnfsd || g_options.nlm != bool(g_locking))
        say("\"Support NFS3\", \"Support PCNFSD\" and \"Support NLM\" take effect at the next start");
    g_options.nfs3 = nfs3;
    if (nfs3)
        nfs3_set_limits(limits_of(g_options));
    if (!exps_reload())
        say("cannot read the exports file " + exports_path() + "; the exports stay as they were");
    say("configuration read again");
}

void service_idle() { g_files.close_all(); }

void service_stop() {
    if (g_system_port_mapper)
        pmap_system_unregister();
    inode_table_save();
    exps_free();
    free_reply_buffer();
    inode_free();
    g_files.close_written();
    net_closeall();
    g_locking.reset();
    plat::set_canvas_maker(nullptr);
}

int service_callout_fd() { return g_locking ? g_locking->callouts.fd() : -1; }

void service_callouts_readable() {
    if (g_locking)
        g_locking->callouts.on_readable();
}

std::chrono::steady_clock::time_point service_timed_work(std::chrono::steady_clock::time_point now) {
    if (!g_locking)
        return std::chrono::steady_clock::time_point::max();
    // Asked after every pass over the sockets: a caller's identity stays in
    // force until the work is due, which is the service's own.
    if (now < g_locking->due)
        return g_locking->due;
    plat::act_as_service();
    g_locking->due = std::min(g_locking->locks.tick(now), g_locking->callouts.tick(now));
    return g_locking->due;
}
