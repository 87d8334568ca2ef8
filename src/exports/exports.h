#pragma once

#include <cstdint>
#include <list>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "core/request.h"
#include "exportsfile/exports_file.h"

// The export table, loaded from the exports file (exportsfile reads it).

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
// Reads the exports file again in place of the entries it gave before; the
// exports added at run time stay. The roots of the new entries enter the
// inode table, whose numbers (and so every handle given out) stay as they
// are. A file that does not read well leaves the table as it was (0).
int exps_reload();
// Adds an open-to-all, read/write export for "c:\dir" at the front of the
// table and enters the path into the inode table.
void exps_addexport(const std::string& path);
// The table, newest first (the later line of the file before the earlier).
const std::list<ExportEntry>& exps_table();
const ExportEntry* exps_isexport(const std::string& path);
// May the caller of `request` mount `path`? A user named in the export's
// options may, as may every client of an export open to all, or a client at
// one of its addresses.
bool isclnt(const std::string& path, const Request& request);

// The rules below go by where things lie on disk, not by how a client spells
// them: they are asked of a host path, the place a walk reached, and judge
// it by where the directory of every export lies (worked out by the same
// walks: letter case, short names, trailing dots and blanks, symlinks inside
// the drive). The export that holds a place is the innermost one whose
// directory holds it; exports whose directories are the same place all hold
// it, and a rule must then pass for each of them.
//
// Where the export directories lie is worked out once and trusted for a
// second from then on; a rule that refuses by directories worked out before
// the request arrived is asked again of directories worked out anew, so a
// change on disk never costs a client access for longer than the request.

// May the caller reach `host` (the rule of isclnt, on every export that
// holds it)? `holder`, when given, is set to the export that holds it (the
// first in table order of the innermost directory), or nullptr.
bool exps_host_reachable(const std::string& host, const Request& request, const ExportEntry** holder = nullptr);
// What the rules above go by (the table, where its directories lie, and the
// users file that user options name) stays the same while this number does:
// it moves on at every change of the table or the users and every time the
// directories are worked out again.
uint64_t exps_rules_version();
// Whether the directories as they were last worked out still serve
// `request`, or would be worked out again for it. While they serve it and
// the version stays, the rules answer a caller for a place as they did.
bool exps_rules_serve(const Request& request);
// May the caller write `host`: it may reach it, and the access code or the
// user options let it write there.
bool exps_host_writable(const std::string& host, const Request& request);
// Whether the place `host` is the directory of an export, or holds one:
// removing or moving it would take the export away. Judged by where the
// exports lie now.
bool exps_holds_export_root(const std::string& host, const Request& request);
void exps_free();
// The roots of the exports loaded from the file ("c:\\dir"), in file order:
// the inode table is seeded with them.
std::vector<std::string> exps_file_roots();
