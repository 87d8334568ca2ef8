#include "nfs/fileio.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/drive.h"
#include "core/config.h"
#include "core/trace.h"
#include "inode/inode.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"

// READ offsets run up to 4 GiB; the stream seek takes a long.
static_assert(sizeof(long) >= 8, "stream positions beyond 2 GiB need a 64-bit long");

namespace {

constexpr uint32_t kModeDirectory = 040777;
constexpr uint32_t kModeFile = 0100777;
constexpr uint32_t kModeReadOnlyFile = 0100555;
constexpr uint32_t kBlockSize = 8192;
constexpr uint32_t kDirectorySize = 1024;
constexpr int kStatusIo = 5;

int g_hour_adj = 0;
// Until the configuration says otherwise, changes wait for the disk.
bool g_sync_writes = true;

// Only drive-letter paths reach this layer; rdev and fsid fold the letter so
// that "C:" and "c:" report the same file system.
uint32_t blocks_of(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} + 1023) / 1024); }

void set_times(NfsAttr& a, int64_t seconds) {
    uint32_t s = static_cast<uint32_t>(seconds);
    a.atime_seconds = a.mtime_seconds = a.ctime_seconds = s;
    a.atime_useconds = a.mtime_useconds = a.ctime_useconds = 0;
}

// The status of a failed platform call. Should one ever fail without leaving
// a number behind, 0 would tell the client that its call succeeded.
int failure_status() {
    int e = plat::last_error();
    return e ? e : kStatusIo;
}

// ---- directory entry counts -------------------------------------------------
//
// nlink of a directory is its entry count, and GETATTR of a large directory
// would otherwise read the whole directory on every call. Counts are kept per
// directory (device, inode) together with the directory's last-write time to
// the nanosecond: adding or removing an entry changes that time, so an equal
// identity means an equal count.

struct DirKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const DirKey&) const = default;
};

struct DirKeyHash {
    size_t operator()(const DirKey& k) const { return std::hash<uint64_t>{}(k.inode * 0x9E3779B97F4A7C15ull ^ k.device); }
};

struct DirCount {
    plat::FileIdentity identity;
    uint32_t count = 0;
    bool settled = false;
};

std::unordered_map<DirKey, DirCount, DirKeyHash> g_counts;
// A client walking a big tree must not grow this without bound; starting
// over costs one rescan per directory.
constexpr size_t kCountedDirectories = 4096;

// Directory times come from the kernel's coarse clock, so an entry added in
// the same tick as a count can leave the time unchanged, and file systems
// without nanoseconds keep whole (or even pairs of) seconds. A count is only
// reused once the directory's time lay clearly before the moment counting
// began; until then every call counts again.
bool settled(const plat::FileIdentity& id, std::chrono::system_clock::time_point began) {
    using namespace std::chrono;
    auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(id.write_time) + nanoseconds(id.write_nanoseconds)));
    auto margin = id.write_nanoseconds ? milliseconds(100) : milliseconds(3000);
    return changed + margin < began;
}

// Counts by searching the directory; false when the search broke off, so
// that a partial count is never kept.
bool scan(const std::string& path, uint32_t& count) {
    count = 0;
    plat::FindData d;
    plat::Finder* f = plat::find_first(path + "\\*.*", d, plat::FindDetail::names);
    if (!f) return plat::last_error() == plat::crt_enoent;
    do {
        if (d.name != "." && d.name != "..") ++count;
    } while (plat::find_next(f, d));
    bool complete = plat::last_error() == plat::crt_enoent;
    plat::find_close(f);
    return complete;
}

// `id` is the directory's identity as read before counting, so a change
// made while counting shows as a different time at the next call.
uint32_t counted(const std::string& path, const plat::FileIdentity& id) {
    DirKey key{id.device, id.inode};
    auto it = g_counts.find(key);
    if (it != g_counts.end() && it->second.settled && it->second.identity == id) return it->second.count;
    auto began = std::chrono::system_clock::now();
    uint32_t count;
    bool complete = scan(path, count);
    if (!complete) {
        if (it != g_counts.end()) g_counts.erase(it);
        return count;
    }
    if (it == g_counts.end()) {
        if (g_counts.size() >= kCountedDirectories) g_counts.clear();
        it = g_counts.emplace(key, DirCount{}).first;
    }
    it->second = DirCount{id, count, settled(id, began)};
    return count;
}

// inode_lookup may cut its argument; this keeps a buffer that has grown to
// the longest path seen instead of allocating one per call.
std::string g_lookup_path;

int64_t file_number(const std::string& path) {
    g_lookup_path.assign(path);
    int64_t number = inode_lookup(g_lookup_path);
    if (number < 0) number = inode_enter(g_lookup_path);
    return number;
}

// ---- read cache ---------------------------------------------------------------

constexpr size_t kSlotPath = 259;

struct ReadSlot {
    char path[kSlotPath + 1] = {};
    size_t length = 0;
    FILE* stream = nullptr;  // nullptr: the slot is free
};

std::array<ReadSlot, 5> g_read;
size_t g_next_slot = 0;

ReadSlot* find_slot(const std::string& path) {
    if (path.size() > kSlotPath) return nullptr;
    for (ReadSlot& s : g_read)
        if (s.stream && s.length == path.size() && std::memcmp(s.path, path.data(), path.size()) == 0)
            return &s;
    return nullptr;
}

void free_slot(ReadSlot& s) {
    std::fclose(s.stream);
    s.stream = nullptr;
}

// ---- write cache --------------------------------------------------------------

struct WriteCache {
    bool held = false;
    uint32_t number = 0;
    int fd = -1;
    int32_t drive = 0;  // drive code of the path, case not folded
};

WriteCache g_write;

}  // namespace

// ---- attributes -------------------------------------------------------------

namespace {
// Cached streams are unbuffered and so read a file's present contents; only
// a different file at the path (replaced, or removed and made anew) needs a
// fresh open.
bool cached_stream_reads(const std::string& path, const plat::FileIdentity& identity) {
    ReadSlot* slot = find_slot(path);
    plat::FileStatus st;
    return slot && plat::fstat(fileno(slot->stream), st) && st.identity.device == identity.device &&
           st.identity.inode == identity.inode;
}
}  // namespace

int file_getattr(const std::string& path, NfsAttr& a, int* search_error) {
    if (path.empty()) {
        if (search_error) *search_error = plat::crt_enoent;
        return 0;
    }
    a = NfsAttr{};

    bool directory;
    uint32_t size = 0;
    int64_t write_time = 0;
    unsigned attrib = 0;
    plat::FileIdentity identity;
    bool identified = false;

    if (path.size() == 2 && path[1] == ':') {
        // A drive root is no entry of any directory, so there is nothing to
        // search; its own status gives the count's identity and the times.
        directory = true;
        plat::FileStatus st;
        if (plat::stat(path, st)) {
            identity = st.identity;
            identified = true;
            write_time = st.write_time;
        }
    } else {
        plat::FindData d;
        plat::Finder* f = plat::find_first(path, d);
        // A cached stream may stay only while the path still names its
        // file; otherwise the next READ must open the path anew.
        if (!f || !cached_stream_reads(path, d.identity))
            readcache_drop(path);
        if (!f) {
            int e = plat::last_error();
            if (e != plat::crt_enoent && e != plat::crt_enomem) e = plat::crt_einval;
            trace("file_getattr: cannot get attr, errno = %d\n", e);
            if (search_error) *search_error = e;
            return 0;
        }
        plat::find_close(f);
        attrib = d.attrib;
        directory = attrib & plat::attr_directory;
        size = d.size;
        write_time = d.write_time;
        identity = d.identity;
        identified = true;
    }

    int64_t number = file_number(path);
    if (number < 0) {
        if (search_error) *search_error = plat::crt_enospc;
        return 0;
    }

    uint32_t drive = drive_number_of(path);
    if (directory) {
        a.type = NFDIR;
        a.mode = kModeDirectory;
        uint32_t count;
        if (identified)
            count = counted(path, identity);
        else
            scan(path, count);
        a.nlink = count + 2;
        a.size = kDirectorySize;
        a.blocks = 1;
    } else {
        a.type = NFREG;
        a.mode = (attrib & plat::attr_readonly) ? kModeReadOnlyFile : kModeFile;
        a.nlink = 1;
        a.size = size;
        a.blocks = blocks_of(size);
    }
    a.uid = 0;
    a.gid = 0;
    a.blocksize = kBlockSize;
    a.rdev = drive;
    a.fsid = drive;
    a.fileid = static_cast<uint32_t>(number);
    set_times(a, write_time);
    return 1;
}

uint32_t dir_count(const std::string& path) {
    plat::FileStatus st;
    if (plat::stat(path, st)) return counted(path, st.identity);
    uint32_t count;
    scan(path, count);
    return count;
}

uint32_t freeblocks(int drive, uint32_t& free_blocks, uint32_t& total_blocks) {
    // The code comes from a client's handle; one that only wraps around to
    // a letter must not name that drive.
    int letter = drive + 0x60;
    char root[4] = {static_cast<char>(letter), ':', '\\', '\0'};
    plat::DiskSpace space;
    if (letter < 0 || letter > 0xFF || !plat::disk_free_space(root, space)) {
        trace("freeblocks: err, cannot read\n");
        return 0;
    }
    // Sectors are taken to be 512 bytes, so halving a sector count gives
    // kilobytes. A product past 32 bits would wrap into a small number that
    // makes a full drive look empty (or free exceed total); it stops at the
    // largest count instead.
    auto sectors = [&](uint32_t clusters) {
        uint64_t product = uint64_t{clusters} * space.sectors_per_cluster;
        return static_cast<uint32_t>(product > UINT32_MAX ? UINT32_MAX : product);
    };
    free_blocks = sectors(space.free_clusters) / 2;
    total_blocks = sectors(space.total_clusters) / 2;
    return free_blocks;
}

// ---- hour adjustment --------------------------------------------------------

void time_init() {
    // Always the Windows directory's copy, whichever configuration file
    // the start chose.
    std::string text = plat::get_profile_string("nfs", "hourAdj", "17", 30, "VELTA.INI");
    if (text.empty()) {
        g_hour_adj = 0;
        return;
    }
    // Leading digits as the C runtime's text-to-integer conversion takes
    // them, held to the range of an int rather than overflowing.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    g_hour_adj = static_cast<int>(value);
}

int hour_adjust() { return g_hour_adj; }

// ---- stable changes -----------------------------------------------------------

void sync_init() { g_sync_writes = plat::get_profile_int("nfs", "syncWrites", 1, config_file()) != 0; }

bool sync_writes() { return g_sync_writes; }

int file_flush(int fd) {
    if (!g_sync_writes || plat::flush(fd)) return 0;
    // A full disk is worth telling the client as such; anything else is the
    // disk failing, whatever number the platform gave it.
    return plat::last_error() == plat::crt_enospc ? plat::crt_enospc : kStatusIo;
}

// ---- read cache ---------------------------------------------------------------

FILE* readcache_find(const std::string& path) {
    ReadSlot* s = find_slot(path);
    return s ? s->stream : nullptr;
}

void readcache_drop(const std::string& path) {
    if (ReadSlot* s = find_slot(path)) free_slot(*s);
}

void readcache_add(const std::string& path, FILE* stream) {
    if (!stream) return;
    // Cutting a long path to fit would let two files share a slot's name;
    // such paths are simply read without the cache.
    if (path.size() > kSlotPath) {
        std::fclose(stream);
        return;
    }
    // One stream per path, or a later find could answer the older one.
    readcache_drop(path);
    ReadSlot& s = g_read[g_next_slot];
    if (s.stream) free_slot(s);
    std::memcpy(s.path, path.data(), path.size());
    s.path[path.size()] = '\0';
    s.length = path.size();
    s.stream = stream;
    g_next_slot = (g_next_slot + 1) % g_read.size();
}

void readcache_clear() {
    for (ReadSlot& s : g_read)
        if (s.stream) free_slot(s);
    g_next_slot = 0;
}

int64_t file_read(const std::string& path, uint32_t offset, uint32_t count, unsigned char* buffer) {
    ReadSlot* slot = find_slot(path);
    FILE* stream;
    if (slot) {
        trace("Saved\n");
        stream = slot->stream;
    } else {
        stream = plat::fopen(path, "rb");
        if (!stream) return -1;
        // A cached stream must not answer from a buffer filled before
        // someone else changed the file, and READs come in chunks larger
        // than a stdio buffer anyway: every read goes to the file.
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    // The offset is an unsigned 32-bit position: up to 4 GiB, never negative.
    if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
        std::fclose(stream);
        if (slot) slot->stream = nullptr;
        return -1;
    }
    std::clearerr(stream);
    size_t n = std::fread(buffer, 1, count, stream);
    if (!slot) readcache_add(path, stream);
    return static_cast<int64_t>(n);
}

// ---- write cache --------------------------------------------------------------

void write_close() {
    if (!g_write.held) return;
    plat::close(g_write.fd);
    g_write = WriteCache{};
}

int file_write(uint32_t number, uint32_t offset, uint32_t length, const unsigned char* data, NfsAttr& a) {
    if (!g_write.held || g_write.number != number) {
        const char* found = inode_path(number);
        // inode_path's buffer is shared: keep a copy.
        std::string path = found ? found : "";
        if (found) readcache_drop(path);
        write_close();
        if (!found) return plat::crt_enoent;
        int fd = plat::open(path, plat::open_readwrite);
        if (fd < 0) return failure_status();
        g_write = WriteCache{true, number, fd, drive_code(path)};
    }

    if (plat::seek(g_write.fd, offset) < 0) return failure_status();
    uint32_t done = 0;
    while (done < length) {
        // A short write (a full disk) reports its error at the next call.
        int64_t n = plat::write(g_write.fd, data + done, length - done);
        if (n < 0) return failure_status();
        if (n == 0) return plat::crt_enospc;
        done += static_cast<uint32_t>(n);
    }
    if (int status = file_flush(g_write.fd)) return status;

    plat::FileStatus st;
    if (!plat::fstat(g_write.fd, st)) return kStatusIo;

    a = NfsAttr{};
    a.type = NFREG;
    a.mode = kModeFile;
    a.nlink = 1;
    a.uid = 0;
    a.gid = 0;
    // A file of 4 GiB or more reports the largest size there is, as the
    // attribute read does, rather than its size modulo 2^32.
    a.size = st.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.size);
    a.blocksize = kBlockSize;
    a.rdev = static_cast<uint32_t>(g_write.drive);
    a.fsid = static_cast<uint32_t>(g_write.drive);
    a.blocks = blocks_of(a.size);
    a.fileid = number;
    set_times(a, st.access_time - int64_t{g_hour_adj} * 3600);
    return 0;
}
