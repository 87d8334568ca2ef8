#pragma once

#include <string>

namespace plat {

// Appends `data` to the file at the drive-letter `path`, creating it when
// missing, and commits the file to disk (fsync) before closing it. False when
// any step fails; a read-only file is refused with 13.
bool append_file_committed(const std::string& path, const std::string& data);

}  // namespace plat
