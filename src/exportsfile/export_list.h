#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row of the exported-paths list of both main windows: an export as the
// editors see it.
constexpr uint32_t EXPORT_TO_ALL_CLIENTS = 0x1;  // flags bit 0: the clients text is not used

struct ExportListEntry {
    uint32_t flags = 0;
    char drive = 'c';          // as written in the file; the editor stores lower case
    std::string path;          // "\dir", no drive, no blank
    std::string clients;       // host names separated by ", "
    int access = 0;            // 0 read only, 1 read/write, 2 R/W list
    std::string rw_list;       // as loaded: names separated by ","; as edited: what was typed
    std::string users;         // "-ro a b -rw c " (line end kept when read from the file); "" when never set
    bool all_clients() const { return (flags & EXPORT_TO_ALL_CLIENTS) != 0; }
};

// Which writer lays the lines out: the server's keeps user options, the console's drops them.
enum class ExportsWriter { server, console };

// The windows' reading of one exports file line (exports_file.h tells why
// the export table reads otherwise): the "-r" users cut, then the scan of
// drive, path, clients, ";" code and R/W list. False when the line is not
// taken (no drive and path).
// The console's list has no user options, so its layout looks for no users part.
bool parse_export_list_line(const std::string& line, ExportListEntry& entry,
                            ExportsWriter layout = ExportsWriter::server);

// Reads the whole file; a file that cannot be opened gives an empty list.
// Entries come in file order (the list model sorts them).
std::vector<ExportListEntry> load_export_list(const std::string& path, ExportsWriter layout = ExportsWriter::server);
// The file's last line, read as load_export_list reads lines. False when the
// file cannot be opened, has no lines, or its last line is no export.
bool load_last_export_list_line(const std::string& path, ExportListEntry& entry,
                                ExportsWriter layout = ExportsWriter::server);

// The file's line for one entry, by the chosen writer.
std::string export_list_line(const ExportListEntry& entry, ExportsWriter writer);

// Rewrites the file from the entries, in the order given, through a temporary
// file renamed over the old one. False (and the old file untouched) when it
// cannot be written.
bool write_export_list(const std::string& path, const std::vector<ExportListEntry>& entries, ExportsWriter writer);
