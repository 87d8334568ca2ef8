#include "printing/printcap.h"

#include "base/lines.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/strings.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/profile.h"

#include <new>

namespace {

constexpr size_t kLineMax = 510;
constexpr size_t kWorkingNameMax = 19;
constexpr size_t kWorkingTextMax = 79;
constexpr const char* kDefaultMarker = "default";
constexpr const char* kReady = "Ready";

std::vector<PrinterEntry> g_printers;

std::string printcap_path() {
    return install_path("\\printcap");
}

std::string cut(const std::string& text, size_t width) { return text.substr(0, width); }

// Texts taken from the spooler go into comma-separated lines: a comma in a
// make and model would shift the fields when the line is read back.
std::string without_commas(std::string text) {
    for (char& c : text)
        if (c == ',')
            c = ' ';
    return text;
}

plat::PrinterIdentity fit_for_printcap(plat::PrinterIdentity printer) {
    return {without_commas(std::move(printer.device)), without_commas(std::move(printer.driver)),
            without_commas(std::move(printer.port))};
}

// The system's default printer. win.ini names it as "device,driver,port";
// without that key the spooler's own default stands in.
plat::PrinterIdentity system_default_printer() {
    std::string value = plat::get_profile_string("windows", "device", ",,,", 80, "win.ini");
    plat::PrinterIdentity printer;
    if (value == ",,," && plat::print_spooler().default_printer(printer))
        return fit_for_printcap(std::move(printer));
    std::string* parts[] = {&printer.device, &printer.driver, &printer.port};
    size_t start = 0;
    for (std::string* part : parts) {
        if (start > value.size())
            break;
        size_t comma = value.find(',', start);
        *part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? value.size() + 1 : comma + 1;
    }
    return printer;
}

// name,driver,device,port,comment; the comment runs to the end of the line
// and may hold commas. Fewer than four fields is no entry.
bool parse(const std::string& line, PrinterEntry& entry) {
    size_t ends[3];
    size_t from = 0;
    for (size_t& end : ends) {
        end = line.find(',', from);
        if (end == std::string::npos)
            return false;
        from = end + 1;
    }
    size_t fourth_end = line.find(',', from);
    entry.name = line.substr(0, ends[0]);
    entry.driver = line.substr(ends[0] + 1, ends[1] - ends[0] - 1);
    if (entry.driver == kDefaultMarker) {
        // The line's device and port are only what the default printer was
        // when the file was written.
        plat::PrinterIdentity printer = system_default_printer();
        entry.is_default = true;
        entry.driver = printer.driver;
        entry.device = printer.device;
        entry.port = printer.port;
    } else {
        entry.device = line.substr(ends[1] + 1, ends[2] - ends[1] - 1);
        entry.port = line.substr(from, fourth_end == std::string::npos ? std::string::npos : fourth_end - from);
    }
    entry.comment = fourth_end == std::string::npos ? "" : line.substr(fourth_end + 1);
    entry.status = kReady;
    return true;
}

// A printer's driver, device and port into the working values, cut to fit.
void take_identity(PrinterWorking& working, const plat::PrinterIdentity& printer) {
    working.driver = cut(printer.driver, kWorkingTextMax);
    working.device = cut(printer.device, kWorkingTextMax);
    working.port = cut(printer.port, kWorkingTextMax);
}

}  // namespace

void printcap_load() {
    g_printers.clear();
    std::string text;
    if (!plat::read_file(printcap_path(), text))
        return;
    LineReader lines(text);
    std::string_view read;
    while (lines.next(read)) {
        std::string line(read.substr(0, kLineMax));
        try {
            PrinterEntry entry;
            if (!parse(line, entry)) {
                nfs_internal_error(1005);
                break;
            }
            g_printers.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            nfs_error_box(nullptr, IDS_OUT_OF_MEMORY);
            break;
        }
    }
}

bool printcap_save() {
    std::string text;
    for (const PrinterEntry& entry : g_printers)
        text += entry.name + "," + (entry.is_default ? kDefaultMarker : entry.driver) + "," + entry.device + "," +
                entry.port + "," + entry.comment + "\r\n";
    // A crash or a full disk must never leave half a table behind.
    if (!plat::write_file_atomic(printcap_path(), text)) {
        nfs_internal_error(1003);
        return false;
    }
    return true;
}

const PrinterEntry* printcap_find(const std::string& name) {
    for (const PrinterEntry& entry : g_printers)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const std::vector<PrinterEntry>& printcap_entries() { return g_printers; }

bool printcap_select(size_t index, PrinterWorking& working) {
    if (index >= g_printers.size())
        return false;
    const PrinterEntry& entry = g_printers[index];
    working.name = cut(entry.name, kWorkingNameMax);
    working.is_default = entry.is_default;
    working.driver = cut(entry.driver, kWorkingTextMax);
    working.device = cut(entry.device, kWorkingTextMax);
    working.port = cut(entry.port, kWorkingTextMax);
    return true;
}

void printcap_load_default(PrinterWorking& working) { take_identity(working, system_default_printer()); }

void printcap_take_printer(PrinterWorking& working, const plat::PrinterIdentity& chosen) {
    take_identity(working, fit_for_printcap(chosen));
}

std::string printcap_selection_text(const PrinterWorking& working) {
    if (working.driver.empty())
        return "";
    return working.device + " on " + working.port;
}

bool printcap_add_or_modify(const std::string& old_name, const std::string& new_name,
                            const PrinterWorking& working) {
    PrinterEntry* entry = nullptr;
    if (!old_name.empty()) {
        for (PrinterEntry& candidate : g_printers)
            if (candidate.name == old_name) {
                entry = &candidate;
                break;
            }
        if (!entry) {
            nfs_internal_error(1002);
            return false;
        }
    } else {
        try {
            entry = &g_printers.emplace_back();
        } catch (const std::bad_alloc&) {
            nfs_error_box(nullptr, IDS_OUT_OF_MEMORY);
            return false;
        }
    }
    entry->name = new_name;
    entry->is_default = working.is_default;
    entry->status = kReady;
    entry->driver = working.driver;
    entry->device = working.device;
    entry->port = working.port;
    entry->comment.clear();
    return printcap_save();
}

bool printcap_delete(size_t index) {
    if (index >= g_printers.size()) {
        nfs_internal_error(1004);
        return false;
    }
    g_printers.erase(g_printers.begin() + static_cast<std::ptrdiff_t>(index));
    return printcap_save();
}

void printcap_free() {
    g_printers.clear();
    g_printers.shrink_to_fit();
}
