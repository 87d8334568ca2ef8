#include "server/inode_keeping.h"

#include "core/config.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "inode/inode.h"
#include "platform/credentials.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

std::string inode_table_path() { return install_path("\\inodes"); }
uint64_t g_saved_changes = 0;
bool g_unsaved_seen = false;
std::chrono::steady_clock::time_point g_unsaved_since;
std::chrono::seconds g_save_delay{50};

}  // namespace

bool inode_table_start() {
    std::string saved;
    // A missing file is a first start; a table larger than any the slots
    // could hold is no table of ours.
    plat::read_file(inode_table_path(), saved, size_t{64} << 20);
    bool made = inode_init(exps_file_roots(), saved, [](const char* path) { return plat::exists(path); });
    g_saved_changes = 0;
    g_unsaved_seen = false;
    int delay = plat::get_profile_int("nfs", "inodeSaveDelay", 50, "VELTA.INI");
    g_save_delay = std::chrono::seconds(delay < 1 ? 1 : delay > 50 ? 50 : delay);
    return made;
}

void inode_table_save() {
    if (inode_changes() == g_saved_changes)
        return;
    uint64_t changes = inode_changes();
    // The table is the service's own file, whoever's request changed it.
    plat::act_as_service();
    if (plat::write_file_atomic(inode_table_path(), inode_saved_form()))
        g_saved_changes = changes;
    else
        trace("netd: cannot save the inode table, errno = %d\n", plat::last_error());
    g_unsaved_seen = false;
}

void inode_table_save_when_due() {
    if (inode_changes() == g_saved_changes)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!g_unsaved_seen) {
        g_unsaved_seen = true;
        g_unsaved_since = now;
    } else if (now - g_unsaved_since >= g_save_delay) {
        inode_table_save();
    }
}
