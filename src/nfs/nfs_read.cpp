// READ and READDIR: the procedures that build their replies in the shared
// reply buffer.

#include "core/trace.h"
#include "nfs/nfs_proc.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u_int kReaddirMax = 1024;

// Lays the entries of a listing out as records in the reply buffer. Records
// are counted until their sizes pass the byte limit; the record that finds
// the limit passed is not counted. The last entry of the directory is
// counted whatever the limit, and ends the listing. A record is at most 272
// bytes, so all of them stay well inside the buffer.
class Records final : public files::ListingSink {
public:
    Records(unsigned char* buffer, u_int max) : buffer_(buffer), max_(max) {}

    bool take(const files::DirEntry& entry, bool more) override {
        if (more && total_ > max_) {
            eof_ = FALSE;
            return false;
        }
        unsigned char* record = buffer_ + total_;
        auto length = static_cast<uint32_t>(std::min<size_t>(entry.name.size(), NFS_NAME_MAX));
        DirRecordHead head{static_cast<uint32_t>(entry.fileid), dir_record_size(length), length,
                           static_cast<uint32_t>(entry.cookie)};
        std::memcpy(record, &head, DIR_RECORD_HEAD);
        std::memcpy(record + DIR_RECORD_HEAD, entry.name.data(), length);
        std::memset(record + DIR_RECORD_HEAD + length, 0, head.size - DIR_RECORD_HEAD - length);
        total_ += head.size;
        if (!more) {
            eof_ = TRUE;
            return false;
        }
        return true;
    }

    size_t total() const { return total_; }
    // A cookie at or past the end (the last entry's, say) finds no entry:
    // the listing is over there.
    bool_t eof() const { return eof_; }

private:
    unsigned char* buffer_;
    u_int max_;
    size_t total_ = 0;
    bool_t eof_ = TRUE;
};

}  // namespace

u_int FileSource::read(unsigned char* into, u_int count, u_int& got) {
    size_t n = 0;
    if (files::Status status = nfs_files().read(file, offset, count, into, n); status != files::Status::ok) {
        trace("nfs: read err");
        // Version 2 has names only for the failures below version 3's own.
        return status < files::Status::badhandle ? nfs_status(status) : NFSERR_IO;
    }
    got = static_cast<u_int>(n);
    return NFS_OK;
}

u_int nfs_read(const ReadArgs& args, ReadReply& result, Request& request) {
    files::FileRef& file = result.file.file;
    u_int status = nfs_resolve(args.file, request, file);
    if (status == NFS_OK)
        status = nfs_attributes(file, result.attributes);
    if (status == NFS_OK) {
        if (unsigned char* buffer = nfs_reply_buffer(3)) {
            // The data goes straight into the reply as it is encoded. A reply
            // carries at most 8192 bytes; reading more would only make it
            // impossible to encode.
            result.file.offset = args.offset;
            result.length = std::min(args.count, NFS_DATA_MAX);
            result.source = &result.file;
            result.spare = buffer;
        } else {
            status = NFSERR_IO;
        }
    }
    trace(">>> NFS_READ: %s\n", file.path.c_str());
    return status;
}

bool_t xdr_nfs_read_reply(XDR* xdrs, ReadReply* reply) { return xdr_nfs_readres(xdrs, reply); }

u_int nfs_readdir(const ReaddirArgs& args, ReaddirRes& result, Request& request) {
    result.max = args.count == 0 || args.count > kReaddirMax ? kReaddirMax : args.count;
    files::FileRef dir;
    u_int status = nfs_resolve(args.dir, request, dir);
    unsigned char* buffer = nullptr;
    if (status == NFS_OK && !(buffer = nfs_reply_buffer(10)))
        status = NFSERR_IO;
    if (status == NFS_OK) {
        std::memset(buffer, 0, result.max);
        Records records(buffer, result.max);
        status = nfs_status(nfs_files().list(dir, args.cookie, records));
        result.records = buffer;
        result.total = records.total();
        result.eof = records.eof();
    }
    trace(">>> NFS_READDIR: %s\n", dir.path.c_str());
    return status;
}
