#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_layer.h"

// Rules of the Windows file layer that its sources share.
namespace files {

// What the attributes of every file and directory report: all may read,
// write and search, but for a file with the read-only attribute; blocks of
// 8 KiB; a directory's size a fixed 1024 bytes.
constexpr uint32_t kModeDirectory = 040777;
constexpr uint32_t kModeFile = 0100777;
constexpr uint32_t kModeReadOnlyFile = 0100555;
constexpr uint32_t kBlockSize = 8192;
constexpr uint32_t kDirectorySize = 1024;

// The status of a failure the platform reported with `error` (a number of
// the Windows C runtime): the one table between the two.
Status status_of(int error);

// A name is one component of the directory it is given with, so it may not
// carry a separator, and it may not name the directory or its parent, not
// even in a form that the file system shortens to nothing: RMDIR of "..."
// would otherwise remove the directory it was given.
bool acceptable_name(std::string_view name);
// ".", "..", and every name that the file system cuts down to nothing (it
// drops trailing dots and blanks), the empty name included.
bool names_directory_itself(std::string_view name);

// The path of the entry `name` of the directory `dir`, written into `path`,
// whose room is kept: a listing writes one for each of its names.
void assign_child_path(std::string& path, const FileRef& dir, std::string_view name);

// Whether a request may change what lies at `place` on disk: the rules of
// the exports that hold it let the caller write there, and it is no control
// file of the spool directory, which is the server's.
bool may_change(const std::string& place, const Request& request);

}  // namespace files
