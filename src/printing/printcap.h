#pragma once

#include "platform/printer.h"

#include <string>
#include <vector>

// The exported printers: the names under which PC clients print, each
// standing for a local printer, kept in installdir + "\printcap".

struct PrinterEntry {
    std::string name;    // compared exactly
    std::string status;  // "Ready"
    bool is_default = false;
    std::string driver;
    std::string device;  // the local printer (a print queue name)
    std::string port;
    std::string comment;
};

// Loads the file (once per run); a missing file leaves the table empty.
void printcap_load();
// Writes the whole table (through a temporary file renamed over the old
// one); false after reporting internal error 1003.
bool printcap_save();
// The first entry of that name, or nullptr.
const PrinterEntry* printcap_find(const std::string& name);
// The entries in table order.
const std::vector<PrinterEntry>& printcap_entries();

// The values the Export a Printer dialog edits of one entry. The dialog
// keeps them; the functions below fill them and store them.
struct PrinterWorking {
    std::string name;  // at most 19 characters
    bool is_default = false;
    std::string driver, device, port;  // at most 79 characters each
};
// Copies entry `index` into `working`; false past the end.
bool printcap_select(size_t index, PrinterWorking& working);
// The system's default printer into the working driver, device and port.
void printcap_load_default(PrinterWorking& working);
// A printer chosen in the print setup dialog into the working driver, device
// and port (commas, which the file cannot hold, become blanks).
void printcap_take_printer(PrinterWorking& working, const plat::PrinterIdentity& chosen);
// "%s on %s" with device and port, or "" when the driver is empty.
std::string printcap_selection_text(const PrinterWorking& working);
// Adds (old name empty) or modifies the entry `old_name` with `new_name` and
// the working flag, driver, device and port; then saves.
bool printcap_add_or_modify(const std::string& old_name, const std::string& new_name,
                            const PrinterWorking& working);
// Deletes entry `index`; then saves.
bool printcap_delete(size_t index);
void printcap_free();
