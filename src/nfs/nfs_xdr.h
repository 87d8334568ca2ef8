#pragma once

#include "inode/inode.h"

#include <rpc/rpc.h>
#include <cstdint>
#include <string_view>

// Arguments and results of the NFS version 2 procedures, with their XDR
// routines. Decoding never allocates: names and handles land in fixed
// storage, WRITE data stays where the call arrived, so the routines answer
// TRUE to XDR_FREE and freeing the arguments afterwards is harmless.

constexpr rpcprog_t NFS_PROGRAM_NUMBER = 100003;
constexpr rpcvers_t NFS_VERSION_NUMBER = 2;

constexpr u_int NFS_DATA_MAX = 8192;
constexpr u_int NFS_NAME_MAX = 255;
// Cookie of the entry at place k of a directory search: 272 x (k + 1).
constexpr u_int NFS_COOKIE_STEP = 272;

enum NfsStatus : u_int {
    NFS_OK = 0,
    NFSERR_NOENT = 2,
    NFSERR_IO = 5,
    NFSERR_ACCES = 13,
    NFSERR_NOSPC = 28,
    NFSERR_NOTEMPTY = 66,
    NFSERR_STALE = 70,
};

enum NfsProc : rpcproc_t {
    NFSPROC_NULL = 0,
    NFSPROC_GETATTR = 1,
    NFSPROC_SETATTR = 2,
    NFSPROC_LOOKUP = 4,
    NFSPROC_READ = 6,
    NFSPROC_WRITE = 8,
    NFSPROC_CREATE = 9,
    NFSPROC_REMOVE = 10,
    NFSPROC_RENAME = 11,
    NFSPROC_MKDIR = 14,
    NFSPROC_RMDIR = 15,
    NFSPROC_READDIR = 16,
    NFSPROC_STATFS = 17,
};

// The attribute record of a file (fattr), in wire order.
struct NfsAttr {
    uint32_t type = 0;  // 1 regular file, 2 directory
    uint32_t mode = 0;
    uint32_t nlink = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t size = 0;
    uint32_t blocksize = 0;
    uint32_t rdev = 0;
    uint32_t blocks = 0;
    uint32_t fsid = 0;
    uint32_t fileid = 0;
    uint32_t atime_seconds = 0, atime_useconds = 0;
    uint32_t mtime_seconds = 0, mtime_useconds = 0;
    uint32_t ctime_seconds = 0, ctime_useconds = 0;
};

constexpr uint32_t NFREG = 1;
constexpr uint32_t NFDIR = 2;

// A file name as the client sent it. Bytes are kept as they came, a NUL among
// them too, so that such a name is refused by the file calls instead of being
// taken for its shorter prefix.
struct NfsName {
    char bytes[NFS_NAME_MAX + 1] = {};
    u_int length = 0;
    std::string_view view() const { return {bytes, length}; }
};

struct DirOpArgs {
    FileHandle dir;
    NfsName name;
};

// All ones in a field: leave it unchanged.
constexpr u_int SATTR_UNSET = 0xFFFFFFFF;
struct Sattr {
    u_int mode = SATTR_UNSET, uid = SATTR_UNSET, gid = SATTR_UNSET, size = SATTR_UNSET;
    u_int atime_seconds = SATTR_UNSET, atime_useconds = SATTR_UNSET;
    u_int mtime_seconds = SATTR_UNSET, mtime_useconds = SATTR_UNSET;
};

struct SattrArgs {
    FileHandle file;
    Sattr attributes;
};

struct CreateArgs {
    DirOpArgs where;
    Sattr attributes;
};

struct ReadArgs {
    FileHandle file;
    u_int offset = 0, count = 0, totalcount = 0;
};

struct WriteArgs {
    FileHandle file;
    u_int beginoffset = 0, offset = 0, totalcount = 0;
    u_int length = 0;
    // The data where the call holds it: good while the call is served,
    // until its reply is encoded.
    const unsigned char* data = nullptr;
};

struct ReaddirArgs {
    FileHandle dir;
    u_int cookie = 0;
    u_int count = 0;
};

struct RenameArgs {
    DirOpArgs from, to;
};

// The result of the procedures that answer a status alone.
struct StatusRes {
    u_int status = NFS_OK;
};

struct AttrStat {
    u_int status = NFS_OK;
    NfsAttr attributes;
};

struct DirOpRes {
    u_int status = NFS_OK;
    FileHandle file{};
    NfsAttr attributes;
};

// Reads a READ's data straight into its reply while the reply is encoded.
class ReadSource {
public:
    // Up to `count` bytes into `into`; `got` tells how many there were.
    // NFS_OK, or the status to answer when the file could not be read (the
    // caller may not read it, say).
    virtual u_int read(unsigned char* into, u_int count, u_int& got) = 0;

protected:
    ~ReadSource() = default;
};

// The data of a READ: `length` bytes at `data`, or, while `source` is set,
// at most `length` bytes that the source reads as the reply is encoded: the
// reply then says why when they cannot be read.
struct ReadRes {
    u_int status = NFS_OK;
    NfsAttr attributes;
    u_int length = 0;
    const unsigned char* data = nullptr;
    ReadSource* source = nullptr;
    unsigned char* spare = nullptr;  // where the source reads when the reply has no room to read into
};

// One READDIR entry as it is laid out in the reply buffer: fileid, record
// size, name length, cookie, then the name with its NUL, padded to the size.
struct DirRecordHead {
    uint32_t fileid;
    uint32_t size;
    uint32_t length;
    uint32_t cookie;
};
constexpr size_t DIR_RECORD_HEAD = sizeof(DirRecordHead);
static_assert(DIR_RECORD_HEAD == 16);
inline uint32_t dir_record_size(uint32_t name_length) { return (DIR_RECORD_HEAD + name_length + 1 + 3) & ~3u; }

// Encodes the counted records, skipping those without a fileid, until the
// entries encoded reach `max` bytes; reaching it before the last record
// clears `eof`.
struct ReaddirRes {
    u_int status = NFS_OK;
    const unsigned char* records = nullptr;
    size_t total = 0;  // bytes of counted records
    u_int max = 0;
    bool_t eof = FALSE;
};

struct StatfsRes {
    u_int status = NFS_OK;
    u_int tsize = 0, bsize = 0, blocks = 0, bfree = 0, bavail = 0;
};

bool_t xdr_nfs_fhandle(XDR* xdrs, FileHandle* handle);
bool_t xdr_nfs_diropargs(XDR* xdrs, DirOpArgs* args);
bool_t xdr_nfs_sattrargs(XDR* xdrs, SattrArgs* args);
bool_t xdr_nfs_createargs(XDR* xdrs, CreateArgs* args);
bool_t xdr_nfs_readargs(XDR* xdrs, ReadArgs* args);
bool_t xdr_nfs_writeargs(XDR* xdrs, WriteArgs* args);
bool_t xdr_nfs_readdirargs(XDR* xdrs, ReaddirArgs* args);
bool_t xdr_nfs_renameargs(XDR* xdrs, RenameArgs* args);

bool_t xdr_nfs_stat(XDR* xdrs, StatusRes* result);
bool_t xdr_nfs_attrstat(XDR* xdrs, AttrStat* result);
bool_t xdr_nfs_diropres(XDR* xdrs, DirOpRes* result);
bool_t xdr_nfs_readres(XDR* xdrs, ReadRes* result);
bool_t xdr_nfs_readdirres(XDR* xdrs, ReaddirRes* result);
bool_t xdr_nfs_statfsres(XDR* xdrs, StatfsRes* result);
