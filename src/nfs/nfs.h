#pragma once

namespace files {
class FileLayer;
}

// The NFS version 2 service: program 100003 on UDP and TCP port 2049, over
// `files`, which must outlive the service. Answers 1 when its sockets,
// transports and registration are in place, 0 otherwise (with the sockets
// closed again).
int nfs_init(files::FileLayer& files);
