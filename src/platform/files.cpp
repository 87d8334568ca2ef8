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
#include <vector>

#include "platform/errors.h"
#include "platform/internal.h"
#include "platform/windir.h"

namespace plat {

using namespace detail;

namespace {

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
    d.size = static_cast<uint32_t>(st.st_size);
    d.name = std::move(name);
    d.identity = identity_of(st);
}

// lstat of a resolved path. Resolved paths hold no symlink; finding one here
// means the tree changed under us, and following it could leave the drive.
bool lstat_resolved(const std::string& host, struct ::stat& st) {
    if (::lstat(host.c_str(), &st) != 0) return fail_errno();
    if (S_ISLNK(st.st_mode)) return fail(crt_enoent);
    return true;
}

bool resolve_stat(const std::string& path, Resolved& r, struct ::stat& st) {
    return resolve_path(path, Resolve::existing, r) && lstat_resolved(r.host, st);
}

// Opens a resolved path for open() and fopen(). O_NOFOLLOW keeps a symlink
// planted after resolution from redirecting the call.
int open_resolved(const Resolved& r, int oflags, bool writes) {
    if (!r.missing) {
        struct ::stat st;
        if (!lstat_resolved(r.host, st)) return -1;
        if (S_ISDIR(st.st_mode)) return fail(crt_eacces), -1;
        if ((oflags & O_CREAT) && (oflags & O_EXCL)) return fail(crt_eexist), -1;
        if (writes && read_only(st)) return fail(crt_eacces), -1;
    }
    int fd;
    do {
        fd = ::open(r.host.c_str(), oflags | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail_errno();
    return fd;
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
    if (glob(pattern.c_str(), name.c_str())) return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    return false;
}

}  // namespace

struct Finder {
    DIR* dir = nullptr;
    std::string path;     // host directory being searched
    std::string root;     // its drive's root
    std::string pattern;  // last component of the search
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
        if (::fstatat(::dirfd(f->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target = canonical(join(f->path, e->d_name));
            if (target.empty() || !inside(target, f->root) || ::stat(target.c_str(), &st) != 0)
                continue;
        }
        fill(data, st, e->d_name);
        return true;
    }
}

}  // namespace

Finder* find_first(const std::string& pattern, FindData& data) {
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
    } else {
        Resolved r;
        struct ::stat st;
        if (!resolve_stat(dir_part, r, st)) {
            delete f;
            return nullptr;
        }
        if (!S_ISDIR(st.st_mode)) {
            fail(crt_enoent);
            delete f;
            return nullptr;
        }
        f->path = r.host;
        f->root = r.root;
        f->pattern = last;
        f->dir = ::opendir(r.host.c_str());
        if (!f->dir) {
            fail_errno();
            delete f;
            return nullptr;
        }
        // Drive roots have no "." or ".." on Windows.
        if (r.host != r.root) {
            struct ::stat up;
            if (wild_match(last, ".")) {
                FindData d;
                fill(d, st, ".");
                f->queued.push_back(std::move(d));
            }
            if (wild_match(last, "..") && ::stat(parent_of(r.host).c_str(), &up) == 0) {
                FindData d;
                fill(d, up, "..");
                f->queued.push_back(std::move(d));
            }
        }
    }
    if (!next_match(f, data)) {
        delete f;
        return nullptr;
    }
    return f;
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
    Resolved r;
    if (!resolve_path(path, kind == 'r' ? Resolve::existing : Resolve::parent_exists, r))
        return nullptr;
    int fd = open_resolved(r, oflags, kind != 'r' || plus);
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

int open(const std::string& path, int flags) {
    int access = flags & 0x3;
    if (access == 0x3) return fail(crt_einval), -1;
    int oflags = access == open_write ? O_WRONLY : access == open_readwrite ? O_RDWR : O_RDONLY;
    bool create = flags & open_create;
    if (create) oflags |= O_CREAT;
    if (create && (flags & open_exclusive)) oflags |= O_EXCL;
    if (flags & open_truncate) oflags |= O_TRUNC;
    Resolved r;
    if (!resolve_path(path, create ? Resolve::parent_exists : Resolve::existing, r)) return -1;
    return open_resolved(r, oflags, access != open_read || (flags & open_truncate));
}

int64_t seek(int fd, int64_t offset) {
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    if (pos < 0) return fail_errno(), -1;
    return pos;
}

int64_t read(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno(), -1;
    return n;
}

int64_t write(int fd, const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Report what did reach the file; the next call reports the error.
            if (done) break;
            return fail_errno(), -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool close(int fd) {
    // Linux releases the descriptor even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR) return fail_errno();
    return true;
}

bool set_size(int fd, uint64_t size) {
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail_errno();
    return true;
}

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
    std::string host;
    return resolve(path, host, Resolve::existing);
}

bool is_directory(const std::string& path) {
    Resolved r;
    struct ::stat st;
    return resolve_stat(path, r, st) && S_ISDIR(st.st_mode);
}

bool remove(const std::string& path) {
    Resolved r;
    struct ::stat st;
    if (!resolve_stat(path, r, st)) return false;
    if (S_ISDIR(st.st_mode) || read_only(st)) return fail(crt_eacces);
    if (::unlink(r.host.c_str()) != 0) return fail_errno();
    return true;
}

bool rename(const std::string& from, const std::string& to) {
    Resolved src;
    if (!resolve_path(from, Resolve::existing, src)) return false;
    char to_drive = path_drive(to);
    if (!to_drive) return fail(crt_enoent);
    if (to_drive != src.drive) return fail(crt_exdev);
    if (src.steps.empty()) return fail(crt_eacces);  // a drive root
    Resolved dst;
    if (!resolve_path(to, Resolve::parent_exists, dst)) return false;
    std::string target = dst.host;
    if (!dst.missing) {
        // The one existing target Windows accepts: the source itself under
        // another spelling ("readme.txt" -> "README.TXT").
        if (dst.host != src.host || dst.steps.empty()) return fail(crt_eexist);
        const Step& last = dst.steps.back();
        if (last.asked == last.name) return fail(crt_eexist);
        target = join(last.dir, last.asked);
    }
    if (::renameat2(AT_FDCWD, src.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return fail_errno();
    // File systems without RENAME_NOREPLACE: check, then rename.
    struct ::stat st;
    if (::lstat(target.c_str(), &st) == 0) return fail(crt_eexist);
    if (::rename(src.host.c_str(), target.c_str()) != 0) return fail_errno();
    return true;
}

bool mkdir(const std::string& path) {
    Resolved r;
    if (!resolve_path(path, Resolve::parent_exists, r)) return false;
    if (!r.missing) return fail(crt_eexist);
    if (::mkdir(r.host.c_str(), 0777) != 0) return fail_errno();
    return true;
}

bool rmdir(const std::string& path) {
    Resolved r;
    struct ::stat st;
    if (!resolve_stat(path, r, st)) return false;
    if (r.steps.empty()) return fail(crt_eacces);
    if (!S_ISDIR(st.st_mode)) return fail(crt_enoent);
    if (read_only(st)) return fail(crt_eacces);
    if (::rmdir(r.host.c_str()) != 0) return fail_errno();
    return true;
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
    struct ::stat st;
    if (!resolve_stat(path, r, st)) return false;
    mode_t mode = st.st_mode & 07777;
    if (attrib & attr_readonly)
        mode &= ~mode_t(0222);
    else
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(r.host.c_str(), mode) != 0) return fail_errno();
    return true;
}

bool set_write_time(const std::string& path, int64_t seconds) {
    Resolved r;
    if (!resolve_path(path, Resolve::existing, r)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, r.host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    return true;
}

bool read_file(const std::string& path, std::string& data, size_t max) {
    Resolved r;
    if (!resolve_path(path, Resolve::existing, r)) return false;
    return read_host_file(r.host, data, max);
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    Resolved r;
    if (!resolve_path(path, Resolve::parent_exists, r)) return false;
    return write_host_file_atomic(r.host, data, true);
}

// ---- host-path helpers of the profile and registry code --------------------

bool detail::read_host_file(const std::string& host, std::string& data, size_t max) {
    data.clear();
    int fd;
    do {
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_errno();
    struct ::stat st;
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e) {
        ::close(fd);
        return fail(crt_errno(e));
    }
    char buf[65536];
    while (data.size() < max) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(crt_errno(e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool detail::write_host_file_atomic(const std::string& host, const std::string& data,
                                    bool honour_readonly) {
    struct ::stat old;
    bool existed = ::stat(host.c_str(), &old) == 0;
    if (existed && (S_ISDIR(old.st_mode) || (honour_readonly && read_only(old))))
        return fail(crt_eacces);

    static std::atomic<unsigned> serial{0};
    std::string dir = parent_of(host);
    std::string base = host.substr(host.rfind('/') + 1).substr(0, 100);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tmp = join(dir, "." + base + ".tmp" + std::to_string(::getpid()) + "." +
                            std::to_string(serial++));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) return fail_errno();
    }
    if (fd < 0) return fail(crt_eexist);

    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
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
        ::unlink(tmp.c_str());
        return fail(crt_errno(e));
    }
    if (::rename(tmp.c_str(), host.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(crt_errno(e));
    }
    return true;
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
