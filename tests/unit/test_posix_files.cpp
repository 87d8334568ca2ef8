// The file layer with the host's own rules: what each act answers, handles
// that survive a restart and never reach outside their export, acting as
// the caller, exclusive creates, durable and cached writes, listings.

#include "posixfiles/posix_files.h"

#include "posix_exports_env.h"
#include "users/users.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using files::Status;

namespace {

constexpr uint32_t kBob = 2000;     // another account

// Takes every entry of a listing, or stops after `limit`.
struct Names : files::ListingSink {
    size_t limit = SIZE_MAX;
    std::vector<std::pair<std::string, uint64_t>> taken;  // name, fileid
    uint64_t last_cookie = 0;
    bool ended = false;
    bool take(const files::DirEntry& e, bool more) override {
        if (taken.size() >= limit) return false;
        taken.emplace_back(std::string(e.name), e.fileid);
        last_cookie = e.cookie;
        ended = !more;
        return true;
    }
};

// Exports below drive c: data (read/write, ann's), ro (read-only), other
// (read/write) and hidden (for one host that is never the caller); the
// directory outside lies in none. Client 500 is ann.
class PosixLayer : public PosixExportsEnv {
protected:
    void SetUp() override {
        prepare({"data", "ro", "other", "hidden", "outside"},
                "c:\\data;1\r\nc:\\ro;0\r\nc:\\other;1\r\nc:\\hidden 10.9.9.9;1\r\n");
    }

    // The file at `rel` below the export `root` ("c:\\data"), reached name by
    // name as `caller`.
    Status reach(const std::string& root, const std::string& rel, const Caller& caller, files::FileRef& file,
                 files::PosixFiles* on = nullptr) {
        files::PosixFiles& l = on ? *on : layer_;
        Request request(caller);
        Status status = l.export_root(root, request, file);
        for (size_t at = 0; status == Status::ok && at < rel.size();) {
            size_t slash = rel.find('/', at);
            if (slash == std::string::npos) slash = rel.size();
            files::FileRef next;
            status = l.lookup(file, rel.substr(at, slash - at), request, next);
            file = next;
            at = slash + 1;
        }
        // The layer leaves the caller's identity in force; the test goes on
        // as the service (the host), as a server's next work would.
        plat::act_as_service();
        return status;
    }
    files::FileRef at(const std::string& rel, const Caller& caller = unix_caller(kAnnAsClient, kAnn)) {
        files::FileRef file;
        EXPECT_EQ(reach("c:\\data", rel, caller, file), Status::ok) << rel;
        return file;
    }

    Status resolve(const files::Handle& handle, files::FileRef& file, files::PosixFiles* on = nullptr,
                   const Caller& caller = unix_caller(kAnnAsClient, kAnn)) {
        Request request(caller);
        Status status = (on ? *on : layer_).resolve(handle.view(), request, file);
        plat::act_as_service();
        return status;
    }

    // A handle of this layer's layout for `path` on disk under the key of
    // `drive_path`, made from the file system's own handle.
    static files::Handle forged(const fs::path& path, const std::string& drive_path) {
        struct {
            struct file_handle head;
            unsigned char bytes[128];
        } h;
        h.head.handle_bytes = 128;
        int mount_id;
        EXPECT_EQ(::name_to_handle_at(AT_FDCWD, path.c_str(), &h.head, &mount_id, 0), 0);
        files::Handle handle;
        handle.size = 32;
        handle.bytes[0] = 1;
        handle.bytes[1] = static_cast<unsigned char>(h.head.handle_type);
        handle.bytes[2] = static_cast<unsigned char>(h.head.handle_bytes);
        uint32_t key = files::PosixFiles::export_key(drive_path);
        std::memcpy(&handle.bytes[4], &key, 4);
        std::memcpy(&handle.bytes[8], h.head.f_handle, h.head.handle_bytes);
        return handle;
    }

    // Descriptors of this process open for writing on files of drive c.
    size_t open_files() const {
        size_t count = 0;
        std::string prefix = cdrive_.string() + "/";
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(e.path(), ec).string();
            if (ec || target.rfind(prefix, 0) != 0) continue;
            std::string info = slurp(fs::path("/proc/self/fdinfo") / e.path().filename());
            size_t flags = info.find("flags:");
            if (flags != std::string::npos && (std::stoul(info.substr(flags + 6), nullptr, 8) & O_ACCMODE) != O_RDONLY)
                ++count;
        }
        return count;
    }

    static std::span<const unsigned char> bytes(const std::string& text) {
        return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    }

    files::PosixFiles layer_{map_};
    const Caller ann_ = unix_caller(kAnnAsClient, kAnn);
    const Caller bob_ = unix_caller(kBob, kBob);
};

// ---- the acts and their statuses ---------------------------------------------------------

TEST_F(PosixLayer, EachActAnswersAsTheHostDoes) {
    put("data/file", "hello");
    put("data/full/inner", "x");
    put("ro/kept", "x");
    put("other/there", "x");
    fs::create_directory(cdrive_ / "data/empty");
    ::chown((cdrive_ / "data/empty").c_str(), kAnn, kAnn);
    files::FileRef data = at(""), file = at("file"), full = at("full"), empty = at("empty"), ro, other, made;
    ASSERT_EQ(reach("c:\\ro", "", ann_, ro), Status::ok);
    ASSERT_EQ(reach("c:\\other", "", ann_, other), Status::ok);
    Request r(ann_);
    files::Attributes a;
    files::Changes cut;
    cut.set_size = true;
    std::string target;
    const std::string long_name(300, 'n');

    struct Case {
        const char* what;
        std::function<Status()> act;
        Status expected;
    } cases[] = {
        {"lookup of a missing name", [&] { return layer_.lookup(data, "nothing", r, made); }, Status::noent},
        {"lookup of two names", [&] { return layer_.lookup(data, "full/inner", r, made); }, Status::acces},
        {"lookup in a file", [&] { return layer_.lookup(file, "x", r, made); }, Status::notdir},
        {"lookup of a name too long", [&] { return layer_.lookup(data, long_name, r, made); }, Status::nametoolong},
        {"names are exact", [&] { return layer_.lookup(data, "FILE", r, made); }, Status::noent},
        {"create", [&] { return layer_.create(data, "new", r, made); }, Status::ok},
        {"create over a directory", [&] { return layer_.create(data, "full", r, made); }, Status::isdir},
        {"mkdir", [&] { return layer_.make_directory(data, "dir", r, made); }, Status::ok},
        {"mkdir of an existing name", [&] { return layer_.make_directory(data, "file", r, made); }, Status::exist},
        {"remove of a directory", [&] { return layer_.remove(data, "full", r); }, Status::isdir},
        {"remove of a missing name", [&] { return layer_.remove(data, "nothing", r); }, Status::noent},
        {"rmdir of a file", [&] { return layer_.remove_directory(data, "file", r); }, Status::notdir},
        {"rmdir of a full directory", [&] { return layer_.remove_directory(data, "full", r); }, Status::notempty},
        {"rmdir of \".\"", [&] { return layer_.remove_directory(data, ".", r); }, Status::inval},
        {"rmdir", [&] { return layer_.remove_directory(data, "empty", r); }, Status::ok},
        {"read of a directory",
         [&] {
             unsigned char b[4];
             size_t got;
             return layer_.read(data, 0, 4, b, got);
         },
         Status::isdir},
        {"size of a directory", [&] { return layer_.change(data, cut, r); }, Status::isdir},
        {"symlink", [&] { return layer_.make_symlink(data, "link", "../anywhere", {}, r, made); }, Status::ok},
        {"readlink", [&] { return layer_.read_link(made, r, target); }, Status::ok},
        {"readlink of a file", [&] { return layer_.read_link(file, r, target); }, Status::inval},
        {"link", [&] { return layer_.make_link(file, data, "second", r); }, Status::ok},
        {"link of a directory", [&] { return layer_.make_link(full, data, "again", r); }, Status::perm},
        {"link into another export", [&] { return layer_.make_link(file, other, "second", r); }, Status::xdev},
        {"rename into another export", [&] { return layer_.rename(data, "file", other, "moved", r); },
         Status::xdev},
        {"rename of a directory onto a file", [&] { return layer_.rename(data, "full", data, "file", r); },
         Status::notdir},
        {"write", [&] { return layer_.write(at("file"), 0, bytes("y").data(), 1, r, a); }, Status::ok},
        {"create in a read-only export", [&] { return layer_.create(ro, "new", r, made); }, Status::acces},
        {"remove in a read-only export", [&] { return layer_.remove(ro, "kept", r); }, Status::acces},
        {"rmdir of \"..\"", [&] { return layer_.remove_directory(data, "..", r); }, Status::notempty},
    };
    for (const Case& c : cases) EXPECT_EQ(c.act(), c.expected) << c.what;
    EXPECT_EQ(target, "../anywhere");
    EXPECT_EQ(fs::hard_link_count(cdrive_ / "data/file"), 2u);
    EXPECT_TRUE(fs::is_directory(cdrive_ / "data/dir"));
    EXPECT_FALSE(fs::exists(cdrive_ / "data/empty"));
    EXPECT_TRUE(fs::exists(cdrive_ / "ro/kept"));
    EXPECT_FALSE(fs::exists(cdrive_ / "ro/new"));
    EXPECT_EQ(slurp(cdrive_ / "data/file"), "yello");
}

TEST_F(PosixLayer, ReadOnlyExportsRefuseEveryChange) {
    put("ro/kept", "x");
    files::FileRef ro, kept, made;
    ASSERT_EQ(reach("c:\\ro", "kept", ann_, kept), Status::ok);
    ASSERT_EQ(reach("c:\\ro", "", ann_, ro), Status::ok);
    Request r(ann_);
    files::Attributes a;
    files::Changes mode;
    mode.set_mode = true;
    mode.mode = 0600;
    EXPECT_EQ(layer_.write(kept, 0, bytes("y").data(), 1, r, a), Status::acces);
    EXPECT_EQ(layer_.change(kept, mode, r), Status::acces);
    EXPECT_EQ(layer_.make_directory(ro, "d", r, made), Status::acces);
    EXPECT_EQ(layer_.rename(ro, "kept", ro, "k2", r), Status::acces);
    uint32_t granted = 0;
    ASSERT_EQ(layer_.check_access(kept, 0x3f, r, granted), Status::ok);
    EXPECT_EQ(granted, files::access::read);
    EXPECT_EQ(slurp(cdrive_ / "ro/kept"), "x");
    EXPECT_EQ(fs::status(cdrive_ / "ro/kept").permissions(), fs::perms(0644));
}

TEST_F(PosixLayer, AttributesAreTheFilesOwn) {
    put("data/file", "12345", 04750);
    put("data/big");
    ASSERT_EQ(::truncate((cdrive_ / "data/big").c_str(), (5ll << 30) + 7), 0);
    ASSERT_EQ(::mkfifo((cdrive_ / "data/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((cdrive_ / "data/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    fs::create_symlink("file", cdrive_ / "data/link");
    fs::create_directory(cdrive_ / "data/dir");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = (cdrive_ / "data/sock").string();
    ASSERT_LT(sock_path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(sock);
    struct timespec times[2] = {{1000, 123456789}, {2000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cdrive_ / "data/file").c_str(), times, 0), 0);

    using Type = files::Attributes::Type;
    const std::pair<const char*, Type> types[] = {
        {"file", Type::regular}, {"dir", Type::directory}, {"link", Type::symlink}, {"fifo", Type::fifo},
        {"null", Type::character}, {"sock", Type::socket},
    };
    for (auto [name, type] : types) {
        files::Attributes a;
        ASSERT_EQ(layer_.attributes(at(name), a), Status::ok) << name;
        EXPECT_EQ(a.type, type) << name;
        struct stat st;
        ASSERT_EQ(::lstat((cdrive_ / "data" / name).c_str(), &st), 0);
        EXPECT_EQ(a.mode, st.st_mode) << name;
        EXPECT_EQ(a.fileid, st.st_ino) << name;
        EXPECT_EQ(a.fsid, st.st_dev) << name;
        EXPECT_EQ(a.rdev, st.st_rdev) << name;
        EXPECT_EQ(a.nlink, st.st_nlink) << name;
    }
    files::Attributes a;
    files::FileRef file = at("file");
    ASSERT_EQ(layer_.attributes(file, a), Status::ok);
    EXPECT_EQ(file.number, a.fileid);
    EXPECT_EQ(a.mode, 0104750u);
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.uid, kAnnAsClient);  // ann's host number shown as the client's
    EXPECT_EQ(a.gid, kAnn);
    EXPECT_EQ(a.atime.seconds, 1000);
    EXPECT_EQ(a.atime.nanoseconds, 123456789u);
    EXPECT_EQ(a.mtime.seconds, 2000);
    EXPECT_EQ(a.mtime.nanoseconds, 987654321u);
    ASSERT_EQ(layer_.attributes(at("big"), a), Status::ok);
    EXPECT_EQ(a.size, (5ull << 30) + 7);
    EXPECT_LT(a.used, a.size);

    files::Space space;
    ASSERT_EQ(layer_.space(file, space), Status::ok);
    EXPECT_GT(space.total_bytes, 0u);
    EXPECT_LE(space.available_bytes, space.free_bytes);
}

TEST_F(PosixLayer, DotsAndTheExportsRoot) {
    put("data/sub/file");
    files::FileRef root = at(""), sub = at("sub"), found;
    Request r(ann_);
    ASSERT_EQ(layer_.lookup(sub, "..", r, found), Status::ok);
    EXPECT_EQ(found.handle.view().size(), 32u);
    EXPECT_TRUE(std::equal(found.handle.bytes.begin(), found.handle.bytes.end(), root.handle.bytes.begin()));
    ASSERT_EQ(layer_.lookup(root, "..", r, found), Status::ok);
    EXPECT_EQ(found.number, root.number);
    ASSERT_EQ(layer_.lookup(sub, ".", r, found), Status::ok);
    EXPECT_EQ(found.number, sub.number);

    // A listing shows the root's ".." as the root itself.
    Names names;
    ASSERT_EQ(layer_.list(root, 0, names), Status::ok);
    std::map<std::string, uint64_t> ids(names.taken.begin(), names.taken.end());
    EXPECT_EQ(ids[".."], root.number);
    EXPECT_EQ(ids["sub"], sub.number);
}

// ---- handles -----------------------------------------------------------------------------------

TEST_F(PosixLayer, HandlesSurviveARestartAndStayTheSame) {
    put("data/a/b/file", "x");
    fs::create_symlink("file", cdrive_ / "data/a/b/link");
    std::vector<std::pair<std::string, files::FileRef>> known;
    for (const char* rel : {"", "a", "a/b", "a/b/file", "a/b/link"}) known.emplace_back(rel, at(rel));

    files::PosixFiles restarted(map_);
    for (const auto& [rel, before] : known) {
        files::FileRef after;
        ASSERT_EQ(resolve(before.handle, after, &restarted), Status::ok) << rel;
        EXPECT_EQ(after.number, before.number) << rel;
        EXPECT_EQ(after.place, before.place) << rel;
        files::FileRef again;
        ASSERT_EQ(reach("c:\\data", rel, ann_, again, &restarted), Status::ok) << rel;
        EXPECT_TRUE(std::equal(again.handle.bytes.begin(), again.handle.bytes.end(), before.handle.bytes.begin()))
            << rel;
    }
    // A file moved inside its export keeps its handle.
    fs::rename(cdrive_ / "data/a/b/file", cdrive_ / "data/a/moved");
    files::FileRef moved;
    ASSERT_EQ(resolve(known[3].second.handle, moved, &restarted), Status::ok);
    EXPECT_EQ(moved.place, (cdrive_ / "data/a/moved").string());
}

TEST_F(PosixLayer, ForgedHandlesNeverReachTheirFile) {
    put("data/file", "x");
    put("outside/secret", "x");
    put("hidden/secret", "x");
    files::FileRef file = at("file"), found;
    files::Handle h;

    h = file.handle;
    uint32_t other_key = files::PosixFiles::export_key("c:\\other");
    std::memcpy(&h.bytes[4], &other_key, 4);
    EXPECT_EQ(resolve(h, found), Status::stale) << "another export's key";

    h = file.handle;
    h.bytes[4] ^= 0x5a;
    EXPECT_EQ(resolve(h, found), Status::stale) << "a key of no export";

    h = file.handle;
    h.bytes[8 + h.bytes[2] - 1] ^= 0x01;  // the generation, last in ext4's and tmpfs's handles
    EXPECT_EQ(resolve(h, found), Status::stale) << "a changed generation";

    h = file.handle;
    h.size = 31;
    EXPECT_EQ(resolve(h, found), Status::stale) << "a short handle";

    EXPECT_EQ(resolve(forged(cdrive_ / "outside/secret", "c:\\data"), found), Status::stale) << "outside";
    EXPECT_EQ(resolve(forged(cdrive_ / "outside", "c:\\data"), found), Status::stale) << "a directory outside";
    EXPECT_EQ(resolve(forged(cdrive_ / "hidden/secret", "c:\\hidden"), found), Status::acces)
        << "an export the caller may not mount";
    EXPECT_EQ(resolve(forged(cdrive_ / "data/file", "c:\\data"), found), Status::ok) << "the forger's own file";

    // Moved out of every export, the file is no longer reached.
    fs::rename(cdrive_ / "data/file", cdrive_ / "outside/file");
    EXPECT_EQ(resolve(file.handle, found), Status::stale);
    // An export gone from the table takes its handles with it.
    fs::rename(cdrive_ / "outside/file", cdrive_ / "other/file");
    files::FileRef there;
    ASSERT_EQ(reach("c:\\other", "file", ann_, there), Status::ok);
    exports("c:\\data;1\r\n");
    EXPECT_EQ(resolve(there.handle, found), Status::stale);
}

// A handle resolved once is kept resolved; what happens to its file on the
// host is seen at its next resolve all the same.
TEST_F(PosixLayer, KnownHandlesFollowTheirFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> change;
        Status status;
        const char* place;  // below the export, when reached
    } cases[] = {
        {"left alone", [](const fs::path&) {}, Status::ok, "a"},
        {"renamed in its export", [&](const fs::path& f) { fs::rename(f, f.parent_path() / "moved"); },
         Status::ok, "moved"},
        {"moved out of every export", [&](const fs::path& f) { fs::rename(f, cdrive_ / "outside/a"); },
         Status::stale, nullptr},
        {"removed", [](const fs::path& f) { fs::remove(f); }, Status::stale, nullptr},
        {"replaced", [](const fs::path& f) { PlatformEnv::put(f.parent_path(), "n", "new"); fs::rename(f.parent_path() / "n", f); },
         Status::stale, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cdrive_ / "data/d");
        fs::remove_all(cdrive_ / "outside/a");
        const fs::path path = put("data/d/a", "abc");
        const files::Handle handle = at("d/a").handle;
        files::FileRef file;
        ASSERT_EQ(resolve(handle, file), Status::ok);
        c.change(path);
        EXPECT_EQ(resolve(handle, file), c.status);
        if (c.place) {
            EXPECT_EQ(file.place, (cdrive_ / "data/d" / c.place).string());
        }
    }
    // What the layer itself takes away goes at once, and what the host
    // writes shows in the next request's attributes.
    put("data/f", "abc");
    const files::Handle handle = at("f").handle;
    files::FileRef file;
    ASSERT_EQ(resolve(handle, file), Status::ok);
    PlatformEnv::put(cdrive_, "data/f", "abcdef");
    ASSERT_EQ(resolve(handle, file), Status::ok);
    files::Attributes a;
    ASSERT_EQ(layer_.attributes(file, a), Status::ok);
    EXPECT_EQ(a.size, 6u);
    Request r(ann_);
    ASSERT_EQ(layer_.remove(at(""), "f", r), Status::ok);
    EXPECT_EQ(resolve(handle, file), Status::stale);

    // A name looked up again names what lies there now.
    put("data/n", "first");
    const files::FileRef first = at("n");
    EXPECT_TRUE(std::equal(first.handle.bytes.begin(), first.handle.bytes.end(), at("n").handle.bytes.begin()));
    PlatformEnv::put(cdrive_, "data/n2", "second");
    fs::rename(cdrive_ / "data/n2", cdrive_ / "data/n");
    const files::FileRef second = at("n");
    EXPECT_NE(second.number, first.number);
    EXPECT_NE(second.handle.bytes, first.handle.bytes);
    fs::remove(cdrive_ / "data/n");
    files::FileRef gone;
    EXPECT_EQ(reach("c:\\data", "n", ann_, gone), Status::noent);
}

// Reads keep their descriptors open; the right to read is asked again when
// it changes through the layer, and the export rules at every request.
TEST_F(PosixLayer, KeptReadsStopWhenTheRightGoes) {
    put("data/shared", "shared text", 0644);
    Request as_ann(ann_);
    unsigned char buffer[16];
    size_t got = 0;
    auto read_as = [&](const Caller& caller) {
        files::FileRef file;
        files::Handle handle = at("shared").handle;
        Status status = resolve(handle, file, nullptr, caller);
        if (status == Status::ok)
            status = layer_.read(file, 0, sizeof buffer, buffer, got);
        plat::act_as_service();
        return status;
    };
    ASSERT_EQ(read_as(bob_), Status::ok);
    ASSERT_EQ(read_as(ann_), Status::ok);
    files::Changes only_ann;
    only_ann.set_mode = true;
    only_ann.mode = 0600;
    ASSERT_EQ(layer_.change(at("shared"), only_ann, as_ann), Status::ok);
    EXPECT_EQ(read_as(bob_), Status::acces) << "the owner took the right away";
    EXPECT_EQ(read_as(ann_), Status::ok);

    // Written while the export allowed it, refused once it is read-only,
    // and nothing at all once the caller's host may not reach it.
    files::Attributes a;
    const files::FileRef shared = at("shared");
    ASSERT_EQ(layer_.write(shared, 0, bytes("SHARED").data(), 6, as_ann, a), Status::ok);
    exports("c:\\data;0\r\n");
    files::FileRef file;
    ASSERT_EQ(resolve(shared.handle, file), Status::ok);
    EXPECT_EQ(layer_.write(file, 0, bytes("again").data(), 5, as_ann, a), Status::acces);
    EXPECT_EQ(layer_.read(file, 0, sizeof buffer, buffer, got), Status::ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "SHARED text");
    exports("c:\\data 10.9.9.9;1\r\n");
    EXPECT_EQ(resolve(shared.handle, file), Status::acces);
}

// A kept handle keeps the export rules' grant for the caller it was given
// to: another caller is judged afresh, by resolve and by lookup alike, and a
// change of the exports judges everyone afresh at once.
TEST_F(PosixLayer, KeptGrantsAreTheirCallersAlone) {
    put("data/kept", "text");
    exports("c:\\data 10.9.9.9;1\r\n");
    Caller near = unix_caller(kAnnAsClient, kAnn);
    near.address = htonl(0x0a090909);
    Caller far = near;
    far.address = htonl(0x0a090908);
    const files::FileRef dir = at("", near);
    const files::Handle handle = at("kept", near).handle;
    files::FileRef file;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(resolve(handle, file, nullptr, near), Status::ok);
    EXPECT_EQ(resolve(handle, file, nullptr, far), Status::acces);
    EXPECT_EQ(resolve(handle, file, nullptr, near), Status::ok);
    Request from_far(far);
    EXPECT_EQ(layer_.lookup(dir, "kept", from_far, file), Status::acces);
    plat::act_as_service();

    exports("c:\\data 10.9.9.8;1\r\n");
    at("", far);  // another request at work under the new exports first
    EXPECT_EQ(resolve(handle, file, nullptr, near), Status::acces);
    EXPECT_EQ(resolve(handle, file, nullptr, far), Status::ok);

    // A user option grants it from anywhere while the users file names the
    // caller's account, and no longer once it does not.
    const std::string ann_line =
        "ann pw " + std::to_string(kAnnAsClient) + " " + std::to_string(kAnn) + "\r\n";
    PlatformEnv::put(cdrive_, "velta/nfsusers", ann_line);
    ASSERT_TRUE(users_load());
    exports("c:\\data 10.9.9.8;1 -ro ann\r\n");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(resolve(handle, file, nullptr, near), Status::ok);
    PlatformEnv::put(cdrive_, "velta/nfsusers", "bob pw 1 1\r\n");
    ASSERT_TRUE(users_load());
    EXPECT_EQ(resolve(handle, file, nullptr, near), Status::acces);
    users_free();
}

TEST_F(PosixLayer, TheRootIsAnsweredOnlyToItsClients) {
    files::FileRef root;
    Request r(ann_);
    EXPECT_EQ(layer_.export_root("c:\\hidden", r, root), Status::acces);
    EXPECT_EQ(layer_.export_root("c:\\nothing", r, root), Status::noent);
    ASSERT_EQ(layer_.export_root("c:\\data", r, root), Status::ok);
    EXPECT_EQ(root.place, (cdrive_ / "data").string());
    EXPECT_EQ(root.handle.size, 32u);
}

// ---- acting as the caller ------------------------------------------------------------------------

TEST_F(PosixLayer, TheCallersAccountDecides) {
    put("data/private/mine", "secret", 0600);
    ASSERT_EQ(::chown((cdrive_ / "data/private").c_str(), kAnn, kAnn), 0);
    ASSERT_EQ(::chmod((cdrive_ / "data/private").c_str(), 0700), 0);
    put("data/open", "text", 0600);
    files::FileRef priv = at("private"), open = at("open"), made;
    Request as_bob(bob_), as_ann(ann_), as_nobody{Caller{}};
    unsigned char buffer[16];
    size_t got = 0;

    EXPECT_EQ(layer_.lookup(priv, "mine", as_bob, made), Status::acces);
    EXPECT_EQ(layer_.create(priv, "bobs", as_bob, made), Status::acces);
    EXPECT_EQ(layer_.create(at(""), "nobodys", as_nobody, made), Status::acces);
    files::FileRef open_for_bob = at("open", bob_);
    EXPECT_EQ(layer_.read(open_for_bob, 0, sizeof buffer, buffer, got), Status::acces);
    files::Changes chmod;
    chmod.set_mode = true;
    chmod.mode = 0666;
    EXPECT_EQ(layer_.change(open_for_bob, chmod, as_bob), Status::perm);

    EXPECT_EQ(layer_.lookup(priv, "mine", as_ann, made), Status::ok);
    EXPECT_EQ(layer_.read(open, 0, sizeof buffer, buffer, got), Status::ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "text");
    ASSERT_EQ(layer_.create(priv, "anns", as_ann, made), Status::ok);
    struct stat st;
    ASSERT_EQ(::stat((cdrive_ / "data/private/anns").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kAnn);  // made as ann, not as the service
    EXPECT_EQ(st.st_gid, kAnn);

    uint32_t granted = 0;
    const uint32_t all = 0x3f;
    ASSERT_EQ(layer_.check_access(priv, all, as_bob, granted), Status::ok);
    EXPECT_EQ(granted, 0u);
    ASSERT_EQ(layer_.check_access(priv, all, as_ann, granted), Status::ok);
    namespace access = files::access;
    EXPECT_EQ(granted, access::read | access::lookup | access::modify | access::extend | access::remove);
    ASSERT_EQ(layer_.check_access(open, all, as_ann, granted), Status::ok);
    EXPECT_EQ(granted, access::read | access::modify | access::extend);
}

TEST_F(PosixLayer, TheOwnerWritesAFileItsModeForbids) {
    put("data/readonly", "", 0444);
    Request as_ann(ann_), as_bob(bob_);
    files::Attributes a;
    EXPECT_EQ(layer_.write(at("readonly", bob_), 0, bytes("bob").data(), 3, as_bob, a), Status::acces);
    EXPECT_EQ(layer_.write(at("readonly"), 0, bytes("ann").data(), 3, as_ann, a), Status::ok);
    EXPECT_EQ(slurp(cdrive_ / "data/readonly"), "ann");
}

TEST_F(PosixLayer, SetattrChangesWhatItIsGiven) {
    put("data/file", "0123456789");
    files::FileRef file = at("file");
    Request r(ann_);
    files::Changes c;
    c.set_mode = true;
    c.mode = 0751;
    c.set_size = true;
    c.size = 4;
    c.set_mtime = true;
    c.mtime = files::Time{12345, 678};
    c.set_atime = c.atime_now = true;
    c.set_uid = true;
    c.uid = kAnnAsClient;  // ann's own client number: the host's ann
    ASSERT_EQ(layer_.change(file, c, r), Status::ok);
    struct stat st;
    ASSERT_EQ(::stat((cdrive_ / "data/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_uid, kAnn);
    EXPECT_EQ(st.st_mtim.tv_sec, 12345);
    EXPECT_EQ(st.st_mtim.tv_nsec, 678);
    EXPECT_GT(st.st_atim.tv_sec, 1700000000);

    files::Changes give;
    give.set_uid = true;
    give.uid = kBob;
    EXPECT_EQ(layer_.change(file, give, r), Status::perm);
}

// ---- creating ------------------------------------------------------------------------------------

TEST_F(PosixLayer, ExclusiveCreatesKnowTheirRetries) {
    files::FileRef data = at(""), made, again;
    Request r(ann_);
    files::CreateHow how;
    how.mode = files::CreateHow::Mode::exclusive;
    how.verifier = 0x8123456789abcdefull;
    ASSERT_EQ(layer_.create_file(data, "x", how, r, made), Status::ok);
    ASSERT_EQ(layer_.create_file(data, "x", how, r, again), Status::ok);
    EXPECT_EQ(again.number, made.number);
    how.verifier ^= 1;
    EXPECT_EQ(layer_.create_file(data, "x", how, r, again), Status::exist);
    how.verifier ^= 1ull << 40;
    EXPECT_EQ(layer_.create_file(data, "x", how, r, again), Status::exist);

    put("data/full", "content");
    files::CreateHow guarded;
    guarded.mode = files::CreateHow::Mode::guarded;
    EXPECT_EQ(layer_.create_file(data, "full", guarded, r, made), Status::exist);
    guarded.initial.set_mode = true;
    guarded.initial.mode = 0604;
    ASSERT_EQ(layer_.create_file(data, "fresh", guarded, r, made), Status::ok);
    EXPECT_EQ(fs::status(cdrive_ / "data/fresh").permissions(), fs::perms(0604));

    files::CreateHow unchecked;
    ASSERT_EQ(layer_.create_file(data, "full", unchecked, r, made), Status::ok);
    EXPECT_EQ(slurp(cdrive_ / "data/full"), "content");
    unchecked.initial.set_size = true;
    ASSERT_EQ(layer_.create_file(data, "full", unchecked, r, made), Status::ok);
    EXPECT_EQ(slurp(cdrive_ / "data/full"), "");
}

TEST_F(PosixLayer, RenameReplacesTheTarget) {
    put("data/new", "new");
    put("data/old", "old");
    put("data/dir/inner", "x");
    fs::create_directory(cdrive_ / "data/empty");
    files::FileRef data = at(""), kept_open = at("old");
    Request r(ann_);
    ASSERT_EQ(layer_.rename(data, "new", data, "old", r), Status::ok);
    EXPECT_EQ(slurp(cdrive_ / "data/old"), "new");
    EXPECT_FALSE(fs::exists(cdrive_ / "data/new"));
    files::Attributes a;
    ASSERT_EQ(layer_.attributes(kept_open, a), Status::ok);
    EXPECT_EQ(a.nlink, 0u);  // the replaced file, still held
    EXPECT_EQ(layer_.rename(data, "empty", data, "dir", r), Status::notempty);
}

// ---- writing -----------------------------------------------------------------------------------------

TEST_F(PosixLayer, UnstableWritesKeepAFewFilesOpen) {
    Request r(ann_);
    files::Attributes a;
    files::Stability done;
    for (int i = 0; i < 12; ++i) put("data/f" + std::to_string(i));
    for (int i = 0; i < 12; ++i) {
        files::FileRef f = at("f" + std::to_string(i));
        ASSERT_EQ(layer_.write_stable(f, 0, bytes("abc").data(), 3, files::Stability::unstable, r, a, done),
                  Status::ok);
        EXPECT_EQ(done, files::Stability::unstable);
        EXPECT_EQ(a.size, 3u);
        ASSERT_EQ(layer_.write_stable(f, 3, bytes("def").data(), 3, files::Stability::unstable, r, a, done),
                  Status::ok);
        EXPECT_EQ(a.size, 6u);
        EXPECT_LE(open_files(), 8u);
    }
    EXPECT_EQ(open_files(), 8u);
    files::FileRef last = at("f11");
    EXPECT_EQ(layer_.commit(last, 0, 0), Status::ok);
    EXPECT_EQ(layer_.write_stable(last, 6, bytes("g").data(), 1, files::Stability::file_sync, r, a, done),
              Status::ok);
    EXPECT_EQ(done, files::Stability::file_sync);
    layer_.close_written();
    EXPECT_EQ(open_files(), 0u);
    EXPECT_EQ(slurp(cdrive_ / "data/f11"), "abcdefg");
    // A removed file is let go of at once.
    ASSERT_EQ(layer_.write(at("f0"), 0, bytes("x").data(), 1, r, a), Status::ok);
    EXPECT_EQ(open_files(), 1u);
    ASSERT_EQ(layer_.remove(at(""), "f0", r), Status::ok);
    EXPECT_EQ(open_files(), 0u);
}

// ---- listings ---------------------------------------------------------------------------------------

TEST_F(PosixLayer, ListingsGoOnFromTheirCookies) {
    std::set<std::string> expected{".", ".."};
    // Enough names for ext4 to keep the directory hashed.
    for (int i = 0; i < 300; ++i) {
        std::string name = (i % 2 ? "Name" : "name") + std::to_string(i);
        put("data/dir/" + name);
        expected.insert(name);
    }
    // Long ago, so that any change moves it.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cdrive_ / "data/dir").c_str(), old, 0), 0);
    files::FileRef dir = at("dir");
    std::set<std::string> seen;
    uint64_t cookie = 0, verifier = layer_.listing_verifier(dir);
    for (int calls = 0; calls < 100; ++calls) {
        Names names;
        names.limit = 37;
        ASSERT_EQ(layer_.list(dir, cookie, names), Status::ok);
        for (const auto& [name, fileid] : names.taken) {
            EXPECT_TRUE(seen.insert(name).second) << name;
            if (name != "." && name != "..") {
                EXPECT_EQ(fileid, at("dir/" + name).number) << name;
            }
        }
        cookie = names.last_cookie;
        EXPECT_LE(cookie, 0xffffffffu);  // version 2 takes it too
        if (names.ended) break;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(layer_.listing_verifier(dir), verifier);
    put("data/dir/more");
    EXPECT_NE(layer_.listing_verifier(dir), verifier);
}

}  // namespace
