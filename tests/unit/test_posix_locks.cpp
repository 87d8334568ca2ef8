// The files under the lock manager's locks on the host: each owner's
// description takes the host's own locks, which exclude the host's
// processes and are excluded by them; who may not read a file locks none.

#include "posixfiles/posix_locks.h"

#include "posix_exports_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

using lockmgr::Range;
using lockmgr::Status;

constexpr uint32_t kStranger = 2000;

// What another process finds when it asks for a classic lock (F_SETLK) of
// the range: true when it got it.
bool process_gets(const fs::path& file, short type, off_t start, off_t length) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(file.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An open file description of this process's own, as a local program has.
struct LocalDescription {
    explicit LocalDescription(const fs::path& file) : fd(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~LocalDescription() { ::close(fd); }
    bool lock(short type, off_t start, off_t length) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    int fd;
};

// Exports c:\data and c:\hidden, both ann's; client 500 is ann.
class PosixLocks : public PosixExportsEnv {
protected:
    void SetUp() override { prepare({"data", "data/sub", "hidden"}, "c:\\data;1\r\nc:\\hidden;1\r\n"); }

    fs::path put(const std::string& rel, mode_t mode = 0644) { return PosixExportsEnv::put(rel, "content", mode); }

    // The handle the file layer gives for `rel` below the export `root`.
    files::Handle handle(const std::string& root, const std::string& rel) {
        Request request(ann_);
        files::FileRef file;
        EXPECT_EQ(layer_.export_root(root, request, file), files::Status::ok);
        for (size_t at = 0; at < rel.size();) {
            size_t slash = rel.find('/', at);
            if (slash == std::string::npos) slash = rel.size();
            files::FileRef next;
            EXPECT_EQ(layer_.lookup(file, rel.substr(at, slash - at), request, next), files::Status::ok) << rel;
            file = next;
            at = slash + 1;
        }
        return file.handle;
    }

    Status open(const files::Handle& h, std::unique_ptr<lockmgr::LockDescription>& description,
                const Caller& caller, lockmgr::FileId* id = nullptr, std::string* name = nullptr) {
        Request request(caller);
        lockmgr::FileId file;
        std::string named;
        Status status = locks_.open(h.view(), request, file, named, description);
        if (id) *id = file;
        if (name) *name = named;
        return status;
    }

    files::PosixFiles layer_{map_};
    files::PosixLockFiles locks_{layer_};
    const Caller ann_ = unix_caller(kAnnAsClient, kAnn);
};

TEST_F(PosixLocks, DescriptionsAndTheHostsProcessesExcludeEachOther) {
    fs::path path = put("data/sub/f.txt");
    files::Handle h = handle("c:\\data", "sub/f.txt");
    std::unique_ptr<lockmgr::LockDescription> first, second;
    lockmgr::FileId id;
    std::string name;
    ASSERT_EQ(open(h, first, ann_, &id, &name), Status::granted);
    ASSERT_EQ(open(h, second, ann_), Status::granted);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(id.device, st.st_dev);
    EXPECT_EQ(id.inode, st.st_ino);
    EXPECT_EQ(name, "c:\\data\\sub\\f.txt");
    EXPECT_TRUE(first->writable());

    // A client's exclusive lock keeps the host's processes out of its bytes.
    ASSERT_TRUE(first->take(Range{0, 10}, true));
    EXPECT_FALSE(process_gets(path, F_RDLCK, 9, 1));
    EXPECT_TRUE(process_gets(path, F_WRLCK, 10, 5));
    {
        LocalDescription local(path);
        EXPECT_FALSE(local.lock(F_WRLCK, 5, 1));
    }
    // And another owner's description out of them, which is told what holds them.
    EXPECT_FALSE(second->take(Range{5, 1}, false));
    Range held;
    bool exclusive = false;
    ASSERT_TRUE(second->conflicting(Range{5, 0}, false, held, exclusive));
    EXPECT_EQ(held, (Range{0, 10}));
    EXPECT_TRUE(exclusive);
    // Its own description conflicts with none of its locks.
    EXPECT_FALSE(first->conflicting(Range{0, 10}, true, held, exclusive));

    // Downgraded in part, given up in part.
    ASSERT_TRUE(first->take(Range{0, 5}, false));
    EXPECT_TRUE(process_gets(path, F_RDLCK, 0, 5));
    EXPECT_FALSE(process_gets(path, F_RDLCK, 5, 5));
    first->release(Range{5, 5});
    EXPECT_TRUE(process_gets(path, F_WRLCK, 5, 5));
    EXPECT_FALSE(process_gets(path, F_WRLCK, 4, 1));
    // Closing the description lets go of every lock it held.
    first.reset();
    EXPECT_TRUE(process_gets(path, F_WRLCK, 0, 0));
}

TEST_F(PosixLocks, TheHostsLocksKeepClientsOut) {
    fs::path path = put("data/f.txt");
    files::Handle h = handle("c:\\data", "f.txt");
    std::unique_ptr<lockmgr::LockDescription> description;
    ASSERT_EQ(open(h, description, ann_), Status::granted);
    LocalDescription local(path);
    ASSERT_TRUE(local.lock(F_RDLCK, 100, 0));
    EXPECT_FALSE(description->take(Range{150, 1}, true));
    EXPECT_TRUE(description->take(Range{150, 1}, false));
    EXPECT_TRUE(description->take(Range{0, 100}, true));
    Range held;
    bool exclusive = true;
    ASSERT_TRUE(description->conflicting(Range{1000, 1}, true, held, exclusive));
    EXPECT_EQ(held, (Range{100, 0}));
    EXPECT_FALSE(exclusive);
    // Ranges past the last offset run to the end; offsets past it hold nothing.
    const uint64_t last = uint64_t(INT64_MAX);
    EXPECT_FALSE(description->take(Range{last, 1}, true));
    EXPECT_TRUE(description->take(Range{last - 1, 5}, false));
    EXPECT_FALSE(description->take(Range{last + 1, 1}, false));
}

// The lock manager over the host's files: a client's lock keeps a local
// program out, a local program's lock is named to a TEST, and the waiter it
// kept waiting gets the lock once the program lets go.
TEST_F(PosixLocks, TheLockManagerOnTheHostsFiles) {
    fs::path path = put("data/f.txt");
    fs::create_directories(cdrive_ / "svc");
    lockmgr::LockManager manager(locks_, "c:\\svc");
    std::vector<lockmgr::Grant> grants;
    manager.on_grant([&](const lockmgr::Grant& g) { grants.push_back(g); });
    auto now = std::chrono::steady_clock::now();
    manager.start(now);
    lockmgr::LockArgs args;
    args.owner = {"client", "oh", 1};
    files::Handle h = handle("c:\\data", "f.txt");
    args.handle.assign(h.view().begin(), h.view().end());
    args.range = {0, 10};
    args.exclusive = true;
    Request request(ann_, Transport::datagram, now);
    ASSERT_EQ(manager.lock(args, request), Status::granted);
    EXPECT_FALSE(process_gets(path, F_RDLCK, 0, 1));

    std::optional<LocalDescription> local(path);
    ASSERT_TRUE(local->lock(F_WRLCK, 20, 5));
    args.owner = {"client", "oh", 2};
    args.range = {0, 0};
    lockmgr::Holder holder;
    ASSERT_EQ(manager.test(args, request, holder), Status::denied);
    EXPECT_EQ(holder.owner.process, 1);  // the other client first
    args.range = {15, 0};
    ASSERT_EQ(manager.test(args, request, holder), Status::denied);
    EXPECT_EQ(holder.owner, lockmgr::Owner{});
    EXPECT_EQ(holder.range, (Range{20, 5}));
    args.block = true;
    ASSERT_EQ(manager.lock(args, request), Status::blocked);
    local.reset();
    manager.tick(now + std::chrono::seconds(2));
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_FALSE(process_gets(path, F_RDLCK, 30, 1));
    manager.free_all("client");
    EXPECT_TRUE(process_gets(path, F_WRLCK, 0, 0));
}

TEST_F(PosixLocks, WhoMayNotReadTheFileLocksNothing) {
    put("data/private.txt", 0600);
    put("hidden/f.txt");
    fs::create_directories(cdrive_ / "data/dir");
    files::Handle priv = handle("c:\\data", "private.txt");
    files::Handle dir = handle("c:\\data", "dir");
    files::Handle hidden = handle("c:\\hidden", "f.txt");
    std::unique_ptr<lockmgr::LockDescription> description;
    EXPECT_EQ(open(priv, description, ann_), Status::granted);
    description.reset();
    EXPECT_EQ(open(priv, description, unix_caller(kStranger, kStranger)), Status::denied);
    EXPECT_EQ(open(priv, description, Caller{}), Status::denied);
    EXPECT_EQ(open(dir, description, ann_), Status::denied);
    EXPECT_FALSE(description);

    // An export that no longer lets the caller in, and handles naming nothing.
    exports("c:\\data;1\r\nc:\\hidden 10.9.9.9;1\r\n");
    EXPECT_EQ(open(hidden, description, ann_), Status::denied);
    files::Handle forged = priv;
    forged.bytes[4] ^= 0xff;  // the export's key
    EXPECT_EQ(open(forged, description, ann_), Status::stale_fh);
    files::Handle garbage;
    garbage.size = 7;
    EXPECT_EQ(open(garbage, description, ann_), Status::stale_fh);
    fs::remove(cdrive_ / "data/private.txt");
    EXPECT_EQ(open(priv, description, ann_), Status::stale_fh);
}

}  // namespace
