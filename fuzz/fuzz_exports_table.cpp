// The export table's reader of the exports file, and the rules that work on
// what it read.

#include "fuzz_env.h"

#include "core/config.h"
#include "core/request.h"
#include "exports/exports.h"
#include "exports/test_seam.h"

#include <arpa/inet.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    compose_exports_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().velta + "/exports", data, size);
    Caller caller;
    caller.address = htonl(INADDR_LOOPBACK);
    caller.has_unix = true;
    caller.uid = 500;
    caller.gid = 100;
    Request request(caller);
    if (exps()) {
        showexps();
        for (const ExportEntry& entry : exps_table()) {
            std::string root = "c:" + entry.path;
            isclnt(root, request);
            may_mount_export(entry, caller);
            exps_isuser(entry, UserMode::write, caller);
            can_write_path(root + "\\file", request);
            export_of_path(root + "\\dir\\file", request);
        }
        exps_file_roots();
    }
    exps_free();
    return 0;
}
