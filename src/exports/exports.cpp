#include "exports/exports.h"

#include "base/drive.h"
#include "core/config.h"
#include "core/trace.h"
#include "exports/test_seam.h"
#include "inode/inode.h"
#include "users/users.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/windir.h"

#include <chrono>

// Where the export directories lie is worked out anew when next asked (the
// exports changed).
static void exps_forget_disk_paths();

namespace {

std::list<ExportEntry> g_table;

// Where each export's directory lies on disk: `host` with a symlink as its
// last name followed, `own` with it taken itself.
struct DiskRoot {
    const ExportEntry* entry;
    std::string host;
    std::string own;
};
std::vector<DiskRoot> g_disk_roots;
bool g_disk_roots_known = false;
uint64_t g_rules_version = 1;
std::chrono::steady_clock::time_point g_disk_roots_found;
// How long directories worked out stay trusted without a look at the disk.
constexpr std::chrono::seconds kDiskRootsTrusted{1};

in_addr_t host_address(const std::string& word) {
    in_addr_t address = EXPORT_NO_ADDRESS;
    bool ok = word[0] >= '0' && word[0] <= '9' ? plat::dotted_ipv4(word, address) : plat::resolve_ipv4(word, address);
    if (!ok || address == 0)
        return EXPORT_NO_ADDRESS;
    return address;
}

// Unresolvable hosts are stored as 255.255.255.255 to match no caller. No
// datagram should come from that address; the check keeps the promise even
// if one did.
bool same_host(in_addr_t listed, in_addr_t caller) { return listed == caller && caller != EXPORT_NO_ADDRESS; }

// Compares the request's rest of a path with an export's path: "/" stands for
// "\", everything else exactly, case included. Answers how many characters of
// `rest` the export's path took, or npos when they differ.
size_t match_path(const std::string& rest, const std::string& export_path) {
    if (rest.size() < export_path.size())
        return std::string::npos;
    for (size_t i = 0; i < export_path.size(); ++i) {
        char c = rest[i] == '/' ? '\\' : rest[i];
        if (c != export_path[i])
            return std::string::npos;
    }
    return export_path.size();
}

}  // namespace

namespace {

std::string drive_path_of(const ExportEntry& entry) {
    return std::string(1, drive_letter(entry.drive)) + ':' + (entry.path.empty() ? "\\" : entry.path);
}

// Where the export directories lie, as a request may use it: worked out
// again when it was worked out a second or more before the request arrived.
const std::vector<DiskRoot>& disk_roots(const Request& request) {
    if (g_disk_roots_known && request.stamp - g_disk_roots_found >= kDiskRootsTrusted)
        exps_forget_disk_paths();
    if (!g_disk_roots_known) {
        g_disk_roots.clear();
        for (const ExportEntry& entry : g_table) {
            if (entry.drive < 1 || entry.drive > 26)
                continue;
            DiskRoot root{&entry, {}, {}};
            std::string path = drive_path_of(entry);
            if (plat::disk_path(path, root.host, root.own))
                g_disk_roots.push_back(std::move(root));
        }
        g_disk_roots_known = true;
        g_disk_roots_found = std::chrono::steady_clock::now();
    }
    return g_disk_roots;
}

// Whether the export directories were worked out since the request arrived.
bool current_for(const Request& request) { return g_disk_roots_known && g_disk_roots_found >= request.stamp; }

// Answers `rule` by the export directories as last worked out. A refusal
// based on directories worked out before the current request is asked again
// of directories worked out now: one may have moved since, and a client is
// never refused for a place the exports do give it. A grant from trusted
// directories stands; they are at most kDiskRootsTrusted old.
template <class Rule>
bool by_current_roots(const Request& request, Rule rule) {
    if (rule())
        return true;
    if (current_for(request))
        return false;
    exps_forget_disk_paths();
    return rule();
}

// Whether the host path `place` is `dir` or lies below it.
bool within(const std::string& place, const std::string& dir) {
    if (dir == "/")
        return !place.empty() && place[0] == '/';
    return place.size() >= dir.size() && place.compare(0, dir.size(), dir) == 0 &&
           (place.size() == dir.size() || place[dir.size()] == '/');
}

// The length of the innermost export directory that holds the host path
// `place`; 0 when none does. Every export that lies in that directory holds
// the place.
size_t innermost_holder(const std::string& place, const Request& request) {
    size_t longest = 0;
    for (const DiskRoot& root : disk_roots(request))
        if (root.host.size() > longest && within(place, root.host))
            longest = root.host.size();
    return longest;
}

// Whether `place` has holders (the exports of the innermost directory that
// holds it) and `rule` passes for each.
template <class Rule>
bool every_holder(const std::string& place, const Request& request, Rule rule) {
    size_t longest = innermost_holder(place, request);
    if (longest == 0)
        return false;
    for (const DiskRoot& root : disk_roots(request))
        if (root.host.size() == longest && within(place, root.host) && !rule(*root.entry))
            return false;
    return true;
}

bool writable_export(const ExportEntry& entry, const Caller& caller) {
    if (!may_mount_export(entry, caller))
        return false;
    if (exps_isuser(entry, UserMode::write, caller))
        return true;
    switch (entry.access) {
    case ACCESS_READ_WRITE:
        return true;
    case ACCESS_RW_LIST:
        for (size_t i = 0; i < entry.rw_hosts.size() && i < EXPORTS_MAX_RW_HOSTS; ++i)
            if (same_host(entry.rw_hosts[i], caller.address))
                return true;
        return false;
    default:
        return false;
    }
}

}  // namespace

namespace {
// The exports file's entries, newest first.
enum class TableRead { ok, missing, bad };
TableRead read_table(std::list<ExportEntry>& loaded) {
    std::vector<ExportsFileEntry> read;
    switch (read_exports_entries(exports_path(), read)) {
    case ExportsRead::ok:
        break;
    case ExportsRead::missing:
        trace("exps: cannot open exports file\n");
        return TableRead::missing;
    case ExportsRead::expected_path:
        trace("exps: expected PATH_TOKEN\n");
        return TableRead::bad;
    case ExportsRead::too_many_clients:
        trace("exps: too many clients\n");
        return TableRead::bad;
    case ExportsRead::expected_drive:
    case ExportsRead::too_many_rw_hosts:
        trace("exps: expected DRIVE_TOKEN\n");
        return TableRead::bad;
    }
    for (ExportsFileEntry& line : read) {
        ExportEntry entry;
        entry.drive = line.drive;
        entry.path = std::move(line.path);
        for (const std::string& client : line.clients)
            entry.client_addresses.push_back(host_address(client));
        entry.clients = std::move(line.clients);
        // Only "0".."2" mean anything; can_write refuses every other value.
        entry.access = line.access;
        for (const std::string& host : line.rw_hosts)
            entry.rw_hosts.push_back(host_address(host));
        entry.has_options = line.has_options;
        entry.options = std::move(line.options);
        loaded.push_front(std::move(entry));
    }
    return TableRead::ok;
}
}  // namespace

int exps() {
    // Entries go to the table only once the whole file has read well: a
    // failed load leaves the table as it was.
    std::list<ExportEntry> loaded;
    switch (read_table(loaded)) {
    case TableRead::ok:
        break;
    case TableRead::missing:
        return 1;  // an empty table
    case TableRead::bad:
        return 0;
    }
    g_table.splice(g_table.begin(), loaded);
    exps_forget_disk_paths();
    trace("\nexps: finished parsing exps file\n");
    showexps();
    return 1;
}

int exps_reload() {
    std::list<ExportEntry> loaded;
    if (read_table(loaded) == TableRead::bad)
        return 0;
    // The exports added at run time stay, ahead of the file's as always.
    g_table.remove_if([](const ExportEntry& entry) { return entry.from_file; });
    g_table.splice(g_table.end(), loaded);
    exps_forget_disk_paths();
    for (const std::string& root : exps_file_roots())
        inode_enter(root);
    trace("\nexps: exports file read again\n");
    showexps();
    return 1;
}

void exps_addexport(const std::string& path) {
    ExportEntry entry;
    entry.drive = drive_number_of(path);
    entry.path = path.size() > 2 ? path.substr(2, EXPORTS_WORD_MAX) : std::string();
    entry.access = ACCESS_READ_WRITE;
    entry.from_file = false;
    g_table.push_front(std::move(entry));
    exps_forget_disk_paths();
    inode_enter(path);
}

void showexps() {
    trace("\n\tCurrent exported filesystems are :\n\n");
    for (const ExportEntry& entry : g_table) {
        trace("Drive =  %c;  ", drive_letter(entry.drive));
        trace("Directory is %s\n", entry.path.c_str());
        for (size_t i = 0; i < entry.clients.size() && i < EXPORTS_MAX_CLIENTS; ++i)
            trace("\tclnt #%zu is %s\n", i + 1, entry.clients[i].c_str());
    }
}

const std::list<ExportEntry>& exps_table() { return g_table; }

const ExportEntry* exps_isexport(const std::string& path) {
    if (path.empty())
        return nullptr;
    int drive = drive_number(path[0]);
    size_t at = 1;
    while (at < path.size() && path[at] == ':')
        ++at;
    // Clients double the separator after the drive in several ways; one of
    // them is the export's own leading backslash.
    while (at + 1 < path.size() && path[at] == '\\' && path[at + 1] == '\\')
        ++at;
    while (at + 1 < path.size() && path[at] == '/' && path[at + 1] == '/')
        ++at;
    std::string rest = path.substr(at);
    for (const ExportEntry& entry : g_table)
        if (entry.drive == drive && match_path(rest, entry.path) == rest.size())
            return &entry;
    return nullptr;
}

bool isclnt(const std::string& path, const Request& request) {
    const ExportEntry* entry = exps_isexport(path);
    if (!entry || !may_mount_export(*entry, request.caller))
        return false;
    // The directory may lie inside (or be) another export, through a link or
    // another spelling: its rule holds as well.
    std::string place;
    if (!plat::disk_path(drive_path_of(*entry), place))
        return true;
    return by_current_roots(request, [&] {
        return innermost_holder(place, request) == 0 ||
               every_holder(place, request,
                            [&](const ExportEntry& holder) { return may_mount_export(holder, request.caller); });
    });
}

bool may_mount_export(const ExportEntry& entry, const Caller& caller) {
    if (exps_isuser(entry, UserMode::any, caller))
        return true;
    if (entry.client_addresses.empty())
        return true;
    for (size_t i = 0; i < entry.client_addresses.size() && i < EXPORTS_MAX_CLIENTS; ++i)
        if (same_host(entry.client_addresses[i], caller.address))
            return true;
    return false;
}

bool exps_isuser(const ExportEntry& entry, UserMode mode, const Caller& caller) {
    if (!entry.has_options || entry.options.empty() || !caller.has_unix)
        return false;
    // Every name in the text, the last one too, is to stand between blanks.
    std::string& options = entry.options;
    if (options.back() == '\n' || options.back() == '\r')
        options.pop_back();
    if (options.empty() || options.back() != ' ')
        options.push_back(' ');

    for (const std::string& name : users_named_by_ids(caller.uid, caller.gid)) {
        size_t found = options.find(' ' + name + ' ');
        if (found == std::string::npos)
            continue;
        if (mode == UserMode::any)
            return true;
        size_t rw = options.find("-rw");
        if (rw != std::string::npos && rw < found)
            return true;
    }
    return false;
}


// The export that holds the place `host` (the first in table order of the
// innermost directory), or nullptr.
static const ExportEntry* exps_holder(const std::string& host, const Request& request) {
    // The first export of the innermost directory, in table order.
    const ExportEntry* holder = nullptr;
    by_current_roots(request, [&] {
        size_t longest = innermost_holder(host, request);
        holder = nullptr;
        for (const DiskRoot& root : disk_roots(request))
            if (longest > 0 && root.host.size() == longest && within(host, root.host)) {
                holder = root.entry;
                break;
            }
        return holder != nullptr;
    });
    return holder;
}

bool exps_host_reachable(const std::string& host, const Request& request, const ExportEntry** holder) {
    const ExportEntry* first = nullptr;
    bool reachable = by_current_roots(request, [&] {
        first = nullptr;
        return every_holder(host, request, [&](const ExportEntry& entry) {
            if (!first)
                first = &entry;
            return may_mount_export(entry, request.caller);
        });
    });
    if (holder)
        *holder = reachable ? first : nullptr;
    return reachable;
}

bool exps_host_writable(const std::string& host, const Request& request) {
    return by_current_roots(request, [&] {
        return every_holder(host, request,
                            [&](const ExportEntry& entry) { return writable_export(entry, request.caller); });
    });
}

bool exps_holds_export_root(const std::string& host, const Request& request) {
    // What would take an export away is judged by where the exports lie now.
    if (!current_for(request))
        exps_forget_disk_paths();
    for (const DiskRoot& root : disk_roots(request))
        if (within(root.host, host) || within(root.own, host))
            return true;
    return false;
}

// ---- the same rules asked of a drive-letter path ----------------------------

namespace {
bool on_disk(const std::string& path, std::string& place, LinkRule last) {
    if (path.empty())
        return false;
    if (path[0] == '/')
        return plat::disk_path(path.substr(1), place, last == LinkRule::follow);
    return plat::disk_path(path, place, last == LinkRule::follow);
}
}  // namespace

const ExportEntry* export_of_path(const std::string& path, const Request& request) {
    std::string place;
    return on_disk(path, place, LinkRule::follow) ? exps_holder(place, request) : nullptr;
}

bool may_reach_path(const std::string& path, const Request& request) {
    std::string place;
    return on_disk(path, place, LinkRule::follow) && exps_host_reachable(place, request);
}

bool can_write_path(const std::string& path, const Request& request, LinkRule last) {
    std::string place;
    return on_disk(path, place, last) && exps_host_writable(place, request);
}

bool holds_export_root_path(const std::string& path, const Request& request) {
    std::string place;
    return on_disk(path, place, LinkRule::itself) && exps_holds_export_root(place, request);
}

static void exps_forget_disk_paths() {
    g_disk_roots.clear();
    g_disk_roots_known = false;
    ++g_rules_version;
}

// Both counts only grow, so their sum moves on whenever either does.
uint64_t exps_rules_version() { return g_rules_version + users_generation(); }

bool exps_rules_serve(const Request& request) {
    return g_disk_roots_known && request.stamp - g_disk_roots_found < kDiskRootsTrusted;
}

void exps_free() {
    g_table.clear();
    exps_forget_disk_paths();
}

std::vector<std::string> exps_file_roots() {
    std::vector<std::string> roots;
    for (auto entry = g_table.rbegin(); entry != g_table.rend(); ++entry) {
        if (!entry->from_file)
            continue;
        roots.push_back(std::string(1, drive_letter(entry->drive)) + ':' + entry->path);
    }
    return roots;
}
