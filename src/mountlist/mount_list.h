#pragma once

#include <string>
#include <string_view>
#include <vector>

// mountd.list: the clients that mounted an export of the service and have
// not unmounted it yet, kept in the service's installation directory for the
// console to show and clear. The service rewrites it whole at every change
// and reads it back before each change, so that what the console did to it
// (Clear All empties it) is what the service goes on from.
//
// One line per client and directory, ended by CR LF, its fields lined up in
// columns for a fixed-pitch font:
//
//   10.0.0.7        client.example          2026-12-15 16:20:01  c:/export/path
//
// the client's address, the name it gave for itself (its address when it
// gave none), when it mounted (local time), and the directory as MOUNT
// names the export. The directory runs to the end of the line and may hold
// blanks; the other fields hold none. A line that is not of this form is
// no mount: it is left out of what is read, and so of the next rewrite.
namespace mountlist {

inline constexpr const char* kFileName = "mountd.list";

struct Mount {
    std::string address;    // dotted IPv4 address
    std::string host;       // host_name() of what the client called itself
    std::string since;      // "YYYY-MM-DD HH:MM:SS"
    std::string directory;  // "c:/export/path"
    bool operator==(const Mount&) const = default;
};

std::vector<Mount> parse(std::string_view text);
std::string format(const std::vector<Mount>& mounts);

// A name a client gave for itself, made fit for a field: cut to 255 bytes,
// every byte other than a letter, a digit, '.', '-' and '_' turned into
// '_'. Empty when it is empty.
std::string host_name(std::string_view given);

// The changes the mount service makes; each answers whether the list
// changed. A client that mounts a directory again keeps its first line.
bool add(std::vector<Mount>& mounts, const Mount& mount);
bool remove(std::vector<Mount>& mounts, std::string_view address, std::string_view directory);
bool remove_client(std::vector<Mount>& mounts, std::string_view address);

// The file at a drive-letter path: a missing file reads as an empty list
// (false only when it exists and cannot be read); a write replaces it
// through a temporary file renamed over it.
bool read(const std::string& path, std::vector<Mount>& mounts);
bool write(const std::string& path, const std::vector<Mount>& mounts);

}  // namespace mountlist
