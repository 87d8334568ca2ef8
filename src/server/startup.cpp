#include "server/startup.h"
#include "server/test_seam.h"
#include "server/inode_keeping.h"

#include "platform/msgbox.h"
#include "net/net.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "files/windows_files.h"
#include "mount/mount.h"
#include "inode/inode.h"
#include "nfs/nfs.h"
#include "pcnfsd/pcnfsd.h"
#include "users/users.h"
#include "pmap/pmap.h"
#include "core/config.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/accounts.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
bool g_started = false;
// The file layer under NFS, whose open file PCNFSD also lets go of.
files::WindowsFiles g_files;
bool g_quit = false;
NotServing g_not_serving;

int start_inode_table() { return inode_table_start() ? 1 : 0; }
int start_nfs() { return nfs_init(g_files); }
int start_time_conversion() {
    g_files.load_settings();
    return 1;
}
int start_pcnfsd_v1() { return pcnfsd_start_v1(g_files); }

struct StartStep {
    int (*start)();
    const char* failure;  // "Net Deamon Error" text
    const char* done;     // trace text
};

// Who else holds a port, as far as one can guess from its number.
const char* likely_holder(uint16_t port) {
    return port == PMAP_PORT ? "rpcbind most likely, or another port mapper"
                             : "another NFS or PCNFSD server most likely";
}

NotServing not_serving_because(const char* step_failure, const BindFailure& bind) {
    const std::string lead = "Not serving clients: ";
    if (!bind.failed)
        return {lead + step_failure, ""};
    const std::string port = std::string(bind.stream ? "TCP" : "UDP") + " port " + std::to_string(bind.port);
    switch (bind.error) {
    case EACCES:
        return {lead + port + " needs root or CAP_NET_BIND_SERVICE",
                "netd is not serving clients: it could not bind " + port +
                    ". Ports below 1024 need root or the capability CAP_NET_BIND_SERVICE, and netd runs as " +
                    plat::effective_user() +
                    " without it.\n\nTo serve, end netd and start it again as root, or give its program file the "
                    "capability first (setcap cap_net_bind_service=ep)."};
    case EADDRINUSE:
        return {lead + port + " is in use by another program",
                "netd is not serving clients: " + port + " is in use by another program (" +
                    likely_holder(bind.port) + ").\n\nTo serve, stop that program" +
                    (bind.port == PMAP_PORT ? " (for rpcbind: systemctl stop rpcbind.socket rpcbind.service)" : "") +
                    ", then end netd and start it again."};
    default:
        return {lead + "cannot bind " + port,
                "netd is not serving clients: it could not bind " + port + ": " + std::strerror(bind.error) +
                    ".\n\nTo serve, remove the cause, then end netd and start it again."};
    }
}
}  // namespace

// "Net Deamon Error" box with OK and no owner; then closes every service
// socket. Answers -1.
static int netd_error(const char* text) {
    plat::message_box(nullptr, text, "Net Deamon Error", plat::MbButtons::ok);
    net_closeall();
    return -1;
}

int netd_start() {
    net_startup();
    const StartStep steps[] = {
        {pmap_init, "cannot create portmapper", "netd: port mapper created\n"},
        {mountd_init, "cannot create mount daemon", "netd: mount daemon created\n"},
        {start_nfs, "cannot create nfs server", "netd: nfs server created\n"},
        {start_inode_table, "cannot initialize inode interface", ""},
        {start_time_conversion, "cannot initialize dos time interface", ""},
        {start_pcnfsd_v1, "cannot initialize pcnfs daemon", ""},
        {pcnfsd_start_v2, "cannot initialize pcnfs daemon", "netd: port mapper, mountd and nfs server running\n\n"},
    };
    g_not_serving = NotServing();
    for (const StartStep& step : steps) {
        if (!step.start()) {
            g_not_serving = not_serving_because(step.failure, net_bind_failure());
            return netd_error(step.failure);
        }
        trace("%s", step.done);
    }
    users_load();  // a missing users file only means that nobody can log in
    return 0;
}

const NotServing& netd_not_serving() { return g_not_serving; }

void set_started() { g_started = true; }
bool netd_started() { return g_started; }
files::FileLayer& netd_files() { return g_files; }
void request_quit() { g_quit = true; }
bool quit_requested() { return g_quit; }

// Writes the inode table to the installation directory when it changed since
// it was last written.
static void save_inode_table() {
    if (g_started)
        inode_table_save();
}

void save_inode_table_when_due() {
    if (g_started)
        inode_table_save_when_due();
}

void shutdown_release_tables() {
    save_inode_table();
    exps_free();
    free_reply_buffer();
    inode_free();
}

void shutdown_close_services() {
    g_files.close_written();
    if (g_started)
        net_closeall();
}
