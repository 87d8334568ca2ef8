// The file layer with Windows names: resolving handles and names, attributes
// and free space, and the calls that change files. Reading and writing
// through the open files are in open_files.cpp, listings in listing.cpp.

#include "files/windows_files.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/drive.h"
#include "core/config.h"
#include "core/spool.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "files/windows_rules.h"
#include "inode/inode.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/profile.h"

namespace files {

namespace {

// A count of a big directory is not read again while the directory's
// identity and time stay the same; a client walking a big tree must not
// grow the counts without bound: starting over costs one rescan per
// directory.
constexpr size_t kCountedDirectories = 4096;

// Directory times come from the kernel's coarse clock, so an entry added in
// the same tick as a count can leave the time unchanged, and file systems
// without nanoseconds keep whole (or even pairs of) seconds. A count is only
// reused once the directory's time lay clearly before the moment counting
// began; until then every call counts again.
bool settled(const plat::FileIdentity& id, std::chrono::system_clock::time_point began) {
    using namespace std::chrono;
    auto changed = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(id.write_time) + nanoseconds(id.write_nanoseconds)));
    auto margin = id.write_nanoseconds ? milliseconds(100) : milliseconds(3000);
    return changed + margin < began;
}

// Counts the entries of a directory by searching it; false when the search
// broke off, so that a partial count is never kept.
bool scan_count(const plat::Entry& dir, uint32_t& count) {
    count = 0;
    plat::FindData d;
    plat::Finder* f = dir.find_first("*.*", d, plat::FindDetail::names);
    if (!f)
        return plat::last_error() == plat::crt_enoent;
    do {
        if (d.name != "." && d.name != "..")
            ++count;
    } while (plat::find_next(f, d));
    bool complete = plat::last_error() == plat::crt_enoent;
    plat::find_close(f);
    return complete;
}

void set_times(Attributes& a, int64_t seconds) { a.atime = a.mtime = a.ctime = Time{seconds, 0}; }

// The root of an export answers ".." with itself, so that a client never
// climbs above what it mounted. A whole-drive export has the path "\",
// which the drive entry's path ("c:") only names with its backslash added.
bool is_export_root(const std::string& dir) {
    if (exps_isexport(dir))
        return true;
    return dir.size() == 2 && dir[1] == ':' && exps_isexport(dir + "\\");
}

// The number the table has (or now gives) the entry `name` of the
// directory `dir`: found under the directory's own entry when the name is
// one component, by the whole path otherwise. -1 when the table is full.
int64_t number_in(const FileRef& dir, const std::string& name, const std::string& path) {
    if (inode_single_name(name))
        return inode_enter_child(static_cast<uint32_t>(dir.number), name);
    return inode_enter(path);
}

void set_handle(FileRef& file) {
    FileHandle handle = inode_handle(static_cast<uint32_t>(file.number));
    std::memcpy(file.handle.bytes.data(), handle.bytes, FHSIZE_BYTES);
    file.handle.size = FHSIZE_BYTES;
}

std::string child_path(const FileRef& dir, std::string_view name) {
    std::string path;
    path.reserve(dir.path.size() + 1 + name.size());
    assign_child_path(path, dir, name);
    return path;
}

// Where a change would act when the walk could not reach it: the place its
// path leads to as far as it exists, the rest as written. False when it
// names no drive.
bool place_of_missing(const std::string& path, bool follow_last, std::string& place) {
    return plat::disk_path(path, place, follow_last);
}

}  // namespace

Status status_of(int error) {
    // The platform's numbers are those of the Windows C runtime, which the
    // server has always answered as they are: NFS took its numbers from the
    // same source. Only these differ.
    static constexpr struct {
        int error;
        Status status;
    } kTable[] = {
        {plat::crt_ok, Status::io},  // a failure must never read as success
        {plat::crt_enotempty, Status::notempty},
    };
    for (const auto& row : kTable)
        if (row.error == error)
            return row.status;
    return static_cast<Status>(error);
}

bool acceptable_name(std::string_view name) {
    return name.find_first_of("\\/:") == std::string_view::npos && !names_directory_itself(name);
}

bool names_directory_itself(std::string_view name) { return name.find_first_not_of(". ") == std::string_view::npos; }

void assign_child_path(std::string& path, const FileRef& dir, std::string_view name) {
    path.assign(dir.path).append("\\").append(name);
}


size_t WindowsFiles::DirKeyHash::operator()(const DirKey& k) const {
    return std::hash<uint64_t>{}(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
}

WindowsFiles::WindowsFiles() = default;

WindowsFiles::~WindowsFiles() { close_all(); }

void WindowsFiles::load_settings() {
    sync_writes_ = plat::get_profile_int("nfs", "syncWrites", 1, config_file()) != 0;
    // Always the Windows directory's copy, whichever configuration file
    // the start chose.
    std::string text = plat::get_profile_string("nfs", "hourAdj", "17", 30, "VELTA.INI");
    if (text.empty()) {
        hour_adjust_ = 0;
        return;
    }
    // Leading digits as the C runtime's text-to-integer conversion takes
    // them, held to the range of an int rather than overflowing.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    hour_adjust_ = static_cast<int>(value);
}

Status WindowsFiles::status_of_failure() const { return status_of(plat::last_error()); }

Status WindowsFiles::flush(int fd) const {
    if (!sync_writes_ || plat::flush(fd))
        return Status::ok;
    // A full disk is worth telling the client as such; anything else is the
    // disk failing, whatever number the platform gave it.
    return plat::last_error() == plat::crt_enospc ? Status::nospc : Status::io;
}

// ---- handles and names ------------------------------------------------------------

Status WindowsFiles::reach(const std::string& path, Request& request, FileRef& file) {
    if (!plat::walk(path, plat::Resolve::existing, file.entry, &request.walks)) {
        file.entry = plat::Entry();
        if (!place_of_missing(path, true, file.place))
            return Status::acces;
    }
    if (!exps_host_reachable(file.where(), request, &file.holder))
        return Status::acces;
    return Status::ok;
}

Status WindowsFiles::resolve(std::span<const unsigned char> bytes, Request& request, FileRef& file) {
    if (bytes.size() != FHSIZE_BYTES)
        return Status::stale;
    FileHandle handle;
    std::memcpy(handle.bytes, bytes.data(), FHSIZE_BYTES);
    uint32_t number = fh_number(handle);
    file.number = number;
    std::memcpy(file.handle.bytes.data(), bytes.data(), FHSIZE_BYTES);
    file.handle.size = FHSIZE_BYTES;
    const char* known = inode_path(number);
    if (!known) {
        file.path.clear();
        return inode_removed(number) && inode_check(handle) ? Status::stale : Status::noent;
    }
    file.path.assign(known);
    // The handle's parent and name bytes must match the entry: a handle of
    // an earlier table, or a forged one, names no file.
    if (!inode_check(handle))
        return Status::stale;
    return reach(file.path, request, file);
}

Status WindowsFiles::lookup(const FileRef& dir, std::string_view name, Request& request, FileRef& file) {
    // Wildcards would make a search answer for some other file; separators
    // would reach past the directory.
    if (name.find_first_of("*?\\/:") != std::string_view::npos)
        return Status::noent;
    if (name == ".") {
        file = dir;
        return dir.entry ? Status::ok : Status::noent;
    }
    if (name == "..") {
        // The table knows the parent; the client's copy of it in the handle
        // is not to be trusted.
        if (is_export_root(dir.path)) {
            file.number = dir.number;
            file.path = dir.path;
        } else {
            uint32_t parent = inode_parent(static_cast<uint32_t>(dir.number));
            const char* path = inode_path(parent);
            if (!path)
                return Status::noent;
            file.number = parent;
            file.path.assign(path);
        }
        // Into another export (the parent's), whose clients may differ.
        if (Status status = reach(file.path, request, file); status != Status::ok)
            return status;
        if (!file.entry)
            return Status::noent;
        set_handle(file);
        return Status::ok;
    }
    // "...", " " and the like would find the directory again under a name of
    // its own, a second handle for it.
    if (names_directory_itself(name))
        return Status::noent;
    // A name that exists enters the table as it is spelled on disk, so that a
    // file has one handle and one fileid however a client spells it.
    file.path = child_path(dir, name);
    if (Status status = reach(file.path, request, file); status != Status::ok)
        return status;
    if (!file.entry)
        return Status::noent;
    const std::string& disk = file.entry.disk_name();
    assign_child_path(file.path, dir, disk);
    int64_t number = number_in(dir, disk, file.path);
    if (number < 0)
        return Status::nospc;
    file.number = static_cast<uint64_t>(number);
    set_handle(file);
    return Status::ok;
}

Status WindowsFiles::export_root(const std::string& path, Request&, FileRef& root) {
    const ExportEntry* entry = exps_isexport(path);
    if (!entry)
        return Status::noent;
    std::string lookup = path;
    int64_t number = inode_lookup(lookup);
    if (number < 0)
        return Status::noent;
    root.number = static_cast<uint64_t>(number);
    const char* known = inode_path(static_cast<uint32_t>(number));
    root.path = known ? known : path;
    root.entry = plat::Entry();
    root.place.clear();
    root.holder = entry;
    set_handle(root);
    uint32_t drive = static_cast<uint32_t>(entry->drive);
    for (size_t offset : {size_t{0}, size_t{12}})
        for (size_t i = 0; i < 4; ++i)
            root.handle.bytes[offset + i] = static_cast<unsigned char>(drive >> (8 * i));
    return Status::ok;
}

// ---- attributes and space ------------------------------------------------------

uint32_t WindowsFiles::entry_count(const plat::Entry& dir, const plat::FileIdentity& id) {
    DirKey key{id.device, id.inode};
    auto it = counts_.find(key);
    if (it != counts_.end() && it->second.settled && it->second.identity == id)
        return it->second.count;
    auto began = std::chrono::system_clock::now();
    uint32_t count;
    if (!scan_count(dir, count)) {
        if (it != counts_.end())
            counts_.erase(it);
        return count;
    }
    if (it == counts_.end()) {
        if (counts_.size() >= kCountedDirectories)
            counts_.clear();
        it = counts_.emplace(key, DirCount{}).first;
    }
    it->second = DirCount{id, count, settled(id, began)};
    return count;
}

Status WindowsFiles::attributes(const FileRef& file, Attributes& a) {
    plat::FileStatus st;
    if (!file.entry || !file.entry.status(st)) {
        trace("attributes: cannot get attr, errno = %d\n", plat::last_error());
        return Status::noent;
    }
    a = Attributes{};
    uint64_t drive = drive_number_of(file.path);
    if (st.attrib & plat::attr_directory) {
        a.type = Attributes::Type::directory;
        a.mode = kModeDirectory;
        // The entries, "." and "..": what a directory's link count is.
        a.nlink = entry_count(file.entry, st.identity) + 2;
        a.size = kDirectorySize;
        a.used = kDirectorySize;
    } else {
        a.type = Attributes::Type::regular;
        a.mode = (st.attrib & plat::attr_readonly) ? kModeReadOnlyFile : kModeFile;
        a.nlink = 1;
        a.size = st.size;
        a.used = st.size;
    }
    a.uid = 0;
    a.gid = 0;
    a.blocksize = kBlockSize;
    a.rdev = drive;
    a.fsid = drive;
    a.fileid = file.number;
    set_times(a, st.write_time);
    return Status::ok;
}

Status WindowsFiles::space(const FileRef& file, Space& space) {
    // The drive of the checked path, not the handle's drive bytes, which the
    // stale check does not cover.
    char root[4] = {drive_letter(drive_number_of(file.path)), ':', '\\', '\0'};
    plat::DiskSpace disk;
    space = Space{};
    if (!plat::disk_free_space(root, disk)) {
        trace("space: err, cannot read\n");
        return Status::ok;
    }
    uint64_t cluster = uint64_t{disk.sectors_per_cluster} * disk.bytes_per_sector;
    space.total_bytes = disk.total_clusters * cluster;
    space.free_bytes = disk.free_clusters * cluster;
    space.available_bytes = space.free_bytes;
    return Status::ok;
}

// ---- changes ----------------------------------------------------------------------

// What the calls below change, checked by the rules of the export that holds
// it on disk: a client may change only what it may write, never the
// directory of an export (nor one holding it) by taking it away, and never a
// control file of the spool directory, which is the server's.
bool may_change(const std::string& place, const Request& request) {
    return exps_host_writable(place, request) && !spool_control_host(place);
}

namespace {

// Where a new file or directory `name` of `dir` goes, walked and checked: a
// name the file system takes, a directory that exists, and a place the
// caller may change. The status to answer, or ok with `entry` the place.
Status place_of_new(const FileRef& dir, std::string_view name, Request& request, plat::Entry& entry) {
    if (!acceptable_name(name))
        return Status::acces;
    std::string path = child_path(dir, name);
    if (!plat::walk(path, plat::Resolve::parent_exists, entry, &request.walks)) {
        int error = plat::last_error();
        std::string place;
        if (!place_of_missing(path, true, place) || !may_change(place, request))
            return Status::acces;
        return status_of(error);
    }
    return may_change(entry.host(), request) ? Status::ok : Status::acces;
}
}  // namespace

Status WindowsFiles::describe_new(const FileRef& dir, std::string_view name, Request& request, FileRef& made,
                                  Status missing) {
    // Read back from the disk: the name as it now stands there, a new name
    // as the client gave it, an existing one as it was already spelled.
    made = FileRef{};
    std::string path = child_path(dir, name);
    if (!plat::walk(path, plat::Resolve::existing, made.entry, &request.walks)) {
        int error = plat::last_error();
        if (error != plat::crt_enoent && error != plat::crt_enomem)
            error = plat::crt_einval;
        if (missing == Status::ok)
            missing = error > 0 ? static_cast<Status>(error) : Status::noent;
        return missing;
    }
    assign_child_path(made.path, dir, made.entry.disk_name());
    int64_t number = number_in(dir, made.entry.disk_name(), made.path);
    if (number < 0)
        return Status::nospc;
    made.number = static_cast<uint64_t>(number);
    exps_host_reachable(made.entry.host(), request, &made.holder);
    set_handle(made);
    return Status::ok;
}

Status WindowsFiles::create(const FileRef& dir, std::string_view name, Request& request, FileRef& made) {
    plat::Entry entry;
    if (Status placed = place_of_new(dir, name, request, entry); placed != Status::ok)
        return placed;
    // A wildcard would make the attribute search answer for some other
    // entry, as it would in LOOKUP.
    if (name.find_first_of("*?") != std::string_view::npos)
        return Status::noent;
    drop_read_child(dir, entry);
    // Emptying a file that held data must be on the disk before the reply,
    // or a crash brings back data the client was told is gone. A new or
    // already empty file loses no data that way, and is spared a flush that
    // costs as much as a WRITE's.
    plat::FileStatus before;
    bool empties_data = entry.status(before) && before.size > 0;
    // Made or emptied, and writable; the requested attributes are not
    // applied. An existing file that cannot be emptied (read-only, a
    // directory) is answered with the error, not with its attributes.
    int fd = entry.open(plat::open_readwrite | plat::open_create | plat::open_truncate);
    if (fd < 0)
        return status_of_failure();
    Status flushed = empties_data ? flush(fd) : Status::ok;
    plat::close(fd);
    if (flushed != Status::ok)
        return flushed;
    return describe_new(dir, name, request, made, Status::io);
}

Status WindowsFiles::make_directory(const FileRef& dir, std::string_view name, Request& request, FileRef& made) {
    plat::Entry entry;
    if (Status placed = place_of_new(dir, name, request, entry); placed != Status::ok)
        return placed;
    if (!entry.mkdir())
        return status_of_failure();
    return describe_new(dir, name, request, made, Status::ok);
}

namespace {

// The entry `name` of `dir` to take away (REMOVE, RMDIR, the source of
// RENAME), its last name taken itself where it is a symlink, checked: a
// client may take away only what it may write, never an export's directory
// or one that holds one. `error` is the walk's failure when there is no
// such entry to act on.
Status to_take_away(const FileRef& dir, std::string_view name, Request& request, plat::Entry& entry, int& error) {
    error = 0;
    if (!acceptable_name(name))
        return Status::acces;
    std::string path = child_path(dir, name);
    std::string missing_place;
    const std::string* place = &missing_place;
    if (plat::walk(path, plat::Resolve::entry_or_new, entry, &request.walks)) {
        // A name that is not there lies where it would be made.
        place = &entry.host();
        if (entry.missing())
            error = plat::crt_enoent;
    } else {
        error = plat::last_error();
        if (!place_of_missing(path, false, missing_place))
            return Status::acces;
    }
    if (!exps_host_writable(*place, request) || exps_holds_export_root(*place, request))
        return Status::acces;
    if (error)
        return status_of(error);
    if (spool_control_host(*place))
        return Status::acces;
    return Status::ok;
}

// After a REMOVE or RMDIR: the table lets go of the file under the name the
// client gave and the one it had on disk, so that the file's number is never
// handed to whatever is made there next.
void forget_entry(uint64_t dir_number, std::string_view given, std::string_view on_disk) {
    inode_forget_child(static_cast<uint32_t>(dir_number), given);
    if (!on_disk.empty() && on_disk != given)
        inode_forget_child(static_cast<uint32_t>(dir_number), on_disk);
}

}  // namespace

Status WindowsFiles::remove(const FileRef& dir, std::string_view name, Request& request) {
    plat::Entry entry;
    int error;
    if (Status status = to_take_away(dir, name, request, entry, error); status != Status::ok)
        return status;
    // The table knows the file by its name on disk, which the client may
    // have spelled otherwise.
    drop_read_child(dir, entry);
    if (!entry.remove())
        return status_of_failure();
    forget_entry(dir.number, name, entry.disk_name());
    return Status::ok;
}

Status WindowsFiles::remove_directory(const FileRef& dir, std::string_view name, Request& request) {
    plat::Entry entry;
    int error;
    if (Status status = to_take_away(dir, name, request, entry, error); status != Status::ok)
        return status;
    if (!entry.rmdir())
        return status_of_failure();
    forget_entry(dir.number, name, entry.disk_name());
    return Status::ok;
}

Status WindowsFiles::rename(const FileRef& from_dir, std::string_view from, const FileRef& to_dir,
                            std::string_view to, Request& request) {
    if (!acceptable_name(from) || !acceptable_name(to))
        return Status::acces;
    // The source is taken away from where it was; the target is made where
    // its name leads (through a link too), and may not be a control file.
    plat::Entry source;
    int source_error;
    if (Status status = to_take_away(from_dir, from, request, source, source_error);
        status != Status::ok && !(source_error && status == status_of(source_error)))
        return status;

    std::string to_path = child_path(to_dir, to);
    plat::Entry target;
    int target_error = 0;
    std::string target_place;
    if (plat::walk(to_path, plat::Resolve::entry_or_new, target, &request.walks)) {
        target_place = target.host();
        if (target.is_link()) {
            plat::Entry through;
            if (plat::walk(to_path, plat::Resolve::existing, through, &request.walks))
                target_place = through.host();
        }
    } else {
        target_error = plat::last_error();
        target = plat::Entry();
        if (!place_of_missing(to_path, true, target_place))
            return Status::acces;
    }
    if (!may_change(target_place, request))
        return Status::acces;

    // Never replaces an existing target (17), never crosses drives (18).
    if (source_error)
        return status_of(source_error);
    if (drive_number_of(to_dir.path) != drive_number(source.drive()))
        return Status::xdev;
    if (target_error)
        return status_of(target_error);
    if (!may_change(target.host(), request))
        return Status::acces;
    drop_read_child(from_dir, source);
    if (!plat::rename(source, target))
        return status_of_failure();
    // The file keeps its number under its new name, so that handles from
    // before (an open file's, say) go on naming it and the old name, when
    // used again, names a new file.
    std::string_view from_name = source.disk_name().empty() ? from : std::string_view(source.disk_name());
    plat::Entry moved;
    std::string to_on_disk;
    if (plat::walk(to_path, plat::Resolve::entry, moved, &request.walks))
        to_on_disk = moved.disk_name();
    std::string_view to_name = to_on_disk.empty() ? to : std::string_view(to_on_disk);
    uint32_t from_number = static_cast<uint32_t>(from_dir.number), to_number = static_cast<uint32_t>(to_dir.number);
    if (from_name != from)
        inode_forget_child(from_number, from);
    inode_move_child(from_number, from_name, to_number, to_name);
    return Status::ok;
}

Status WindowsFiles::change(const FileRef& file, const Changes& changes, Request& request) {
    const std::string& place = file.where();
    if (spool_control_host(place))
        return Status::acces;
    // A caller that may not write here is answered as if the change had been
    // made: with the attributes as they are.
    if (!exps_host_writable(place, request))
        return Status::ok;
    // Failures of the mode and the time are ignored (the attributes in the
    // reply tell what took effect); a size that cannot be applied is
    // answered with its error, and what would have followed it is left
    // undone. The size is written as any data is, so it goes between the two
    // directions of the mode: after the file was made writable, before it
    // is made read-only. The time comes last, so that changing the size does
    // not overwrite it.
    auto apply_mode = [&] {
        drop_read(file.number);
        // Only the owner's write bit has a counterpart here: the read-only
        // attribute. Setting it this way also clears hidden, system and archive.
        if (file.entry)
            file.entry.set_attributes((changes.mode & 0200) ? plat::attr_normal : plat::attr_readonly);
    };
    bool to_writable = changes.set_mode && (changes.mode & 0200);
    if (to_writable)
        apply_mode();
    if (changes.set_size) {
        // Cut or extended with zero bytes, under the rule of every write: a
        // read-only file is refused.
        drop_read(file.number);
        int fd = file.entry ? file.entry.open(plat::open_readwrite) : (plat::set_last_error(plat::crt_enoent), -1);
        if (fd < 0) {
            Status status = status_of_failure();
            plat::message_box(plat::main_window(), file.path, "cannot open file in setattr");
            return status;
        }
        Status status = plat::set_size(fd, changes.size) ? Status::ok : status_of_failure();
        // A size is data: a file cut short must not grow back after a crash.
        if (status == Status::ok)
            status = flush(fd);
        plat::close(fd);
        if (status != Status::ok)
            return status;
    }
    if (changes.set_mode && !to_writable)
        apply_mode();
    if (changes.set_mtime && file.entry) {
        // The time goes on an existing file that can be opened, as a time set
        // through an open file would; a directory keeps its own.
        drop_read(file.number);
        int fd = file.entry.open(plat::open_read);
        if (fd >= 0) {
            file.entry.set_write_time(changes.mtime.seconds);
            plat::close(fd);
        }
    }
    return Status::ok;
}

}  // namespace files
