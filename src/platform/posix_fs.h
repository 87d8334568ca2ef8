#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Files with the host's own rules, for a file layer that shows them as they
// are: names exactly as on disk, real modes and owners, and the kernel's
// permission checks made with the file-system identity in force (see
// credentials.h: plat::ActAs). Everything goes through descriptors: a Node
// is one file, and each call names a file as a Node or as a name in a
// directory Node, so that nothing is looked up again by a path that could
// have been changed meanwhile.
//
// Calls answer 0 or the errno value of their failure.
namespace plat {

struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const Timestamp&) const = default;
};

enum class NodeType { regular, directory, block, character, symlink, socket, fifo, other };

// A file's status as stat(2) tells it.
struct NodeStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0;  // type and permission bits
    uint32_t nlink = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t rdev = 0;
    uint64_t size = 0;
    uint64_t used = 0;  // bytes allocated
    uint32_t blocksize = 0;
    Timestamp atime, mtime, ctime;

    NodeType type() const;
    bool same_file(const NodeStatus& other) const { return device == other.device && inode == other.inode; }
};

// One open file: a descriptor (O_PATH unless said otherwise) and its status
// when it was opened. Closes the descriptor when it goes.
class Node {
public:
    Node() = default;
    ~Node();
    Node(Node&& other) noexcept;
    Node& operator=(Node&& other) noexcept;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // As it was when opened (or last refreshed).
    const NodeStatus& status() const { return status_; }
    NodeType type() const { return status_.type(); }
    bool is_directory() const { return type() == NodeType::directory; }
    // The status as it is now.
    int stat(NodeStatus& status) const;
    int refresh() { return stat(status_); }
    // A status of the same file read otherwise (status_at of its name).
    void set_status(const NodeStatus& status) { status_ = status; }

    // Takes over `fd` and reads its status; 0 or the errno of fstat (the
    // descriptor is closed then).
    int adopt(int fd);

private:
    int fd_ = -1;
    NodeStatus status_;
};

// A directory by its host path (the root of an export), followed through
// symlinks: an O_PATH descriptor.
int open_directory(const std::string& host_path, Node& out);
// A descriptor that may serve as the mount for open_by_handle (a plain
// read-only descriptor of a directory: an O_PATH one is refused there).
int open_mount(const Node& directory, Node& out);

// The name `name` of directory `dir`, taken itself when it is a symlink (an
// O_PATH descriptor). `name` must be one name; ".." is the parent.
int lookup(const Node& dir, std::string_view name, Node& out);

// The status of the name `name` of directory `dir`, of the symlink itself
// when it is one, without opening it. `name` must be one name.
int status_at(const Node& dir, std::string_view name, NodeStatus& status);

// A file system's own handle of a file (name_to_handle_at).
struct FsHandle {
    static constexpr size_t kMaxBytes = 128;
    int type = 0;
    uint32_t size = 0;
    unsigned char bytes[kMaxBytes] = {};
};
// EOPNOTSUPP when the file system gives none; EOVERFLOW when it would need
// more than FsHandle holds.
int handle_of(const Node& node, FsHandle& handle);
// The file of `handle` on the file system of `mount` (open_by_handle_at,
// which needs CAP_DAC_READ_SEARCH: call it as the service, not as a caller).
// ESTALE when it names no file (any more).
int open_by_handle(const Node& mount, const FsHandle& handle, Node& out);

// Where the kernel says the file lies (the /proc/self/fd link): a host path
// when its directory entry is known, "/" or anything else when it is not.
// Only a hint: whoever uses it checks it against the files themselves.
int known_path(const Node& node, std::string& path);

// Opens the file of `node` anew for reading and/or writing, with the
// permission checks of the identity in force. O_PATH nodes are reopened
// through /proc/self/fd.
enum class Access { read, write, read_write, directory };
int reopen(const Node& node, Access access, Node& out);

// Makes a regular file `name` in `dir`. `exclusive`: fails with EEXIST when
// the name exists; otherwise an existing regular file is opened (and
// emptied with `truncate`). The last name is never followed as a symlink.
struct CreateFile {
    uint32_t mode = 0644;
    bool exclusive = false;
    bool truncate = false;
};
int create_file(const Node& dir, std::string_view name, const CreateFile& how, Node& out);
int make_directory(const Node& dir, std::string_view name, uint32_t mode);
int make_symlink(const Node& dir, std::string_view name, std::string_view target);
// A further name for `node` (which may not be a directory).
int make_link(const Node& node, const Node& dir, std::string_view name);
// Renames, replacing an existing target atomically.
int rename(const Node& from_dir, std::string_view from, const Node& to_dir, std::string_view to);
int remove(const Node& dir, std::string_view name);
int remove_directory(const Node& dir, std::string_view name);
int read_link(const Node& node, std::string& target);

int change_mode(const Node& node, uint32_t mode);
// uint32_t(-1) leaves that one as it is.
int change_owner(const Node& node, uint32_t uid, uint32_t gid);
// Sets either time: given, the clock's now, or left as it is.
struct TimeChange {
    enum class How { keep, now, given };
    How how = How::keep;
    Timestamp time;
};
int set_times(const Node& node, const TimeChange& atime, const TimeChange& mtime);

// On a node opened for writing (reopen).
int set_size(const Node& open, uint64_t size);
// Reads up to `count` bytes at `offset`; `got` is how many there were.
int read_at(const Node& open, uint64_t offset, size_t count, unsigned char* buffer, size_t& got);
// Writes all of `length` bytes at `offset` (or fails).
int write_at(const Node& open, uint64_t offset, const unsigned char* data, size_t length);
// Waits until the data (and the size needed to read it) are on the disk.
int sync_data(const Node& open);
// Waits until the data and every attribute are on the disk.
int sync_all(const Node& open);

// Whether the identity in force may read, write and/or search or execute the
// file itself (faccessat with AT_EACCESS on the node).
constexpr int may_read = 4, may_write = 2, may_execute = 1;
int check_access(const Node& node, int mode);

struct FsSpace {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t available = 0;
};
int space(const Node& node, FsSpace& space);

// One entry of a directory listing: its name, inode number and the offset
// after it (the position to go on from, as telldir answers it).
struct ListedEntry {
    std::string_view name;
    uint64_t inode = 0;
    uint64_t next = 0;
};
// Lists the directory open for reading (reopen with Access::directory) from
// the position `from` (0: the start). `each` answers false to stop; it is
// also told whether another entry follows.
int list(const Node& dir, uint64_t from, const std::function<bool(const ListedEntry&, bool more)>& each);

}  // namespace plat
