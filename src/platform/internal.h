#pragma once

// Pieces shared by the sources of the platform layer; nothing outside
// src/platform includes this.

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/walk.h"
#include "platform/windir.h"

namespace plat::detail {

// A descriptor that closes itself with its last owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
using Dir = std::shared_ptr<const Descriptor>;

// A directory reached by a walk: its descriptor (O_PATH), its canonical host
// path and its name in the directory above ("" for the drive root).
struct Place {
    Dir fd;
    std::string host;
    std::string name;
};

// One name looked up while resolving a path.
struct Step {
    Dir dir;           // the directory the name was looked up in
    std::string name;  // the entry's name on disk; for a missing last name, the name as asked
    std::string asked; // the name as asked, trailing blanks and dots removed
};

struct Resolved {
    char drive = 0;        // lower-case drive letter
    std::string root;      // canonical host directory of the drive
    std::string host;      // resulting host path, free of symlinks (but a kept link, see `link`)
    std::vector<Step> steps;
    bool missing = false;  // Resolve::parent_exists and the last name does not exist yet
    bool link = false;     // entry modes: the last name is a symlink (inside the drive), kept
    bool link_to_directory = false;
    // What the operations act on: the directory holding the result and the
    // result's name there ("." for the drive root, with `parent` the root).
    Dir parent;
    std::string leaf;
    // The directories from the root down to the one holding the result, or
    // to the result itself when it is an existing directory reached whole.
    std::vector<Place> places;
    bool is_directory = false;  // an existing directory, which places.back() is
    // The status of an existing last name other than a directory, as the walk
    // read it through `parent`.
    struct ::stat st {};
    bool has_st = false;
};

// resolve() with the details of the walk; sets last_error() on failure.
bool resolve_path(const std::string& path, Resolve mode, Resolved& out);
// The same, kept in `walks` (nullptr: a walk of its own); nullptr on failure.
std::shared_ptr<const Resolved> resolve_shared(const std::string& path, Resolve mode, Walks* walks);
// Everything this layer changes on disk (or in a file's size) counts here,
// so that no walk kept from before the change is used after it.
void changed_disk();

// Follows the symlink `name` of the directory places.back() within the drive
// whose root is places.front(). On success `places` ends with the target
// when it is a directory (`is_directory`), or with the directory that holds
// it, its name there in `name` and its status in `st`. False when the link
// dangles, loops or leaves the drive.
struct LinkTarget {
    bool is_directory = false;
    std::string name;
    struct ::stat st {};
};
bool follow_link(std::vector<Place>& places, const std::string& root, const std::string& name,
                 LinkTarget& target);

// Names in a directory other than "." and "..".
bool list_dir(int dirfd, std::vector<std::string>& names);

// Drive letter (lower case) a path lies on: its own, 'c' when it starts with
// a separator, 0 when it names no drive.
char path_drive(const std::string& path);

// A file the profile, registry and system-file code reads and rewrites: the
// directory that holds it, by descriptor, and its name there.
struct HostFile {
    Dir dir;
    std::string name;
    std::string host;       // for messages and the directory lock
    bool beneath_drive = false;  // resolved under a drive: never follow a link at `name`
};

// The file the profile and registry code names: a bare name is the file of
// the Windows directory that matches case-insensitively (or the lower-cased
// name there when none does yet); anything else is a drive-letter path
// resolved with Resolve::parent_exists. False with last_error() set when
// unresolvable.
bool host_file(const std::string& file, HostFile& out);
// A file named by its host path (the system directory, /etc).
bool host_file_at(const std::string& host, HostFile& out);

bool read_host_file(const HostFile& file, std::string& data, size_t max);
// Replaces the file by way of a temporary file in the same directory. With
// honour_readonly a read-only target is refused (13) as Windows refuses to
// write it.
bool write_host_file_atomic(const HostFile& file, const std::string& data, bool honour_readonly);

// Holds an exclusive flock on a directory for a read-modify-write cycle of a
// file in it. The files themselves are replaced by rename, so locking them
// would not serialise anything; the directory stays put.
class DirLock {
public:
    explicit DirLock(const std::string& dir);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

std::string parent_of(const std::string& host);
// realpath(), "" on failure with errno set.
std::string canonical(const std::string& host);
// Whether canonical `path` is `root` or lies below it.
bool inside(const std::string& path, const std::string& root);
std::string join(const std::string& dir, const std::string& name);

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool iequals(const std::string& a, const std::string& b);
std::string to_lower(std::string s);

// Set last_error() and answer false, for one-line failure returns.
bool fail(int crt_error);
bool fail_errno();  // from errno

}  // namespace plat::detail

namespace plat {

// Inside the walks of a request and the entries they reached.
struct WalksAccess {
    static constexpr size_t kKept = 4;
    static Walks::Kept* begin(Walks& w) { return w.kept_.data(); }
    static Walks::Kept* end(Walks& w) { return w.kept_.data() + w.kept_.size(); }
    // The slot the next walk is kept in: the oldest once all are taken.
    static Walks::Kept& next(Walks& w) {
        if (w.kept_.size() < kKept) {
            if (w.kept_.empty()) w.kept_.reserve(kKept);
            return w.kept_.emplace_back();
        }
        Walks::Kept& slot = w.kept_[w.next_];
        w.next_ = (w.next_ + 1) % kKept;
        return slot;
    }
    static Entry entry(std::shared_ptr<const detail::Resolved> r) { return Entry(std::move(r)); }
    static const std::shared_ptr<const detail::Resolved>& walk_of(const Entry& e) { return e.r_; }
};

}  // namespace plat
