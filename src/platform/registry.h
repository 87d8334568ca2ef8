#pragma once

#include <cstdint>
#include <string>

// The registry, kept as WINDIR/registry.reg in REGEDIT4 text:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Velta Technology\Version]
//   "version"="1.0"
//   "count"=dword:0000000a
// Key paths are given whole ("HKEY_LOCAL_MACHINE\SOFTWARE\...") and compare
// case-insensitively. Every change rewrites the file atomically.
namespace plat {

struct RegKey;

enum class RegAccess { query, set };

// Opens an existing key; nullptr when it is missing.
RegKey* reg_open_key(const std::string& key, RegAccess access);
// Creates the key (and its parents) when missing, then opens it for setting.
RegKey* reg_create_key(const std::string& key);
void reg_close_key(RegKey* key);

// Text values are cut to `size` - 1 characters.
bool reg_query_string(RegKey* key, const std::string& name, std::string& value, size_t size);
bool reg_query_dword(RegKey* key, const std::string& name, uint32_t& value);
// Fail when the key was opened for querying or no longer exists.
bool reg_set_string(RegKey* key, const std::string& name, const std::string& value);
bool reg_set_dword(RegKey* key, const std::string& name, uint32_t value);

}  // namespace plat
