#include "mount/mount.h"

#include "net/net.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "inode/inode.h"
#include "pmap/pmap.h"

#include <cstring>
#include <string>
#include <iterator>
#include <vector>

// The handle of the root of the export `path`; false when `path` is no export
// or the table does not know it.
static bool mount_fhandle(const std::string& path, FileHandle& handle);

namespace {

constexpr rpcprog_t MOUNT_PROGRAM = 100005;
constexpr rpcvers_t MOUNT_VERSION = 1;
constexpr unsigned kBufferSize = 400;
constexpr u_int kPathMax = 1024;

enum MountProc : rpcproc_t {
    MOUNTPROC_NULL = 0,
    MOUNTPROC_MNT = 1,
    MOUNTPROC_DUMP = 2,
    MOUNTPROC_UMNT = 3,
    MOUNTPROC_UMNTALL = 4,
    MOUNTPROC_EXPORT = 5,
    MOUNTPROC_EXPORTALL = 6,
};

constexpr u_int MNT_OK = 0;
constexpr u_int MNT_NOENT = 2;
constexpr u_int MNT_ACCES = 13;

bool_t xdr_dirpath(XDR* xdrs, char** path) { return xdr_string(xdrs, path, kPathMax); }

struct FhStatus {
    u_int status;
    FileHandle handle;
};

bool_t xdr_fhstatus(XDR* xdrs, FhStatus* result) {
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    return result->status != MNT_OK || xdr_opaque(xdrs, reinterpret_cast<char*>(result->handle.bytes), FHSIZE_BYTES);
}

// The export list: each item a directory path and an empty group chain.
bool_t xdr_export_list(XDR* xdrs, std::vector<std::string>* list) {
    bool_t more = TRUE, none = FALSE;
    for (std::string& dir : *list) {
        char* text = dir.data();
        if (!xdr_bool(xdrs, &more) || !xdr_dirpath(xdrs, &text) || !xdr_bool(xdrs, &none))
            return FALSE;
    }
    return xdr_bool(xdrs, &none);
}

// A client may send /c:/Data, c:/Data or c:\Data.
const char* strip_leading_separators(const char* path) {
    if (*path == '/')
        ++path;
    if (*path == '\\')
        ++path;
    return path;
}

// A path argument as the library decodes it (and frees it again).
struct DirPath {
    char* text = nullptr;
};

bool_t xdr_dirpath_arg(XDR* xdrs, DirPath* path) { return xdr_dirpath(xdrs, &path->text); }

RpcAnswer null_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

RpcAnswer mnt_proc(DirPath& argument, FhStatus& result, Request& request) {
    trace("> Mount path: %s\n", argument.text);
    std::string path = strip_leading_separators(argument.text);
    result.status = MNT_OK;
    if (!isclnt(path, request)) {
        trace("mount: access denied\n");
        result.status = MNT_ACCES;
    } else if (!mount_fhandle(path, result.handle)) {
        trace("mount: illegal path\n");
        result.status = MNT_NOENT;
    }
    return RpcAnswer::reply;
}

// Nothing is recorded: the handle only tells an export from other paths,
// and only an export's unmount is answered.
RpcAnswer umnt_proc(DirPath& argument, RpcVoid&, Request&) {
    trace(">>> MOUNTPROC_UMNT:  unmounting %s\n", argument.text);
    FileHandle handle;
    if (!mount_fhandle(strip_leading_separators(argument.text), handle)) {
        trace("unmount: not in mount list");
        return RpcAnswer::none;
    }
    return RpcAnswer::reply;
}

RpcAnswer export_proc(RpcVoid&, std::vector<std::string>& list, Request&) {
    for (const ExportEntry& entry : exps_table()) {
        std::string dir(1, static_cast<char>('a' + entry.drive - 1));
        dir += ':';
        for (char c : entry.path)
            dir += c == '\\' ? '/' : c;
        list.push_back(std::move(dir));
    }
    // A list longer than the transport buffer cannot be encoded and is not sent.
    return RpcAnswer::reply;
}

// DUMP and EXPORTALL are not served.
const RpcProcedure kProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<DirPath, FhStatus, mnt_proc>("MNT", xdr_fn(xdr_dirpath_arg), xdr_fn(xdr_fhstatus)),
    {},
    rpc_procedure<DirPath, RpcVoid, umnt_proc>("UMNT", xdr_fn(xdr_dirpath_arg), nullptr),
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("UMNTALL", nullptr, nullptr),
    rpc_procedure<RpcVoid, std::vector<std::string>, export_proc>("EXPORT", nullptr, xdr_fn(xdr_export_list)),
};

const RpcProgram kProgram{"mount", kProcedures, std::size(kProcedures)};

}  // namespace

static bool mount_fhandle(const std::string& path, FileHandle& handle) {
    const ExportEntry* entry = exps_isexport(path);
    if (!entry) {
        trace("path is not in export list");
        return false;
    }
    std::string lookup = path;
    int64_t number = inode_lookup(lookup);
    if (number < 0)
        return false;
    handle = inode_handle(static_cast<uint32_t>(number));
    // The drive fields carry the export's drive number, whatever case the client wrote.
    for (size_t offset : {size_t{0}, size_t{12}}) {
        uint32_t drive = static_cast<uint32_t>(entry->drive);
        for (size_t i = 0; i < 4; ++i)
            handle.bytes[offset + i] = static_cast<unsigned char>(drive >> (8 * i));
    }
    return true;
}

int mountd_init() {
    ServiceStart start = net_start_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram);
    switch (start.failed) {
    case ServiceStep::socket:
        trace("mountd: cannot get mount socket");
        return 0;
    case ServiceStep::transport:
        trace("mountd: cannot create udp handle");
        return 0;
    case ServiceStep::registration:
        trace("mountd: cannot register transport");
        return 0;
    case ServiceStep::none:
        break;
    }
    ServiceStart stream =
        net_start_stream_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram);
    if (!stream) {
        trace("mountd: cannot create tcp handle");
        net_close(start.socket);
        return 0;
    }
    if (!exps()) {
        trace("mountd: cannot parse exports file");
        net_close(stream.socket);
        net_close(start.socket);
        return 0;
    }
    return 1;
}
