// The version 3 service: its start, its table of procedures, what the
// procedures share, and those that answer from attributes alone (NULL,
// GETATTR, LOOKUP, ACCESS, FSSTAT, FSINFO, PATHCONF).

#include "nfs3service/nfs3service.h"

#include "core/trace.h"
#include "net/net.h"
#include "nfs/nfs.h"
#include "nfs3service/nfs3_proc.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>

namespace {

using namespace nfs3;

// Room for everything around the data of a READ reply or a WRITE call: the
// RPC header with a credential and a verifier of 400 bytes each, and the
// procedure's own fields (a 64-byte handle, attributes).
constexpr unsigned kHeaderRoom = 1024;
// The most a UDP datagram carries over IPv4.
constexpr unsigned kDatagramMax = 65507;

files::FileLayer* g_files = nullptr;
Nfs3Limits g_limits;
uint32_t g_carried = NFS3_DATA_MAX;  // what the sockets' buffers carry
Verifier g_write_verifier;

// Whole kilobytes: what clients expect transfer sizes to be made of.
uint32_t kilobytes_below(uint32_t bytes) { return bytes >= 1024 ? bytes & ~1023u : bytes; }

uint32_t lowered(uint32_t limit) { return std::min(std::max<uint32_t>(limit, 1024), g_carried); }

void put_u64(unsigned char* out, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        out[i] = static_cast<unsigned char>(value);
}

u_int nfs3_null(const RpcVoid&, RpcVoid&, Request&) { return NFS3_OK; }

u_int nfs3_getattr(const HandleArgs& args, GetattrRes& result, Request& request) {
    files::FileRef file;
    files::Attributes a;
    u_int status = nfs3_resolve(args.object, request, file);
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().attributes(file, a));
    if (status == NFS3_OK)
        result.attributes = nfs3_fattr(a);
    trace(">>> NFS3_GETATTR: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_lookup(const DirOpArgs& args, LookupRes& result, Request& request) {
    files::FileRef dir, file;
    u_int status = nfs3_resolve(args.dir, request, dir);
    files::Attributes a;
    if (status == NFS3_OK) {
        status = nfs3_status(nfs3_files().attributes(dir, a));
        if (status == NFS3_OK) {
            result.dir_attributes = {TRUE, nfs3_fattr(a)};
            if (a.type != files::Attributes::Type::directory)
                status = NFS3ERR_NOTDIR;
        }
    }
    if (status == NFS3_OK)
        status = nfs3_check_name(args.name.view(), NFS3_OK);
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().lookup(dir, args.name.view(), request, file));
    if (status == NFS3_OK) {
        result.object = nfs3_handle(file.handle);
        nfs3_post_op(file, result.object_attributes);
    }
    trace(">>> NFS3_LOOKUP: %s\n", file.where().c_str());
    return status;
}

// What the permission bits grant the caller, for a layer that cannot tell
// itself. Only a hint either way: the layer still checks every act.
uint32_t granted_by_mode(const files::Attributes& a, const Caller& caller, uint32_t wanted) {
    uint32_t bits = a.mode & 07;
    if (caller.has_unix && caller.uid == 0) {
        bits = 06 | ((a.mode & 0111) ? 01 : 0);
    } else if (caller.has_unix && caller.uid == a.uid) {
        bits = (a.mode >> 6) & 07;
    } else if (caller.has_unix) {
        bool in_group = caller.gid == a.gid;
        for (uint8_t i = 0; i < caller.gid_count && !in_group; ++i)
            in_group = caller.gids[i] == a.gid;
        if (in_group)
            bits = (a.mode >> 3) & 07;
    }
    bool directory = a.type == files::Attributes::Type::directory;
    uint32_t granted = 0;
    if (bits & 04)
        granted |= ACCESS_READ;
    if (bits & 02)
        granted |= ACCESS_MODIFY | ACCESS_EXTEND;
    if ((bits & 02) && directory)
        granted |= ACCESS_DELETE;
    if (bits & 01)
        granted |= directory ? ACCESS_LOOKUP : ACCESS_EXECUTE;
    return granted & wanted;
}

u_int nfs3_access(const AccessArgs& args, AccessRes& result, Request& request) {
    files::FileRef file;
    files::Attributes a;
    u_int status = nfs3_resolve(args.object, request, file);
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().attributes(file, a));
    if (status == NFS3_OK) {
        result.attributes = {TRUE, nfs3_fattr(a)};
        uint32_t wanted = args.access & (ACCESS_READ | ACCESS_LOOKUP | ACCESS_MODIFY | ACCESS_EXTEND |
                                         ACCESS_DELETE | ACCESS_EXECUTE);
        uint32_t granted = 0;
        files::Status checked = nfs3_files().check_access(file, wanted, request, granted);
        if (checked == files::Status::notsupp)
            granted = granted_by_mode(a, request.caller, wanted);
        else
            status = nfs3_status(checked);
        result.access = granted & wanted;
    }
    trace(">>> NFS3_ACCESS: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_fsstat(const HandleArgs& args, FsstatRes& result, Request& request) {
    files::FileRef file;
    u_int status = nfs3_resolve(args.object, request, file);
    files::Space space;
    if (status == NFS3_OK) {
        nfs3_post_op(file, result.attributes);
        status = nfs3_status(nfs3_files().space(file, space));
    }
    if (status == NFS3_OK) {
        result.tbytes = space.total_bytes;
        result.fbytes = space.free_bytes;
        result.abytes = space.available_bytes;
        // The layer counts no files: no limit on them is known.
        result.tfiles = result.ffiles = result.afiles = std::numeric_limits<uint32_t>::max();
        result.invarsec = 0;
    }
    return status;
}

u_int nfs3_fsinfo(const HandleArgs& args, FsinfoRes& result, Request& request) {
    files::FileRef file;
    u_int status = nfs3_resolve(args.object, request, file);
    if (status != NFS3_OK)
        return status;
    nfs3_post_op(file, result.attributes);
    result.rtmax = result.rtpref = g_limits.max_read;
    result.wtmax = result.wtpref = g_limits.max_write;
    result.rtmult = result.wtmult = 4096;
    // A listing of that size takes a few hundred names a call.
    result.dtpref = std::min<uint32_t>(g_limits.max_read, 32768);
    result.maxfilesize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    result.time_delta = Time{0, 1};
    result.properties = FSF_LINK | FSF_SYMLINK | FSF_HOMOGENEOUS | FSF_CANSETTIME;
    return NFS3_OK;
}

u_int nfs3_pathconf(const HandleArgs& args, PathconfRes& result, Request& request) {
    files::FileRef file;
    u_int status = nfs3_resolve(args.object, request, file);
    if (status != NFS3_OK)
        return status;
    nfs3_post_op(file, result.attributes);
    result.linkmax = 32000;
    result.name_max = NAME_LENGTH_MAX;
    result.no_trunc = TRUE;
    result.chown_restricted = TRUE;
    result.case_insensitive = FALSE;
    result.case_preserving = TRUE;
    return NFS3_OK;
}

const RpcProcedure kProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, rpc_run_void<nfs3_null>>("NULL", nullptr, nullptr),
    rpc_status_procedure<HandleArgs, GetattrRes, nfs3_getattr>("GETATTR", xdr_fn(xdr_handleargs),
                                                               xdr_fn(xdr_getattrres)),
    rpc_status_procedure<SetattrArgs, WccRes, nfs3_setattr>("SETATTR", xdr_fn(xdr_setattrargs), xdr_fn(xdr_wccres)),
    rpc_status_procedure<DirOpArgs, LookupRes, nfs3_lookup>("LOOKUP", xdr_fn(xdr_diropargs), xdr_fn(xdr_lookupres)),
    rpc_status_procedure<AccessArgs, AccessRes, nfs3_access>("ACCESS", xdr_fn(xdr_accessargs), xdr_fn(xdr_accessres)),
    rpc_status_procedure<HandleArgs, Readlink3Reply, nfs3_readlink>("READLINK", xdr_fn(xdr_handleargs),
                                                                    xdr_fn(xdr_readlink3_reply)),
    rpc_status_procedure<ReadArgs, Read3Reply, nfs3_read>("READ", xdr_fn(xdr_readargs), xdr_fn(xdr_read3_reply)),
    rpc_status_procedure<Write3Args, WriteRes, nfs3_write>("WRITE", xdr_fn(xdr_write3_args), xdr_fn(xdr_writeres)),
    rpc_status_procedure<CreateArgs, CreateRes, nfs3_create>("CREATE", xdr_fn(xdr_createargs), xdr_fn(xdr_createres)),
    rpc_status_procedure<MkdirArgs, CreateRes, nfs3_mkdir>("MKDIR", xdr_fn(xdr_mkdirargs), xdr_fn(xdr_createres)),
    rpc_status_procedure<SymlinkArgs, CreateRes, nfs3_symlink>("SYMLINK", xdr_fn(xdr_symlinkargs),
                                                               xdr_fn(xdr_createres)),
    rpc_status_procedure<MknodArgs, CreateRes, nfs3_mknod>("MKNOD", xdr_fn(xdr_mknodargs), xdr_fn(xdr_createres)),
    rpc_status_procedure<DirOpArgs, WccRes, nfs3_remove>("REMOVE", xdr_fn(xdr_diropargs), xdr_fn(xdr_wccres)),
    rpc_status_procedure<DirOpArgs, WccRes, nfs3_rmdir>("RMDIR", xdr_fn(xdr_diropargs), xdr_fn(xdr_wccres)),
    rpc_status_procedure<RenameArgs, RenameRes, nfs3_rename>("RENAME", xdr_fn(xdr_renameargs), xdr_fn(xdr_renameres)),
    rpc_status_procedure<LinkArgs, LinkRes, nfs3_link>("LINK", xdr_fn(xdr_linkargs), xdr_fn(xdr_linkres)),
    rpc_status_procedure<ReaddirArgs, ReaddirRes, nfs3_readdir>("READDIR", xdr_fn(xdr_readdirargs),
                                                                xdr_fn(xdr_readdirres)),
    rpc_status_procedure<ReaddirplusArgs, ReaddirRes, nfs3_readdirplus>("READDIRPLUS", xdr_fn(xdr_readdirplusargs),
                                                                        xdr_fn(xdr_readdirplusres)),
    rpc_status_procedure<HandleArgs, FsstatRes, nfs3_fsstat>("FSSTAT", xdr_fn(xdr_handleargs), xdr_fn(xdr_fsstatres)),
    rpc_status_procedure<HandleArgs, FsinfoRes, nfs3_fsinfo>("FSINFO", xdr_fn(xdr_handleargs), xdr_fn(xdr_fsinfores)),
    rpc_status_procedure<HandleArgs, PathconfRes, nfs3_pathconf>("PATHCONF", xdr_fn(xdr_handleargs),
                                                                 xdr_fn(xdr_pathconfres)),
    rpc_status_procedure<CommitArgs, CommitRes, nfs3_commit>("COMMIT", xdr_fn(xdr_commitargs), xdr_fn(xdr_commitres)),
};
static_assert(std::size(kProcedures) == PROC_LAST + 1);

// The file held open for writing stays open across WRITEs and the COMMIT
// that follows them, as it does across version 2's WRITEs.
void before_call(rpcproc_t procedure, Request&) {
    if (procedure != PROC_WRITE && procedure != PROC_COMMIT)
        g_files->close_written();
}

const RpcProgram kProgram{"nfs3", kProcedures, std::size(kProcedures), before_call, false, true};

}  // namespace

files::FileLayer& nfs3_files() { return *g_files; }

uint32_t nfs3_read_cap(const Request& request) {
    if (request.transport == Transport::stream)
        return g_limits.max_read;
    return std::min(g_limits.max_read, kilobytes_below(kDatagramMax - kHeaderRoom));
}

u_int nfs3_status(files::Status status) {
    auto number = static_cast<u_int>(status);
    switch (number) {
    case NFS3_OK:
    case NFS3ERR_PERM:
    case NFS3ERR_NOENT:
    case NFS3ERR_IO:
    case NFS3ERR_NXIO:
    case NFS3ERR_ACCES:
    case NFS3ERR_EXIST:
    case NFS3ERR_XDEV:
    case NFS3ERR_NODEV:
    case NFS3ERR_NOTDIR:
    case NFS3ERR_ISDIR:
    case NFS3ERR_INVAL:
    case NFS3ERR_FBIG:
    case NFS3ERR_NOSPC:
    case NFS3ERR_ROFS:
    case NFS3ERR_MLINK:
    case NFS3ERR_NAMETOOLONG:
    case NFS3ERR_NOTEMPTY:
    case NFS3ERR_DQUOT:
    case NFS3ERR_STALE:
    case NFS3ERR_REMOTE:
    case NFS3ERR_BADHANDLE:
    case NFS3ERR_NOT_SYNC:
    case NFS3ERR_BAD_COOKIE:
    case NFS3ERR_NOTSUPP:
    case NFS3ERR_TOOSMALL:
    case NFS3ERR_SERVERFAULT:
    case NFS3ERR_BADTYPE:
    case NFS3ERR_JUKEBOX:
        return number;
    default:
        trace("nfs3: failure %u answered as an I/O error\n", number);
        return NFS3ERR_IO;
    }
}

u_int nfs3_resolve(const Handle& handle, Request& request, files::FileRef& file) {
    if (handle.length == 0 || handle.length > files::Handle::kMaxSize)
        return NFS3ERR_BADHANDLE;
    return nfs3_status(g_files->resolve(std::span<const unsigned char>(handle.bytes, handle.length), request, file));
}

Fattr nfs3_fattr(const files::Attributes& a) {
    using Type = files::Attributes::Type;
    Fattr out;
    switch (a.type) {
    case Type::regular: out.type = NF3REG; break;
    case Type::directory: out.type = NF3DIR; break;
    case Type::block: out.type = NF3BLK; break;
    case Type::character: out.type = NF3CHR; break;
    case Type::symlink: out.type = NF3LNK; break;
    case Type::socket: out.type = NF3SOCK; break;
    case Type::fifo: out.type = NF3FIFO; break;
    }
    // The type travels on its own; mode3 holds the permission bits.
    out.mode = a.mode & 07777;
    out.nlink = a.nlink;
    out.uid = a.uid;
    out.gid = a.gid;
    out.size = a.size;
    out.used = a.used;
    // Linux's device number: major in bits 8-19 and 32-43, minor in 0-7 and 20-31.
    out.rdev.major = static_cast<uint32_t>(((a.rdev >> 8) & 0xfff) | ((a.rdev >> 32) & ~uint64_t{0xfff}));
    out.rdev.minor = static_cast<uint32_t>((a.rdev & 0xff) | ((a.rdev >> 12) & ~uint64_t{0xff}));
    out.fsid = a.fsid;
    out.fileid = a.fileid;
    auto time = [](const files::Time& t) {
        // nfstime3 counts unsigned seconds: a time before 1970 shows as 1970.
        return Time{t.seconds < 0 ? 0u : static_cast<uint32_t>(t.seconds), t.nanoseconds};
    };
    out.atime = time(a.atime);
    out.mtime = time(a.mtime);
    out.ctime = time(a.ctime);
    return out;
}

Handle nfs3_handle(const files::Handle& handle) {
    Handle out;
    out.length = static_cast<u_int>(std::min(handle.size, size_t{HANDLE_SIZE_MAX}));
    std::memcpy(out.bytes, handle.bytes.data(), out.length);
    return out;
}

void nfs3_post_op(const files::FileRef& file, PostOpAttr& attributes) {
    files::Attributes a;
    attributes.follows = g_files->attributes(file, a) == files::Status::ok ? TRUE : FALSE;
    if (attributes.follows)
        attributes.attributes = nfs3_fattr(a);
}

void nfs3_post_op_fresh(const Handle& handle, Request& request, PostOpAttr& attributes) {
    files::FileRef file;
    attributes.follows = FALSE;
    if (nfs3_resolve(handle, request, file) == NFS3_OK)
        nfs3_post_op(file, attributes);
}

u_int nfs3_resolve_for_change(const Handle& handle, Request& request, files::FileRef& file,
                              files::Attributes& attributes, WccData& wcc) {
    u_int status = nfs3_resolve(handle, request, file);
    if (status == NFS3_OK)
        status = nfs3_status(g_files->attributes(file, attributes));
    if (status == NFS3_OK) {
        Fattr now = nfs3_fattr(attributes);
        wcc.before = {TRUE, {now.size, now.mtime, now.ctime}};
    }
    return status;
}

u_int nfs3_resolve_dir_for_change(const Handle& handle, Request& request, files::FileRef& dir, WccData& wcc) {
    files::Attributes a;
    u_int status = nfs3_resolve_for_change(handle, request, dir, a, wcc);
    if (status == NFS3_OK && a.type != files::Attributes::Type::directory)
        status = NFS3ERR_NOTDIR;
    return status;
}

void nfs3_wcc_after(const Handle& handle, Request& request, WccData& wcc) {
    if (wcc.before.follows)
        nfs3_post_op_fresh(handle, request, wcc.after);
}

u_int nfs3_check_name(std::string_view name, u_int dots) {
    if (name.empty())
        return NFS3ERR_ACCES;
    for (char c : name)
        if (c == '/' || c == '\0')
            return NFS3ERR_ACCES;
    if (name == "." || name == "..")
        return dots;
    return NFS3_OK;
}

files::Changes nfs3_changes(const Sattr& s) {
    files::Changes c;
    c.set_mode = s.set_mode;
    c.mode = s.mode & 07777;
    c.set_uid = s.set_uid;
    c.uid = s.uid;
    c.set_gid = s.set_gid;
    c.gid = s.gid;
    c.set_size = s.set_size;
    c.size = s.size;
    c.set_atime = s.set_atime != DONT_CHANGE;
    c.atime_now = s.set_atime == SET_TO_SERVER_TIME;
    c.atime = files::Time{s.atime.seconds, s.atime.nseconds};
    c.set_mtime = s.set_mtime != DONT_CHANGE;
    c.mtime_now = s.set_mtime == SET_TO_SERVER_TIME;
    c.mtime = files::Time{s.mtime.seconds, s.mtime.nseconds};
    if (c.atime_now || c.mtime_now) {
        // The server's time as a time too, for a layer that sets times
        // only as given.
        auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        files::Time now{since_epoch / 1000000000, static_cast<uint32_t>(since_epoch % 1000000000)};
        if (c.atime_now)
            c.atime = now;
        if (c.mtime_now)
            c.mtime = now;
    }
    return c;
}

bool nfs3_changes_anything(const files::Changes& c) {
    return c.set_mode || c.set_uid || c.set_gid || c.set_size || c.set_atime || c.set_mtime;
}

const Verifier& nfs3_write_verifier() { return g_write_verifier; }

void nfs3_set_limits(const Nfs3Limits& limits) {
    g_limits.max_read = lowered(limits.max_read);
    g_limits.max_write = lowered(limits.max_write);
}

Nfs3Limits nfs3_limits() { return g_limits; }

int nfs3_init(files::FileLayer& files, const Nfs3Limits& limits) {
    g_files = &files;
    // Replies to unstable WRITEs before a restart carry another verifier
    // than those after it: their clients write the data again.
    static const bool verifier_made = [] {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        put_u64(g_write_verifier.bytes,
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        return true;
    }();
    (void)verifier_made;
    const NfsSockets& sockets = nfs_sockets();
    if (!sockets.datagram || !sockets.stream) {
        trace("nfs3_init: the version 2 service has no sockets\n");
        return 0;
    }
    g_carried = std::min(NFS3_DATA_MAX, kilobytes_below(sockets.buffer_size > kHeaderRoom
                                                            ? sockets.buffer_size - kHeaderRoom
                                                            : 0));
    nfs3_set_limits(limits);
    if (!net_add_version(sockets.datagram, PROGRAM_NUMBER, VERSION_NUMBER, kProgram) ||
        !net_add_version(sockets.stream, PROGRAM_NUMBER, VERSION_NUMBER, kProgram)) {
        trace("nfs3_init: cannot register version 3\n");
        return 0;
    }
    return 1;
}
