#pragma once

#include <cstdint>
#include <list>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "exportsfile/exports_file.h"

// The export table, loaded from the exports file (exportsfile reads it).

constexpr int EXPORT_MAX_CLIENTS = static_cast<int>(EXPORTS_MAX_CLIENTS);
constexpr int EXPORT_MAX_RW_HOSTS = static_cast<int>(EXPORTS_MAX_RW_HOSTS);
constexpr in_addr_t EXPORT_NO_ADDRESS = 0xFFFFFFFF;  // unresolvable: matches no caller

enum ExportAccess : int { ACCESS_READ_ONLY = 0, ACCESS_READ_WRITE = 1, ACCESS_RW_LIST = 2 };

struct ExportEntry {
    int drive = 0;                        // 1 for A ... 26 for Z
    std::string path;                     // begins with "\"; "\" alone is the whole drive
    std::vector<std::string> clients;     // client names, file order
    std::vector<in_addr_t> client_addresses;  // network byte order, one per name
    int access = ACCESS_READ_ONLY;        // also when the line has no ";" code
    std::vector<in_addr_t> rw_hosts;      // addresses only; the names are not kept
    bool has_options = false;
    bool from_file = true;                // false for exports added at run time (the spool directory)
    // User options text ("-ro a -rw b \n" as read). exps_isuser trims the line
    // end and makes sure a blank closes the last name, in place, on entries
    // that everyone else sees as const.
    mutable std::string options;
};

// Loads the exports file (exports_path()) into the table. A missing file is a
// success with an empty table. Answers non-zero on success.
int exps();
// Adds an open-to-all, read/write export for "c:\dir" at the front of the
// table and enters the path into the inode table.
void exps_addexport(const std::string& path);
void showexps();
// The table, newest first (the later line of the file before the earlier).
const std::list<ExportEntry>& exps_table();
const ExportEntry* exps_isexport(const std::string& path);
// May the caller at `address` (network byte order) mount `path`? The caller's
// credential comes from the request being served.
bool isclnt(const std::string& path, in_addr_t address);
// isclnt's rules applied to one entry: a user named in its options, an entry
// open to every client, or `address` among its clients.
bool may_mount_export(const ExportEntry& entry, in_addr_t address);
enum class UserMode { any, write };
bool exps_isuser(const ExportEntry& entry, UserMode mode);

// The rules below go by where things lie on disk, not by how a client spells
// them: a path is taken where the platform finds it (letter case, short
// names, trailing dots and blanks, symlinks inside the drive), and so is the
// directory of every export. The export that holds a path is the innermost
// one whose directory holds that place; exports whose directories are the
// same place all hold it, and a rule must then pass for each of them.
//
// Where a path's last name is a symlink, `LinkRule::itself` takes the link's
// own place (REMOVE, RMDIR and RENAME act on the link).
enum class LinkRule { follow, itself };
// The export that holds `path`, or nullptr.
const ExportEntry* export_of(const std::string& path);
// May the current caller at `address` reach `path` (the rule of isclnt, on
// the export that holds it)?
bool may_reach(const std::string& path, in_addr_t address);
// May the current caller at `address` write `path`: it may reach it, and the
// access code or its user options let it write there.
bool can_write(const std::string& path, in_addr_t address, LinkRule last = LinkRule::follow);
// Whether `path` (its last name taken itself) is the directory of an export,
// or holds one: removing or moving it would take the export away.
bool exps_holds_export_root(const std::string& path);
// The same rules for a host path, as the platform's access check reports it.
bool exps_host_reachable(const std::string& host, in_addr_t address);
bool exps_host_writable(const std::string& host, in_addr_t address);
// Where the export directories lie is worked out once and kept until this is
// called (the exports changed, or a caller wants them looked up anew).
void exps_forget_disk_paths();
// The services call this at the start of every request, since what is on
// disk may change between requests: directories worked out within the last
// second are kept, older ones forgotten. A rule that refuses by directories
// kept from before the request is asked again of directories worked out
// anew, so a change on disk never costs a client access for longer than the
// request; and whether a path holds an export is always judged anew.
void exps_refresh_disk_paths();
void exps_free();
// The roots of the exports loaded from the file ("c:\\dir"), in file order:
// the inode table is seeded with them.
std::vector<std::string> exps_file_roots();
