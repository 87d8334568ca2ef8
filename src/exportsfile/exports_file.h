#pragma once

#include <string>

// The exports file's line layout, as both main windows write it. Each line
// ends in exactly one CR LF; `clients` and `rw_hosts` are the names joined by
// single blanks; the drive letter is written in lower case.
std::string exports_line_server(char drive, const std::string& path, const std::string& clients, int access,
                                const std::string& rw_hosts, const std::string& options);
// The console's writer keeps no user options.
std::string exports_line_console(char drive, const std::string& path, const std::string& clients, int access,
                                 const std::string& rw_hosts);
