// Profile (.ini) text: reading values, and writing one into whatever the
// file holds.

#include "fuzz_env.h"

#include "platform/profile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* file = "fuzz.ini";
    fuzz::write_file(fuzz::installation().windir + "/" + file, data, size);
    const char* keys[][2] = {{"velta", "installdir"}, {"PCNFSD", "banner"}, {"nfs", "hourAdj"}, {"windows", "device"}};
    for (auto& [section, key] : keys) {
        plat::get_profile_string(section, key, "default", 64, file);
        plat::get_profile_int(section, key, 7, file);
    }
    plat::write_profile_string("nfs", "hourAdj", "5", file);
    plat::get_profile_string("nfs", "hourAdj", "", 64, file);
    std::string bytes;
    plat::read_profile_bytes(file, bytes, 4096);
    return 0;
}
