#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Files of the system directory (system_dir(), WINDIR/system32), named by
// their path below it with backslashes or slashes: "drivers\etc\passwd".
namespace plat {

// Host path of a system-directory file; "" for a name that would leave the
// directory.
std::string system_file_path(const std::string& name);
// Reads up to `max` bytes; false with last_error() 2 when it is missing.
bool read_system_file(const std::string& name, std::string& data, size_t max = SIZE_MAX);
// Replaces the file by way of a temporary file, creating missing directories
// below the system directory. A read-only file (no owner-write bit) is
// refused with 13.
bool write_system_file_atomic(const std::string& name, const std::string& data);

}  // namespace plat
