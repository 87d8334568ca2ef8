// netsvc as its clients meet it: handles a client forged or carried from
// where it may not use them, "Support NFS3" switched off, whom AUTH_UNIX
// callers act as on the host, and a second, independent client (libnfs's
// tools) beside the one built from the protocol definitions. Each test
// starts its own netsvc (nfs3_client.h) in a private network namespace.

#include "nfs3_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <rpc/pmap_clnt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nfs3_client::Handle;
using nfs3_client::Server;
using nfs3_client::Settings;

namespace {

// The data a READ answered; none when it failed.
std::string data_of(const nfs3_client::Reply<READ3res>& r) {
    if (r.status() != NFS3_OK)
        return "";
    return std::string(r->READ3res_u.resok.data.data_val, r->READ3res_u.resok.data.data_len);
}

// A host file with `text` in it, owned by `uid` with `mode`.
void host_file(const fs::path& path, const std::string& text, uid_t uid = 0, mode_t mode = 0644) {
    put(path.string(), text);
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct stat host_status(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// ---- forged handles ----------------------------------------------------------

// The file system's own handle of a host file, as name_to_handle_at gives it.
struct FsHandle {
    int type = -1;
    std::string bytes;
};

FsHandle fs_handle(const fs::path& path) {
    std::vector<char> room(sizeof(file_handle) + MAX_HANDLE_SZ);
    auto* handle = reinterpret_cast<file_handle*>(room.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) != 0)
        return {};
    return {handle->handle_type, std::string(reinterpret_cast<char*>(handle->f_handle), handle->handle_bytes)};
}

// netsvc's handle of a file (and its directory) as its first layout lays it
// out (posix_files.h), under the export key that `keyed` carries.
Handle wrapped(const FsHandle& file, const Handle& keyed, const FsHandle* directory = nullptr) {
    Handle handle(32, '\0');
    handle[0] = 1;
    handle[1] = static_cast<char>(file.type);
    handle[2] = static_cast<char>(file.bytes.size());
    handle[3] = static_cast<char>(directory ? directory->bytes.size() : 0);
    handle.replace(4, 4, keyed, 4, 4);
    handle.replace(8, file.bytes.size(), file.bytes);
    if (directory)
        handle.replace(8 + file.bytes.size(), directory->bytes.size(), directory->bytes);
    return handle;
}

// Beside the open export, one that only 127.0.0.2 may mount; outside both,
// a file and the directories above them.
class ForgedHandles : public ::testing::Test {
protected:
    void SetUp() override {
        Settings settings;
        settings.more_exports = "c:\\restricted 127.0.0.2;1\r\n";
        server_ = std::make_unique<Server>(settings);
        drive_c_ = fs::canonical(server_->install().drive_c());
        host_file(server_->export_dir() / "public.txt", "public data");
        host_file(drive_c_ / "restricted" / "private.txt", "restricted data");
        host_file(drive_c_ / "outside" / "secret.txt", "secret data");
        ASSERT_TRUE(server_->start()) << testing::PrintToString(server_->program().stderr_lines());
        root_ = server_->root();
    }
    void TearDown() override { EXPECT_TRUE(server_->stop()); }

    // Answers the handle gets from each version: READ and GETATTR (and
    // LOOKUP of version 3) must all be one of `refused`, never data.
    void expect_refused(const char* what, const Handle& handle, const std::set<int>& refused) {
        SCOPED_TRACE(what);
        nfs3_client::Client three;
        auto read = three.read(handle, 0, 100);
        EXPECT_TRUE(refused.count(read.status())) << "READ3 " << read.status();
        EXPECT_TRUE(refused.count(three.getattr(handle).status())) << "GETATTR3";
        EXPECT_TRUE(refused.count(three.lookup(handle, "private.txt").status())) << "LOOKUP3";
        EXPECT_TRUE(refused.count(three.write(handle, 0, "overwritten").status())) << "WRITE3";
        if (handle.size() != NFS_FHSIZE)
            return;  // version 2's handles have 32 bytes, always
        nfs_client::Client two;
        nfs_client::ReadReply two_read = two.read(handle, 0, 100);
        EXPECT_TRUE(refused.count(two_read.status)) << "READ " << two_read.status;
        EXPECT_EQ(two_read.data, "");
        EXPECT_TRUE(refused.count(two.getattr(handle).status)) << "GETATTR";
    }

    std::unique_ptr<Server> server_;
    fs::path drive_c_;
    Handle root_;
};

TEST_F(ForgedHandles, HandlesOfFilesTheCallerMayNotReachAreRefused) {
    const FsHandle secret = fs_handle(drive_c_ / "outside" / "secret.txt");
    const FsHandle public_file = fs_handle(server_->export_dir() / "public.txt");
    const FsHandle export_root = fs_handle(server_->export_dir());
    ASSERT_FALSE(secret.bytes.empty() || public_file.bytes.empty() || export_root.bytes.empty())
        << "the file system gives no handles";

    // The wrapping is netsvc's own: the same bytes for a file of the export reach it.
    nfs3_client::Client three;
    auto inside = three.read(wrapped(public_file, root_), 0, 100);
    ASSERT_EQ(inside.status(), NFS3_OK);
    EXPECT_EQ(data_of(inside), "public data");

    // The restricted export's file, as the host that may mount it was given it.
    nfs_client::Mounted restricted = nfs_client::mount("c:/restricted", "127.0.0.2");
    ASSERT_EQ(restricted.status, 0);
    nfs_client::Client allowed("127.0.0.2");
    nfs_client::DirOpReply private_file = allowed.lookup(restricted.handle, "private.txt");
    ASSERT_EQ(private_file.status, NFS_OK);
    EXPECT_EQ(allowed.read(private_file.handle, 0, 100).data, "restricted data");
    EXPECT_EQ(nfs_client::mount("c:/restricted").status, NFSERR_ACCES) << "127.0.0.1 may not mount it";

    Handle generation = wrapped(public_file, root_);
    generation[8 + public_file.bytes.size() - 1] ^= 1;
    Handle garbage = wrapped(public_file, root_);
    for (size_t i = 8; i < 8 + public_file.bytes.size(); ++i)
        garbage[i] = static_cast<char>(i * 73 + 5);
    Handle numbered = root_;
    numbered[0] = 2;
    numbered.replace(8, 16, "\x01\0\0\0\0\0\0\0\x5a\x5a\x5a\x5a\x5a\x5a\x5a\x5a", 16);
    Handle unknown_layout = root_;
    unknown_layout[0] = 9;

    const std::set<int> stale{NFS3ERR_STALE}, acces{NFS3ERR_ACCES};
    struct Case {
        const char* what;
        Handle handle;
        std::set<int> refused;
    } cases[] = {
        {"a file outside every export, under the export's key", wrapped(secret, root_), stale},
        {"the same, naming the export's root as its directory", wrapped(secret, root_, &export_root), stale},
        {"the directory above the export", wrapped(fs_handle(drive_c_), root_), stale},
        {"the restricted export's file, from a host it does not list", private_file.handle, acces},
        {"the restricted export's file under the open export's key",
         wrapped(fs_handle(drive_c_ / "restricted" / "private.txt"), root_), stale},
        {"the restricted export's root, from a host it does not list", restricted.handle, acces},
        {"a file of the export with another generation", generation, stale},
        {"a file of the export with garbage for its file system's handle", garbage, stale},
        {"a numbered handle of no run of this service", numbered, stale},
        {"a layout netsvc does not make", unknown_layout, stale},
        {"one of no bytes", "", {NFS3ERR_BADHANDLE}},
        {"one a byte short", root_.substr(0, 31), {NFS3ERR_STALE, NFS3ERR_BADHANDLE}},
        {"one a byte long", root_ + '\0', {NFS3ERR_STALE, NFS3ERR_BADHANDLE}},
        {"one of 64 bytes", root_ + root_, {NFS3ERR_STALE, NFS3ERR_BADHANDLE}},
    };
    for (const Case& c : cases)
        expect_refused(c.what, c.handle, c.refused);

    // Nothing was written through any of them, and the service serves on.
    EXPECT_EQ(slurp((drive_c_ / "outside" / "secret.txt").string()), "secret data");
    EXPECT_EQ(slurp((drive_c_ / "restricted" / "private.txt").string()), "restricted data");
    EXPECT_EQ(slurp((server_->export_dir() / "public.txt").string()), "public data");
    EXPECT_TRUE(server_->program().running());
    nfs_client::Client two;
    EXPECT_EQ(two.getattr(root_).status, NFS_OK);
    EXPECT_EQ(three.getattr(root_).status(), NFS3_OK);
    EXPECT_EQ(allowed.read(private_file.handle, 0, 100).data, "restricted data");
}

// ---- "Support NFS3" -----------------------------------------------------------

ReplyHeader null_call(unsigned short port, rpcprog_t program, rpcvers_t version) {
    return decode_reply(::exchange(port, encode_call(1, program, version, 0)));
}

// The option is read at the start: a reload that turns it off keeps version
// 3 until the next start, which then answers its calls as a version it does
// not serve, while version 2 goes on mounting and reading.
TEST(SupportNfs3, OffFromTheNextStartWithVersion2ServingOn) {
    Server server;
    host_file(server.export_dir() / "kept.txt", "version 2 reads this");
    ASSERT_TRUE(server.start());
    EXPECT_EQ(null_call(2049, NFS_PROGRAM, NFS_V3).accept, SUCCESS);

    Settings off;
    off.nfs3 = false;
    server.configure(off);
    ASSERT_TRUE(server.reload());
    EXPECT_TRUE(server.program().wait_stderr("take effect at the next start"));
    EXPECT_EQ(null_call(2049, NFS_PROGRAM, NFS_V3).accept, SUCCESS) << "until the next start";
    ASSERT_TRUE(server.stop());

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.program().wait_stderr("netsvc: serving MOUNT 1, NFS 2, the lock manager"));
    for (unsigned short port : {2049, 1058}) {
        const rpcprog_t program = port == 2049 ? NFS_PROGRAM : MOUNTPROG;
        const uint32_t served = port == 2049 ? 2 : 1;
        ReplyHeader reply = null_call(port, program, 3);
        ASSERT_TRUE(reply.decoded) << program;
        EXPECT_EQ(reply.accept, PROG_MISMATCH) << program;
        EXPECT_EQ(reply.low, served) << program;
        EXPECT_EQ(reply.high, served) << program;
        EXPECT_EQ(port_mapper_port(program, 3, IPPROTO_UDP), 0) << program;
        EXPECT_EQ(port_mapper_port(program, served, IPPROTO_UDP), port) << program;
    }
    // The version 3 MNT a client tries first is refused as a whole.
    CLIENT* mount3 = udp_client(1058, MOUNTPROG, MOUNT_V3);
    ASSERT_NE(mount3, nullptr);
    char* path = const_cast<char*>("c:/export");
    mountres3 result{};
    EXPECT_EQ(call(mount3, MOUNTPROC3_MNT, xdrfn(xdr_dirpath3), &path, xdrfn(xdr_mountres3), &result),
              RPC_PROGVERSMISMATCH);
    clnt_destroy(mount3);

    nfs_client::Client two;
    nfs_client::DirOpReply kept = two.lookup(server.root(), "kept.txt");
    ASSERT_EQ(kept.status, NFS_OK);
    EXPECT_EQ(two.read(kept.handle, 0, 100).data, "version 2 reads this");
}

// ---- identity -------------------------------------------------------------------

// The host's `daemon` (user 1, group 1) stands for the clients' user 1500,
// named the way the console writes an account of this machine.
class Identities : public ::testing::Test {
protected:
    static constexpr uint32_t kMapped = 1500, kUnmapped = 2000, kDaemon = 1, kNobody = 65534;

    void SetUp() override {
        char host[256] = {};
        ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
        Settings settings;
        settings.passwd = "\\\\" + std::string(host) + "\\daemon::" + std::to_string(kMapped) + ":::: \r\n";
        server_ = std::make_unique<Server>(settings);
        host_file(server_->export_dir() / "root-only.txt", "root's", 0, 0600);
        host_file(server_->export_dir() / "daemons.txt", "daemon's", kDaemon, 0600);
        ASSERT_TRUE(server_->start()) << testing::PrintToString(server_->program().stderr_lines());
    }
    void TearDown() override { EXPECT_TRUE(server_->stop()); }

    std::unique_ptr<Server> server_;
};

TEST_F(Identities, CallersActAsTheirMappedAccountOnTheHost) {
    struct Case {
        uint32_t uid;        // the caller's, its group the same number
        uint32_t on_disk;    // the owner and group of a file the caller makes
        bool reads_daemons;  // whether daemon's 0600 file is open to the caller
    } cases[] = {
        {0, kNobody, false},
        {kMapped, kDaemon, true},
        {kUnmapped, kUnmapped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("user " + std::to_string(c.uid));
        nfs3_client::Client three;
        three.as_user(c.uid, c.uid);
        const std::string name = "made-by-" + std::to_string(c.uid);
        auto made = three.create(server_->root(), name, GUARDED, nfs3_client::with_mode(0600));
        ASSERT_EQ(made.status(), NFS3_OK);
        const struct stat status = host_status(server_->export_dir() / name);
        EXPECT_EQ(status.st_uid, c.on_disk);
        EXPECT_EQ(status.st_gid, c.on_disk);
        // What the client is shown is the number it has.
        const fattr3& shown = made->CREATE3res_u.resok.obj_attributes.post_op_attr_u.attributes;
        EXPECT_EQ(shown.uid, c.uid == 0 ? kNobody : c.uid);

        Handle own = nfs3_client::handle_of(made->CREATE3res_u.resok.obj.post_op_fh3_u.handle);
        EXPECT_EQ(three.write(own, 0, "mine").status(), NFS3_OK);
        EXPECT_EQ(data_of(three.read(own, 0, 10)), "mine");

        auto root_only = three.lookup(server_->root(), "root-only.txt");
        ASSERT_EQ(root_only.status(), NFS3_OK);
        Handle root_file = nfs3_client::handle_of(root_only->LOOKUP3res_u.resok.object);
        auto refused = three.read(root_file, 0, 10);
        EXPECT_EQ(refused.status(), NFS3ERR_ACCES);
        EXPECT_EQ(data_of(refused), "");
        EXPECT_EQ(three.write(root_file, 0, "x").status(), NFS3ERR_ACCES);
        nfs_client::Client two;
        two.as_user(c.uid, c.uid);
        nfs_client::ReadReply refused2 = two.read(root_file, 0, 10);
        EXPECT_EQ(refused2.status, NFSERR_ACCES);
        EXPECT_EQ(refused2.data, "");

        auto daemons = three.lookup(server_->root(), "daemons.txt");
        ASSERT_EQ(daemons.status(), NFS3_OK);
        Handle daemon_file = nfs3_client::handle_of(daemons->LOOKUP3res_u.resok.object);
        auto read = three.read(daemon_file, 0, 10);
        EXPECT_EQ(read.status(), c.reads_daemons ? NFS3_OK : NFS3ERR_ACCES);
        EXPECT_EQ(data_of(read), c.reads_daemons ? "daemon's" : "");
    }
    EXPECT_EQ(slurp((server_->export_dir() / "root-only.txt").string()), "root's");
}

// A caller's identity stays in force from one request to the next of the
// same caller, never into the service's own work: the mount list that a MNT
// rewrites right after a caller's request is the service's, and the
// service's rights are never the caller's.
TEST_F(Identities, TheServicesOwnWorkAfterACallersRequestIsItsOwn) {
    const fs::path list = fs::path(server_->install().drive_c()) / "velta" / "mountd.list";
    nfs3_client::Client three;
    three.as_user(kMapped, kMapped);
    auto daemons = three.lookup(server_->root(), "daemons.txt");
    ASSERT_EQ(daemons.status(), NFS3_OK);
    EXPECT_EQ(data_of(three.read(nfs3_client::handle_of(daemons->LOOKUP3res_u.resok.object), 0, 10)), "daemon's");
    fs::remove(list);
    ASSERT_EQ(nfs_client::mount("c:/export").status, 0);
    EXPECT_EQ(host_status(list).st_uid, 0u);
    auto root_only = three.lookup(server_->root(), "root-only.txt");
    ASSERT_EQ(root_only.status(), NFS3_OK);
    EXPECT_EQ(three.read(nfs3_client::handle_of(root_only->LOOKUP3res_u.resok.object), 0, 10).status(),
              NFS3ERR_ACCES);
}

// Reads go through descriptors kept open, which end with the right to read:
// the owner's taking it away, or a reloaded exports file that no longer
// lets the client's host in.
TEST_F(Identities, KeptReadsEndWithTheRightToRead) {
    host_file(server_->export_dir() / "shared.txt", "shared", kDaemon, 0644);
    nfs3_client::Client owner, other;
    owner.as_user(kMapped, kMapped);
    other.as_user(kUnmapped, kUnmapped);
    auto found = owner.lookup(server_->root(), "shared.txt");
    ASSERT_EQ(found.status(), NFS3_OK);
    const Handle shared = nfs3_client::handle_of(found->LOOKUP3res_u.resok.object);
    ASSERT_EQ(data_of(other.read(shared, 0, 10)), "shared");
    ASSERT_EQ(owner.setattr(shared, nfs3_client::with_mode(0600)).status(), NFS3_OK);
    EXPECT_EQ(other.read(shared, 0, 10).status(), NFS3ERR_ACCES);
    ASSERT_EQ(data_of(owner.read(shared, 0, 10)), "shared");

    server_->install().write_c("velta/exports", "c:\\export 127.0.0.2;1\r\n");
    ASSERT_TRUE(server_->reload());
    auto refused = owner.read(shared, 0, 10);
    EXPECT_EQ(refused.status(), NFS3ERR_ACCES);
    EXPECT_EQ(data_of(refused), "");
}

// Both versions show the account's files as the client's number; other
// owners as they are.
TEST_F(Identities, OwnersAreShownAsTheClientsNumbers) {
    host_file(server_->export_dir() / "unmapped.txt", "", kUnmapped);
    struct Case {
        const char* name;
        uint32_t shown;
    } cases[] = {{"daemons.txt", kMapped}, {"root-only.txt", 0}, {"unmapped.txt", kUnmapped}};
    nfs_client::Client two;
    nfs3_client::Client three;
    for (const Case& c : cases) {
        nfs_client::DirOpReply found = two.lookup(server_->root(), c.name);
        ASSERT_EQ(found.status, NFS_OK) << c.name;
        EXPECT_EQ(found.attributes.uid, c.shown) << c.name;
        auto found3 = three.lookup(server_->root(), c.name);
        ASSERT_EQ(found3.status(), NFS3_OK) << c.name;
        EXPECT_EQ(found3->LOOKUP3res_u.resok.obj_attributes.post_op_attr_u.attributes.uid, c.shown) << c.name;
    }
    // A file given to the account on the host is the client's from then on.
    nfs_client::DirOpReply root_only = two.lookup(server_->root(), "root-only.txt");
    ASSERT_EQ(::chown((server_->export_dir() / "root-only.txt").c_str(), kDaemon, kDaemon), 0);
    EXPECT_EQ(two.getattr(root_only.handle).attributes.uid, kMapped);
}

// ---- libnfs ---------------------------------------------------------------------

bool libnfs_tools_present() {
    for (const char* tool : {"/usr/bin/nfs-ls", "/usr/bin/nfs-cp", "/usr/bin/nfs-cat"})
        if (::access(tool, X_OK) != 0)
            return false;
    return true;
}

// libnfs's own client, which finds MOUNT and NFS through the port mapper,
// lists an export over version 3, copies a file in and back out.
TEST(Libnfs, ListsCopiesInAndOutOverVersion3) {
    if (!libnfs_tools_present())
        GTEST_SKIP() << "libnfs's tools (nfs-ls, nfs-cp, nfs-cat) are not installed";
    Server server;
    host_file(server.export_dir() / "listed.txt", "on the server");
    ASSERT_TRUE(server.start());

    const std::string url = "nfs://127.0.0.1/c:/export";
    const std::string options = "?version=3";
    const std::string listing = run_command("nfs-ls '" + url + options + "' 2>&1");
    EXPECT_NE(listing.find("listed.txt"), std::string::npos) << listing;

    std::string payload;
    for (int i = 0; i < 300000; ++i)
        payload += static_cast<char>(i * 131 % 251);
    const fs::path local = fs::path(server.install().windir()).parent_path();
    put((local / "in.bin").string(), payload);
    const std::string in = run_command("nfs-cp '" + (local / "in.bin").string() + "' '" + url + "/copied.bin" +
                                       options + "' 2>&1; echo status $?");
    EXPECT_NE(in.find("status 0"), std::string::npos) << in;
    EXPECT_TRUE(slurp((server.export_dir() / "copied.bin").string()) == payload) << "the bytes on the server";
    EXPECT_EQ(host_status(server.export_dir() / "copied.bin").st_uid, 65534u) << "made by its user 0: nobody";

    const std::string out = run_command("nfs-cp '" + url + "/copied.bin" + options + "' '" +
                                        (local / "out.bin").string() + "' 2>&1; echo status $?");
    EXPECT_NE(out.find("status 0"), std::string::npos) << out;
    EXPECT_TRUE(slurp((local / "out.bin").string()) == payload) << "the bytes copied back";
    EXPECT_EQ(run_command("nfs-cat '" + url + "/listed.txt" + options + "' 2>&1"), "on the server");
}

}  // namespace
