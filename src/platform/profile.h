#pragma once

#include <string>

// Profile (.ini) files with the semantics of the Windows profile calls.
// `file` is a bare name ("velta.ini", found case-insensitively in the Windows
// directory) or a drive-letter path. Sections and keys match case-insensitively.
namespace plat {

// The value of `key`, or `def` when the file, section or key is missing; cut to
// `size` - 1 characters as a buffer of `size` characters would hold it.
std::string get_profile_string(const std::string& section, const std::string& key,
                               const std::string& def, size_t size, const std::string& file);

// The leading decimal digits of the value (an optional sign first), 0 when
// there are none, `def` when the key is missing.
int get_profile_int(const std::string& section, const std::string& key, int def,
                    const std::string& file);

// Writes `key`=`value`, creating the file and the section as needed.
bool write_profile_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file);

// Host path that a profile file name stands for (for reading its raw bytes).
std::string profile_path(const std::string& file);

}  // namespace plat

namespace plat {
// Reads at most `max` raw bytes of a profile file (the template copy of a locator file).
bool read_profile_bytes(const std::string& file, std::string& data, size_t max);
}  // namespace plat
