#pragma once

#include <cstdint>
#include <functional>
#include <cstdio>
#include <string>

// File operations on drive-letter paths with the rules of the Windows C
// runtime: the read-only attribute (absence of the owner-write bit) is
// enforced even for root, a rename never replaces an existing target, and
// failures report C-runtime error numbers through last_error().
namespace plat {

constexpr unsigned attr_readonly = 0x01;
constexpr unsigned attr_hidden = 0x02;
constexpr unsigned attr_system = 0x04;
constexpr unsigned attr_directory = 0x10;
constexpr unsigned attr_archive = 0x20;
constexpr unsigned attr_normal = 0x80;

// Which file an entry is (device and inode) and when it last changed, to the
// nanosecond: enough to tell that a directory's contents are unchanged, so
// that what was derived from them (an entry count) can be reused.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t write_time = 0;      // seconds since 1970, UTC
    uint32_t write_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One match of a directory search.
struct FindData {
    unsigned attrib = 0;      // attr_readonly | attr_directory
    int64_t write_time = 0;   // seconds since 1970, UTC
    uint32_t size = 0;        // 4294967295 for a file of 4 GiB or more
    std::string name;         // long name
    FileIdentity identity;
};

struct Finder;

// What a search of a pattern reports of each entry of the directory: all of
// FindData, or only the name and whether it is a directory (attr_directory,
// the rest zero), which most file systems tell without reading each entry's
// status. Either way the same entries match. "." and "..", and the single
// entry of a search without wildcards, always come with their attributes.
enum class FindDetail { attributes, names };

// Searches a path or a pattern whose last component may hold "*" and "?"
// ("c:\dir\*.*", "c:\spool\cf*.nfs"), matched case-insensitively. "." and ".."
// are reported for a "*.*" search of a directory other than a drive root.
// Returns nullptr with last_error() 2 when nothing matches (12, 22 otherwise).
Finder* find_first(const std::string& pattern, FindData& data, FindDetail detail = FindDetail::attributes);
bool find_next(Finder* finder, FindData& data);
void find_close(Finder* finder);

struct DiskSpace {
    uint32_t sectors_per_cluster = 0;
    uint32_t bytes_per_sector = 0;
    uint32_t free_clusters = 0;
    uint32_t total_clusters = 0;
};
// Free space of the drive whose root is given ("c:\").
bool disk_free_space(const std::string& root, DiskSpace& space);

struct FileStatus {
    uint64_t size = 0;
    int64_t access_time = 0;  // seconds since 1970; the write time when none is kept
    int64_t write_time = 0;
    unsigned attrib = 0;
    FileIdentity identity;
};

// Buffered streams; mode as for fopen ("rb", "wb", "r+b", "a", ...).
FILE* fopen(const std::string& path, const char* mode);

// Descriptor I/O. Flags combine these values.
enum OpenFlags : int {
    open_read = 0x0,
    open_write = 0x1,
    open_readwrite = 0x2,
    open_create = 0x100,
    open_truncate = 0x200,
    open_exclusive = 0x400,
};
int open(const std::string& path, int flags);  // descriptor, or -1
// Reads up to `count` bytes at `offset` of an open file: the bytes read (0
// at its end), or -1 with last_error() set.
int64_t read_at(int fd, void* buffer, size_t count, uint64_t offset);
// Writes `count` bytes at `offset`: the bytes that reached the file, or -1
// when none did.
int64_t write_at(int fd, const void* buffer, size_t count, uint64_t offset);
bool close(int fd);
bool fstat(int fd, FileStatus& status);
// Cuts an open file to `size` bytes or extends it with zero bytes.
bool set_size(int fd, uint64_t size);
// Waits until what was written through `fd` is on the disk itself, not only
// in the system's cache: its data, and the size needed to read it back (not
// its times). False with last_error() set when the disk did not take it.
bool flush(int fd);

bool stat(const std::string& path, FileStatus& status);
bool exists(const std::string& path);
bool is_directory(const std::string& path);

bool remove(const std::string& path);  // a file; read-only or a directory: 13
bool rename(const std::string& from, const std::string& to);  // target exists: 17; other drive: 18
bool mkdir(const std::string& path);
bool rmdir(const std::string& path);   // not empty: 41

// Attributes as Windows keeps them; only read-only is stored (attr_normal clears it).
bool get_attributes(const std::string& path, unsigned& attrib);
bool set_attributes(const std::string& path, unsigned attrib);
bool set_write_time(const std::string& path, int64_t seconds);

// Reads up to `max` bytes of a whole file / replaces a file's contents
// atomically (temporary file, then rename).
bool read_file(const std::string& path, std::string& data, size_t max = SIZE_MAX);
bool write_file_atomic(const std::string& path, const std::string& data);

// Whether `name` matches a search pattern ("cf*.nfs") as find_first matches.
bool name_matches(const std::string& pattern, const std::string& name);

// Every operation above resolves its drive-letter path under a descriptor of
// the drive's root (windir.h) and then acts through descriptors, on exactly
// what it resolved. A service that judges the place first walks and acts in
// two steps (walk.h).

// Tests watch flushes: while a hook is set, every flush that reached the disk
// is handed to it with its descriptor, and a false answer makes that flush
// fail as a disk error would (last_error() 22), so that what a caller does
// then can be seen. nullptr removes it.
using FlushHook = std::function<bool(int fd)>;
void set_flush_hook(FlushHook hook);

}  // namespace plat
