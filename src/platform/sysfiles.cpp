#include "platform/sysfiles.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/internal.h"
#include "platform/windir.h"

namespace plat {

using namespace detail;

std::string system_file_path(const std::string& name) {
    std::string path = system_dir();
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find_first_of("\\/", pos);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find('\0') != std::string::npos) {
            fail(crt_einval);
            return {};
        }
        path = join(path, part);
    }
    return path;
}

bool read_system_file(const std::string& name, std::string& data, size_t max) {
    std::string host = system_file_path(name);
    HostFile file;
    if (host.empty() || !host_file_at(host, file)) return false;
    return read_host_file(file, data, max);
}

bool write_system_file_atomic(const std::string& name, const std::string& data) {
    std::string host = system_file_path(name);
    if (host.empty()) return false;
    // Make the directories between the system directory and the file.
    std::string root = system_dir();
    if (::mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) return fail_errno();
    for (size_t slash = host.find('/', root.size() + 1); slash != std::string::npos;
         slash = host.find('/', slash + 1)) {
        std::string dir = host.substr(0, slash);
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail_errno();
    }
    HostFile file;
    if (!host_file_at(host, file)) return false;
    return write_host_file_atomic(file, data, true);
}

}  // namespace plat
