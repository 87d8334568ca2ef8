// The despooler's reading of a control file. No printer is exported, so a
// job is read, not printed, and its files are deleted.

#include "fuzz_env.h"

#include "core/config.h"
#include "core/spool.h"
#include "printing/despool.h"
#include "printing/printcap.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::string g_spool;  // host path of the spool directory
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    compose_exports_path();
    prepare_spool_directory(false);
    printcap_load();
    g_spool = fuzz::installation().velta + "/SPOOL/PCNFSD";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(g_spool, ignored))
        fs::remove_all(entry.path(), ignored);
    fuzz::write_file(g_spool + "/cf000001.nfs", data, size);
    fuzz::write_file(g_spool + "/job1.prn", "print data\n");
    despool();
    despool_job();
    return 0;
}
