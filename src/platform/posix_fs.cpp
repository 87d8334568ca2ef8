#include "platform/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace plat {

namespace {

// Every name given to these calls is one name: a separator or a NUL would
// lead elsewhere than the directory the caller judged.
bool one_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int name_error(std::string_view name) {
    if (name.empty())
        return ENOENT;
    return name.size() > NAME_MAX ? ENAMETOOLONG : EACCES;
}

Timestamp timestamp(const struct ::timespec& t) {
    return Timestamp{static_cast<int64_t>(t.tv_sec), static_cast<uint32_t>(t.tv_nsec)};
}

void fill(NodeStatus& s, const struct ::stat& st) {
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.mode = st.st_mode;
    s.nlink = static_cast<uint32_t>(st.st_nlink);
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.rdev = st.st_rdev;
    s.size = static_cast<uint64_t>(st.st_size);
    s.used = static_cast<uint64_t>(st.st_blocks) * 512;
    s.blocksize = static_cast<uint32_t>(st.st_blksize);
    s.atime = timestamp(st.st_atim);
    s.mtime = timestamp(st.st_mtim);
    s.ctime = timestamp(st.st_ctim);
}

// The magic link of a descriptor: opening or changing it acts on the file
// itself, with the permission checks a path would have, which the calls on
// O_PATH descriptors otherwise lack or refuse.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int error_of(int result) { return result < 0 ? errno : 0; }

struct ::timespec as_timespec(const TimeChange& change) {
    struct ::timespec t {};
    switch (change.how) {
    case TimeChange::How::keep:
        t.tv_nsec = UTIME_OMIT;
        break;
    case TimeChange::How::now:
        t.tv_nsec = UTIME_NOW;
        break;
    case TimeChange::How::given:
        t.tv_sec = static_cast<time_t>(change.time.seconds);
        t.tv_nsec = change.time.nanoseconds % 1000000000u;
        break;
    }
    return t;
}

}  // namespace

NodeType NodeStatus::type() const {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return NodeType::regular;
    case S_IFDIR:
        return NodeType::directory;
    case S_IFBLK:
        return NodeType::block;
    case S_IFCHR:
        return NodeType::character;
    case S_IFLNK:
        return NodeType::symlink;
    case S_IFSOCK:
        return NodeType::socket;
    case S_IFIFO:
        return NodeType::fifo;
    default:
        return NodeType::other;
    }
}

Node::~Node() {
    if (fd_ >= 0)
        ::close(fd_);
}

Node::Node(Node&& other) noexcept : fd_(other.fd_), status_(other.status_) { other.fd_ = -1; }

Node& Node::operator=(Node&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        status_ = other.status_;
        other.fd_ = -1;
    }
    return *this;
}

int Node::stat(NodeStatus& status) const {
    struct ::stat st;
    if (::fstat(fd_, &st) != 0)
        return errno;
    fill(status, st);
    return 0;
}

int Node::adopt(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    status_ = NodeStatus{};
    if (fd_ < 0)
        return EBADF;
    if (int error = refresh()) {
        ::close(fd_);
        fd_ = -1;
        return error;
    }
    return 0;
}

int open_directory(const std::string& host_path, Node& out) {
    int fd = ::open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : out.adopt(fd);
}

int open_mount(const Node& directory, Node& out) {
    int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : out.adopt(fd);
}

int lookup(const Node& dir, std::string_view name, Node& out) {
    if (!one_name(name))
        return name_error(name);
    std::string n(name);
    int fd = ::openat(dir.fd(), n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? errno : out.adopt(fd);
}

int status_at(const Node& dir, std::string_view name, NodeStatus& status) {
    if (!one_name(name))
        return name_error(name);
    std::string n(name);
    struct ::stat st;
    if (::fstatat(dir.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    fill(status, st);
    return 0;
}

int handle_of(const Node& node, FsHandle& handle) {
    struct {
        struct ::file_handle head;
        unsigned char bytes[FsHandle::kMaxBytes];
    } h;
    h.head.handle_bytes = FsHandle::kMaxBytes;
    int mount_id = 0;
    if (::name_to_handle_at(node.fd(), "", &h.head, &mount_id, AT_EMPTY_PATH) != 0)
        return errno;
    handle.type = h.head.handle_type;
    handle.size = h.head.handle_bytes;
    std::memcpy(handle.bytes, h.head.f_handle, handle.size);
    return 0;
}

int open_by_handle(const Node& mount, const FsHandle& handle, Node& out) {
    if (handle.size > FsHandle::kMaxBytes)
        return ESTALE;
    struct {
        struct ::file_handle head;
        unsigned char bytes[FsHandle::kMaxBytes];
    } h;
    h.head.handle_bytes = handle.size;
    h.head.handle_type = handle.type;
    std::memcpy(h.head.f_handle, handle.bytes, handle.size);
    int fd = ::open_by_handle_at(mount.fd(), &h.head, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        // A handle whose bytes make no sense to the file system names no file
        // either.
        return errno == EINVAL ? ESTALE : errno;
    }
    return out.adopt(fd);
}

int known_path(const Node& node, std::string& path) {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink(fd_path(node.fd()).c_str(), buffer, PATH_MAX);
    if (n < 0)
        return errno;
    path.assign(buffer, static_cast<size_t>(n));
    return 0;
}

int reopen(const Node& node, Access access, Node& out) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (access) {
    case Access::read:
        flags |= O_RDONLY;
        break;
    case Access::write:
        flags |= O_WRONLY;
        break;
    case Access::read_write:
        flags |= O_RDWR;
        break;
    case Access::directory:
        flags |= O_RDONLY | O_DIRECTORY;
        break;
    }
    // Only regular files and directories: opening a device or a fifo would
    // act on (or wait for) something other than stored data.
    NodeType type = node.type();
    if (type == NodeType::directory ? access != Access::directory : type != NodeType::regular)
        return type == NodeType::directory ? EISDIR : EINVAL;
    int fd = ::open(fd_path(node.fd()).c_str(), flags);
    if (fd < 0)
        return errno;
    return out.adopt(fd);
}

int create_file(const Node& dir, std::string_view name, const CreateFile& how, Node& out) {
    if (!one_name(name))
        return name_error(name);
    std::string n(name);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (how.exclusive)
        flags |= O_EXCL;
    if (how.truncate)
        flags |= O_TRUNC;
    int fd = ::openat(dir.fd(), n.c_str(), flags, static_cast<mode_t>(how.mode & 07777));
    if (fd < 0)
        return errno == ELOOP ? EEXIST : errno;
    Node made;
    if (int error = made.adopt(fd))
        return error;
    // O_NONBLOCK kept an existing fifo from waiting; anything but a regular
    // file is not what was asked for.
    if (made.type() != NodeType::regular)
        return EEXIST;
    int path_fd = ::openat(dir.fd(), n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path_fd < 0)
        return errno;
    if (int error = out.adopt(path_fd))
        return error;
    return out.status().same_file(made.status()) ? 0 : EAGAIN;
}

int make_directory(const Node& dir, std::string_view name, uint32_t mode) {
    if (!one_name(name))
        return name_error(name);
    return error_of(::mkdirat(dir.fd(), std::string(name).c_str(), static_cast<mode_t>(mode & 07777)));
}

int make_symlink(const Node& dir, std::string_view name, std::string_view target) {
    if (!one_name(name))
        return name_error(name);
    if (target.empty() || target.find('\0') != std::string_view::npos)
        return EINVAL;
    return error_of(::symlinkat(std::string(target).c_str(), dir.fd(), std::string(name).c_str()));
}

int make_link(const Node& node, const Node& dir, std::string_view name) {
    if (!one_name(name))
        return name_error(name);
    if (node.is_directory())
        return EPERM;
    // Through the magic link: linkat with AT_EMPTY_PATH would need a
    // capability that a caller's identity does not have.
    return error_of(
        ::linkat(AT_FDCWD, fd_path(node.fd()).c_str(), dir.fd(), std::string(name).c_str(), AT_SYMLINK_FOLLOW));
}

int rename(const Node& from_dir, std::string_view from, const Node& to_dir, std::string_view to) {
    if (!one_name(from))
        return name_error(from);
    if (!one_name(to))
        return name_error(to);
    return error_of(::renameat(from_dir.fd(), std::string(from).c_str(), to_dir.fd(), std::string(to).c_str()));
}

int remove(const Node& dir, std::string_view name) {
    if (!one_name(name))
        return name_error(name);
    return error_of(::unlinkat(dir.fd(), std::string(name).c_str(), 0));
}

int remove_directory(const Node& dir, std::string_view name) {
    if (!one_name(name))
        return name_error(name);
    return error_of(::unlinkat(dir.fd(), std::string(name).c_str(), AT_REMOVEDIR));
}

int read_link(const Node& node, std::string& target) {
    if (node.type() != NodeType::symlink)
        return EINVAL;
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(node.fd(), "", buffer.data(), buffer.size());
    if (n < 0)
        return errno;
    buffer.resize(static_cast<size_t>(n));
    target = std::move(buffer);
    return 0;
}

int change_mode(const Node& node, uint32_t mode) {
    // A symlink has no mode of its own on Linux.
    if (node.type() == NodeType::symlink)
        return EOPNOTSUPP;
    return error_of(::chmod(fd_path(node.fd()).c_str(), static_cast<mode_t>(mode & 07777)));
}

int change_owner(const Node& node, uint32_t uid, uint32_t gid) {
    return error_of(::fchownat(node.fd(), "", static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                               AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
}

int set_times(const Node& node, const TimeChange& atime, const TimeChange& mtime) {
    if (atime.how == TimeChange::How::keep && mtime.how == TimeChange::How::keep)
        return 0;
    if (node.type() == NodeType::symlink)
        return EOPNOTSUPP;
    struct ::timespec times[2] = {as_timespec(atime), as_timespec(mtime)};
    return error_of(::utimensat(AT_FDCWD, fd_path(node.fd()).c_str(), times, 0));
}

int set_size(const Node& open, uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX))
        return EFBIG;
    return error_of(::ftruncate(open.fd(), static_cast<off_t>(size)));
}

int read_at(const Node& open, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) {
    got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return 0;
    while (got < count) {
        ssize_t n = ::pread(open.fd(), buffer + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int write_at(const Node& open, uint64_t offset, const unsigned char* data, size_t length) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset)
        return EFBIG;
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(open.fd(), data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int sync_data(const Node& open) { return error_of(::fdatasync(open.fd())); }

int sync_all(const Node& open) { return error_of(::fsync(open.fd())); }

int check_access(const Node& node, int mode) {
    // faccessat2 answers for the file-system identity in force (AT_EACCESS)
    // and takes the node itself (AT_EMPTY_PATH), a symlink too.
    long result = ::syscall(SYS_faccessat2, node.fd(), "", mode, AT_EACCESS | AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : errno;
}

int space(const Node& node, FsSpace& out) {
    struct ::statvfs s;
    if (::fstatvfs(node.fd(), &s) != 0)
        return errno;
    uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    out.total = s.f_blocks * unit;
    out.free = s.f_bfree * unit;
    out.available = s.f_bavail * unit;
    return 0;
}

int list(const Node& dir, uint64_t from, const std::function<bool(const ListedEntry&, bool more)>& each) {
    // The stream takes a descriptor of its own, so that closing it leaves
    // the node's.
    int fd = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        int error = errno;
        ::close(fd);
        return error;
    }
    ::rewinddir(stream);
    if (from != 0)
        ::seekdir(stream, static_cast<long>(from));
    errno = 0;
    struct ::dirent* d = ::readdir(stream);
    int error = d ? 0 : errno;
    std::string name;
    while (d) {
        name.assign(d->d_name);
        ListedEntry entry{name, static_cast<uint64_t>(d->d_ino), static_cast<uint64_t>(d->d_off)};
        errno = 0;
        d = ::readdir(stream);
        if (!d && errno) {
            error = errno;
            break;
        }
        if (!each(entry, d != nullptr))
            break;
    }
    ::closedir(stream);
    return error;
}

}  // namespace plat
