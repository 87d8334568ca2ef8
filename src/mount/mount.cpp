#include "mount/mount.h"

#include "net/net.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "pmap/pmap.h"
#include "platform/windir.h"

#include <cstring>
#include <vector>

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

void reply_mnt(SVCXPRT* transport) {
    char* argument = nullptr;
    if (!net_getargs(transport, xdr_fn(xdr_dirpath), &argument)) {
        trace("mount: cannot decode mount path\n");
        svcerr_decode(transport);
        return;
    }
    trace("> Mount path: %s\n", argument);
    std::string path = strip_leading_separators(argument);
    FhStatus result{};
    if (!isclnt(path, current_caller().address)) {
        trace("mount: access denied\n");
        result.status = MNT_ACCES;
    } else if (!mount_fhandle(path, result.handle)) {
        trace("mount: illegal path\n");
        result.status = MNT_NOENT;
    }
    if (!svc_sendreply(transport, xdr_fn(xdr_fhstatus), reinterpret_cast<char*>(&result)))
        trace("mount: cannot reply to mount req\n");
    svc_freeargs(transport, xdr_fn(xdr_dirpath), reinterpret_cast<char*>(&argument));
}

void reply_umnt(SVCXPRT* transport) {
    char* argument = nullptr;
    if (!net_getargs(transport, xdr_fn(xdr_dirpath), &argument)) {
        trace("unmount: cannot decode");
        svcerr_decode(transport);
        return;
    }
    trace(">>> MOUNTPROC_UMNT:  unmounting %s\n", argument);
    FileHandle handle;
    // Nothing is recorded: the handle only tells an export from other paths.
    if (!mount_fhandle(strip_leading_separators(argument), handle))
        trace("unmount: not in mount list");
    else if (!svc_sendreply(transport, xdr_fn(xdr_void), nullptr))
        trace("unmount: cannot send reply");
    svc_freeargs(transport, xdr_fn(xdr_dirpath), reinterpret_cast<char*>(&argument));
}

void reply_export(SVCXPRT* transport) {
    std::vector<std::string> list;
    for (const ExportEntry& entry : exps_table()) {
        std::string dir(1, static_cast<char>('a' + entry.drive - 1));
        dir += ':';
        for (char c : entry.path)
            dir += c == '\\' ? '/' : c;
        list.push_back(std::move(dir));
    }
    // A list longer than the transport buffer cannot be encoded and is not sent.
    if (!svc_sendreply(transport, xdr_fn(xdr_export_list), reinterpret_cast<char*>(&list)))
        trace("mount: cannot reply to export list req");
}

void mount_dispatch(svc_req* request, SVCXPRT* transport) {
    // The export directories are worked out as for NFS requests: trusted
    // for a second, and worked out anew at once before a refusal.
    exps_refresh_disk_paths();
    // A request finds out where a path lies more than once: one walk.
    plat::ReuseWalks walks;
    switch (request->rq_proc) {
    case MOUNTPROC_NULL:
        trace("\n>>> MOUNT NULLPROC\n");
        if (!svc_sendreply(transport, xdr_fn(xdr_void), nullptr))
            trace("mountd: cannot send reply");
        return;
    case MOUNTPROC_MNT:
        trace("\n>>> MOUNTPROC_MNT\n");
        reply_mnt(transport);
        return;
    case MOUNTPROC_DUMP:
        trace("\n>>> MOUNTPROC_DUMP - not supported yet\n");
        svcerr_noproc(transport);
        return;
    case MOUNTPROC_UMNT:
        trace("\n>>> MOUNTPROC_UMNT\n");
        reply_umnt(transport);
        return;
    case MOUNTPROC_UMNTALL:
        trace("\n>>> MOUNTPROC_UMNTALL\n");
        if (!svc_sendreply(transport, xdr_fn(xdr_void), nullptr))
            trace("mountd: cannot send reply");
        return;
    case MOUNTPROC_EXPORT:
        reply_export(transport);
        return;
    case MOUNTPROC_EXPORTALL:
        trace("\n>>> EXPORT/EXPORTALL not supported\n");
        svcerr_noproc(transport);
        return;
    default:
        svcerr_noproc(transport);
        return;
    }
}

}  // namespace

bool mount_fhandle(const std::string& path, FileHandle& handle) {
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
    ServiceStart start = net_start_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, mount_dispatch);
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
        net_start_stream_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, mount_dispatch);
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
