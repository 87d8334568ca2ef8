// The windows' own reader of the exports file (both layouts), and the lines
// their writers make of what it read.

#include "fuzz_env.h"

#include "core/config.h"
#include "exportsfile/export_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    compose_exports_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().velta + "/exports", data, size);
    for (ExportsWriter layout : {ExportsWriter::server, ExportsWriter::console}) {
        for (const ExportListEntry& entry : load_export_list(exports_path(), layout)) {
            export_list_line(entry, ExportsWriter::server);
            export_list_line(entry, ExportsWriter::console);
        }
    }
    return 0;
}
