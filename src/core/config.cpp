#include "core/config.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/windir.h"

#include <cstdio>
#include <vector>

namespace {
constexpr size_t kValueBuffer = 64;  // profile values of up to 63 characters
constexpr size_t kTemplateBytes = 4096;
constexpr const char* kLocatorFile = "velta.svr";

std::string g_config_file = "velta.ini";
std::string g_exports_path;

std::string read_installdir(const std::string& file) {
    return plat::get_profile_string("velta", "installdir", "", kValueBuffer, file);
}

// The configuration files check_ini read in vain, in order.
std::vector<std::string> g_tried;

bool take_candidate(const char* key) {
    g_config_file = plat::get_profile_string("velta", key, "", kValueBuffer, kLocatorFile);
    return !g_config_file.empty();
}

bool has_installdir(const std::string& file) {
    if (!read_installdir(file).empty())
        return true;
    g_tried.push_back(file);
    return false;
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

// Where a profile file lies on disk and why it gave no installation
// directory: "/etc/netd/velta.ini does not exist".
std::string describe(const std::string& file) {
    const std::string host = plat::profile_path(file);
    if (host.empty())
        return file + " lies on a drive that does not exist";
    // A drive-letter name is shown too: it is what the operator finds written.
    const std::string shown = file.find(':') == std::string::npos ? host : file + " (" + host + ")";
    std::string byte;
    if (plat::read_profile_bytes(file, byte, 1))
        return shown + " has no installdir";
    switch (plat::last_error()) {
    case plat::crt_enoent: return shown + " does not exist";
    case plat::crt_eacces: return shown + " cannot be read (permission denied)";
    default: return shown + " cannot be read";
    }
}

// "Can not find velta.ini" only says that nothing was found; this one names the
// files read and why each gave nothing, so that the operator can act.
std::string missing_ini_explanation() {
    std::string text = "No installation directory: netd looks for installdir in section [velta] of its "
                       "configuration file, and " +
                       describe(g_tried.empty() ? std::string("velta.ini") : g_tried.front()) + ".";
    std::string locator;
    if (!plat::read_profile_bytes(kLocatorFile, locator, 1)) {
        text += " velta.svr, which may name another configuration file, gives none either: " +
                describe(kLocatorFile) + ".";
    } else if (g_tried.size() <= 1) {
        text += " velta.svr names no other configuration file (its initpath_1 is empty).";
    } else {
        text += " The configuration files that velta.svr names give none either:";
        for (size_t i = 1; i < g_tried.size(); ++i)
            text += (i == 1 ? " " : "; ") + describe(g_tried[i]);
        text += ".";
    }
    text += "\n\nThe Windows directory is " + plat::windows_dir() +
            " (the environment variable WINDIR names another). Until velta.ini names the installation directory, "
            "netd looks for its exports, users and printers at the root of drive c.";
    return text;
}
}  // namespace

const std::string& config_file() { return g_config_file; }
void set_config_file(const std::string& name) { g_config_file = name; }

void check_ini() {
    g_tried.clear();
    if (has_installdir(g_config_file))
        return;
    if (take_candidate("initpath_1")) {
        if (has_installdir(g_config_file))
            return;
        for (const char* key : {"initpath_2", "initpath_3"}) {
            if (!take_candidate(key))
                break;
            if (has_installdir(g_config_file))
                return;
        }
        copy_template();
        if (!read_installdir(g_config_file).empty())
            return;
    }
    plat::message_box(nullptr, "Can not find velta.ini", "Vlpd Message", plat::MbButtons::ok);
    plat::message_box(nullptr, missing_ini_explanation(), kIniExplanationCaption, plat::MbButtons::ok,
                      plat::MbIcon::warning);
}

std::string installdir() { return read_installdir(g_config_file); }

void compose_exports_path() {
    g_exports_path = install_path("\\exports");
}

const std::string& exports_path() { return g_exports_path; }

std::string install_path(const char* name) { return installdir() + name; }
