#include "server/startup.h"

#include "platform/msgbox.h"
#include "net/net.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "mount/mount.h"
#include "nfs/fileio.h"
#include "inode/inode.h"
#include "nfs/nfs.h"
#include "pcnfsd/pcnfsd.h"
#include "users/users.h"
#include "pmap/pmap.h"


namespace {
bool g_started = false;
bool g_quit = false;

int start_inode_table() { return inode_init(exps_file_roots()) ? 1 : 0; }
// The file layer's settings: the hour adjustment, and whether changes reach
// the disk before their replies.
int start_time_conversion() {
    time_init();
    sync_init();
    return 1;
}

struct StartStep {
    int (*start)();
    const char* failure;  // "Net Deamon Error" text
    const char* done;     // trace text
};
}  // namespace

int netd_error(const char* text) {
    plat::message_box(nullptr, text, "Net Deamon Error", plat::MbButtons::ok);
    net_closeall();
    return -1;
}

int netd_start() {
    net_startup();
    const StartStep steps[] = {
        {pmap_init, "cannot create portmapper", "netd: port mapper created\n"},
        {mountd_init, "cannot create mount daemon", "netd: mount daemon created\n"},
        {nfs_init, "cannot create nfs server", "netd: nfs server created\n"},
        {start_inode_table, "cannot initialize inode interface", ""},
        {start_time_conversion, "cannot initialize dos time interface", ""},
        {pcnfsd_start_v1, "cannot initialize pcnfs daemon", ""},
        {pcnfsd_start_v2, "cannot initialize pcnfs daemon", "netd: port mapper, mountd and nfs server running\n\n"},
    };
    for (const StartStep& step : steps) {
        if (!step.start())
            return netd_error(step.failure);
        trace("%s", step.done);
    }
    users_load();  // a missing users file only means that nobody can log in
    return 0;
}

void set_started() { g_started = true; }
bool netd_started() { return g_started; }
void request_quit() { g_quit = true; }
bool quit_requested() { return g_quit; }

void shutdown_release_tables() {
    exps_free();
    free_reply_buffer();
    inode_free();
}

void shutdown_close_services() {
    write_close();
    if (g_started)
        net_closeall();
}
