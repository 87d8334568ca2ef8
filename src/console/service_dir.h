#pragma once

#include <string>

// The server service's installation directory, as the registry names it. It
// holds the files the service shares with the console: mountd.list,
// Lock.NLM, Unlock.NLM and the hosts editor.
namespace console {

inline constexpr const char* kServiceVersionKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion";
inline constexpr const char* kInstallDirValue = "Installation Directory";
inline constexpr size_t kInstallDirMax = 259;

// Reads the directory (a drive-letter path, at most 259 characters). False
// when the key or the value is missing or empty.
bool service_install_dir(std::string& dir);

// `dir` followed by `name`, with one backslash between them unless `dir`
// already ends with one.
std::string service_file(const std::string& dir, const std::string& name);

}  // namespace console
