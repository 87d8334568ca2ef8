#pragma once

#include <string>

// Drive letters and the Windows directory on Linux.
//
// WINDIR (default /etc/netd) stands in for the Windows directory. Drive X is
// the directory or symlink WINDIR/dosdevices/x: ; a drive exists when that
// entry exists. Paths the services use are drive-letter paths ("c:\dir\name",
// forward slashes accepted); a path that starts with a separator and has no
// drive lies on drive c.
namespace plat {

std::string windows_dir();
std::string system_dir();  // windows_dir()/system32

// Host directory that drive `letter` (either case) stands for, or "" when absent.
std::string drive_root(char letter);
bool drive_exists(char letter);
// Letters of the existing drives, lower case, in alphabetical order.
std::string drive_letters();

enum class Resolve {
    existing,       // every component must exist
    parent_exists,  // the last component may be missing (create, mkdir, rename target)
    entry,          // as existing, but a symlink as the last name is the link itself (remove, rename)
    entry_or_new,   // as parent_exists, and a last name that is a symlink is the link itself
};

// Maps a drive-letter path to a host path the way Windows finds names: a
// component matches its exact name first, then case-insensitively, then as an
// 8.3 short name; trailing blanks and dots of a component are ignored; ".."
// stops at the drive root; a symlink is followed only while its target stays
// inside the drive root, otherwise the name counts as absent. The result holds
// no symlink (in the entry modes a last name that is one stays itself). On
// failure answers false and sets last_error() (2 for a missing name or drive).
//
// The walk goes from a descriptor of the drive's root, one directory
// descriptor to the next, never through a name that could be swapped for a
// link meanwhile; every file operation of this layer acts through the
// descriptors of such a walk (see files.h and walk.h).
bool resolve(const std::string& path, std::string& host, Resolve mode = Resolve::existing);

// Where on disk a drive-letter path lies, as far as it exists: the existing
// names resolved as resolve() finds them, and from the first name that does
// not exist (or is a link leaving the drive, which counts as absent) on, the
// rest as written. With `follow_last` false a symlink as the last name is the
// link itself. False only when the path names no existing drive.
bool disk_path(const std::string& path, std::string& host, bool follow_last = true);
// Both at once: `host` with a symlink as the last name followed, `own` with
// it taken itself.
bool disk_path(const std::string& path, std::string& host, std::string& own);

// The 8.3 form of an existing path ("c:\PROGRA~1\VELTA"), or "" with last_error() set.
// Names that already are 8.3 names keep their own spelling; the others get
// BASE~N.EXT, numbered per directory in byte order of the long names (the
// full rule is at short_names() in windir.cpp). resolve() accepts exactly
// what this produces.
std::string short_path(const std::string& path);

}  // namespace plat
