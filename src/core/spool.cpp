#include "core/spool.h"

#include "controlfile/control_file.h"
#include "core/errors.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/windir.h"

#include "core/config.h"

namespace {
std::string g_spool_directory;

bool make_level(const std::string& path) { return plat::is_directory(path) || plat::mkdir(path); }
}  // namespace

bool spool_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

bool prepare_spool_directory(bool report) {
    std::string base = installdir();
    std::string spool = base + "\\SPOOL";
    std::string pcnfsd = spool + "\\PCNFSD";
    g_spool_directory = pcnfsd;
    if (make_level(spool) && make_level(pcnfsd))
        return true;
    if (report)
        nfs_error_box(nullptr, IDS_SPOOL_DIR_ERROR);
    return false;
}

const std::string& spool_directory() { return g_spool_directory; }

bool spool_control_host(const std::string& host) {
    // The name first: working out where the spool directory lies costs a walk.
    size_t slash = host.rfind('/');
    if (slash == std::string::npos || !plat::name_matches(CONTROL_FILE_PATTERN, host.substr(slash + 1)))
        return false;
    std::string spool;
    if (g_spool_directory.empty() || !plat::disk_path(g_spool_directory, spool))
        return false;
    return host.compare(0, slash, spool) == 0 && slash == spool.size();
}

