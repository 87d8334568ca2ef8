#include "exportsfile/exports_file.h"

#include "base/drive.h"

namespace {

// User options read back from the file keep their line end; the line still
// gets exactly one.
std::string end_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line + "\r\n";
}

std::string line_head(char drive, const std::string& path, const std::string& clients, int access) {
    std::string line(1, drive_letter(drive_number(drive)));
    line += ':';
    line += path;
    if (!clients.empty())
        line += ' ' + clients;
    line += ';' + std::to_string(access);
    return line;
}

}  // namespace

std::string exports_line_server(char drive, const std::string& path, const std::string& clients, int access,
                                const std::string& rw_hosts, const std::string& options) {
    return end_line(line_head(drive, path, clients, access) + ' ' + rw_hosts + ' ' + options);
}

std::string exports_line_console(char drive, const std::string& path, const std::string& clients, int access,
                                 const std::string& rw_hosts) {
    return end_line(line_head(drive, path, clients, access) + ' ' + rw_hosts);
}
