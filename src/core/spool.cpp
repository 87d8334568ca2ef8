#include "core/spool.h"

#include "core/errors.h"
#include "core/strings.h"
#include "platform/files.h"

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
