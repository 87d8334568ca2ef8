// READ and READDIR: the procedures that build their replies in the shared
// reply buffer, and the directory scan behind READDIR.

#include "net/net.h"
#include "core/trace.h"
#include "nfs/fileio.h"
#include "inode/inode.h"
#include "nfs/nfs_proc.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

constexpr u_int kReaddirMax = 1024;

// The directory scans of the server. A client lists a directory in a run of
// READDIRs, each starting at the cookie of the last entry it received; the
// entry that cookie names was usually produced already, by the call before,
// but not sent (the byte limit cut it off). Keeping the latest matches behind
// the open search lets such a continuation go on where the search stands, so
// listing a directory costs one search step per entry instead of a new
// search, and cookie / 272 steps, per call. A few scans are kept, the least
// recently used one giving way, so that clients listing different
// directories at the same time do not start each other's scans over.
struct DirScan {
    std::string pattern;               // the directory path and "\*.*"
    plat::Finder* search = nullptr;    // open until it reports no further match
    std::deque<plat::FindData> recent; // the matches at places base, base + 1, ...
    uint32_t base = 0;
    bool valid = false;
    uint64_t used = 0;                 // when it last served a READDIR
};

// Enough to hold every entry of one reply (a 1024-byte limit and the
// shortest records) and then some for retransmitted calls.
constexpr size_t kRecentMatches = 128;
constexpr size_t kScans = 8;

DirScan g_scans[kScans];
uint64_t g_scan_clock = 0;

void scan_close_search(DirScan& scan) {
    if (scan.search)
        plat::find_close(scan.search);
    scan.search = nullptr;
}

void scan_forget(DirScan& scan) {
    scan_close_search(scan);
    scan.recent.clear();
    scan.base = 0;
    scan.valid = false;
}

bool scan_restart(DirScan& scan, const std::string& pattern) {
    scan_forget(scan);
    scan.pattern = pattern;
    plat::FindData first;
    // An entry of a listing carries a name, a fileid from the inode table
    // and a cookie: nothing a status of its own would tell.
    scan.search = plat::find_first(pattern, first, plat::FindDetail::names);
    if (!scan.search)
        return false;
    scan.recent.push_back(std::move(first));
    scan.valid = true;
    return true;
}

// The scan of `pattern`, or nullptr.
DirScan* scan_of(const std::string& pattern) {
    for (DirScan& scan : g_scans)
        if (scan.valid && scan.pattern == pattern)
            return &scan;
    return nullptr;
}

// The scan to list `pattern` at `place` with: its own when it can go on from
// there, else one started anew in the place of the least recently used.
DirScan* scan_for(const std::string& pattern, uint32_t place) {
    DirScan* scan = scan_of(pattern);
    if (!scan) {
        scan = &g_scans[0];
        for (DirScan& other : g_scans)
            if (!other.valid || (scan->valid && other.used < scan->used))
                scan = &other;
    }
    scan->used = ++g_scan_clock;
    if (!scan->valid || scan->pattern != pattern || place < scan->base) {
        if (!scan_restart(*scan, pattern))
            return nullptr;
    }
    return scan;
}

// The match at `place` of the search order, searching on as far as needed;
// nullptr past the last match. The reference stays good until the next call.
const plat::FindData* scan_at(DirScan& scan, uint32_t place) {
    while (place - scan.base >= scan.recent.size()) {
        if (!scan.search)
            return nullptr;
        plat::FindData next;
        if (!plat::find_next(scan.search, next)) {
            scan_close_search(scan);
            return nullptr;
        }
        scan.recent.push_back(std::move(next));
        if (scan.recent.size() > kRecentMatches) {
            scan.recent.pop_front();
            ++scan.base;
        }
    }
    return &scan.recent[place - scan.base];
}

// Reads on from `place` as far as one reply of `max` bytes can reach and has
// the inode table bring in what looking those names up will read: the
// lookups of a large directory's names each miss the processor's caches,
// and together wait for memory once instead of once a name. The matches
// read ahead stay in the scan for the call (it keeps more than a reply holds).
void prefetch_reply(DirScan& scan, uint32_t dir_number, uint32_t place, u_int max) {
    constexpr size_t kMost = kRecentMatches / 2;
    std::string_view names[kMost];
    size_t count = 0;
    size_t total = 0;
    while (count < kMost && total <= max) {
        const plat::FindData* match = scan_at(scan, place + static_cast<uint32_t>(count));
        if (!match)
            break;
        names[count++] = match->name;
        total += dir_record_size(static_cast<uint32_t>(std::min<size_t>(match->name.size(), NFS_NAME_MAX)));
    }
    inode_prefetch_children(dir_number, names, count);
}

enum class DirRead { past_end, last, more };

// Produces the entry at place cookie / 272 of `dir` into `record`, with the
// cookie cookie + 272, from `scan` (scan_for of that place or one before it
// in the same call), and tells whether another entry follows it. Nothing is
// produced for a place past the last entry. `no_number` is set when the
// inode table had no number left for the entry (its fileid is then 0).
DirRead dir_read(DirScan& scan, const std::string& dir, int64_t dir_number, uint32_t cookie, unsigned char* record,
                 bool& no_number) {
    static std::string entry_path;
    uint32_t place = cookie / NFS_COOKIE_STEP;
    const plat::FindData* match = scan_at(scan, place);
    if (!match)
        return DirRead::past_end;

    // Every listed name enters the table; "." and ".." both come out as the
    // directory itself, since the lookup cuts them off.
    const std::string& name = match->name;
    int64_t number;
    if (dir_number > 0 && inode_single_name(name)) {
        // Found under the directory's own entry: the same entry its whole
        // path would lead to, without walking that path for every name.
        number = inode_lookup_child(static_cast<uint32_t>(dir_number), name);
        if (number < 0)
            number = inode_enter_child(static_cast<uint32_t>(dir_number), name);
    } else {
        entry_path.assign(dir).append("\\").append(name);
        number = inode_lookup(entry_path);
        if (number < 0) {
            entry_path.assign(dir).append("\\").append(name);
            number = inode_enter(entry_path);
        }
    }
    if (number < 0) {
        no_number = true;
        number = 0;
    }

    auto length = static_cast<uint32_t>(std::min<size_t>(name.size(), NFS_NAME_MAX));
    DirRecordHead head{static_cast<uint32_t>(number), dir_record_size(length), length, cookie + NFS_COOKIE_STEP};
    std::memcpy(record, &head, DIR_RECORD_HEAD);
    std::memcpy(record + DIR_RECORD_HEAD, name.data(), length);
    std::memset(record + DIR_RECORD_HEAD + length, 0, head.size - DIR_RECORD_HEAD - length);

    return scan_at(scan, place + 1) ? DirRead::more : DirRead::last;
}

}  // namespace

void nfs_read(SVCXPRT* transport) {
    ReadArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_readargs), &args, "nfs_read: cannot read args"))
        return;
    static std::string path;
    ReadRes result;
    result.status = nfs_resolve(args.file, path);
    int error = 0;
    if (result.status == NFS_OK && !file_getattr(path, result.attributes, &error))
        result.status = nfs_missing_status(error, NFSERR_NOENT);
    if (result.status == NFS_OK) {
        if (unsigned char* buffer = nfs_reply_buffer(3)) {
            // A reply carries at most 8192 bytes; reading more would only
            // make it impossible to encode.
            int64_t n = file_read(path, args.offset, std::min(args.count, NFS_DATA_MAX), buffer);
            if (n < 0) {
                trace("nfs: read err");
                result.status = NFSERR_IO;
            } else {
                result.length = static_cast<u_int>(n);
                result.data = buffer;
            }
        } else {
            result.status = NFSERR_IO;
        }
    }
    trace(">>> NFS_READ: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_readres), &result, ">>> NFS_READ: cannot reply", xdr_fn(xdr_nfs_readargs),
              &args);
}

void nfs_readdir(SVCXPRT* transport) {
    ReaddirArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_readdirargs), &args, "nfs_readdir: cannot decode request"))
        return;
    static std::string dir;
    ReaddirRes result;
    result.max = args.count == 0 || args.count > kReaddirMax ? kReaddirMax : args.count;
    result.status = nfs_resolve(args.dir, dir);
    unsigned char* buffer = nullptr;
    if (result.status == NFS_OK && !(buffer = nfs_reply_buffer(10)))
        result.status = NFSERR_IO;
    if (result.status == NFS_OK) {
        std::memset(buffer, 0, result.max);
        // Cookie 0 starts a new listing, which is to see the directory as
        // it is now, not as the scan last saw it.
        static std::string pattern;
        pattern.assign(dir).append("\\*.*");
        if (args.cookie == 0) {
            if (DirScan* scan = scan_of(pattern))
                scan_forget(*scan);
        }
        // The directory's entry in the table, under which its names are
        // looked up; -1 (each name looked up by its whole path) when its
        // path is not one the table gives back as it stands.
        static std::string dir_path;
        dir_path = dir;
        int64_t dir_number = inode_lookup(dir_path);
        if (dir_path.size() != dir.size())
            dir_number = -1;
        bool no_number = false;
        size_t total = 0;
        uint32_t cookie = args.cookie;
        unsigned char* record = buffer;
        // Places only grow within a call, and the scan keeps more matches
        // than one reply holds: the scan found for the first entry serves
        // every entry of the call.
        DirScan* scan = scan_for(pattern, cookie / NFS_COOKIE_STEP);
        if (!scan) {
            result.status = NFSERR_NOENT;
        } else {
            if (dir_number > 0)
                prefetch_reply(*scan, static_cast<uint32_t>(dir_number), cookie / NFS_COOKIE_STEP, result.max);
            DirRead r = dir_read(*scan, dir, dir_number, cookie, record, no_number);
            // Records are counted until their sizes pass the byte limit; the
            // record that finds the limit passed is not counted. A record is
            // at most 272 bytes, so all of them stay well inside the buffer.
            // A cookie at or past the end (the last entry's, say) finds no
            // record: the listing is over there.
            while (true) {
                DirRecordHead head;
                std::memcpy(&head, record, DIR_RECORD_HEAD);
                if (r == DirRead::past_end) {
                    result.eof = TRUE;
                    break;
                }
                if (r == DirRead::last) {
                    total += head.size;
                    result.eof = TRUE;
                    break;
                }
                if (total > result.max) {
                    result.eof = FALSE;
                    break;
                }
                total += head.size;
                cookie += NFS_COOKIE_STEP;
                record = buffer + total;
                r = dir_read(*scan, dir, dir_number, cookie, record, no_number);
            }
        }
        if (result.status == NFS_OK && no_number)
            result.status = NFSERR_NOSPC;
        result.records = buffer;
        result.total = total;
    }
    trace(">>> NFS_READDIR: %s\n", dir.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_readdirres), &result, "nfs_readdir: cannot reply",
              xdr_fn(xdr_nfs_readdirargs), &args);
}
