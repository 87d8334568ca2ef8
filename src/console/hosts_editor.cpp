#include "console/hosts_editor.h"

#include "console/service_dir.h"
#include "platform/files.h"
#include "platform/system.h"

namespace console {

std::string hosts_editor_path() {
    std::string dir;
    if (!service_install_dir(dir))
        return "";
    for (const char* name : {kHostsEditorFile, kHostsEditorFileBare}) {
        std::string path = service_file(dir, name);
        if (plat::exists(path) && !plat::is_directory(path))
            return path;
    }
    return "";
}

bool start_hosts_editor() {
    std::string path = hosts_editor_path();
    return !path.empty() && plat::start_program_detached(path);
}

}  // namespace console
