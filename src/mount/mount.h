#pragma once

#include <string>

namespace files {
class FileLayer;
}

// The mount service on UDP and TCP port 1058.

// netd's: version 1 of the MOUNT protocol, handles from the inode table, no
// record of who mounted what (DUMP is not served). Starts the service and
// loads the export table; 1 on success, 0 on failure.
int mountd_init();

// The service edition's: versions 1 and, with `version3`, 3; the root
// handles from `files` (FileLayer::export_root), which must outlive the
// service; every MNT, UMNT and UMNTALL recorded in the mount list
// (mountlist), which DUMP answers from. EXPORT names each export with its
// clients. The export table is the caller's to load. 1 on success, 0 on
// failure (the sockets closed again; net_bind_failure() tells a port's).
int mountd_start(files::FileLayer& files, bool version3);
// The drive-letter path of the mount list; "" records nothing and DUMP
// answers an empty list. Set at start and at every reload.
void mountd_set_mount_list(const std::string& path);
