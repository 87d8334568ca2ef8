#pragma once

// Pieces shared by the sources of the platform layer; nothing outside
// src/platform includes this.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/windir.h"

namespace plat::detail {

// One name looked up while resolving a path.
struct Step {
    std::string dir;   // canonical host directory the name was looked up in
    std::string name;  // the entry's name on disk; for a missing last name, the name as asked
    std::string asked; // the name as asked, trailing blanks and dots removed
};

struct Resolved {
    char drive = 0;        // lower-case drive letter
    std::string root;      // canonical host directory of the drive
    std::string host;      // resulting host path, free of symlinks
    std::vector<Step> steps;
    bool missing = false;  // Resolve::parent_exists and the last name does not exist yet
};

// resolve() with the details of the walk; sets last_error() on failure.
bool resolve_path(const std::string& path, Resolve mode, Resolved& out);

// Drive letter (lower case) a path lies on: its own, 'c' when it starts with
// a separator, 0 when it names no drive.
char path_drive(const std::string& path);

// Host path of a file the profile and registry code names: a bare name is
// the file of the Windows directory that matches case-insensitively (or the
// lower-cased name there when none does yet); anything else is a
// drive-letter path resolved with Resolve::parent_exists. "" with
// last_error() set when unresolvable.
std::string host_file(const std::string& file);

bool read_host_file(const std::string& host, std::string& data, size_t max);
// Replaces `host` by way of a temporary file in the same directory. With
// honour_readonly a read-only target is refused (13) as Windows refuses to
// write it.
bool write_host_file_atomic(const std::string& host, const std::string& data, bool honour_readonly);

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
