#pragma once

#include "inode/inode.h"

#include <string>

// The mount service: version 1 of the MOUNT protocol on UDP and TCP port 1058.

// Starts the service and loads the export table; 1 on success, 0 on failure.
int mountd_init();
// The handle of the root of the export `path`; false when `path` is no export
// or the table does not know it.
bool mount_fhandle(const std::string& path, FileHandle& handle);
