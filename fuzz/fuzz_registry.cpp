// The registry's REGEDIT4 text: reading values, and changing one in
// whatever the file holds.

#include "fuzz_env.h"

#include "platform/registry.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().windir + "/registry.reg", data, size);
    if (plat::RegKey* key = plat::reg_open_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Version",
                                               plat::RegAccess::query)) {
        std::string text;
        uint32_t number = 0;
        plat::reg_query_string(key, "version", text, 64);
        plat::reg_query_dword(key, "count", number);
        plat::reg_close_key(key);
    }
    if (plat::RegKey* key = plat::reg_create_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server")) {
        plat::reg_set_dword(key, "count", 10);
        plat::reg_set_string(key, "name", "fuzz");
        std::string text;
        plat::reg_query_string(key, "name", text, 64);
        plat::reg_close_key(key);
    }
    return 0;
}
