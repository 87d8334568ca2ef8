// registry_value KEY NAME: prints text value NAME of KEY from the registry of
// the installation in WINDIR, read as the programs read it (the About boxes
// take the version this way). Status 1 when the key or value is missing.
#include "platform/registry.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_value KEY NAME\n");
        return 2;
    }
    plat::RegKey* key = plat::reg_open_key(argv[1], plat::RegAccess::query);
    if (!key)
        return 1;
    std::string value;
    const bool found = plat::reg_query_string(key, argv[2], value, 64);
    plat::reg_close_key(key);
    if (!found)
        return 1;
    std::printf("%s\n", value.c_str());
    return 0;
}
