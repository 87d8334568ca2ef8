// The exported printers' file.

#include "fuzz_env.h"

#include "core/config.h"
#include "printing/printcap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().velta + "/printcap", data, size);
    printcap_load();
    PrinterWorking working;
    for (size_t i = 0; i < printcap_entries().size(); ++i) {
        printcap_find(printcap_entries()[i].name);
        printcap_select(i, working);
        printcap_selection_text(working);
    }
    printcap_find("LPT1");
    printcap_free();
    return 0;
}
