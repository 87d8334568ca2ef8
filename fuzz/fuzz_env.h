#pragma once

// What every fuzz target shares: a private installation in a temporary
// directory, the way the programs find theirs (WINDIR, drive c, velta.ini
// naming c:\velta), and message boxes that answer their default at once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct Installation {
    std::string root;     // removed when the process ends
    std::string windir;   // WINDIR
    std::string drive_c;  // what drive c stands for
    std::string velta;    // drive_c + "/velta", the installation directory
};

// Made on first use, with the exports, users and printcap files of the
// services' fuzz targets.
const Installation& installation();

// Replaces a file's whole content.
void write_file(const std::string& path, const uint8_t* data, size_t size);
void write_file(const std::string& path, const std::string& text);

}  // namespace fuzz
