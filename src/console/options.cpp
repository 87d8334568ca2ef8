#include "console/options.h"

#include <algorithm>
#include <cstdint>

#include "platform/registry.h"

namespace console {

namespace {

constexpr int kBufferMax = 64;

void query(plat::RegKey* key, const char* name, bool& flag) {
    uint32_t value;
    if (plat::reg_query_dword(key, name, value)) flag = value != 0;
}

void query(plat::RegKey* key, const char* name, int& kilobytes) {
    uint32_t value;
    if (plat::reg_query_dword(key, name, value))
        kilobytes = std::clamp(static_cast<int>(static_cast<int32_t>(value)), 0, kBufferMax);
}

}  // namespace

ServerOptions load_server_options() {
    ServerOptions options;
    plat::RegKey* key = plat::reg_open_key(kOptionsKey, plat::RegAccess::query);
    if (!key) return options;
    query(key, "Support NFS3", options.support_nfs3);
    query(key, "Support PCNFSD", options.support_pcnfsd);
    query(key, "Support NLM", options.support_nlm);
    query(key, "Maximum Read", options.maximum_read);
    query(key, "Maximum Write", options.maximum_write);
    plat::reg_close_key(key);
    return options;
}

bool store_server_options(const ServerOptions& options) {
    plat::RegKey* key = plat::reg_create_key(kOptionsKey);
    if (!key) return false;
    bool ok = plat::reg_set_dword(key, "Support NFS3", options.support_nfs3 ? 1 : 0) &&
              plat::reg_set_dword(key, "Support PCNFSD", options.support_pcnfsd ? 1 : 0) &&
              plat::reg_set_dword(key, "Support NLM", options.support_nlm ? 1 : 0) &&
              plat::reg_set_dword(key, "Maximum Read", static_cast<uint32_t>(options.maximum_read)) &&
              plat::reg_set_dword(key, "Maximum Write", static_cast<uint32_t>(options.maximum_write));
    plat::reg_close_key(key);
    return ok;
}

uint32_t transfer_size(int kilobytes) {
    if (kilobytes <= 0 || kilobytes > kBufferMax) kilobytes = kBufferMax;
    return static_cast<uint32_t>(kilobytes) * 1024;
}

ServiceOptions service_options(const ServerOptions& options) {
    return {options.support_nfs3, options.support_pcnfsd, options.support_nlm, transfer_size(options.maximum_read),
            transfer_size(options.maximum_write)};
}

ServiceOptions load_service_options() { return service_options(load_server_options()); }

const std::vector<int>& buffer_size_choices() {
    static const std::vector<int> choices = [] {
        std::vector<int> sizes{0};
        for (int kb = 1; kb <= 9; ++kb) sizes.push_back(kb);
        for (int kb = 10; kb <= 32; kb += 2) sizes.push_back(kb);
        for (int kb = 36; kb <= 64; kb += 4) sizes.push_back(kb);
        return sizes;
    }();
    return choices;
}

size_t buffer_size_choice(int kilobytes) {
    const std::vector<int>& choices = buffer_size_choices();
    auto it = std::find(choices.begin() + 1, choices.end(), kilobytes);
    return it == choices.end() ? 0 : static_cast<size_t>(it - choices.begin());
}

}  // namespace console
