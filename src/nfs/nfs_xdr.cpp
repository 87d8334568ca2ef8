#include "nfs/nfs_xdr.h"

#include <cstring>
#include <initializer_list>

namespace {

bool_t xdr_words(XDR* xdrs, std::initializer_list<u_int*> words) {
    for (u_int* word : words)
        if (!xdr_u_int(xdrs, word))
            return FALSE;
    return TRUE;
}

bool_t xdr_name(XDR* xdrs, NfsName* name) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        return TRUE;
    case XDR_DECODE: {
        u_int length = 0;
        if (!xdr_u_int(xdrs, &length) || length > NFS_NAME_MAX)
            return FALSE;
        if (!xdr_opaque(xdrs, name->bytes, length))
            return FALSE;
        name->bytes[length] = '\0';
        name->length = length;
        return TRUE;
    }
    case XDR_ENCODE:
        return xdr_u_int(xdrs, &name->length) && xdr_opaque(xdrs, name->bytes, name->length);
    }
    return FALSE;
}

bool_t xdr_sattr(XDR* xdrs, Sattr* s) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_words(xdrs, {&s->mode, &s->uid, &s->gid, &s->size, &s->atime_seconds, &s->atime_useconds,
                            &s->mtime_seconds, &s->mtime_useconds});
}

}  // namespace

bool_t xdr_nfs_fhandle(XDR* xdrs, FileHandle* handle) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_opaque(xdrs, reinterpret_cast<char*>(handle->bytes), FHSIZE_BYTES);
}

bool_t xdr_nfs_diropargs(XDR* xdrs, DirOpArgs* args) {
    return xdr_nfs_fhandle(xdrs, &args->dir) && xdr_name(xdrs, &args->name);
}

bool_t xdr_nfs_sattrargs(XDR* xdrs, SattrArgs* args) {
    return xdr_nfs_fhandle(xdrs, &args->file) && xdr_sattr(xdrs, &args->attributes);
}

bool_t xdr_nfs_createargs(XDR* xdrs, CreateArgs* args) {
    return xdr_nfs_diropargs(xdrs, &args->where) && xdr_sattr(xdrs, &args->attributes);
}

bool_t xdr_nfs_readargs(XDR* xdrs, ReadArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_nfs_fhandle(xdrs, &args->file) && xdr_words(xdrs, {&args->offset, &args->count, &args->totalcount});
}

bool_t xdr_nfs_writeargs(XDR* xdrs, WriteArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_nfs_fhandle(xdrs, &args->file) ||
        !xdr_words(xdrs, {&args->beginoffset, &args->offset, &args->totalcount}) ||
        !xdr_u_int(xdrs, &args->length))
        return FALSE;
    // Longer data is a malformed call, not a short write.
    if (args->length > NFS_DATA_MAX)
        return FALSE;
    if (xdrs->x_op != XDR_DECODE)
        return xdr_opaque(xdrs, const_cast<char*>(reinterpret_cast<const char*>(args->data)), args->length);
    // Left where the call holds it, padding included: no copy.
    u_int padded = (args->length + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT * BYTES_PER_XDR_UNIT;
    if (padded == 0) {
        args->data = nullptr;
        return TRUE;
    }
    const int32_t* data = XDR_INLINE(xdrs, static_cast<int>(padded));
    if (!data)
        return FALSE;
    args->data = reinterpret_cast<const unsigned char*>(data);
    return TRUE;
}

bool_t xdr_nfs_readdirargs(XDR* xdrs, ReaddirArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // The cookie is four opaque bytes on the wire; read as one unsigned
    // number, most significant byte first, it is the same four bytes.
    return xdr_nfs_fhandle(xdrs, &args->dir) && xdr_words(xdrs, {&args->cookie, &args->count});
}

bool_t xdr_nfs_renameargs(XDR* xdrs, RenameArgs* args) {
    return xdr_nfs_diropargs(xdrs, &args->from) && xdr_nfs_diropargs(xdrs, &args->to);
}

// The attributes of every reply but NULL's.
static bool_t xdr_nfs_fattr(XDR* xdrs, NfsAttr* a) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    uint32_t* words[] = {&a->type,          &a->mode,           &a->nlink,         &a->uid,
                         &a->gid,           &a->size,           &a->blocksize,     &a->rdev,
                         &a->blocks,        &a->fsid,           &a->fileid,        &a->atime_seconds,
                         &a->atime_useconds, &a->mtime_seconds, &a->mtime_useconds, &a->ctime_seconds,
                         &a->ctime_useconds};
    constexpr u_int kWords = sizeof words / sizeof words[0];
    // Every reply but NULL's carries these 68 bytes; write them in one go
    // when the stream has the room.
    if (xdrs->x_op == XDR_ENCODE) {
        if (int32_t* out = XDR_INLINE(xdrs, kWords * BYTES_PER_XDR_UNIT)) {
            for (uint32_t* word : words)
                IXDR_PUT_U_INT32(out, *word);
            return TRUE;
        }
    }
    for (uint32_t* word : words)
        if (!xdr_u_int(xdrs, word))
            return FALSE;
    return TRUE;
}

bool_t xdr_nfs_stat(XDR* xdrs, StatusRes* result) { return xdr_u_int(xdrs, &result->status); }

bool_t xdr_nfs_attrstat(XDR* xdrs, AttrStat* result) {
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    return result->status != NFS_OK || xdr_nfs_fattr(xdrs, &result->attributes);
}

bool_t xdr_nfs_diropres(XDR* xdrs, DirOpRes* result) {
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    if (result->status != NFS_OK)
        return TRUE;
    return xdr_nfs_fhandle(xdrs, &result->file) && xdr_nfs_fattr(xdrs, &result->attributes);
}

namespace {

// The data of a READ read straight into the reply: room is taken for the
// status, the attributes, the length and the most data the call may get,
// the data read into it, and the stream set back to where the data ends.
// Answers false when the stream has no such room.
bool_t encode_read_in_place(XDR* xdrs, ReadRes* result, bool_t& encoded) {
    constexpr u_int kHead = (2 + 17) * BYTES_PER_XDR_UNIT;  // status, attributes, length
    u_int room = kHead + (result->length + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT * BYTES_PER_XDR_UNIT;
    u_int start = xdr_getpos(xdrs);
    auto* space = reinterpret_cast<unsigned char*>(XDR_INLINE(xdrs, static_cast<int>(room)));
    if (!space)
        return false;
    u_int got = 0;
    u_int failed = result->source->read(space + kHead, result->length, got);
    if (failed != NFS_OK || got > result->length) {
        // Nothing of it stays: the reply says only why the read failed.
        result->status = failed != NFS_OK ? failed : NFSERR_IO;
        encoded = xdr_setpos(xdrs, start) && xdr_u_int(xdrs, &result->status);
        return true;
    }
    result->length = got;
    u_int padded = (got + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT * BYTES_PER_XDR_UNIT;
    std::memset(space + kHead + got, 0, padded - got);
    XDR head;
    xdrmem_create(&head, reinterpret_cast<char*>(space), kHead, XDR_ENCODE);
    encoded = xdr_u_int(&head, &result->status) && xdr_nfs_fattr(&head, &result->attributes) &&
              xdr_u_int(&head, &result->length) && xdr_setpos(xdrs, start + kHead + padded);
    xdr_destroy(&head);
    return true;
}

}  // namespace

bool_t xdr_nfs_readres(XDR* xdrs, ReadRes* result) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    if (result->status == NFS_OK && result->source) {
        // More than the protocol allows cannot be encoded, and so is not sent.
        if (result->length > NFS_DATA_MAX)
            return FALSE;
        bool_t encoded = FALSE;
        if (encode_read_in_place(xdrs, result, encoded))
            return encoded;
        // Into the spare buffer, then copied as any data is.
        u_int got = 0;
        u_int failed = result->spare ? result->source->read(result->spare, result->length, got) : NFSERR_IO;
        if (failed != NFS_OK || got > result->length) {
            result->status = failed != NFS_OK ? failed : NFSERR_IO;
        } else {
            result->length = got;
            result->data = result->spare;
        }
    }
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    if (result->status != NFS_OK)
        return TRUE;
    if (!xdr_nfs_fattr(xdrs, &result->attributes))
        return FALSE;
    // More than the protocol allows cannot be encoded, and so is not sent.
    if (result->length > NFS_DATA_MAX)
        return FALSE;
    char* data = const_cast<char*>(reinterpret_cast<const char*>(result->data));
    return xdr_u_int(xdrs, &result->length) && xdr_opaque(xdrs, data, result->length);
}

bool_t xdr_nfs_readdirres(XDR* xdrs, ReaddirRes* result) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    if (result->status != NFS_OK)
        return TRUE;
    u_int start = xdr_getpos(xdrs);
    bool_t follows = TRUE;
    size_t offset = 0;
    while (offset < result->total) {
        DirRecordHead head;
        std::memcpy(&head, result->records + offset, DIR_RECORD_HEAD);
        if (head.size == 0)
            break;
        const unsigned char* name = result->records + offset + DIR_RECORD_HEAD;
        offset += head.size;
        // A record whose name got no inode number is left out.
        if (head.fileid == 0)
            continue;
        u_int fileid = head.fileid, length = head.length, cookie = head.cookie;
        if (!xdr_bool(xdrs, &follows) || !xdr_u_int(xdrs, &fileid) || !xdr_u_int(xdrs, &length) ||
            !xdr_opaque(xdrs, const_cast<char*>(reinterpret_cast<const char*>(name)), length) ||
            !xdr_u_int(xdrs, &cookie))
            return FALSE;
        // Reaching the limit on the last record leaves eof as it was: the
        // client would otherwise ask again from the last cookie.
        if (xdr_getpos(xdrs) - start >= result->max && offset < result->total) {
            result->eof = FALSE;
            break;
        }
    }
    bool_t none = FALSE;
    return xdr_bool(xdrs, &none) && xdr_bool(xdrs, &result->eof);
}

bool_t xdr_nfs_statfsres(XDR* xdrs, StatfsRes* result) {
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    if (result->status != NFS_OK)
        return TRUE;
    return xdr_words(xdrs, {&result->tsize, &result->bsize, &result->blocks, &result->bfree, &result->bavail});
}
