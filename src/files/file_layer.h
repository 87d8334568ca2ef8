#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/request.h"
#include "platform/walk.h"

struct ExportEntry;

// The file layer: what the file services (NFS) do to files, between their
// procedures and the platform. A procedure resolves each handle once per
// request into a FileRef, which knows the file's number, where it lies, the
// descriptors its walk reached and the export that holds it; every act then
// goes through that reference, and the export rules are asked once per
// request of the place the walk actually reached. Sizes, offsets and
// numbers are 64-bit here, and no transfer size is assumed: limits belong to
// the protocol version that calls.
namespace files {

// The outcome of a call, numbered as NFS numbers its statuses (both
// versions share these numbers). Some failures report the number the
// platform gave them, which may be one that NFS has no name for.
enum class Status : uint32_t {
    ok = 0,
    noent = 2,
    io = 5,
    acces = 13,
    exist = 17,
    xdev = 18,
    nospc = 28,
    notempty = 66,
    stale = 70,
};

// A file handle as the layer makes it: opaque bytes.
struct Handle {
    static constexpr size_t kMaxSize = 64;
    std::array<unsigned char, kMaxSize> bytes{};
    size_t size = 0;
    std::span<const unsigned char> view() const { return {bytes.data(), size}; }
};

// A file as one request found it.
struct FileRef {
    uint64_t number = 0;   // the file's number: its fileid, and the core of its handle
    std::string path;      // where the layer knows it (a drive-letter path)
    plat::Entry entry;     // what the walk reached; empty when nothing lies there now
    std::string place;     // without an entry: where the path leads on disk, as far as it exists
    const ExportEntry* holder = nullptr;  // the export that holds it
    Handle handle;         // its handle

    // The place on disk that the export rules judge.
    const std::string& where() const { return entry ? entry.host() : place; }
};

struct Time {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

struct Attributes {
    enum class Type { regular, directory };
    Type type = Type::regular;
    uint32_t mode = 0;  // the type's bits and the permission bits (0100777)
    uint32_t nlink = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t size = 0;
    uint64_t used = 0;  // bytes the file takes
    uint32_t blocksize = 0;
    uint64_t rdev = 0;
    uint64_t fsid = 0;
    uint64_t fileid = 0;
    Time atime, mtime, ctime;
};

// What a SETATTR asks to change; unset fields stay as they are.
struct Changes {
    bool set_mode = false;
    uint32_t mode = 0;
    bool set_size = false;
    uint64_t size = 0;
    bool set_mtime = false;
    Time mtime;
};

struct Space {
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    uint64_t available_bytes = 0;
};

// One name of a listing: its number and the cookie that goes on after it.
struct DirEntry {
    std::string_view name;
    uint64_t fileid = 0;  // 0: the layer had no number for it
    uint64_t cookie = 0;
};

// Takes the entries of a listing one after the other; `more` tells whether
// another follows. Answers false to stop.
class ListingSink {
public:
    virtual bool take(const DirEntry& entry, bool more) = 0;

protected:
    ~ListingSink() = default;
};

class FileLayer {
public:
    virtual ~FileLayer() = default;

    // The file of `handle`, resolved for `request`: stale for a handle that
    // names no file (any more), noent for a number without entry, acces
    // when the file lies in no export that the caller may mount. The file
    // need not exist on disk: `entry` is then empty, and the acts that need
    // it answer noent.
    virtual Status resolve(std::span<const unsigned char> handle, Request& request, FileRef& file) = 0;
    // The name `name` in the directory `dir` ("." and ".." included: the
    // directory itself, and its parent, which an export's root is to its
    // own clients), with its handle; acces when it leads into a place the
    // caller may not reach.
    virtual Status lookup(const FileRef& dir, std::string_view name, Request& request, FileRef& file) = 0;

    virtual Status attributes(const FileRef& file, Attributes& attributes) = 0;
    // Reads up to `count` bytes at `offset` into `buffer`; `got` is how many
    // there were.
    virtual Status read(const FileRef& file, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) = 0;
    // Writes `length` bytes at `offset`; `after` tells the file as the write
    // left it. The file stays open for the writes that follow.
    virtual Status write(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                         Request& request, Attributes& after) = 0;
    // Lets go of the file held open for writing, so that everyone else sees
    // it whole: before anything but another write, and before PCNFSD takes a
    // spooled file.
    virtual void close_written() = 0;

    // A new file (or an existing one, emptied) or a new directory `name` in
    // `dir`; `made` is what now stands there.
    virtual Status create(const FileRef& dir, std::string_view name, Request& request, FileRef& made) = 0;
    virtual Status make_directory(const FileRef& dir, std::string_view name, Request& request, FileRef& made) = 0;
    virtual Status remove(const FileRef& dir, std::string_view name, Request& request) = 0;
    virtual Status remove_directory(const FileRef& dir, std::string_view name, Request& request) = 0;
    virtual Status rename(const FileRef& from_dir, std::string_view from, const FileRef& to_dir, std::string_view to,
                          Request& request) = 0;
    virtual Status change(const FileRef& file, const Changes& changes, Request& request) = 0;

    // The entries of the directory after `cookie` (0: from the first) into
    // `sink`, as long as it takes them.
    virtual Status list(const FileRef& dir, uint64_t cookie, ListingSink& sink) = 0;
    virtual Status space(const FileRef& file, Space& space) = 0;
};

}  // namespace files
