#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Arguments and results of the NFS version 3 procedures (RFC 1813), with
// their XDR routines.
//
// Arguments decode without allocating: handles, names and paths land in
// fixed storage of their records and WRITE data in the caller's buffer, so
// the routines answer TRUE to XDR_FREE and freeing arguments is harmless.
// They also encode, which the tests and clients use. Everything the RFC gives
// a bound is held to it (handles 64 bytes, names 255, paths 1024); a boolean
// other than 0 or 1 and an enumeration outside its values make a call
// malformed, as XDR has them.
//
// Results only encode: their names, paths, data and directory entries are
// views of the caller's storage, which must outlive the encoding.
//
// Names avoid those of the constants that rpcgen makes from the protocol's
// own definitions (NFS3_FHSIZE, ACCESS3_READ, NFSPROC3_READ...), which are
// macros: this header can be included beside that code.

namespace nfs3 {

constexpr rpcprog_t PROGRAM_NUMBER = 100003;
constexpr rpcvers_t VERSION_NUMBER = 3;

constexpr u_int HANDLE_SIZE_MAX = 64;
constexpr u_int NAME_LENGTH_MAX = 255;
constexpr u_int PATH_LENGTH_MAX = 1024;
constexpr u_int VERIFIER_SIZE = 8;

enum Proc : rpcproc_t {
    PROC_NULL = 0,
    PROC_GETATTR = 1,
    PROC_SETATTR = 2,
    PROC_LOOKUP = 3,
    PROC_ACCESS = 4,
    PROC_READLINK = 5,
    PROC_READ = 6,
    PROC_WRITE = 7,
    PROC_CREATE = 8,
    PROC_MKDIR = 9,
    PROC_SYMLINK = 10,
    PROC_MKNOD = 11,
    PROC_REMOVE = 12,
    PROC_RMDIR = 13,
    PROC_RENAME = 14,
    PROC_LINK = 15,
    PROC_READDIR = 16,
    PROC_READDIRPLUS = 17,
    PROC_FSSTAT = 18,
    PROC_FSINFO = 19,
    PROC_PATHCONF = 20,
    PROC_COMMIT = 21,
};
constexpr rpcproc_t PROC_LAST = PROC_COMMIT;

enum Status : u_int {
    NFS3_OK = 0,
    NFS3ERR_PERM = 1,
    NFS3ERR_NOENT = 2,
    NFS3ERR_IO = 5,
    NFS3ERR_NXIO = 6,
    NFS3ERR_ACCES = 13,
    NFS3ERR_EXIST = 17,
    NFS3ERR_XDEV = 18,
    NFS3ERR_NODEV = 19,
    NFS3ERR_NOTDIR = 20,
    NFS3ERR_ISDIR = 21,
    NFS3ERR_INVAL = 22,
    NFS3ERR_FBIG = 27,
    NFS3ERR_NOSPC = 28,
    NFS3ERR_ROFS = 30,
    NFS3ERR_MLINK = 31,
    NFS3ERR_NAMETOOLONG = 63,
    NFS3ERR_NOTEMPTY = 66,
    NFS3ERR_DQUOT = 69,
    NFS3ERR_STALE = 70,
    NFS3ERR_REMOTE = 71,
    NFS3ERR_BADHANDLE = 10001,
    NFS3ERR_NOT_SYNC = 10002,
    NFS3ERR_BAD_COOKIE = 10003,
    NFS3ERR_NOTSUPP = 10004,
    NFS3ERR_TOOSMALL = 10005,
    NFS3ERR_SERVERFAULT = 10006,
    NFS3ERR_BADTYPE = 10007,
    NFS3ERR_JUKEBOX = 10008,
};

enum FileType : u_int {
    NF3REG = 1,
    NF3DIR = 2,
    NF3BLK = 3,
    NF3CHR = 4,
    NF3LNK = 5,
    NF3SOCK = 6,
    NF3FIFO = 7,
};

// ACCESS request and answer bits.
enum AccessBits : uint32_t {
    ACCESS_READ = 0x0001,
    ACCESS_LOOKUP = 0x0002,
    ACCESS_MODIFY = 0x0004,
    ACCESS_EXTEND = 0x0008,
    ACCESS_DELETE = 0x0010,
    ACCESS_EXECUTE = 0x0020,
};

// FSINFO properties.
enum FsProperties : uint32_t {
    FSF_LINK = 0x0001,
    FSF_SYMLINK = 0x0002,
    FSF_HOMOGENEOUS = 0x0008,
    FSF_CANSETTIME = 0x0010,
};

enum StableHow : u_int {
    UNSTABLE = 0,
    DATA_SYNC = 1,
    FILE_SYNC = 2,
};

enum CreateMode : u_int {
    UNCHECKED = 0,
    GUARDED = 1,
    EXCLUSIVE = 2,
};

enum TimeHow : u_int {
    DONT_CHANGE = 0,
    SET_TO_SERVER_TIME = 1,
    SET_TO_CLIENT_TIME = 2,
};

// ---- shared records --------------------------------------------------------

// A file handle (nfs_fh3): up to 64 opaque bytes.
struct Handle {
    u_int length = 0;
    unsigned char bytes[HANDLE_SIZE_MAX] = {};
};

// A file name as the client sent it. Bytes are kept as they came, a NUL among
// them too, so that such a name is refused by the file calls instead of being
// taken for its shorter prefix; bytes[length] is a NUL.
struct Name {
    char bytes[NAME_LENGTH_MAX + 1] = {};
    u_int length = 0;
    std::string_view view() const { return {bytes, length}; }
};

// A path as the client sent it (a symbolic link's target, MOUNT's directory),
// kept as Name keeps a name.
struct Path {
    char bytes[PATH_LENGTH_MAX + 1] = {};
    u_int length = 0;
    std::string_view view() const { return {bytes, length}; }
};

// Cookie, exclusive-create and write verifiers.
struct Verifier {
    unsigned char bytes[VERIFIER_SIZE] = {};
};

struct Time {
    uint32_t seconds = 0;
    uint32_t nseconds = 0;
};

// Device numbers (specdata3).
struct DeviceNumbers {
    uint32_t major = 0;  // specdata1
    uint32_t minor = 0;  // specdata2
};

// File attributes (fattr3), in wire order.
struct Fattr {
    uint32_t type = NF3REG;
    uint32_t mode = 0;
    uint32_t nlink = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t size = 0;
    uint64_t used = 0;
    DeviceNumbers rdev;
    uint64_t fsid = 0;
    uint64_t fileid = 0;
    Time atime, mtime, ctime;
};

struct PostOpAttr {
    bool_t follows = FALSE;
    Fattr attributes;
};

// The attributes weak cache consistency compares (wcc_attr).
struct WccAttr {
    uint64_t size = 0;
    Time mtime, ctime;
};

struct PreOpAttr {
    bool_t follows = FALSE;
    WccAttr attributes;
};

struct WccData {
    PreOpAttr before;
    PostOpAttr after;
};

struct PostOpHandle {
    bool_t follows = FALSE;
    Handle handle;
};

// Attributes to set (sattr3): each with its set_it discriminant.
struct Sattr {
    bool_t set_mode = FALSE;
    uint32_t mode = 0;
    bool_t set_uid = FALSE;
    uint32_t uid = 0;
    bool_t set_gid = FALSE;
    uint32_t gid = 0;
    bool_t set_size = FALSE;
    uint64_t size = 0;
    u_int set_atime = DONT_CHANGE;  // TimeHow; atime only with SET_TO_CLIENT_TIME
    Time atime;
    u_int set_mtime = DONT_CHANGE;
    Time mtime;
};

struct DirOpArgs {
    Handle dir;
    Name name;
};

// ---- arguments -------------------------------------------------------------

// GETATTR, READLINK, FSSTAT, FSINFO and PATHCONF name one file and nothing else.
struct HandleArgs {
    Handle object;
};

struct SetattrArgs {
    Handle object;
    Sattr attributes;
    bool_t check_ctime = FALSE;  // the guard: change only while ctime is guard_ctime
    Time guard_ctime;
};

// LOOKUP, REMOVE and RMDIR: DirOpArgs.

struct AccessArgs {
    Handle object;
    uint32_t access = 0;
};

struct ReadArgs {
    Handle file;
    uint64_t offset = 0;
    uint32_t count = 0;
};

// The data lands in `data`, `capacity` bytes set by the caller; more data
// than that is a malformed call. `count` is the client's figure and need not
// equal `length`: the procedure decides what a difference means.
struct WriteArgs {
    Handle file;
    uint64_t offset = 0;
    uint32_t count = 0;
    u_int stable = UNSTABLE;  // StableHow
    u_int length = 0;
    unsigned char* data = nullptr;
    u_int capacity = 0;
};

struct CreateArgs {
    DirOpArgs where;
    u_int mode = UNCHECKED;  // CreateMode
    Sattr attributes;        // UNCHECKED and GUARDED
    Verifier verifier;       // EXCLUSIVE
};

struct MkdirArgs {
    DirOpArgs where;
    Sattr attributes;
};

struct SymlinkArgs {
    DirOpArgs where;
    Sattr attributes;
    Path target;
};

// MKNOD: attributes for character and block devices, sockets and pipes,
// device numbers for the devices; any other type carries nothing more (and
// is the procedure's NFS3ERR_BADTYPE).
struct MknodArgs {
    DirOpArgs where;
    u_int type = NF3FIFO;  // FileType
    Sattr attributes;
    DeviceNumbers device;
};

struct RenameArgs {
    DirOpArgs from, to;
};

struct LinkArgs {
    Handle file;
    DirOpArgs link;
};

struct ReaddirArgs {
    Handle dir;
    uint64_t cookie = 0;
    Verifier cookieverf;
    uint32_t count = 0;
};

struct ReaddirplusArgs {
    Handle dir;
    uint64_t cookie = 0;
    Verifier cookieverf;
    uint32_t dircount = 0;
    uint32_t maxcount = 0;
};

struct CommitArgs {
    Handle file;
    uint64_t offset = 0;
    uint32_t count = 0;
};

// ---- results ---------------------------------------------------------------
// Each record holds what its procedure's success and failure replies carry;
// `status` picks the reply, and a failure sends only its own fields.

struct GetattrRes {
    u_int status = NFS3_OK;
    Fattr attributes;  // success only
};

// SETATTR, REMOVE and RMDIR answer one wcc_data either way.
struct WccRes {
    u_int status = NFS3_OK;
    WccData wcc;
};

struct LookupRes {
    u_int status = NFS3_OK;
    Handle object;                // success only
    PostOpAttr object_attributes;  // success only
    PostOpAttr dir_attributes;
};

struct AccessRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    uint32_t access = 0;  // success only
};

struct ReadlinkRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    std::string_view target;  // success only
};

struct ReadRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    // Success only: `count` bytes at `data` are sent as the count and the data.
    uint32_t count = 0;
    bool_t eof = FALSE;
    const unsigned char* data = nullptr;
};

struct WriteRes {
    u_int status = NFS3_OK;
    WccData wcc;
    uint32_t count = 0;            // success only
    u_int committed = FILE_SYNC;   // success only, StableHow
    Verifier verifier;             // success only
};

// CREATE, MKDIR, SYMLINK and MKNOD.
struct CreateRes {
    u_int status = NFS3_OK;
    PostOpHandle object;    // success only
    PostOpAttr attributes;  // success only
    WccData dir_wcc;
};

struct RenameRes {
    u_int status = NFS3_OK;
    WccData from_dir_wcc, to_dir_wcc;
};

struct LinkRes {
    u_int status = NFS3_OK;
    PostOpAttr file_attributes;
    WccData link_dir_wcc;
};

// One directory entry for READDIR and READDIRPLUS; the attributes and handle
// only go into READDIRPLUS replies.
struct DirEntry {
    uint64_t fileid = 0;
    std::string_view name;
    uint64_t cookie = 0;
    PostOpAttr attributes;
    PostOpHandle handle;
};

// READDIR and READDIRPLUS. The encoder takes entries from the front of
// `entries` while the reply stays within the client's limits and stops before
// the first that would exceed one; `included` tells how many went in. `eof`
// says whether `entries` reaches the end of the directory, and is sent only
// when every entry went in.
//
// READDIR's `maxcount` is its count: the bytes of the whole success reply
// after the status. READDIRPLUS has both: `maxcount` bounds the whole reply
// the same way, `dircount` the entries without their attributes and handles,
// each counted as the bytes it would take in a READDIR reply. When entries
// are given and not even the first fits, the reply is NFS3ERR_TOOSMALL with
// the directory's attributes, and `status` says so afterwards.
struct ReaddirRes {
    u_int status = NFS3_OK;
    PostOpAttr dir_attributes;
    Verifier cookieverf;  // success only
    std::span<const DirEntry> entries;
    bool_t eof = FALSE;
    uint32_t maxcount = 0;
    uint32_t dircount = 0;  // READDIRPLUS only
    size_t included = 0;    // set by the encoder
};

struct FsstatRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    // Success only: bytes total, free, free to the caller; files the same.
    uint64_t tbytes = 0, fbytes = 0, abytes = 0;
    uint64_t tfiles = 0, ffiles = 0, afiles = 0;
    uint32_t invarsec = 0;
};

struct FsinfoRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    // Success only.
    uint32_t rtmax = 0, rtpref = 0, rtmult = 0;
    uint32_t wtmax = 0, wtpref = 0, wtmult = 0;
    uint32_t dtpref = 0;
    uint64_t maxfilesize = 0;
    Time time_delta;
    uint32_t properties = 0;  // FsProperties
};

struct PathconfRes {
    u_int status = NFS3_OK;
    PostOpAttr attributes;
    // Success only.
    uint32_t linkmax = 0;
    uint32_t name_max = 0;
    bool_t no_trunc = TRUE;
    bool_t chown_restricted = TRUE;
    bool_t case_insensitive = FALSE;
    bool_t case_preserving = TRUE;
};

struct CommitRes {
    u_int status = NFS3_OK;
    WccData wcc;
    Verifier verifier;  // success only
};

// ---- sizes -----------------------------------------------------------------

// Bytes on the wire of a directory entry in a READDIR reply (value-follows
// word, fileid, name, cookie) and in a READDIRPLUS reply (the same with the
// attributes and handle).
u_int readdir_entry_size(const DirEntry& entry);
u_int readdirplus_entry_size(const DirEntry& entry);
// How many entries from the front of `result.entries` the READDIR or
// READDIRPLUS encoder takes (what it sets `included` to on success).
size_t readdir_fit(const ReaddirRes& result);
size_t readdirplus_fit(const ReaddirRes& result);

// ---- XDR routines ----------------------------------------------------------

bool_t xdr_handle(XDR* xdrs, Handle* handle);
bool_t xdr_name(XDR* xdrs, Name* name);
bool_t xdr_path(XDR* xdrs, Path* path);
bool_t xdr_time(XDR* xdrs, Time* time);
bool_t xdr_sattr(XDR* xdrs, Sattr* attributes);
bool_t xdr_diropargs(XDR* xdrs, DirOpArgs* args);

bool_t xdr_handleargs(XDR* xdrs, HandleArgs* args);
bool_t xdr_setattrargs(XDR* xdrs, SetattrArgs* args);
bool_t xdr_accessargs(XDR* xdrs, AccessArgs* args);
bool_t xdr_readargs(XDR* xdrs, ReadArgs* args);
bool_t xdr_writeargs(XDR* xdrs, WriteArgs* args);
bool_t xdr_createargs(XDR* xdrs, CreateArgs* args);
bool_t xdr_mkdirargs(XDR* xdrs, MkdirArgs* args);
bool_t xdr_symlinkargs(XDR* xdrs, SymlinkArgs* args);
bool_t xdr_mknodargs(XDR* xdrs, MknodArgs* args);
bool_t xdr_renameargs(XDR* xdrs, RenameArgs* args);
bool_t xdr_linkargs(XDR* xdrs, LinkArgs* args);
bool_t xdr_readdirargs(XDR* xdrs, ReaddirArgs* args);
bool_t xdr_readdirplusargs(XDR* xdrs, ReaddirplusArgs* args);
bool_t xdr_commitargs(XDR* xdrs, CommitArgs* args);

bool_t xdr_fattr(XDR* xdrs, Fattr* attributes);
bool_t xdr_post_op_attr(XDR* xdrs, PostOpAttr* attributes);
bool_t xdr_pre_op_attr(XDR* xdrs, PreOpAttr* attributes);
bool_t xdr_wcc_data(XDR* xdrs, WccData* wcc);
bool_t xdr_post_op_handle(XDR* xdrs, PostOpHandle* handle);

bool_t xdr_getattrres(XDR* xdrs, GetattrRes* result);
bool_t xdr_wccres(XDR* xdrs, WccRes* result);
bool_t xdr_lookupres(XDR* xdrs, LookupRes* result);
bool_t xdr_accessres(XDR* xdrs, AccessRes* result);
bool_t xdr_readlinkres(XDR* xdrs, ReadlinkRes* result);
bool_t xdr_readres(XDR* xdrs, ReadRes* result);
bool_t xdr_writeres(XDR* xdrs, WriteRes* result);
bool_t xdr_createres(XDR* xdrs, CreateRes* result);
bool_t xdr_renameres(XDR* xdrs, RenameRes* result);
bool_t xdr_linkres(XDR* xdrs, LinkRes* result);
bool_t xdr_readdirres(XDR* xdrs, ReaddirRes* result);
bool_t xdr_readdirplusres(XDR* xdrs, ReaddirRes* result);
bool_t xdr_fsstatres(XDR* xdrs, FsstatRes* result);
bool_t xdr_fsinfores(XDR* xdrs, FsinfoRes* result);
bool_t xdr_pathconfres(XDR* xdrs, PathconfRes* result);
bool_t xdr_commitres(XDR* xdrs, CommitRes* result);

}  // namespace nfs3
