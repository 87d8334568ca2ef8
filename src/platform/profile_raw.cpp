#include "platform/errors.h"
#include "platform/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace plat {

bool read_profile_bytes(const std::string& file, std::string& data, size_t max) {
    data.clear();
    std::string host = profile_path(file);
    int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(host.empty() ? crt_enoent : crt_errno(errno));
        return false;
    }
    data.resize(max);
    ssize_t n = ::read(fd, data.data(), max);
    ::close(fd);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n >= 0;
}

}  // namespace plat
