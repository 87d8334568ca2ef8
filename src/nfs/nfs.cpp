// The NFS service: its start, the dispatcher, the access rule every handle
// passes, and the procedures that answer from attributes alone (NULL,
// GETATTR, LOOKUP, STATFS).

#include "nfs/nfs.h"

#include "base/drive.h"
#include "net/net.h"
#include "core/reply_buffer.h"
#include "core/spool.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "nfs/fileio.h"
#include "inode/inode.h"
#include "nfs/nfs_proc.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/windir.h"

#include <cstring>

namespace {

constexpr uint16_t kNfsPort = 2049;
constexpr unsigned kBufferSize = 8800;

// The root of an export answers LOOKUP ".." with itself, so that a client
// never climbs above what it mounted. A whole-drive export has the path "\",
// which the drive entry's path ("c:") only names with its backslash added.
bool is_export_root(const std::string& dir) {
    if (exps_isexport(dir))
        return true;
    return dir.size() == 2 && dir[1] == ':' && exps_isexport(dir + "\\");
}

void nfs_null(SVCXPRT* transport) {
    if (!svc_sendreply(transport, xdr_fn(xdr_void), nullptr))
        trace("nfs_null: cannot send reply");
}

void nfs_getattr(SVCXPRT* transport) {
    FileHandle handle;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_fhandle), &handle, "nfs_getattr: cannot read args"))
        return;
    static std::string path;
    AttrStat result;
    result.status = nfs_resolve(handle, path);
    int error = 0;
    if (result.status == NFS_OK && !file_getattr(path, result.attributes, &error))
        result.status = nfs_missing_status(error, NFSERR_NOENT);
    trace(">>> NFS_GETATTR: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_attrstat), &result, ">>> NFS_GETATTR send error",
              xdr_fn(xdr_nfs_fhandle), &handle);
}

void nfs_lookup(SVCXPRT* transport) {
    DirOpArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_diropargs), &args, "nfs_lookup: cannot decode"))
        return;
    static std::string dir, path;
    DirOpRes result;
    result.status = nfs_resolve(args.dir, dir);
    std::string_view name = args.name.view();
    if (result.status == NFS_OK) {
        // Wildcards would make the directory search answer for some other
        // file; separators would reach past the directory.
        if (name.find_first_of("*?\\/:") != std::string_view::npos) {
            result.status = NFSERR_NOENT;
        } else if (name == "..") {
            // The table knows the parent; the client's copy of it in the
            // handle is not to be trusted.
            const char* parent = is_export_root(dir) ? dir.c_str() : inode_path(inode_parent(fh_number(args.dir)));
            if (parent)
                path.assign(parent);
            else
                result.status = NFSERR_NOENT;
        } else if (name == ".") {
            path = dir;
        } else if (nfs_names_directory_itself(name)) {
            // "...", " " and the like would find the directory again under a
            // name of its own, a second handle for it.
            result.status = NFSERR_NOENT;
        } else {
            // A name that exists enters the table as it is spelled on disk,
            // so that a file has one handle and one fileid however a client
            // spells it.
            path.assign(dir).append("\\").append(name);
            std::string on_disk = plat::disk_name(path);
            if (!on_disk.empty())
                path.assign(dir).append("\\").append(on_disk);
        }
    }
    // A name can lead into another export (a nested one, or the parent's),
    // whose clients may differ.
    if (result.status == NFS_OK && name != "." && !nfs_may_reach(path))
        result.status = NFSERR_ACCES;
    int error = 0;
    if (result.status == NFS_OK && !file_getattr(path, result.attributes, &error))
        result.status = nfs_missing_status(error, NFSERR_NOENT);
    if (result.status == NFS_OK) {
        result.file = name == "." ? args.dir : pntofh(path);
        if (fh_number(result.file) == 0)
            result.status = NFSERR_NOSPC;
    }
    trace(">>> NFS_LOOKUP: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_diropres), &result, "nfs_lookup: cannot reply", xdr_fn(xdr_nfs_diropargs),
              &args);
}

void nfs_statfs(SVCXPRT* transport) {
    FileHandle handle;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_fhandle), &handle, "nfs_statfs: cannot decode args"))
        return;
    static std::string path;
    StatfsRes result;
    result.status = nfs_resolve(handle, path);
    int drive = 0;
    if (result.status == NFS_OK) {
        // The drive of the checked path, not the handle's drive bytes, which
        // the stale check does not cover.
        drive = drive_number_of(path);
        uint32_t free_blocks = 0, total_blocks = 0;
        freeblocks(drive, free_blocks, total_blocks);
        if (free_blocks == 0 && total_blocks == 0)
            trace("statfs: file system read err");
        result.tsize = 512;
        result.bsize = 1024;
        result.blocks = total_blocks;
        result.bfree = free_blocks;
        result.bavail = free_blocks;
    }
    trace(">>> NFS_STATFS: drive %d\n", drive);
    nfs_reply(transport, xdr_fn(xdr_nfs_statfsres), &result, "nfs_statfs: cannot send reply",
              xdr_fn(xdr_nfs_fhandle), &handle);
}

// For the length of one request: the export rules hold for whatever file a
// call reaches on disk, checked by the platform between finding the file and
// acting on it; and a box the request raises does not stop the service.
class RequestScope {
public:
    RequestScope() {
        exps_refresh_disk_paths();
        in_addr_t address = current_caller().address;
        plat::set_access_check([address](const std::string& host, bool write) {
            if (!write)
                return exps_host_reachable(host, address);
            return exps_host_writable(host, address) && !spool_control_host(host);
        });
    }
    ~RequestScope() { plat::set_access_check(nullptr); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    plat::ServingScope m_serving;
    // A request finds out where its path lies, then acts on it: one walk.
    plat::ReuseWalks m_walks;
};

void nfs_dispatch(svc_req* request, SVCXPRT* transport) {
    RequestScope scope;
    // The file held open for writing stays open only across consecutive WRITEs.
    if (request->rq_proc != NFSPROC_WRITE)
        write_close();
    switch (request->rq_proc) {
    case NFSPROC_NULL:
        return nfs_null(transport);
    case NFSPROC_GETATTR:
        return nfs_getattr(transport);
    case NFSPROC_SETATTR:
        return nfs_setattr(transport);
    case NFSPROC_LOOKUP:
        return nfs_lookup(transport);
    case NFSPROC_READ:
        return nfs_read(transport);
    case NFSPROC_WRITE:
        return nfs_write(transport);
    case NFSPROC_CREATE:
        return nfs_create(transport);
    case NFSPROC_REMOVE:
        return nfs_remove(transport, false);
    case NFSPROC_RENAME:
        return nfs_rename(transport);
    case NFSPROC_MKDIR:
        return nfs_mkdir(transport);
    case NFSPROC_RMDIR:
        return nfs_remove(transport, true);
    case NFSPROC_READDIR:
        return nfs_readdir(transport);
    case NFSPROC_STATFS:
        return nfs_statfs(transport);
    default:
        // ROOT, READLINK, WRITECACHE, LINK, SYMLINK and anything newer.
        trace(">>> NFS_ERROR: procedure not supported");
        svcerr_noproc(transport);
        return;
    }
}

}  // namespace

bool nfs_may_reach(const std::string& path) { return may_reach(path, current_caller().address); }

u_int nfs_resolve(const FileHandle& handle, std::string& path) {
    const char* known = inode_path(fh_number(handle));
    if (!known) {
        path.clear();
        return inode_removed(fh_number(handle)) && inode_check(handle) ? NFSERR_STALE : NFSERR_NOENT;
    }
    path.assign(known);
    if (!inode_check(handle))
        return NFSERR_STALE;
    if (!nfs_may_reach(path))
        return NFSERR_ACCES;
    return NFS_OK;
}

bool nfs_names_directory_itself(std::string_view name) {
    return name.find_first_not_of(". ") == std::string_view::npos;
}

u_int nfs_missing_status(int search_error, u_int otherwise) {
    return search_error == NFSERR_NOSPC ? NFSERR_NOSPC : otherwise;
}

bool nfs_decode(SVCXPRT* transport, xdrproc_t decode, void* arguments, const char* text) {
    if (net_getargs(transport, decode, arguments))
        return true;
    trace("%s", text);
    svcerr_decode(transport);
    return false;
}

void nfs_reply(SVCXPRT* transport, xdrproc_t encode, void* result, const char* text, xdrproc_t decode,
               void* arguments) {
    if (!svc_sendreply(transport, encode, static_cast<char*>(result)))
        trace("%s", text);
    svc_freeargs(transport, decode, static_cast<char*>(arguments));
}

unsigned char* nfs_reply_buffer(int error_number) {
    unsigned char* buffer = reply_buffer();
    if (!buffer)
        plat::message_box(plat::main_window(), "err " + std::to_string(error_number), "Error Message",
                          plat::MbButtons::ok, plat::MbIcon::error);
    return buffer;
}

int nfs_init() {
    ServiceStart start = net_start_service(kNfsPort, kBufferSize, NFS_PROGRAM_NUMBER, NFS_VERSION_NUMBER, nfs_dispatch);
    switch (start.failed) {
    case ServiceStep::socket:
        trace("nfs_init: cannot create nfs socket");
        return 0;
    case ServiceStep::transport:
        trace("nfs_init: cannot create udp handle");
        return 0;
    case ServiceStep::registration:
        trace("nfs_init: cannot register handle");
        return 0;
    case ServiceStep::none:
        break;
    }
    ServiceStart stream =
        net_start_stream_service(kNfsPort, kBufferSize, NFS_PROGRAM_NUMBER, NFS_VERSION_NUMBER, nfs_dispatch);
    if (!stream) {
        trace("nfs_init: cannot create tcp handle");
        net_close(start.socket);
        return 0;
    }
    return 1;
}
