#include "core/config.h"

#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/profile.h"

#include <cstdio>

namespace {
constexpr size_t kValueBuffer = 64;  // profile values of up to 63 characters
constexpr size_t kTemplateBytes = 4096;
constexpr const char* kLocatorFile = "velta.svr";

std::string g_config_file = "velta.ini";
std::string g_exports_path;

std::string read_installdir(const std::string& file) {
    return plat::get_profile_string("velta", "installdir", "", kValueBuffer, file);
}

bool take_candidate(const char* key) {
    g_config_file = plat::get_profile_string("velta", key, "", kValueBuffer, kLocatorFile);
    return !g_config_file.empty();
}

// Makes the configuration file named by the first candidate from the locator file's first bytes.
void copy_template() {
    take_candidate("initpath_1");
    std::string bytes;
    plat::read_profile_bytes(kLocatorFile, bytes, kTemplateBytes);
    if (FILE* file = plat::fopen(g_config_file, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}
}  // namespace

const std::string& config_file() { return g_config_file; }
void set_config_file(const std::string& name) { g_config_file = name; }

void check_ini() {
    if (!read_installdir(g_config_file).empty())
        return;
    if (take_candidate("initpath_1")) {
        if (!read_installdir(g_config_file).empty())
            return;
        for (const char* key : {"initpath_2", "initpath_3"}) {
            if (!take_candidate(key))
                break;
            if (!read_installdir(g_config_file).empty())
                return;
        }
        copy_template();
        if (!read_installdir(g_config_file).empty())
            return;
    }
    plat::message_box(nullptr, "Can not find velta.ini", "Vlpd Message", plat::MbButtons::ok);
}

std::string installdir() { return read_installdir(g_config_file); }

void compose_exports_path() {
    g_exports_path = install_path("\\exports");
}

const std::string& exports_path() { return g_exports_path; }

std::string install_path(const char* name) { return installdir() + name; }
