#include "platform/internal.h"
#include "platform/profile.h"

namespace plat {

bool read_profile_bytes(const std::string& file, std::string& data, size_t max) {
    data.clear();
    detail::HostFile host;
    if (!detail::host_file(file, host)) return false;
    return detail::read_host_file(host, data, max);
}

}  // namespace plat
