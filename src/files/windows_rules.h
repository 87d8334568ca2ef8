#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_layer.h"

// Rules of the Windows file layer that its sources share.
namespace files {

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

}  // namespace files
