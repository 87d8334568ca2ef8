#pragma once

#include "nfs3/nfs3_xdr.h"

#include <span>
#include <string_view>

// Arguments and results of MOUNT version 3 (RFC 1813's appendix), with their
// XDR routines, as nfs3_xdr.h has them for NFS: the directory argument
// decodes into fixed storage, the results encode from the caller's records.

namespace nfs3 {

constexpr rpcprog_t MOUNT_PROGRAM_NUMBER = 100005;
constexpr rpcvers_t MOUNT_VERSION_NUMBER = 3;

enum MountProc : rpcproc_t {
    MOUNT_NULL = 0,
    MOUNT_MNT = 1,
    MOUNT_DUMP = 2,
    MOUNT_UMNT = 3,
    MOUNT_UMNTALL = 4,
    MOUNT_EXPORT = 5,
};

enum MountStatus : u_int {
    MNT3_OK = 0,
    MNT3ERR_PERM = 1,
    MNT3ERR_NOENT = 2,
    MNT3ERR_IO = 5,
    MNT3ERR_ACCES = 13,
    MNT3ERR_NOTDIR = 20,
    MNT3ERR_INVAL = 22,
    MNT3ERR_NAMETOOLONG = 63,
    MNT3ERR_NOTSUPP = 10004,
    MNT3ERR_SERVERFAULT = 10006,
};

constexpr u_int MOUNT_FLAVORS_MAX = 8;

// MNT's answer: on success the export's handle and the authentication
// flavours the server accepts (AUTH_UNIX, AUTH_NONE...), the first preferred.
struct MountRes {
    u_int status = MNT3_OK;
    Handle handle;
    u_int flavor_count = 0;
    uint32_t flavors[MOUNT_FLAVORS_MAX] = {};
};

// One line of DUMP's list. A host name longer than NAME_LENGTH_MAX or a
// directory longer than PATH_LENGTH_MAX cannot be sent: the encoder fails.
struct MountEntry {
    std::string_view host;
    std::string_view directory;
};

// One export of EXPORT's list, with the groups (host names) that may mount
// it; none means every host. The same bounds as MountEntry's.
struct ExportEntry {
    std::string_view directory;
    std::span<const std::string_view> groups;
};

// MNT's and UMNT's argument.
bool_t xdr_mount_path(XDR* xdrs, Path* path);

bool_t xdr_mountres(XDR* xdrs, MountRes* result);
bool_t xdr_mountlist(XDR* xdrs, std::span<const MountEntry>* list);
bool_t xdr_exportlist(XDR* xdrs, std::span<const ExportEntry>* list);

}  // namespace nfs3
