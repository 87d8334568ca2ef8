// The NFS service: its start, its table of procedures, and the procedures
// that answer from attributes alone (NULL, GETATTR, LOOKUP, STATFS).

#include "nfs/nfs.h"

#include "core/trace.h"
#include "files/file_layer.h"
#include "net/net.h"
#include "nfs/nfs_proc.h"
#include "nfs/reply_buffer.h"
#include "platform/msgbox.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>

namespace {

constexpr uint16_t kNfsPort = 2049;

files::FileLayer* g_files = nullptr;

NfsSockets not_started() {
    NfsSockets sockets;
    sockets.datagram.failed = sockets.stream.failed = ServiceStep::socket;
    return sockets;
}
NfsSockets g_sockets = not_started();

uint32_t clamp32(uint64_t value) {
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

u_int nfs_null(const RpcVoid&, RpcVoid&, Request&) { return NFS_OK; }

u_int nfs_getattr(const FileHandle& handle, AttrStat& result, Request& request) {
    files::FileRef file;
    u_int status = nfs_resolve(handle, request, file);
    if (status == NFS_OK)
        status = nfs_attributes(file, result.attributes);
    trace(">>> NFS_GETATTR: %s\n", file.path.c_str());
    return status;
}

u_int nfs_lookup(const DirOpArgs& args, DirOpRes& result, Request& request) {
    files::FileRef dir, file;
    u_int status = nfs_resolve(args.dir, request, dir);
    if (status == NFS_OK)
        status = nfs_status(nfs_files().lookup(dir, args.name.view(), request, file));
    if (status == NFS_OK)
        status = nfs_attributes(file, result.attributes);
    if (status == NFS_OK)
        std::memcpy(result.file.bytes, file.handle.bytes.data(), FHSIZE_BYTES);
    trace(">>> NFS_LOOKUP: %s\n", file.path.c_str());
    return status;
}

u_int nfs_statfs(const FileHandle& handle, StatfsRes& result, Request& request) {
    files::FileRef file;
    u_int status = nfs_resolve(handle, request, file);
    if (status != NFS_OK)
        return status;
    files::Space space;
    nfs_files().space(file, space);
    // Counted in sectors of 512 bytes, halved into kilobytes: a count past
    // 32 bits stops at the largest there is, so that a full drive never
    // looks empty.
    auto kilobytes = [](uint64_t bytes) { return clamp32(bytes / 512) / 2; };
    result.tsize = 512;
    result.bsize = 1024;
    result.blocks = kilobytes(space.total_bytes);
    result.bfree = kilobytes(space.free_bytes);
    result.bavail = kilobytes(space.available_bytes);
    if (result.blocks == 0 && result.bfree == 0)
        trace("statfs: file system read err");
    return NFS_OK;
}

// ROOT, READLINK, WRITECACHE, LINK, SYMLINK and anything newer are not served.
const RpcProcedure kProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, rpc_run_void<nfs_null>>("NULL", nullptr, nullptr),
    rpc_status_procedure<FileHandle, AttrStat, nfs_getattr>("GETATTR", xdr_fn(xdr_nfs_fhandle),
                                                            xdr_fn(xdr_nfs_attrstat)),
    rpc_status_procedure<SattrArgs, AttrStat, nfs_setattr>("SETATTR", xdr_fn(xdr_nfs_sattrargs),
                                                           xdr_fn(xdr_nfs_attrstat)),
    {},
    rpc_status_procedure<DirOpArgs, DirOpRes, nfs_lookup>("LOOKUP", xdr_fn(xdr_nfs_diropargs),
                                                          xdr_fn(xdr_nfs_diropres)),
    {},
    rpc_status_procedure<ReadArgs, ReadReply, nfs_read>("READ", xdr_fn(xdr_nfs_readargs), xdr_fn(xdr_nfs_read_reply)),
    {},
    rpc_status_procedure<WriteArgs, AttrStat, nfs_write>("WRITE", xdr_fn(xdr_nfs_writeargs), xdr_fn(xdr_nfs_attrstat)),
    rpc_status_procedure<CreateArgs, DirOpRes, nfs_create>("CREATE", xdr_fn(xdr_nfs_createargs),
                                                           xdr_fn(xdr_nfs_diropres)),
    rpc_status_procedure<DirOpArgs, StatusRes, nfs_remove>("REMOVE", xdr_fn(xdr_nfs_diropargs), xdr_fn(xdr_nfs_stat)),
    rpc_status_procedure<RenameArgs, StatusRes, nfs_rename>("RENAME", xdr_fn(xdr_nfs_renameargs), xdr_fn(xdr_nfs_stat)),
    {},
    {},
    // Only the directory and the name: the attributes after them are ignored
    // unread, so a call that leaves them out works as well.
    rpc_status_procedure<DirOpArgs, DirOpRes, nfs_mkdir>("MKDIR", xdr_fn(xdr_nfs_diropargs), xdr_fn(xdr_nfs_diropres)),
    rpc_status_procedure<DirOpArgs, StatusRes, nfs_rmdir>("RMDIR", xdr_fn(xdr_nfs_diropargs), xdr_fn(xdr_nfs_stat)),
    rpc_status_procedure<ReaddirArgs, ReaddirRes, nfs_readdir>("READDIR", xdr_fn(xdr_nfs_readdirargs),
                                                               xdr_fn(xdr_nfs_readdirres)),
    rpc_status_procedure<FileHandle, StatfsRes, nfs_statfs>("STATFS", xdr_fn(xdr_nfs_fhandle),
                                                            xdr_fn(xdr_nfs_statfsres)),
};

// The file held open for writing stays open only across consecutive WRITEs.
void before_call(rpcproc_t procedure, Request&) {
    if (procedure != NFSPROC_WRITE)
        g_files->close_written();
}

const RpcProgram kProgram{"nfs", kProcedures, std::size(kProcedures), before_call, false, true};

}  // namespace

files::FileLayer& nfs_files() { return *g_files; }

u_int nfs_resolve(const FileHandle& handle, Request& request, files::FileRef& file) {
    return nfs_status(g_files->resolve(std::span<const unsigned char>(handle.bytes, FHSIZE_BYTES), request, file));
}

NfsAttr nfs_attr(const files::Attributes& a) {
    NfsAttr out;
    out.type = a.type == files::Attributes::Type::directory ? NFDIR : NFREG;
    out.mode = a.mode;
    out.nlink = a.nlink;
    out.uid = a.uid;
    out.gid = a.gid;
    out.size = clamp32(a.size);
    out.blocksize = a.blocksize;
    out.rdev = static_cast<uint32_t>(a.rdev);
    out.blocks = static_cast<uint32_t>((uint64_t{clamp32(a.used)} + 1023) / 1024);
    out.fsid = static_cast<uint32_t>(a.fsid);
    out.fileid = static_cast<uint32_t>(a.fileid);
    out.atime_seconds = static_cast<uint32_t>(a.atime.seconds);
    out.atime_useconds = a.atime.nanoseconds / 1000;
    out.mtime_seconds = static_cast<uint32_t>(a.mtime.seconds);
    out.mtime_useconds = a.mtime.nanoseconds / 1000;
    out.ctime_seconds = static_cast<uint32_t>(a.ctime.seconds);
    out.ctime_useconds = a.ctime.nanoseconds / 1000;
    return out;
}

u_int nfs_attributes(const files::FileRef& file, NfsAttr& attributes) {
    files::Attributes a;
    u_int status = nfs_status(g_files->attributes(file, a));
    if (status == NFS_OK)
        attributes = nfs_attr(a);
    return status;
}

unsigned char* nfs_reply_buffer(int error_number) {
    unsigned char* buffer = reply_buffer();
    if (!buffer)
        plat::message_box(plat::main_window(), "err " + std::to_string(error_number), "Error Message",
                          plat::MbButtons::ok, plat::MbIcon::error);
    return buffer;
}

const NfsSockets& nfs_sockets() { return g_sockets; }

int nfs_init(files::FileLayer& files, unsigned buffer_size) {
    g_files = &files;
    g_sockets = not_started();
    ServiceStart start = net_start_service(kNfsPort, buffer_size, NFS_PROGRAM_NUMBER, NFS_VERSION_NUMBER, kProgram);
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
        net_start_stream_service(kNfsPort, buffer_size, NFS_PROGRAM_NUMBER, NFS_VERSION_NUMBER, kProgram);
    if (!stream) {
        trace("nfs_init: cannot create tcp handle");
        net_close(start.socket);
        return 0;
    }
    g_sockets = NfsSockets{start, stream, buffer_size};
    return 1;
}
