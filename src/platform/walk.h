#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windir.h"

// Walks and what they reach, for a service that first finds out where a path
// leads, then judges that place by its own rules, then acts on exactly what
// it judged. A walk goes from a descriptor of the drive's root, one
// directory descriptor to the next, each name opened without following a
// link (windir.h); an Entry keeps those descriptors, and acting on it goes
// through them: a directory swapped for a symlink after the walk cannot lead
// the act off the drive.
namespace plat {

namespace detail {
struct Resolved;
}

// How a service walks the paths of one request. It keeps the walks made for
// the request, so that a path walked again, or a name in a directory walked
// before, goes on from the descriptors already reached; anything changed on
// disk through this layer since a walk was kept makes it walked anew. And it
// lets walks use what earlier requests found: the directories they entered
// (each looked at again on the way, see windir.cpp) and a drive's root
// looked at within a second before the request's time stamp. Walks without
// one look at everything anew and keep nothing.
class Walks {
public:
    explicit Walks(std::chrono::steady_clock::time_point stamp);
    ~Walks();
    Walks(const Walks&) = delete;
    Walks& operator=(const Walks&) = delete;

    std::chrono::steady_clock::time_point stamp() const { return stamp_; }

    struct Kept {
        std::string path;
        Resolve mode = Resolve::existing;
        std::shared_ptr<const detail::Resolved> walk;
        std::vector<std::string> components;  // of `path`, once a walk went on from it
        uint64_t changes = 0;                 // the count of changes when it was walked
    };

private:
    friend struct WalksAccess;
    std::chrono::steady_clock::time_point stamp_;
    std::vector<Kept> kept_;  // at most four; made with the first walk kept
    size_t next_ = 0;
};

// What a walk reached. Copies share the walk.
class Entry {
public:
    Entry();
    ~Entry();
    Entry(const Entry&);
    Entry& operator=(const Entry&);
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;

    explicit operator bool() const { return r_ != nullptr; }

    // Where it lies on disk (a host path free of symlinks; in the entry modes
    // a last name that is a symlink is the link's own place).
    const std::string& host() const;
    // The drive it lies on (lower case).
    char drive() const;
    // A last name that does not exist yet (Resolve::parent_exists and
    // entry_or_new).
    bool missing() const;
    // An existing directory (a drive root included).
    bool is_directory() const;
    // The entry modes: the last name is a symlink inside the drive, taken
    // itself; and whether it leads to a directory.
    bool is_link() const;
    bool link_to_directory() const;
    // The last name as it is on disk ("README.TXT" asked, "readme.txt"
    // found); "" for a drive root.
    const std::string& disk_name() const;

    // The status of what was reached, as the walk read it or through the
    // descriptor of the directory holding it; a symlink planted there since
    // counts as absent.
    bool status(FileStatus& status) const;
    // Opens it (flags as for plat::open; open_create needs a walk that lets
    // the last name be missing). A descriptor, or -1.
    int open(int flags) const;
    bool remove() const;  // a file; a link to a directory only by rmdir
    bool rmdir() const;
    bool mkdir() const;   // of a missing last name
    bool set_attributes(unsigned attrib) const;
    bool set_write_time(int64_t seconds) const;
    // Searches the directory reached for `pattern` (its names, "*.*" for
    // all) as find_first does; "." and ".." are reported below a drive root.
    Finder* find_first(const std::string& pattern, FindData& data, FindDetail detail = FindDetail::attributes) const;

private:
    friend struct WalksAccess;
    explicit Entry(std::shared_ptr<const detail::Resolved> r);
    std::shared_ptr<const detail::Resolved> r_;
};

// Walks a drive-letter path; false with last_error() set. With `walks` the
// walk is kept for the request and may go on from one kept before.
bool walk(const std::string& path, Resolve mode, Entry& out, Walks* walks = nullptr);
// Renames `from` (walked with Resolve::entry) to `to` (walked with
// Resolve::entry_or_new) as plat::rename does: never onto an existing name
// other than `from` itself spelled otherwise, never to another drive (18).
bool rename(const Entry& from, const Entry& to);


}  // namespace plat
