#pragma once

#include "net/net.h"

namespace files {
class FileLayer;
}

// The transport buffer of the version 2 service as netd starts it: a call or
// reply of 8192 bytes of data and its headers.
constexpr unsigned NFS_BUFFER_SIZE = 8800;

// The NFS version 2 service: program 100003 on UDP and TCP port 2049, over
// `files`, which must outlive the service, with transports of `buffer_size`
// bytes each way (a later version served on the same sockets needs more).
// Answers 1 when its sockets, transports and registration are in place, 0
// otherwise (with the sockets closed again).
int nfs_init(files::FileLayer& files, unsigned buffer_size = NFS_BUFFER_SIZE);

// The sockets that nfs_init started, on which a later version is served too;
// both fail (ServiceStep) until it succeeded.
struct NfsSockets {
    ServiceStart datagram;
    ServiceStart stream;
    unsigned buffer_size = 0;
};
const NfsSockets& nfs_sockets();
