#pragma once

#include <cstdint>

namespace files {
class FileLayer;
}

// The NFS version 3 service (RFC 1813): program 100003 version 3 on the
// sockets of the version 2 service (UDP and TCP port 2049), over the same
// file layer.

// The most data a READ answers and a WRITE carries that the service
// advertises (FSINFO's rtmax and wtmax, also its preferred sizes). READ
// never answers more than max_read. A WRITE longer than max_write is still
// served as long as the transport carried it whole: a client that mounted
// before a reload lowered the figure keeps writing at the old size, and
// refusing those writes would fail its applications' writes for nothing.
struct Nfs3Limits {
    uint32_t max_read = 65536, max_write = 65536;
};

// The most data of a READ reply or WRITE call the service ever carries.
constexpr uint32_t NFS3_DATA_MAX = 65536;
// The transport buffer that carries NFS3_DATA_MAX bytes of data with every
// header around them (the RPC header with the largest credential and
// verifier, and the procedure's own): what the version 2 service is to be
// started with (nfs_init) when version 3 is served on its sockets.
constexpr unsigned NFS3_BUFFER_SIZE = NFS3_DATA_MAX + 1024;

// Adds version 3 to the sockets that nfs_init started, over `files`, which
// must outlive the service. Limits beyond what those sockets' buffers carry
// are lowered to what they do, and limits below 1024 raised to it. Answers 1 when both sockets serve version 3,
// 0 otherwise (nfs_init did not succeed first, or a registration failed).
int nfs3_init(files::FileLayer& files, const Nfs3Limits& limits);
// New limits (a reload), lowered as nfs3_init lowers them; the calls that
// follow are served with them.
void nfs3_set_limits(const Nfs3Limits& limits);
// The limits in force.
Nfs3Limits nfs3_limits();
