// The export table's reader of the exports file, and the rules that work on
// what it read.

#include "fuzz_env.h"

#include "core/config.h"
#include "exports/exports.h"
#include "net/net.h"

#include <arpa/inet.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    compose_exports_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().velta + "/exports", data, size);
    RpcCaller caller;
    caller.address = htonl(INADDR_LOOPBACK);
    caller.has_unix = true;
    caller.uid = 500;
    caller.gid = 100;
    set_current_caller(caller);
    if (exps()) {
        showexps();
        for (const ExportEntry& entry : exps_table()) {
            std::string root = "c:" + entry.path;
            isclnt(root, caller.address);
            may_mount_export(entry, caller.address);
            exps_isuser(entry, UserMode::write);
            can_write(root + "\\file", caller.address);
            export_of(root + "\\dir\\file");
        }
        exps_file_roots();
    }
    exps_free();
    set_current_caller(RpcCaller());
    return 0;
}
