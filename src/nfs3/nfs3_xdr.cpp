#include "nfs3/nfs3_xdr.h"

#include <initializer_list>

namespace nfs3 {

namespace {

constexpr u_int kWord = BYTES_PER_XDR_UNIT;
constexpr u_int kFattrBytes = 21 * kWord;
constexpr u_int kWccAttrBytes = 6 * kWord;

u_int padded(size_t length) { return static_cast<u_int>((length + 3) & ~size_t{3}); }

bool_t xdr_words(XDR* xdrs, std::initializer_list<uint32_t*> words) {
    for (uint32_t* word : words)
        if (!xdr_u_int(xdrs, word))
            return FALSE;
    return TRUE;
}

// Unsigned hyper: the high word first.
bool_t xdr_u64(XDR* xdrs, uint64_t* value) {
    uint32_t high = static_cast<uint32_t>(*value >> 32), low = static_cast<uint32_t>(*value);
    if (!xdr_u_int(xdrs, &high) || !xdr_u_int(xdrs, &low))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *value = uint64_t{high} << 32 | low;
    return TRUE;
}

// A bool is 0 or 1 on the wire; anything else is a malformed record (the
// library's xdr_bool would take it for TRUE).
bool_t xdr_flag(XDR* xdrs, bool_t* flag) {
    u_int word = *flag ? 1 : 0;
    if (!xdr_u_int(xdrs, &word) || word > 1)
        return FALSE;
    *flag = static_cast<bool_t>(word);
    return TRUE;
}

// An enumeration: a value outside first..last is a malformed record.
bool_t xdr_enum_in(XDR* xdrs, u_int* value, u_int first, u_int last) {
    return xdr_u_int(xdrs, value) && *value >= first && *value <= last;
}

// Counted bytes into `bytes` (room for `max` and a NUL) or out of it.
bool_t xdr_counted(XDR* xdrs, char* bytes, u_int* length, u_int max) {
    u_int count = *length;
    if (!xdr_u_int(xdrs, &count) || count > max)
        return FALSE;
    if (!xdr_opaque(xdrs, bytes, count))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        bytes[count] = '\0';
        *length = count;
    }
    return TRUE;
}

// A string of the caller's, sent as it is.
bool_t put_string(XDR* xdrs, std::string_view text) {
    u_int length = static_cast<u_int>(text.size());
    if (length != text.size())
        return FALSE;
    return xdr_u_int(xdrs, &length) && xdr_opaque(xdrs, const_cast<char*>(text.data()), length);
}

bool_t put_verifier(XDR* xdrs, const Verifier& verifier) {
    return xdr_opaque(xdrs, reinterpret_cast<char*>(const_cast<unsigned char*>(verifier.bytes)), VERIFIER_SIZE);
}

int32_t* put_u64(int32_t* out, uint64_t value) {
    IXDR_PUT_U_INT32(out, static_cast<uint32_t>(value >> 32));
    IXDR_PUT_U_INT32(out, static_cast<uint32_t>(value));
    return out;
}

int32_t* put_time(int32_t* out, const Time& time) {
    IXDR_PUT_U_INT32(out, time.seconds);
    IXDR_PUT_U_INT32(out, time.nseconds);
    return out;
}

int32_t* put_fattr(int32_t* out, const Fattr& a) {
    IXDR_PUT_U_INT32(out, a.type);
    IXDR_PUT_U_INT32(out, a.mode);
    IXDR_PUT_U_INT32(out, a.nlink);
    IXDR_PUT_U_INT32(out, a.uid);
    IXDR_PUT_U_INT32(out, a.gid);
    out = put_u64(out, a.size);
    out = put_u64(out, a.used);
    IXDR_PUT_U_INT32(out, a.rdev.major);
    IXDR_PUT_U_INT32(out, a.rdev.minor);
    out = put_u64(out, a.fsid);
    out = put_u64(out, a.fileid);
    out = put_time(out, a.atime);
    out = put_time(out, a.mtime);
    return put_time(out, a.ctime);
}

int32_t* put_wcc_attr(int32_t* out, const WccAttr& a) {
    out = put_u64(out, a.size);
    out = put_time(out, a.mtime);
    return put_time(out, a.ctime);
}

u_int post_op_attr_size(const PostOpAttr& attributes) { return kWord + (attributes.follows ? kFattrBytes : 0); }

u_int post_op_handle_size(const PostOpHandle& handle) {
    return kWord + (handle.follows ? kWord + padded(handle.handle.length) : 0);
}

bool_t xdr_diropargs_pair(XDR* xdrs, DirOpArgs* first, DirOpArgs* second) {
    return xdr_diropargs(xdrs, first) && xdr_diropargs(xdrs, second);
}

// The status of a result; FALSE also when the stream does not encode, so
// that the routines below answer only XDR_ENCODE (and XDR_FREE, which has
// nothing to free).
bool_t put_status(XDR* xdrs, u_int* status) { return xdrs->x_op == XDR_ENCODE && xdr_u_int(xdrs, status); }

size_t fit(const ReaddirRes& result, bool plus) {
    // The success reply after its status: directory attributes, verifier,
    // the entries, the end of the list and eof.
    uint64_t total = post_op_attr_size(result.dir_attributes) + VERIFIER_SIZE + 2 * kWord;
    uint64_t directory_bytes = 0;
    size_t taken = 0;
    for (const DirEntry& entry : result.entries) {
        u_int plain = readdir_entry_size(entry);
        total += plus ? readdirplus_entry_size(entry) : plain;
        directory_bytes += plain;
        if (total > result.maxcount || (plus && directory_bytes > result.dircount))
            break;
        ++taken;
    }
    return taken;
}

bool_t put_entries(XDR* xdrs, ReaddirRes* result, bool plus) {
    size_t taken = 0;
    if (result->status == NFS3_OK) {
        taken = plus ? readdirplus_fit(*result) : readdir_fit(*result);
        // No entries while the directory has more would never get the
        // client further.
        if (taken == 0 && !result->entries.empty())
            result->status = NFS3ERR_TOOSMALL;
    }
    result->included = 0;
    if (!xdr_u_int(xdrs, &result->status) || !xdr_post_op_attr(xdrs, &result->dir_attributes))
        return FALSE;
    if (result->status != NFS3_OK)
        return TRUE;
    if (!put_verifier(xdrs, result->cookieverf))
        return FALSE;
    bool_t follows = TRUE;
    for (size_t i = 0; i < taken; ++i) {
        DirEntry entry = result->entries[i];
        if (!xdr_flag(xdrs, &follows) || !xdr_u64(xdrs, &entry.fileid) || !put_string(xdrs, entry.name) ||
            !xdr_u64(xdrs, &entry.cookie))
            return FALSE;
        if (plus && (!xdr_post_op_attr(xdrs, &entry.attributes) || !xdr_post_op_handle(xdrs, &entry.handle)))
            return FALSE;
    }
    result->included = taken;
    bool_t none = FALSE;
    bool_t eof = taken == result->entries.size() && result->eof;
    return xdr_flag(xdrs, &none) && xdr_flag(xdrs, &eof);
}

}  // namespace

// ---- shared records --------------------------------------------------------

bool_t xdr_handle(XDR* xdrs, Handle* handle) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    u_int length = handle->length;
    if (!xdr_u_int(xdrs, &length) || length > HANDLE_SIZE_MAX)
        return FALSE;
    if (!xdr_opaque(xdrs, reinterpret_cast<char*>(handle->bytes), length))
        return FALSE;
    handle->length = length;
    return TRUE;
}

bool_t xdr_name(XDR* xdrs, Name* name) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_counted(xdrs, name->bytes, &name->length, NAME_LENGTH_MAX);
}

bool_t xdr_path(XDR* xdrs, Path* path) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_counted(xdrs, path->bytes, &path->length, PATH_LENGTH_MAX);
}

bool_t xdr_time(XDR* xdrs, Time* time) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_words(xdrs, {&time->seconds, &time->nseconds});
}

bool_t xdr_sattr(XDR* xdrs, Sattr* s) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_flag(xdrs, &s->set_mode) || (s->set_mode && !xdr_u_int(xdrs, &s->mode)))
        return FALSE;
    if (!xdr_flag(xdrs, &s->set_uid) || (s->set_uid && !xdr_u_int(xdrs, &s->uid)))
        return FALSE;
    if (!xdr_flag(xdrs, &s->set_gid) || (s->set_gid && !xdr_u_int(xdrs, &s->gid)))
        return FALSE;
    if (!xdr_flag(xdrs, &s->set_size) || (s->set_size && !xdr_u64(xdrs, &s->size)))
        return FALSE;
    if (!xdr_enum_in(xdrs, &s->set_atime, DONT_CHANGE, SET_TO_CLIENT_TIME) ||
        (s->set_atime == SET_TO_CLIENT_TIME && !xdr_time(xdrs, &s->atime)))
        return FALSE;
    return xdr_enum_in(xdrs, &s->set_mtime, DONT_CHANGE, SET_TO_CLIENT_TIME) &&
           (s->set_mtime != SET_TO_CLIENT_TIME || xdr_time(xdrs, &s->mtime));
}

bool_t xdr_diropargs(XDR* xdrs, DirOpArgs* args) {
    return xdr_handle(xdrs, &args->dir) && xdr_name(xdrs, &args->name);
}

// ---- arguments -------------------------------------------------------------

bool_t xdr_handleargs(XDR* xdrs, HandleArgs* args) { return xdr_handle(xdrs, &args->object); }

bool_t xdr_setattrargs(XDR* xdrs, SetattrArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->object) && xdr_sattr(xdrs, &args->attributes) &&
           xdr_flag(xdrs, &args->check_ctime) && (!args->check_ctime || xdr_time(xdrs, &args->guard_ctime));
}

bool_t xdr_accessargs(XDR* xdrs, AccessArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->object) && xdr_u_int(xdrs, &args->access);
}

bool_t xdr_readargs(XDR* xdrs, ReadArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->file) && xdr_u64(xdrs, &args->offset) && xdr_u_int(xdrs, &args->count);
}

bool_t xdr_writeargs(XDR* xdrs, WriteArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_handle(xdrs, &args->file) || !xdr_u64(xdrs, &args->offset) || !xdr_u_int(xdrs, &args->count) ||
        !xdr_enum_in(xdrs, &args->stable, UNSTABLE, FILE_SYNC))
        return FALSE;
    u_int length = args->length;
    if (!xdr_u_int(xdrs, &length))
        return FALSE;
    // Longer data than the buffer holds is a malformed call, not a short write.
    if (xdrs->x_op == XDR_DECODE && length > args->capacity)
        return FALSE;
    if (length > 0 && !args->data)
        return FALSE;
    if (!xdr_opaque(xdrs, reinterpret_cast<char*>(args->data), length))
        return FALSE;
    args->length = length;
    return TRUE;
}

bool_t xdr_createargs(XDR* xdrs, CreateArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_diropargs(xdrs, &args->where) || !xdr_enum_in(xdrs, &args->mode, UNCHECKED, EXCLUSIVE))
        return FALSE;
    if (args->mode == EXCLUSIVE)
        return xdr_opaque(xdrs, reinterpret_cast<char*>(args->verifier.bytes), VERIFIER_SIZE);
    return xdr_sattr(xdrs, &args->attributes);
}

bool_t xdr_mkdirargs(XDR* xdrs, MkdirArgs* args) {
    return xdr_diropargs(xdrs, &args->where) && xdr_sattr(xdrs, &args->attributes);
}

bool_t xdr_symlinkargs(XDR* xdrs, SymlinkArgs* args) {
    return xdr_diropargs(xdrs, &args->where) && xdr_sattr(xdrs, &args->attributes) &&
           xdr_path(xdrs, &args->target);
}

bool_t xdr_mknodargs(XDR* xdrs, MknodArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_diropargs(xdrs, &args->where) || !xdr_enum_in(xdrs, &args->type, NF3REG, NF3FIFO))
        return FALSE;
    switch (args->type) {
    case NF3CHR:
    case NF3BLK:
        return xdr_sattr(xdrs, &args->attributes) && xdr_words(xdrs, {&args->device.major, &args->device.minor});
    case NF3SOCK:
    case NF3FIFO:
        return xdr_sattr(xdrs, &args->attributes);
    default:
        return TRUE;
    }
}

bool_t xdr_renameargs(XDR* xdrs, RenameArgs* args) { return xdr_diropargs_pair(xdrs, &args->from, &args->to); }

bool_t xdr_linkargs(XDR* xdrs, LinkArgs* args) {
    return xdr_handle(xdrs, &args->file) && xdr_diropargs(xdrs, &args->link);
}

bool_t xdr_readdirargs(XDR* xdrs, ReaddirArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->dir) && xdr_u64(xdrs, &args->cookie) &&
           xdr_opaque(xdrs, reinterpret_cast<char*>(args->cookieverf.bytes), VERIFIER_SIZE) &&
           xdr_u_int(xdrs, &args->count);
}

bool_t xdr_readdirplusargs(XDR* xdrs, ReaddirplusArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->dir) && xdr_u64(xdrs, &args->cookie) &&
           xdr_opaque(xdrs, reinterpret_cast<char*>(args->cookieverf.bytes), VERIFIER_SIZE) &&
           xdr_words(xdrs, {&args->dircount, &args->maxcount});
}

bool_t xdr_commitargs(XDR* xdrs, CommitArgs* args) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_handle(xdrs, &args->file) && xdr_u64(xdrs, &args->offset) && xdr_u_int(xdrs, &args->count);
}

// ---- attributes ------------------------------------------------------------

bool_t xdr_fattr(XDR* xdrs, Fattr* a) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        return TRUE;
    case XDR_ENCODE:
        // Most replies carry these 84 bytes, some several times; write them
        // in one go when the stream has the room.
        if (a->type < NF3REG || a->type > NF3FIFO)
            return FALSE;
        if (int32_t* out = XDR_INLINE(xdrs, kFattrBytes)) {
            put_fattr(out, *a);
            return TRUE;
        }
        break;
    case XDR_DECODE:
        break;
    }
    return xdr_enum_in(xdrs, &a->type, NF3REG, NF3FIFO) &&
           xdr_words(xdrs, {&a->mode, &a->nlink, &a->uid, &a->gid}) && xdr_u64(xdrs, &a->size) &&
           xdr_u64(xdrs, &a->used) && xdr_words(xdrs, {&a->rdev.major, &a->rdev.minor}) &&
           xdr_u64(xdrs, &a->fsid) && xdr_u64(xdrs, &a->fileid) && xdr_time(xdrs, &a->atime) &&
           xdr_time(xdrs, &a->mtime) && xdr_time(xdrs, &a->ctime);
}

bool_t xdr_post_op_attr(XDR* xdrs, PostOpAttr* attributes) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op == XDR_ENCODE && attributes->follows && attributes->attributes.type >= NF3REG &&
        attributes->attributes.type <= NF3FIFO) {
        if (int32_t* out = XDR_INLINE(xdrs, kWord + kFattrBytes)) {
            IXDR_PUT_U_INT32(out, 1);
            put_fattr(out, attributes->attributes);
            return TRUE;
        }
    }
    return xdr_flag(xdrs, &attributes->follows) &&
           (!attributes->follows || xdr_fattr(xdrs, &attributes->attributes));
}

bool_t xdr_pre_op_attr(XDR* xdrs, PreOpAttr* attributes) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_flag(xdrs, &attributes->follows))
        return FALSE;
    if (!attributes->follows)
        return TRUE;
    WccAttr& a = attributes->attributes;
    if (xdrs->x_op == XDR_ENCODE) {
        if (int32_t* out = XDR_INLINE(xdrs, kWccAttrBytes)) {
            put_wcc_attr(out, a);
            return TRUE;
        }
    }
    return xdr_u64(xdrs, &a.size) && xdr_time(xdrs, &a.mtime) && xdr_time(xdrs, &a.ctime);
}

bool_t xdr_wcc_data(XDR* xdrs, WccData* wcc) {
    return xdr_pre_op_attr(xdrs, &wcc->before) && xdr_post_op_attr(xdrs, &wcc->after);
}

bool_t xdr_post_op_handle(XDR* xdrs, PostOpHandle* handle) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return xdr_flag(xdrs, &handle->follows) && (!handle->follows || xdr_handle(xdrs, &handle->handle));
}

// ---- results ---------------------------------------------------------------

bool_t xdr_getattrres(XDR* xdrs, GetattrRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return result->status != NFS3_OK || xdr_fattr(xdrs, &result->attributes);
}

bool_t xdr_wccres(XDR* xdrs, WccRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_wcc_data(xdrs, &result->wcc);
}

bool_t xdr_lookupres(XDR* xdrs, LookupRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (result->status == NFS3_OK &&
        (!xdr_handle(xdrs, &result->object) || !xdr_post_op_attr(xdrs, &result->object_attributes)))
        return FALSE;
    return xdr_post_op_attr(xdrs, &result->dir_attributes);
}

bool_t xdr_accessres(XDR* xdrs, AccessRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_post_op_attr(xdrs, &result->attributes) &&
           (result->status != NFS3_OK || xdr_u_int(xdrs, &result->access));
}

bool_t xdr_readlinkres(XDR* xdrs, ReadlinkRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_post_op_attr(xdrs, &result->attributes) &&
           (result->status != NFS3_OK || put_string(xdrs, result->target));
}

bool_t xdr_readres(XDR* xdrs, ReadRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (!xdr_post_op_attr(xdrs, &result->attributes))
        return FALSE;
    if (result->status != NFS3_OK)
        return TRUE;
    if (result->count > 0 && !result->data)
        return FALSE;
    u_int count = result->count;
    char* data = const_cast<char*>(reinterpret_cast<const char*>(result->data));
    return xdr_u_int(xdrs, &count) && xdr_flag(xdrs, &result->eof) && xdr_u_int(xdrs, &count) &&
           xdr_opaque(xdrs, data, count);
}

bool_t xdr_writeres(XDR* xdrs, WriteRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (!xdr_wcc_data(xdrs, &result->wcc))
        return FALSE;
    return result->status != NFS3_OK ||
           (xdr_u_int(xdrs, &result->count) && xdr_enum_in(xdrs, &result->committed, UNSTABLE, FILE_SYNC) &&
            put_verifier(xdrs, result->verifier));
}

bool_t xdr_createres(XDR* xdrs, CreateRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (result->status == NFS3_OK &&
        (!xdr_post_op_handle(xdrs, &result->object) || !xdr_post_op_attr(xdrs, &result->attributes)))
        return FALSE;
    return xdr_wcc_data(xdrs, &result->dir_wcc);
}

bool_t xdr_renameres(XDR* xdrs, RenameRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_wcc_data(xdrs, &result->from_dir_wcc) && xdr_wcc_data(xdrs, &result->to_dir_wcc);
}

bool_t xdr_linkres(XDR* xdrs, LinkRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_post_op_attr(xdrs, &result->file_attributes) && xdr_wcc_data(xdrs, &result->link_dir_wcc);
}

u_int readdir_entry_size(const DirEntry& entry) {
    // value follows, fileid, name length, name, cookie
    return kWord + 2 * kWord + kWord + padded(entry.name.size()) + 2 * kWord;
}

u_int readdirplus_entry_size(const DirEntry& entry) {
    return readdir_entry_size(entry) + post_op_attr_size(entry.attributes) + post_op_handle_size(entry.handle);
}

size_t readdir_fit(const ReaddirRes& result) { return fit(result, false); }
size_t readdirplus_fit(const ReaddirRes& result) { return fit(result, true); }

bool_t xdr_readdirres(XDR* xdrs, ReaddirRes* result) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    return put_entries(xdrs, result, false);
}

bool_t xdr_readdirplusres(XDR* xdrs, ReaddirRes* result) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    return put_entries(xdrs, result, true);
}

bool_t xdr_fsstatres(XDR* xdrs, FsstatRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (!xdr_post_op_attr(xdrs, &result->attributes))
        return FALSE;
    if (result->status != NFS3_OK)
        return TRUE;
    for (uint64_t* figure : {&result->tbytes, &result->fbytes, &result->abytes, &result->tfiles, &result->ffiles,
                             &result->afiles})
        if (!xdr_u64(xdrs, figure))
            return FALSE;
    return xdr_u_int(xdrs, &result->invarsec);
}

bool_t xdr_fsinfores(XDR* xdrs, FsinfoRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (!xdr_post_op_attr(xdrs, &result->attributes))
        return FALSE;
    if (result->status != NFS3_OK)
        return TRUE;
    return xdr_words(xdrs, {&result->rtmax, &result->rtpref, &result->rtmult, &result->wtmax, &result->wtpref,
                            &result->wtmult, &result->dtpref}) &&
           xdr_u64(xdrs, &result->maxfilesize) && xdr_time(xdrs, &result->time_delta) &&
           xdr_u_int(xdrs, &result->properties);
}

bool_t xdr_pathconfres(XDR* xdrs, PathconfRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    if (!xdr_post_op_attr(xdrs, &result->attributes))
        return FALSE;
    if (result->status != NFS3_OK)
        return TRUE;
    return xdr_words(xdrs, {&result->linkmax, &result->name_max}) && xdr_flag(xdrs, &result->no_trunc) &&
           xdr_flag(xdrs, &result->chown_restricted) && xdr_flag(xdrs, &result->case_insensitive) &&
           xdr_flag(xdrs, &result->case_preserving);
}

bool_t xdr_commitres(XDR* xdrs, CommitRes* result) {
    if (!put_status(xdrs, &result->status))
        return xdrs->x_op == XDR_FREE;
    return xdr_wcc_data(xdrs, &result->wcc) && (result->status != NFS3_OK || put_verifier(xdrs, result->verifier));
}

}  // namespace nfs3
