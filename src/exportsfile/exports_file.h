#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The exports file: one export a line, "c:\dir client ...;N rw-host ... -ro
// name ... -rw name ...", each line ended by CR LF. This module reads it for
// the export table and for the windows and writes it for the windows.
//
// The two readings differ on purpose. The export table reads the file as a
// stream of tokens: an entry may run over several lines, a "#" starts a
// comment only where a token could start, and a line it cannot read fails
// the whole file, so that the server never serves half of what the
// administrator meant. The windows read one entry a line and skip what they
// cannot take, since each row they show is written back as one line
// (export_list.h).

// ---- the export table's reading ------------------------------------------------

// Longer words and user options are cut to these (the rest is read and
// dropped, so that an overlong word stays one field); an entry with more
// clients or R/W hosts fails the file.
constexpr size_t EXPORTS_WORD_MAX = 79;
constexpr size_t EXPORTS_OPTIONS_MAX = 799;
constexpr size_t EXPORTS_MAX_CLIENTS = 50;
constexpr size_t EXPORTS_MAX_RW_HOSTS = 50;

// One entry as the export table reads it; host names as written.
struct ExportsFileEntry {
    int drive = 0;                      // 1 for A ... 26 for Z
    std::string path;                   // begins with "\"; "\" alone is the whole drive
    std::vector<std::string> clients;   // file order
    // The first character of the ";" code minus "0": only 0, 1 and 2 mean
    // anything, any other value reads as no right to write. 0 without a code.
    int access = 0;
    std::vector<std::string> rw_hosts;  // the words after the code, file order
    bool has_options = false;
    std::string options;                // from "-r" to the end of the line, line end included
};

enum class ExportsRead {
    ok,
    missing,            // the file cannot be opened
    expected_drive,     // something other than "x:" where an entry begins
    expected_path,      // no path beginning with "\" after the drive
    too_many_clients,
    too_many_rw_hosts,
};

// Reads the exports file at `path` (a drive-letter path). Entries come in
// file order, and only when the whole file read well (ExportsRead::ok).
ExportsRead read_exports_entries(const std::string& path, std::vector<ExportsFileEntry>& entries);
// The same reading of the file's text.
ExportsRead parse_exports_entries(std::string_view text, std::vector<ExportsFileEntry>& entries);

// ---- the writers ------------------------------------------------------------------

// The line layout of both main windows. Each line ends in exactly one CR LF;
// `clients` and `rw_hosts` are the names joined by single blanks; the drive
// letter is written in lower case.
std::string exports_line_server(char drive, const std::string& path, const std::string& clients, int access,
                                const std::string& rw_hosts, const std::string& options);
// The console's writer keeps no user options.
std::string exports_line_console(char drive, const std::string& path, const std::string& clients, int access,
                                 const std::string& rw_hosts);
