#include "platform/file_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

namespace plat {

namespace {

constexpr uint64_t kLargestOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

// The kernel's form of a range; false when it starts past every offset.
bool to_flock(uint64_t offset, uint64_t length, short type, struct ::flock& lock) {
    if (offset > kLargestOffset)
        return false;
    lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // The last byte must be an offset the kernel knows; a range past it
    // covers every byte there is from its start.
    lock.l_len = length != 0 && length - 1 <= kLargestOffset - offset ? static_cast<off_t>(length) : 0;
    // An OFD lock names no process: the call refuses any other value.
    lock.l_pid = 0;
    return true;
}

int retried(int fd, int command, struct ::flock& lock) {
    int result;
    do
        result = ::fcntl(fd, command, &lock);
    while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

}  // namespace

int open_for_locks(const Node& node, Node& out, bool& writable) {
    if (node.type() != NodeType::regular)
        return node.is_directory() ? EISDIR : EINVAL;
    std::string path = "/proc/self/fd/" + std::to_string(node.fd());
    // Non-blocking: opening a file that a local program holds a lease on
    // would otherwise wait for the lease to be broken.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_RDWR);
    writable = fd >= 0;
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM || errno == ETXTBSY))
        fd = ::open(path.c_str(), flags | O_RDONLY);
    if (fd < 0)
        return errno;
    return out.adopt(fd);
}

LockTaken take_lock(const Node& open, uint64_t offset, uint64_t length, bool exclusive, int& error) {
    struct ::flock lock;
    if (!to_flock(offset, length, exclusive ? F_WRLCK : F_RDLCK, lock)) {
        error = EOVERFLOW;
        return LockTaken::error;
    }
    error = retried(open.fd(), F_OFD_SETLK, lock);
    if (error == 0)
        return LockTaken::ok;
    return error == EAGAIN || error == EACCES ? LockTaken::conflict : LockTaken::error;
}

int release_lock(const Node& open, uint64_t offset, uint64_t length) {
    struct ::flock lock;
    if (!to_flock(offset, length, F_UNLCK, lock))
        return 0;  // nothing can be held there
    return retried(open.fd(), F_OFD_SETLK, lock);
}

int conflicting_lock(const Node& open, uint64_t offset, uint64_t length, bool exclusive, bool& found,
                     HeldLock& held) {
    found = false;
    struct ::flock lock;
    if (!to_flock(offset, length, exclusive ? F_WRLCK : F_RDLCK, lock))
        return EOVERFLOW;
    if (int error = retried(open.fd(), F_OFD_GETLK, lock))
        return error;
    if (lock.l_type == F_UNLCK)
        return 0;
    found = true;
    held.offset = static_cast<uint64_t>(lock.l_start);
    held.length = static_cast<uint64_t>(lock.l_len);
    held.exclusive = lock.l_type == F_WRLCK;
    return 0;
}

}  // namespace plat
