// Listings of the Windows file layer: the directory scans kept between the
// calls of a client that lists a directory, and the numbers of the names.

#include "files/windows_files.h"

#include <algorithm>
#include <iterator>

#include "files/windows_rules.h"
#include "inode/inode.h"
#include "platform/errors.h"

namespace files {

namespace {

// Cookie of the entry at place k of a directory search: 272 x (k + 1), as
// the server always numbered them.
constexpr uint64_t kCookieStep = 272;

// Enough to hold every entry of one reply (of the shortest records) and then
// some for retransmitted calls.
constexpr size_t kRecentMatches = 128;
// How far a call reads ahead and has the table bring in the entries of.
constexpr size_t kReadAhead = kRecentMatches / 2;

}  // namespace

void WindowsFiles::scan_close_search(Scan& scan) {
    if (scan.search)
        plat::find_close(scan.search);
    scan.search = nullptr;
}

void WindowsFiles::scan_forget(Scan& scan) {
    scan_close_search(scan);
    scan.recent.clear();
    scan.base = 0;
    scan.valid = false;
}

bool WindowsFiles::scan_restart(Scan& scan, const FileRef& dir, const std::string& key) {
    scan_forget(scan);
    scan.key = key;
    if (!dir.entry)
        return false;
    plat::FindData first;
    // An entry of a listing carries a name, a number from the inode table
    // and a cookie: nothing a status of its own would tell.
    scan.search = dir.entry.find_first("*.*", first, plat::FindDetail::names);
    if (!scan.search)
        return false;
    scan.recent.push_back(std::move(first));
    scan.valid = true;
    return true;
}

// The scan to list `dir` at `place` with: its own when it can go on from
// there, else one started anew in the place of the least recently used, so
// that clients listing different directories at the same time do not start
// each other's scans over.
WindowsFiles::Scan* WindowsFiles::scan_for(const FileRef& dir, const std::string& key, uint32_t place) {
    Scan* scan = nullptr;
    for (Scan& s : scans_)
        if (s.valid && s.key == key)
            scan = &s;
    if (!scan) {
        scan = &scans_[0];
        for (Scan& other : scans_)
            if (!other.valid || (scan->valid && other.used < scan->used))
                scan = &other;
    }
    scan->used = ++scan_clock_;
    if (!scan->valid || scan->key != key || place < scan->base) {
        if (!scan_restart(*scan, dir, key))
            return nullptr;
    }
    return scan;
}

// The match at `place` of the search order, searching on as far as needed;
// nullptr past the last match. The reference stays good until the next call.
const plat::FindData* WindowsFiles::scan_at(Scan& scan, uint32_t place) {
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

// Reads on from `place` and has the inode table bring in what looking those
// names up will read: the lookups of a large directory's names each miss the
// processor's caches, and together wait for memory once instead of once a
// name. The matches read ahead stay in the scan for the calls that follow.
void WindowsFiles::prefetch(Scan& scan, uint64_t dir_number, uint32_t place) {
    std::string_view names[kReadAhead];
    size_t count = 0;
    while (count < kReadAhead) {
        const plat::FindData* match = scan_at(scan, place + static_cast<uint32_t>(count));
        if (!match)
            break;
        names[count++] = match->name;
    }
    inode_prefetch_children(static_cast<uint32_t>(dir_number), names, count);
}

Status WindowsFiles::list(const FileRef& dir, uint64_t cookie, ListingSink& sink) {
    if (!dir.entry)
        return Status::noent;
    const std::string& key = dir.path;
    // Cookie 0 starts a new listing, which is to see the directory as it is
    // now, not as the scan last saw it.
    if (cookie == 0)
        for (Scan& scan : scans_)
            if (scan.valid && scan.key == key)
                scan_forget(scan);
    uint32_t place = static_cast<uint32_t>(cookie / kCookieStep);
    // Places only grow within a call, and the scan keeps more matches than
    // one call takes: the scan found for the first entry serves every entry
    // of the call.
    Scan* scan = scan_for(dir, key, place);
    // A drive root has no "." or "..": an empty one has no match at all, and
    // its listing is simply over before it began.
    if (!scan) {
        plat::FileStatus st;
        bool empty_directory = plat::last_error() == plat::crt_enoent && dir.entry.status(st) &&
                               (st.attrib & plat::attr_directory);
        return empty_directory ? Status::ok : Status::noent;
    }
    prefetch(*scan, dir.number, place);
    bool no_number = false;
    std::string entry_path;
    for (const plat::FindData* match = scan_at(*scan, place); match; ++place) {
        cookie += kCookieStep;
        // Every listed name enters the table; "." and ".." both come out as
        // the directory itself, since the lookup cuts them off.
        const std::string& name = match->name;
        int64_t number;
        if (inode_single_name(name)) {
            // Found (or entered) under the directory's own entry: the same
            // entry its whole path would lead to, without walking that path
            // for every name.
            number = inode_enter_child(static_cast<uint32_t>(dir.number), name);
        } else {
            assign_child_path(entry_path, dir, name);
            number = inode_lookup(entry_path);
            if (number < 0) {
                // The lookup cut a last "." or ".." from the path.
                assign_child_path(entry_path, dir, name);
                number = inode_enter(entry_path);
            }
        }
        if (number < 0) {
            no_number = true;
            number = 0;
        }
        DirEntry entry{name, static_cast<uint64_t>(number), cookie};
        // Reading the next match keeps this one: the scan lets go only of
        // matches far behind.
        const plat::FindData* next = scan_at(*scan, place + 1);
        if (!sink.take(entry, next != nullptr))
            break;
        match = next;
    }
    return no_number ? Status::nospc : Status::ok;
}

}  // namespace files
