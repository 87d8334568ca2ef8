// READ, READLINK, READDIR and READDIRPLUS.

#include "core/trace.h"
#include "nfs3service/nfs3_proc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace nfs3;

constexpr u_int kWord = BYTES_PER_XDR_UNIT;
constexpr u_int kFattrBytes = 21 * kWord;

u_int padded(size_t length) { return static_cast<u_int>((length + 3) & ~size_t{3}); }

// Where READ's data is read when the reply has no room to read it into.
std::array<unsigned char, NFS3_DATA_MAX> g_spare;

// NFS3_OK, or the status to answer (the caller may not read the file, say).
u_int read_data(Read3Reply& reply, unsigned char* into, size_t& got) {
    got = 0;
    files::Status status = nfs3_files().read(reply.file, reply.offset, reply.wanted, into, got);
    if (status != files::Status::ok || got > reply.wanted) {
        trace("nfs3: read err\n");
        return status != files::Status::ok ? nfs3_status(status) : NFS3ERR_IO;
    }
    reply.count = static_cast<uint32_t>(got);
    // The size is the one the procedure found: a file that grows meanwhile
    // is read on by the client's next call anyway.
    reply.eof = got < reply.wanted || reply.offset + got >= reply.size ? TRUE : FALSE;
    return NFS3_OK;
}

// The entries of one READDIR or READDIRPLUS reply, gathered from a
// listing: names copied, since the listing's last only while it is taken.
struct Gathered {
    std::string name;
    uint64_t fileid = 0;
    uint64_t cookie = 0;
};
std::vector<Gathered> g_gathered;
std::vector<DirEntry> g_entries;

// Takes entries while the reply they would make stays within the client's
// counts, each counted at the most it takes (READDIRPLUS: a handle of the
// largest size). An entry that is the first and does not fit is taken all
// the same: the encoder then answers TOOSMALL rather than an empty reply
// that gets the client no further.
class Gather final : public files::ListingSink {
public:
    Gather(bool plus, uint32_t maxcount, uint32_t dircount) : plus_(plus), maxcount_(maxcount), dircount_(dircount) {
        g_gathered.clear();
    }

    bool take(const files::DirEntry& entry, bool more) override {
        // A name the layer has no number for is left out, as version 2 leaves it.
        if (entry.fileid != 0) {
            u_int plain = 6 * kWord + padded(entry.name.size());
            u_int full = plus_ ? plain + kWord + kFattrBytes + 2 * kWord + HANDLE_SIZE_MAX : plain;
            if (!g_gathered.empty() &&
                (total_ + full > maxcount_ || (plus_ && directory_bytes_ + plain > dircount_))) {
                eof_ = false;
                return false;
            }
            total_ += full;
            directory_bytes_ += plain;
            g_gathered.push_back({std::string(entry.name), entry.fileid, entry.cookie});
        }
        eof_ = !more;
        return more;
    }

    bool eof() const { return eof_; }

private:
    bool plus_;
    uint64_t maxcount_, dircount_;
    // The reply without entries: directory attributes, verifier, the end of
    // the list and eof.
    uint64_t total_ = kWord + kFattrBytes + VERIFIER_SIZE + 2 * kWord;
    uint64_t directory_bytes_ = 0;
    bool eof_ = true;  // a listing that offers nothing after the cookie is over
};

void put_verifier(uint64_t value, Verifier& verifier) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        verifier.bytes[i] = static_cast<unsigned char>(value);
}

// Both listings: the directory resolved and its attributes, the cookie
// verifier checked, the entries gathered into `result`.
u_int list(const Handle& handle, uint64_t cookie, const Verifier& verifier, bool plus, uint32_t maxcount,
           uint32_t dircount, ReaddirRes& result, Request& request, files::FileRef& dir) {
    u_int status = nfs3_resolve(handle, request, dir);
    if (status != NFS3_OK)
        return status;
    nfs3_post_op(dir, result.dir_attributes);
    if (result.dir_attributes.follows && result.dir_attributes.attributes.type != NF3DIR)
        return NFS3ERR_NOTDIR;
    put_verifier(nfs3_files().listing_verifier(dir), result.cookieverf);
    // A cookie of an earlier state of the directory may now stand for
    // another place in it; cookie 0 asks from the start, where none is needed.
    if (cookie != 0 && std::memcmp(verifier.bytes, result.cookieverf.bytes, VERIFIER_SIZE) != 0)
        return NFS3ERR_BAD_COOKIE;
    Gather gather(plus, maxcount, dircount);
    status = nfs3_status(nfs3_files().list(dir, cookie, gather));
    if (status != NFS3_OK)
        return status;
    g_entries.assign(g_gathered.size(), DirEntry{});
    for (size_t i = 0; i < g_gathered.size(); ++i) {
        g_entries[i].fileid = g_gathered[i].fileid;
        g_entries[i].name = g_gathered[i].name;
        g_entries[i].cookie = g_gathered[i].cookie;
    }
    result.entries = g_entries;
    result.eof = gather.eof() ? TRUE : FALSE;
    result.maxcount = maxcount;
    result.dircount = dircount;
    return NFS3_OK;
}

}  // namespace

bool_t xdr_read3_reply(XDR* xdrs, Read3Reply* reply) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    if (reply->status != NFS3_OK || reply->wanted == 0)
        return xdr_readres(xdrs, reply);
    // Room for the fields before the data and the most data there may be;
    // the data is read into it, the fields written before it, and the
    // stream set back to where the data ends.
    const u_int head = kWord + kWord + (reply->attributes.follows ? kFattrBytes : 0) + 3 * kWord;
    const u_int start = xdr_getpos(xdrs);
    auto* space = reinterpret_cast<unsigned char*>(XDR_INLINE(xdrs, static_cast<int>(head + padded(reply->wanted))));
    if (!space) {
        // Into the spare buffer, then copied as any data is.
        size_t got = 0;
        reply->status = read_data(*reply, g_spare.data(), got);
        if (reply->status == NFS3_OK)
            reply->data = g_spare.data();
        return xdr_readres(xdrs, reply);
    }
    size_t got = 0;
    if (u_int failed = read_data(*reply, space + head, got); failed != NFS3_OK) {
        // Nothing of it stays: the reply says only that the read failed. A
        // stream that cannot go back only measures (xdr_sizeof), and the
        // room it counted is more than this reply takes.
        reply->status = failed;
        return xdr_setpos(xdrs, start) ? xdr_readres(xdrs, reply) : TRUE;
    }
    std::memset(space + head + got, 0, padded(got) - got);
    XDR fields;
    xdrmem_create(&fields, reinterpret_cast<char*>(space), head, XDR_ENCODE);
    u_int count = reply->count;
    u_int eof = reply->eof ? 1 : 0;
    bool_t encoded = xdr_u_int(&fields, &reply->status) && xdr_post_op_attr(&fields, &reply->attributes) &&
                     xdr_u_int(&fields, &count) && xdr_u_int(&fields, &eof) && xdr_u_int(&fields, &count);
    xdr_destroy(&fields);
    // Going back fails only in a stream that measures, which has counted
    // the whole room already.
    xdr_setpos(xdrs, start + head + padded(got));
    return encoded;
}

bool_t xdr_readlink3_reply(XDR* xdrs, Readlink3Reply* reply) {
    reply->target = reply->path;
    return xdr_readlinkres(xdrs, reply);
}

u_int nfs3_read(const ReadArgs& args, Read3Reply& result, Request& request) {
    files::FileRef& file = result.file;
    u_int status = nfs3_resolve(args.file, request, file);
    files::Attributes a;
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().attributes(file, a));
    if (status == NFS3_OK) {
        result.attributes = {TRUE, nfs3_fattr(a)};
        if (a.type == files::Attributes::Type::directory)
            status = NFS3ERR_ISDIR;
        else if (a.type != files::Attributes::Type::regular)
            status = NFS3ERR_INVAL;
    }
    if (status == NFS3_OK) {
        // The data goes straight into the reply as it is encoded.
        result.offset = args.offset;
        result.size = a.size;
        uint64_t left = args.offset < a.size ? a.size - args.offset : 0;
        result.wanted = static_cast<uint32_t>(std::min<uint64_t>({args.count, nfs3_read_cap(request), left}));
        result.count = 0;
        result.eof = args.offset >= a.size ? TRUE : FALSE;
    }
    trace(">>> NFS3_READ: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_readlink(const HandleArgs& args, Readlink3Reply& result, Request& request) {
    files::FileRef file;
    u_int status = nfs3_resolve(args.object, request, file);
    if (status == NFS3_OK) {
        nfs3_post_op(file, result.attributes);
        if (result.attributes.follows && result.attributes.attributes.type != NF3LNK)
            status = NFS3ERR_INVAL;
    }
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().read_link(file, request, result.path));
    trace(">>> NFS3_READLINK: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_readdir(const ReaddirArgs& args, ReaddirRes& result, Request& request) {
    files::FileRef dir;
    uint32_t maxcount = std::min(args.count, nfs3_read_cap(request));
    u_int status = list(args.dir, args.cookie, args.cookieverf, false, maxcount, 0, result, request, dir);
    trace(">>> NFS3_READDIR: %s\n", dir.where().c_str());
    return status;
}

u_int nfs3_readdirplus(const ReaddirplusArgs& args, ReaddirRes& result, Request& request) {
    files::FileRef dir;
    uint32_t maxcount = std::min(args.maxcount, nfs3_read_cap(request));
    // No bound of its own for the names: the whole reply's.
    uint32_t dircount = args.dircount == 0 ? maxcount : args.dircount;
    u_int status = list(args.dir, args.cookie, args.cookieverf, true, maxcount, dircount, result, request, dir);
    if (status == NFS3_OK) {
        // Each entry's handle and attributes, as LOOKUP would answer them;
        // an entry gone meanwhile goes without.
        for (DirEntry& entry : g_entries) {
            files::FileRef file;
            if (nfs3_files().lookup(dir, entry.name, request, file) != files::Status::ok)
                continue;
            entry.handle = {TRUE, nfs3_handle(file.handle)};
            nfs3_post_op(file, entry.attributes);
            // The number a listing gives ".." need not be the parent's;
            // the entry's own attributes are what the client keeps.
            if (entry.attributes.follows)
                entry.fileid = entry.attributes.attributes.fileid;
        }
    }
    trace(">>> NFS3_READDIRPLUS: %s\n", dir.where().c_str());
    return status;
}
