#include "platform/append.h"

#include <unistd.h>

#include <cstdio>

#include "platform/files.h"
#include "platform/internal.h"

namespace plat {

bool append_file_committed(const std::string& path, const std::string& data) {
    FILE* f = plat::fopen(path, "ab");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0 &&
              ::fsync(::fileno(f)) == 0;
    if (!ok) detail::fail_errno();
    if (std::fclose(f) != 0 && ok) ok = detail::fail_errno();
    return ok;
}

}  // namespace plat
