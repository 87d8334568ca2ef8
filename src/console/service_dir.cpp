#include "console/service_dir.h"

#include "platform/registry.h"

namespace console {

bool service_install_dir(std::string& dir) {
    plat::RegKey* key = plat::reg_open_key(kServiceVersionKey, plat::RegAccess::query);
    if (!key) return false;
    bool found = plat::reg_query_string(key, kInstallDirValue, dir, kInstallDirMax + 1);
    plat::reg_close_key(key);
    return found && !dir.empty();
}

std::string service_file(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '\\') return dir + name;
    return dir + "\\" + name;
}

}  // namespace console
