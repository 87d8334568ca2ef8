#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/internal.h"
#include "platform/test_seam.h"
#include "platform/walk.h"
#include "platform/windir.h"

namespace plat {

using namespace detail;

namespace {

test_seam::BetweenWalkAndAct g_between_walk_and_act;

// Windows keeps "read-only" as an attribute; here it is the owner-write bit.
// Root ignores permission bits, so every write path checks it explicitly.
bool read_only(const struct ::stat& st) { return !(st.st_mode & S_IWUSR); }

unsigned attrib_of(const struct ::stat& st) {
    unsigned a = 0;
    if (read_only(st)) a |= attr_readonly;
    if (S_ISDIR(st.st_mode)) a |= attr_directory;
    return a;
}

FileIdentity identity_of(const struct ::stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.write_time = st.st_mtim.tv_sec;
    id.write_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return id;
}

// Sizes travel in 32 bits: a file of 4 GiB or more reports the largest size
// there is rather than its size modulo 2^32, which would make it look small.
uint32_t size32(const struct ::stat& st) {
    return st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

void fill(FileStatus& s, const struct ::stat& st) {
    s.size = static_cast<uint64_t>(st.st_size);
    s.write_time = st.st_mtime;
    s.access_time = st.st_atime ? st.st_atime : st.st_mtime;
    s.attrib = attrib_of(st);
    s.identity = identity_of(st);
}

void fill(FindData& d, const struct ::stat& st, std::string name) {
    d.attrib = attrib_of(st);
    d.write_time = st.st_mtime;
    d.size = size32(st);
    d.name = std::move(name);
    d.identity = identity_of(st);
}

// The walk of a call by path, then the moment between walking and acting.
bool resolve_for(const std::string& path, Resolve mode, bool write, Resolved& r) {
    if (!resolve_path(path, mode, r)) return false;
    if (write) changed_disk();
    if (g_between_walk_and_act) g_between_walk_and_act(r.host, write);
    return true;
}

// The status of what a walk reached, read through the descriptor of the
// directory that holds it (or the directory's own). A symlink found here
// was planted after the walk; following it could leave the drive.
bool stat_resolved(const Resolved& r, struct ::stat& st) {
    if (r.is_directory) {
        if (::fstat(r.places.back().fd->get(), &st) != 0) return fail_errno();
        return true;
    }
    if (r.has_st && !S_ISLNK(r.st.st_mode)) {
        st = r.st;
        return true;
    }
    if (::fstatat(r.parent->get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (S_ISLNK(st.st_mode)) return fail(crt_enoent);
    return true;
}

// The existing file `path` for a call that changes nothing, and its status.
bool resolve_stat(const std::string& path, Resolved& r, struct ::stat& st) {
    return resolve_for(path, Resolve::existing, false, r) && stat_resolved(r, st);
}

int open_at(int dirfd, const std::string& name, int oflags) {
    int fd;
    do {
        fd = ::openat(dirfd, name.c_str(), oflags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens what a walk reached, for open() and fopen(). The name is opened in
// its directory's descriptor without following a link; a new file is made
// exclusively, so that nothing planted meanwhile is taken for it. Only
// regular files open (a FIFO would block the server); truncation comes after
// the read-only check, so a refused open changes nothing.
int open_resolved(const Resolved& r, int oflags, bool writes) {
    bool truncate = oflags & O_TRUNC;
    bool exclusive = (oflags & O_CREAT) && (oflags & O_EXCL);
    int base = oflags & ~(O_TRUNC | O_CREAT | O_EXCL);
    if (r.is_directory) return fail(crt_eacces), -1;
    if (r.link) return fail(crt_enoent), -1;
    int fd = -1;
    bool created = false;
    if (r.missing && (oflags & O_CREAT)) {
        fd = open_at(r.parent->get(), r.leaf, base | O_CREAT | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && (errno != EEXIST || exclusive)) return fail_errno(), -1;
    } else if (exclusive) {
        return fail(crt_eexist), -1;
    }
    if (fd < 0) fd = open_at(r.parent->get(), r.leaf, base);
    if (fd < 0) {
        if (errno == EISDIR) return fail(crt_eacces), -1;
        return fail_errno(), -1;
    }
    struct ::stat st;
    int refusal = 0;
    if (::fstat(fd, &st) != 0)
        refusal = crt_errno(errno);
    else if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode))
        refusal = crt_eacces;
    else if (writes && !created && read_only(st))
        refusal = crt_eacces;
    else if (truncate && ::ftruncate(fd, 0) != 0)
        refusal = crt_errno(errno);
    if (!refusal) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = crt_errno(errno);
    }
    if (refusal) {
        ::close(fd);
        return fail(refusal), -1;
    }
    return fd;
}

bool read_fd(int fd, std::string& data, size_t max) {
    data.clear();
    char buf[65536];
    while (data.size() < max) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Replaces `name` in the directory `dirfd` by way of a temporary file made
// beside it.
bool write_atomic_at(int dirfd, const std::string& name, const std::string& data, bool honour_readonly,
                     bool nofollow) {
    struct ::stat old;
    bool existed = ::fstatat(dirfd, name.c_str(), &old, nofollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    if (existed && nofollow && S_ISLNK(old.st_mode)) return fail(crt_enoent);
    if (existed && (S_ISDIR(old.st_mode) || (honour_readonly && read_only(old)))) return fail(crt_eacces);

    static std::atomic<unsigned> serial{0};
    std::string base = name.substr(0, 100);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tmp = "." + base + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
        fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) return fail_errno();
    }
    if (fd < 0) return fail(crt_eexist);

    auto abandon = [&](int e) {
        ::close(fd);
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return fail(crt_errno(e));
    };
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    // The replacement keeps the old file's permissions; a new file gets the
    // 0666-minus-umask that open() applied.
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return fail(crt_errno(e));
    }
    if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return fail(crt_errno(e));
    }
    return true;
}

// ---- directory search ------------------------------------------------------

bool glob(const char* p, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && ascii_lower(*p) == ascii_lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

// Windows lets "x.*" match names without any dot too ("*.*" is everything).
bool wild_match(const std::string& pattern, const std::string& name) {
    // A listing's own pattern: every name, without a look at any.
    if (pattern == "*.*" || pattern == "*") return true;
    if (glob(pattern.c_str(), name.c_str())) return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    return false;
}

}  // namespace

void test_seam::set_between_walk_and_act(BetweenWalkAndAct hook) { g_between_walk_and_act = std::move(hook); }

bool name_matches(const std::string& pattern, const std::string& name) { return wild_match(pattern, name); }

struct Finder {
    DIR* dir = nullptr;
    std::vector<Place> places;  // from the drive's root down to the directory searched
    std::string root;           // the drive's root
    std::string pattern;        // last component of the search
    FindDetail detail = FindDetail::attributes;
    std::vector<FindData> queued;  // reported before the directory's own entries
    size_t next_queued = 0;

    ~Finder() {
        if (dir) ::closedir(dir);
    }
};

namespace {

bool next_match(Finder* f, FindData& data) {
    if (f->next_queued < f->queued.size()) {
        data = f->queued[f->next_queued++];
        return true;
    }
    if (!f->dir) return fail(crt_enoent);
    while (true) {
        errno = 0;
        dirent* e = ::readdir(f->dir);
        if (!e) return errno ? fail_errno() : fail(crt_enoent);
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!wild_match(f->pattern, e->d_name)) continue;
        struct ::stat st;
        if (f->detail == FindDetail::names && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
            data = FindData{};
            data.attrib = e->d_type == DT_DIR ? attr_directory : 0;
            data.name = e->d_name;
            return true;
        }
        if (::fstatat(::dirfd(f->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // Listed with what it leads to, while that lies on the drive.
            std::vector<Place> places = f->places;
            LinkTarget target;
            if (!follow_link(places, f->root, e->d_name, target)) continue;
            if (target.is_directory) {
                if (::fstat(places.back().fd->get(), &st) != 0) continue;
            } else {
                st = target.st;
            }
        }
        fill(data, st, e->d_name);
        if (f->detail == FindDetail::names) {
            // As the entries whose kind the directory itself told.
            FindData bare;
            bare.attrib = data.attrib & attr_directory;
            bare.name = std::move(data.name);
            data = std::move(bare);
        }
        return true;
    }
}

// The search of `last` in the directory a walk reached, whose status is `st`.
Finder* search_in(const Resolved& r, const struct ::stat& st, const std::string& last, FindData& data,
                  FindDetail detail) {
    if (!r.is_directory || !S_ISDIR(st.st_mode)) {
        fail(crt_enoent);
        return nullptr;
    }
    Finder* f = new (std::nothrow) Finder;
    if (!f) {
        fail(crt_enomem);
        return nullptr;
    }
    int fd = ::openat(r.places.back().fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        f->dir = ::fdopendir(fd);
        if (!f->dir) ::close(fd);
    }
    if (!f->dir) {
        fail_errno();
        delete f;
        return nullptr;
    }
    f->places = r.places;
    f->root = r.root;
    f->pattern = last;
    f->detail = detail;
    // Drive roots have no "." or ".." on Windows.
    if (r.places.size() > 1) {
        struct ::stat up;
        if (wild_match(last, ".")) {
            FindData d;
            fill(d, st, ".");
            f->queued.push_back(std::move(d));
        }
        if (wild_match(last, "..") && ::fstat(r.places[r.places.size() - 2].fd->get(), &up) == 0) {
            FindData d;
            fill(d, up, "..");
            f->queued.push_back(std::move(d));
        }
    }
    if (!next_match(f, data)) {
        delete f;
        return nullptr;
    }
    return f;
}

}  // namespace

Finder* find_first(const std::string& pattern, FindData& data, FindDetail detail) {
    size_t sep = pattern.find_last_of("\\/");
    std::string dir_part, last;
    if (sep != std::string::npos) {
        dir_part = pattern.substr(0, sep + 1);
        last = pattern.substr(sep + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dir_part = pattern.substr(0, 2);
        last = pattern.substr(2);
    } else {
        fail(crt_enoent);
        return nullptr;
    }
    Finder* f = new (std::nothrow) Finder;
    if (!f) {
        fail(crt_enomem);
        return nullptr;
    }

    if (last.find_first_of("*?") == std::string::npos) {
        // A plain path: the one entry, under its name as it is on disk.
        Resolved r;
        struct ::stat st;
        if (last.empty()) {  // "c:\dir\" names no entry
            fail(crt_enoent);
            delete f;
            return nullptr;
        }
        if (!resolve_stat(pattern, r, st)) {
            delete f;
            return nullptr;
        }
        if (r.steps.empty()) {  // a drive root is no entry of anything
            fail(crt_enoent);
            delete f;
            return nullptr;
        }
        // Answered directly rather than queued: attribute reads of single
        // files are the hottest search there is, and need no more than this.
        fill(data, st, r.steps.back().name);
        return f;
    }

    delete f;
    Resolved r;
    struct ::stat st;
    if (!resolve_stat(dir_part, r, st)) return nullptr;
    return search_in(r, st, last, data, detail);
}


bool find_next(Finder* finder, FindData& data) {
    if (!finder) return fail(crt_einval);
    return next_match(finder, data);
}

void find_close(Finder* finder) { delete finder; }

bool disk_free_space(const std::string& root, DiskSpace& space) {
    char drive = path_drive(root);
    std::string host = drive ? drive_root(drive) : std::string();
    if (host.empty()) return fail(crt_enoent);
    struct ::statvfs vfs;
    if (::statvfs(host.c_str(), &vfs) != 0) return fail_errno();
    auto clamp = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    uint64_t frsize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space.bytes_per_sector = 512;
    space.sectors_per_cluster = clamp(std::max<uint64_t>(frsize / 512, 1));
    space.free_clusters = clamp(vfs.f_bavail);
    space.total_clusters = clamp(vfs.f_blocks);
    return true;
}

FILE* fopen(const std::string& path, const char* mode) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        fail(crt_einval);
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    char kind = mode[0];
    int oflags = plus ? O_RDWR : (kind == 'r' ? O_RDONLY : O_WRONLY);
    if (kind == 'w') oflags |= O_CREAT | O_TRUNC;
    if (kind == 'w' && std::strchr(mode, 'x')) oflags |= O_EXCL;
    if (kind == 'a') oflags |= O_CREAT | O_APPEND;
    bool writes = kind != 'r' || plus;
    Resolved r;
    Resolve resolve = kind == 'r' ? Resolve::existing : Resolve::parent_exists;
    if (!resolve_for(path, resolve, writes, r)) return nullptr;
    int fd = open_resolved(r, oflags, writes);
    if (fd < 0) return nullptr;
    // The descriptor already carries creation and truncation; the stream
    // only needs the direction.
    char clean[3] = {kind, plus ? '+' : '\0', '\0'};
    FILE* f = ::fdopen(fd, clean);
    if (!f) {
        fail_errno();
        ::close(fd);
    }
    return f;
}

namespace {
// open()'s flags as the system's; false for a combination that means nothing.
bool open_flags(int flags, int& oflags, bool& writes) {
    int access = flags & 0x3;
    if (access == 0x3) return fail(crt_einval);
    oflags = access == open_write ? O_WRONLY : access == open_readwrite ? O_RDWR : O_RDONLY;
    bool create = flags & open_create;
    if (create) oflags |= O_CREAT;
    if (create && (flags & open_exclusive)) oflags |= O_EXCL;
    if (flags & open_truncate) oflags |= O_TRUNC;
    writes = access != open_read || (flags & open_truncate);
    return true;
}
}  // namespace

int open(const std::string& path, int flags) {
    int oflags;
    bool writes;
    if (!open_flags(flags, oflags, writes)) return -1;
    Resolve resolve = (flags & open_create) ? Resolve::parent_exists : Resolve::existing;
    Resolved r;
    if (!resolve_for(path, resolve, writes, r)) return -1;
    return open_resolved(r, oflags, writes);
}

bool close(int fd) {
    // Linux releases the descriptor even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return true;
}

bool set_size(int fd, uint64_t size) {
    changed_disk();
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail_errno();
    return true;
}

namespace {
FlushHook g_flush_hook;
}

bool flush(int fd) {
    // fdatasync rather than a range sync: a range sync neither writes the
    // size of a file that grew nor empties the disk's own cache, so the
    // whole call would be needed anyway, and it costs no more.
    int result;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail_errno();
    if (g_flush_hook && !g_flush_hook(fd)) return fail(crt_errno(EIO));
    return true;
}

void set_flush_hook(FlushHook hook) { g_flush_hook = std::move(hook); }

bool fstat(int fd, FileStatus& status) {
    struct ::stat st;
    if (::fstat(fd, &st) != 0) return fail_errno();
    fill(status, st);
    return true;
}

bool stat(const std::string& path, FileStatus& status) {
    Resolved r;
    struct ::stat st;
    if (!resolve_stat(path, r, st)) return false;
    fill(status, st);
    return true;
}

bool exists(const std::string& path) {
    Resolved r;
    return resolve_for(path, Resolve::existing, false, r);
}

bool is_directory(const std::string& path) {
    Resolved r;
    struct ::stat st;
    return resolve_stat(path, r, st) && S_ISDIR(st.st_mode);
}

// REMOVE, RMDIR and RENAME act on a symlink itself, never on what it leads
// to. unlinkat and renameat never follow the last name, so whatever a name
// has become since the walk, only the entry of the directory held changes.

namespace {

bool remove_resolved(const Resolved& r) {
    if (r.is_directory) return fail(crt_eacces);
    if (r.link) {
        // A link to a directory is removed as a directory is.
        if (r.link_to_directory) return fail(crt_eacces);
    } else {
        struct ::stat st;
        if (::fstatat(r.parent->get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
        if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && read_only(st))) return fail(crt_eacces);
    }
    if (::unlinkat(r.parent->get(), r.leaf.c_str(), 0) != 0) return fail_errno();
    return true;
}

bool same_directory(const Dir& a, const Dir& b) {
    struct ::stat sa, sb;
    return ::fstat(a->get(), &sa) == 0 && ::fstat(b->get(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool rename_resolved(const Resolved& src, const Resolved& dst) {
    if (dst.steps.empty()) return fail(crt_eexist);
    std::string target = dst.leaf;
    if (!dst.missing) {
        // The one existing target Windows accepts: the source itself under
        // another spelling ("readme.txt" -> "README.TXT").
        const Step& last = dst.steps.back();
        if (dst.leaf != src.leaf || !same_directory(dst.parent, src.parent) || last.asked == last.name)
            return fail(crt_eexist);
        target = last.asked;
    }
    if (::renameat2(src.parent->get(), src.leaf.c_str(), dst.parent->get(), target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return fail_errno();
    // File systems without RENAME_NOREPLACE: check, then rename.
    struct ::stat st;
    if (::fstatat(dst.parent->get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(crt_eexist);
    if (::renameat(src.parent->get(), src.leaf.c_str(), dst.parent->get(), target.c_str()) != 0)
        return fail_errno();
    return true;
}

bool mkdir_resolved(const Resolved& r) {
    if (!r.missing) return fail(crt_eexist);
    if (::mkdirat(r.parent->get(), r.leaf.c_str(), 0777) != 0) return fail_errno();
    return true;
}

bool rmdir_resolved(const Resolved& r) {
    if (r.steps.empty()) return fail(crt_eacces);
    if (r.link) {
        // A link to a directory goes as the directory would; only the link goes.
        if (!r.link_to_directory) return fail(crt_enoent);
        if (::unlinkat(r.parent->get(), r.leaf.c_str(), 0) != 0) return fail_errno();
        return true;
    }
    struct ::stat st;
    if (!stat_resolved(r, st)) return false;
    if (!S_ISDIR(st.st_mode)) return fail(crt_enoent);
    if (read_only(st)) return fail(crt_eacces);
    if (::unlinkat(r.parent->get(), r.leaf.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
    return true;
}

bool set_attributes_resolved(const Resolved& r, unsigned attrib) {
    struct ::stat st;
    if (!stat_resolved(r, st)) return false;
    mode_t mode = st.st_mode & 07777;
    if (attrib & attr_readonly)
        mode &= ~mode_t(0222);
    else
        mode |= S_IWUSR;
    if (mode == (st.st_mode & 07777)) return true;
    // Never through a link: one planted since the walk fails here.
    if (::fchmodat(r.parent->get(), r.leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    return true;
}

bool set_write_time_resolved(const Resolved& r, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::utimensat(r.parent->get(), r.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    return true;
}

}  // namespace

bool remove(const std::string& path) {
    Resolved r;
    return resolve_for(path, Resolve::entry, true, r) && remove_resolved(r);
}

bool rename(const std::string& from, const std::string& to) {
    Resolved src;
    if (!resolve_for(from, Resolve::entry, true, src)) return false;
    char to_drive = path_drive(to);
    if (!to_drive) return fail(crt_enoent);
    if (to_drive != src.drive) return fail(crt_exdev);
    if (src.steps.empty()) return fail(crt_eacces);  // a drive root
    Resolved dst;
    if (!resolve_for(to, Resolve::entry_or_new, true, dst)) return false;
    return rename_resolved(src, dst);
}

bool mkdir(const std::string& path) {
    Resolved r;
    return resolve_for(path, Resolve::parent_exists, true, r) && mkdir_resolved(r);
}

bool rmdir(const std::string& path) {
    Resolved r;
    return resolve_for(path, Resolve::entry, true, r) && rmdir_resolved(r);
}

bool get_attributes(const std::string& path, unsigned& attrib) {
    Resolved r;
    struct ::stat st;
    if (!resolve_stat(path, r, st)) return false;
    attrib = attrib_of(st);
    return true;
}

bool set_attributes(const std::string& path, unsigned attrib) {
    Resolved r;
    return resolve_for(path, Resolve::existing, true, r) && set_attributes_resolved(r, attrib);
}

bool set_write_time(const std::string& path, int64_t seconds) {
    Resolved r;
    return resolve_for(path, Resolve::existing, true, r) && set_write_time_resolved(r, seconds);
}

bool read_file(const std::string& path, std::string& data, size_t max) {
    data.clear();
    Resolved r;
    if (!resolve_for(path, Resolve::existing, false, r)) return false;
    int fd = open_resolved(r, O_RDONLY, false);
    if (fd < 0) return false;
    bool ok = read_fd(fd, data, max);
    ::close(fd);
    return ok;
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    Resolved r;
    if (!resolve_for(path, Resolve::parent_exists, true, r)) return false;
    if (r.is_directory) return fail(crt_eacces);
    return write_atomic_at(r.parent->get(), r.leaf, data, true, true);
}

// ---- what a walk reached -----------------------------------------------------
//
// The same acts as above on a walk the caller made and judged itself.

bool Entry::status(FileStatus& status) const {
    struct ::stat st;
    if (!stat_resolved(*r_, st)) return false;
    fill(status, st);
    return true;
}

int Entry::open(int flags) const {
    int oflags;
    bool writes;
    if (!open_flags(flags, oflags, writes)) return -1;
    if (writes) changed_disk();
    return open_resolved(*r_, oflags, writes);
}

bool Entry::remove() const {
    changed_disk();
    return remove_resolved(*r_);
}

bool Entry::rmdir() const {
    changed_disk();
    return rmdir_resolved(*r_);
}

bool Entry::mkdir() const {
    changed_disk();
    return mkdir_resolved(*r_);
}

bool Entry::set_attributes(unsigned attrib) const {
    changed_disk();
    return set_attributes_resolved(*r_, attrib);
}

bool Entry::set_write_time(int64_t seconds) const {
    changed_disk();
    return set_write_time_resolved(*r_, seconds);
}

Finder* Entry::find_first(const std::string& pattern, FindData& data, FindDetail detail) const {
    struct ::stat st;
    if (!stat_resolved(*r_, st)) return nullptr;
    return search_in(*r_, st, pattern, data, detail);
}

bool rename(const Entry& from, const Entry& to) {
    const Resolved& src = *WalksAccess::walk_of(from);
    const Resolved& dst = *WalksAccess::walk_of(to);
    if (dst.drive != src.drive) return fail(crt_exdev);
    if (src.steps.empty()) return fail(crt_eacces);  // a drive root
    changed_disk();
    return rename_resolved(src, dst);
}

int64_t read_at(int fd, void* buffer, size_t count, uint64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno(), -1;
    return n;
}

int64_t write_at(int fd, const void* buffer, size_t count, uint64_t offset) {
    changed_disk();
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Report what did reach the file; the next call reports the error.
            if (done) break;
            return fail_errno(), -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// ---- files of the profile and registry code --------------------------------

bool detail::read_host_file(const HostFile& file, std::string& data, size_t max) {
    data.clear();
    int fd;
    do {
        fd = ::openat(file.dir->get(), file.name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NONBLOCK | (file.beneath_drive ? O_NOFOLLOW : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_errno();
    struct ::stat st;
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EACCES : 0;
    if (!e) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) e = errno;
    }
    if (e) {
        ::close(fd);
        return fail(crt_errno(e));
    }
    bool ok = read_fd(fd, data, max);
    ::close(fd);
    return ok;
}

bool detail::write_host_file_atomic(const HostFile& file, const std::string& data, bool honour_readonly) {
    changed_disk();
    return write_atomic_at(file.dir->get(), file.name, data, honour_readonly, file.beneath_drive);
}

detail::DirLock::DirLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without the lock the cycle still works; it just is not serialised.
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

detail::DirLock::~DirLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace plat
