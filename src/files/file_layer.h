#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/request.h"
#include "platform/walk.h"

struct ExportEntry;

namespace plat {
class Node;
}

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
    perm = 1,
    noent = 2,
    io = 5,
    nxio = 6,
    acces = 13,
    exist = 17,
    xdev = 18,
    notdir = 20,
    isdir = 21,
    inval = 22,
    fbig = 27,
    nospc = 28,
    rofs = 30,
    mlink = 31,
    nametoolong = 63,
    notempty = 66,
    dquot = 69,
    stale = 70,
    // Only version 3 has names for these; version 2 answers io for them.
    badhandle = 10001,
    not_sync = 10002,
    bad_cookie = 10003,
    notsupp = 10004,
    toosmall = 10005,
    serverfault = 10006,
    badtype = 10007,
    jukebox = 10008,
};

// How far a write must have gone before it is answered, as version 3
// numbers it: unstable writes may wait for a commit.
enum class Stability : uint32_t { unstable = 0, data_sync = 1, file_sync = 2 };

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
    std::string path;      // where the layer knows it (a drive-letter path); empty where it knows only `place`
    plat::Entry entry;     // what the walk reached; empty when nothing lies there now
    std::string place;     // without an entry: where the path leads on disk, as far as it exists
    const ExportEntry* holder = nullptr;  // the export that holds it
    Handle handle;         // its handle
    // A layer that keeps what it resolved open (a descriptor of the file
    // itself) keeps it here; the others leave it empty.
    std::shared_ptr<const plat::Node> node;

    // The place on disk that the export rules judge.
    const std::string& where() const { return entry ? entry.host() : place; }
};

struct Time {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

struct Attributes {
    enum class Type { regular, directory, block, character, symlink, socket, fifo };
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
    // Version 3 may also change these, and set either time to the server's
    // own clock (`*_now`, with `set_*` also set).
    bool set_uid = false;
    uint32_t uid = 0;
    bool set_gid = false;
    uint32_t gid = 0;
    bool set_atime = false;
    Time atime;
    bool atime_now = false;
    bool mtime_now = false;
};

// How version 3 creates a file: unchecked (an existing one is taken, and
// emptied when `initial` sets its size to 0), guarded (an existing one is
// exist), or exclusive (the verifier is kept with the new file, so that a
// retried CREATE with the same verifier finds its own file and succeeds).
struct CreateHow {
    enum class Mode { unchecked, guarded, exclusive };
    Mode mode = Mode::unchecked;
    Changes initial;
    uint64_t verifier = 0;
};

// The version 3 ACCESS bits.
namespace access {
inline constexpr uint32_t read = 0x01, lookup = 0x02, modify = 0x04, extend = 0x08, remove = 0x10,
                          execute = 0x20;
}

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

    // What version 3 asks beyond the above. A layer that cannot do one
    // answers notsupp (the defaults).

    // A write that is answered once it has gone as far as `asked`;
    // `done` tells how far it went (at least `asked`).
    virtual Status write_stable(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                                Stability asked, Request& request, Attributes& after, Stability& done) {
        done = Stability::file_sync;
        (void)asked;
        return write(file, offset, data, length, request, after);
    }
    // Makes what was written to the file stable (the whole file: a range is
    // only a hint).
    virtual Status commit(const FileRef& file, uint64_t offset, uint64_t count) {
        (void)file, (void)offset, (void)count;
        return Status::ok;
    }
    // A new file `name` in `dir` made as `how` says; `made` is what now
    // stands there.
    virtual Status create_file(const FileRef& dir, std::string_view name, const CreateHow& how, Request& request,
                               FileRef& made) {
        (void)dir, (void)name, (void)how, (void)request, (void)made;
        return Status::notsupp;
    }
    virtual Status make_link(const FileRef& file, const FileRef& dir, std::string_view name, Request& request) {
        (void)file, (void)dir, (void)name, (void)request;
        return Status::notsupp;
    }
    virtual Status make_symlink(const FileRef& dir, std::string_view name, std::string_view target,
                                const Changes& initial, Request& request, FileRef& made) {
        (void)dir, (void)name, (void)target, (void)initial, (void)request, (void)made;
        return Status::notsupp;
    }
    virtual Status read_link(const FileRef& file, Request& request, std::string& target) {
        (void)file, (void)request, (void)target;
        return Status::notsupp;
    }
    // Which of the `wanted` ACCESS bits the caller of `request` has.
    virtual Status check_access(const FileRef& file, uint32_t wanted, Request& request, uint32_t& granted) {
        (void)file, (void)wanted, (void)request, (void)granted;
        return Status::notsupp;
    }
    // The root of the export whose path (as the exports file names it,
    // "c:\\data") is `path`, with its handle: what MOUNT answers.
    virtual Status export_root(const std::string& path, Request& request, FileRef& root) {
        (void)path, (void)request, (void)root;
        return Status::notsupp;
    }
    // A listing's cookie verifier: cookies given out under one value are
    // good while it stays the same.
    virtual uint64_t listing_verifier(const FileRef& dir) {
        (void)dir;
        return 0;
    }
};

}  // namespace files
