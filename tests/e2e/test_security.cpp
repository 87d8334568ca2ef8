// The server against a client that means harm, and a local user who helps:
// spellings and links that would lead past an export's rule, export
// directories taken away, the spool directory jammed, floods of logins, a
// box that would stop every service, a stranger holding the instance mark.

#include "harness.h"
#include "netd_suite.h"
#include "nfs_client.h"
#include "xserver.h"

extern "C" {
#include "pcnfsd.h"
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace nfs_client;

namespace {

constexpr unsigned short kPortV1 = 746;
constexpr unsigned short kPortV2 = 747;
constexpr const char* kSpoolExport = "c:/velta/SPOOL/PCNFSD";

void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

std::string obscure(const std::string& plain) {
    std::string out = plain;
    for (char& c : out)
        c = static_cast<char>(c ^ 0x5B);
    return out;
}

char* str(const std::string& s) { return const_cast<char*>(s.c_str()); }
char* str(const char* s) { return const_cast<char*>(s); }

// Polls `condition` until it holds or `timeout_ms` passed. The despooler runs
// after PR_START's reply has gone, so its work shows a little later.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The peak of the process's resident memory, in KiB.
long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// The directories the process holds open, as host paths.
std::set<std::string> open_directories(pid_t pid) {
    std::set<std::string> dirs;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        fs::path target = fs::read_symlink(fd.path(), link_error);
        if (!link_error && fs::is_directory(target, link_error))
            dirs.insert(target.string());
    }
    return dirs;
}

// c:\Data is open to every client. Inside it, listed above it in the file,
// a read-only export and one open to 127.0.0.2 only; further down an export
// inside a plain directory, and an empty one. \hidden is no export at all.
const char* const kExports =
    "c:\\Data\\ROSUB;0  \r\n"
    "c:\\Data\\confidential 127.0.0.2;1  \r\n"
    "c:\\Data;1  \r\n"
    "c:\\Data\\holder\\inner;1  \r\n"
    "c:\\Data\\emptyexp;1  \r\n";

class Security : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        c = fs::canonical(install->drive_c());
        install->write_c("velta/exports", kExports);
        install->write_c("velta/nfsusers", "yes " + crypt_hash("yes pw") + " 511 111\r\n" + "late " +
                                               crypt_hash("late pw") + " 512 112\r\n");
        put(c / "Data/confidential/deep/secret.txt", "confidential");
        put(c / "Data/ROSUB/file.txt", "read only");
        put(c / "Data/plain.txt", "plain");
        put(c / "hidden/secret.txt", "hidden");
        fs::create_directories(c / "Data/holder/inner");
        fs::create_directories(c / "Data/emptyexp");
        fs::create_directory_symlink("../hidden", c / "Data/door");
        ASSERT_NO_FATAL_FAILURE(start_netd());
        Mounted data = mount("c:/Data");
        ASSERT_EQ(data.status, 0);
        root = data.handle;
    }

    static fs::path spool() { return c / "velta/SPOOL/PCNFSD"; }

    int pr_start(const std::string& file, const std::string& printer = "nowhere") {
        CLIENT* v1 = udp_client(kPortV1, PCNFSDPROG, PCNFSDVERS, 400);
        pc_pr_start_args args{str("pc1"), str(printer), str("alice"), str(file), str("")};
        pc_pr_start_results result{};
        int status = -1;
        if (call(v1, PCNFSD_PR_START, xdrfn(xdr_pc_pr_start_args), &args, xdrfn(xdr_pc_pr_start_results), &result,
                 20000) == RPC_SUCCESS)
            status = result.stat;
        clnt_destroy(v1);
        return status;
    }

    static int auth(const std::string& id, const std::string& password, const char* source = nullptr) {
        CLIENT* v2 = source ? udp_client_from(source, kPortV2, PCNFSDPROG, PCNFSDV2, 400)
                            : udp_client(kPortV2, PCNFSDPROG, PCNFSDV2, 400);
        std::string obscured_id = obscure(id), obscured_pw = obscure(password);
        pc_v2_auth_args args{str("pc1"), str(obscured_id), str(obscured_pw), str("")};
        pc_v2_auth_results result{};
        int status = -1;
        if (call(v2, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &args, xdrfn(xdr_pc_v2_auth_results), &result) ==
            RPC_SUCCESS) {
            status = result.stat;
            xdr_free(xdrfn(xdr_pc_v2_auth_results), reinterpret_cast<char*>(&result));
        }
        clnt_destroy(v2);
        return status;
    }

    static fs::path c;
    static Handle root;
    Client client;
};
fs::path Security::c;
Handle Security::root;

// ---- 1. paths: where a name leads on disk decides, not how it is spelled ----

TEST_F(Security, NestedExportsHoldWhateverTheSpelling) {
    for (const char* name : {"confidential", "CONFIDENTIAL", "confidential.", "Confidential ", "CONFID~1"}) {
        SCOPED_TRACE(name);
        DirOpReply r = client.lookup(root, name);
        EXPECT_EQ(r.status, NFSERR_ACCES);
        EXPECT_EQ(client.create(root, std::string(name) + "\\x").status, NFSERR_ACCES);
    }
    // The one host it is open to reaches it under every spelling, as one file.
    Client allowed("127.0.0.2");
    Mounted data = mount("c:/Data", "127.0.0.2");
    ASSERT_EQ(data.status, 0);
    DirOpReply exact = allowed.lookup(data.handle, "confidential");
    ASSERT_EQ(exact.status, 0);
    EXPECT_EQ(allowed.lookup(data.handle, "CONFID~1").handle, exact.handle);

    // The read-only export inside \Data stays read-only whatever the spelling.
    for (const char* name : {"ROSUB", "rosub", "RoSub."}) {
        SCOPED_TRACE(name);
        DirOpReply ro = client.lookup(root, name);
        ASSERT_EQ(ro.status, 0);
        EXPECT_EQ(client.create(ro.handle, "new.txt").status, NFSERR_ACCES);
        DirOpReply file = client.lookup(ro.handle, "FILE.TXT");
        ASSERT_EQ(file.status, 0);
        EXPECT_EQ(client.write(file.handle, 0, "overwritten").status, NFSERR_ACCES);
        EXPECT_EQ(client.mkdir(ro.handle, "sub").status, NFSERR_ACCES);
    }
    EXPECT_FALSE(fs::exists(c / "Data/ROSUB/new.txt"));
    EXPECT_EQ(slurp(c / "Data/ROSUB/file.txt"), "read only");
}

TEST_F(Security, ALinkLeadsOnlyWhereAnExportIsOpen) {
    // \Data\door leads to \hidden, which no export holds.
    EXPECT_EQ(client.lookup(root, "door").status, NFSERR_ACCES);
    EXPECT_EQ(client.lookup(root, "DOOR").status, NFSERR_ACCES);
    // A link into the export open to 127.0.0.2 only is refused as well.
    fs::create_directory_symlink("confidential", c / "Data/shortcut");
    EXPECT_EQ(client.lookup(root, "shortcut").status, NFSERR_ACCES);
    Client allowed("127.0.0.2");
    Mounted data = mount("c:/Data", "127.0.0.2");
    EXPECT_EQ(allowed.lookup(data.handle, "shortcut").status, 0);
    // The link itself lies in \Data and may go.
    EXPECT_EQ(client.remove(root, "shortcut"), NFSERR_ACCES) << "a link to a directory goes as a directory";
    EXPECT_EQ(client.rmdir(root, "shortcut"), 0);
    EXPECT_TRUE(fs::exists(c / "Data/confidential/deep/secret.txt"));
}

TEST_F(Security, ExportDirectoriesAreNeitherRemovedNorMoved) {
    EXPECT_EQ(client.rmdir(root, "emptyexp"), NFSERR_ACCES);
    EXPECT_EQ(client.rename(root, "emptyexp", root, "moved"), NFSERR_ACCES);
    EXPECT_EQ(client.rename(root, "holder", root, "moved"), NFSERR_ACCES) << "it holds an export";
    EXPECT_EQ(client.rename(root, "Holder.", root, "moved"), NFSERR_ACCES);
    EXPECT_EQ(client.rename(root, "ROSUB", root, "moved"), NFSERR_ACCES);
    EXPECT_TRUE(fs::is_directory(c / "Data/emptyexp"));
    EXPECT_TRUE(fs::is_directory(c / "Data/holder/inner"));
    EXPECT_FALSE(fs::exists(c / "Data/moved"));
    // An export root of its own, from the inside.
    Mounted inner = mount("c:/Data/holder/inner");
    ASSERT_EQ(inner.status, 0);
    EXPECT_EQ(client.rmdir(client.lookup(root, "holder").handle, "inner"), NFSERR_ACCES);
    // Plain directories still go.
    ASSERT_EQ(client.mkdir(root, "plain-dir").status, 0);
    EXPECT_EQ(client.rename(root, "plain-dir", root, "renamed-dir"), 0);
    EXPECT_EQ(client.rmdir(root, "renamed-dir"), 0);
}

TEST_F(Security, RemoveAndRenameOfALinkLeaveItsTarget) {
    put(c / "Data/links/target.txt", "the target");
    fs::create_symlink("target.txt", c / "Data/links/to-remove");
    fs::create_symlink("target.txt", c / "Data/links/to-rename");
    Handle links = client.lookup(root, "links").handle;
    EXPECT_EQ(client.remove(links, "to-remove"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "Data/links/to-remove")));
    EXPECT_EQ(slurp(c / "Data/links/target.txt"), "the target");

    EXPECT_EQ(client.rename(links, "to-rename", links, "renamed"), 0);
    EXPECT_TRUE(fs::is_symlink(c / "Data/links/renamed"));
    EXPECT_EQ(slurp(c / "Data/links/renamed"), "the target");
    EXPECT_EQ(slurp(c / "Data/links/target.txt"), "the target");
}

TEST_F(Security, CreateAnswersWhatHappened) {
    put(c / "Data/create/existing.txt", "keep");
    put(c / "Data/create/locked.txt", "locked");
    make_read_only(c / "Data/create/locked.txt");
    Handle dir = client.lookup(root, "create").handle;

    for (const char* name : {"*", "*.txt", "exist?ng.txt", "e*"})
        EXPECT_EQ(client.create(dir, name).status, NFSERR_NOENT) << name;
    EXPECT_EQ(slurp(c / "Data/create/existing.txt"), "keep");

    EXPECT_EQ(client.create(dir, "locked.txt").status, NFSERR_ACCES);
    EXPECT_EQ(client.create(dir, "LOCKED.TXT").status, NFSERR_ACCES);
    EXPECT_EQ(slurp(c / "Data/create/locked.txt"), "locked");

    // A new name keeps the client's spelling; an existing one the name on disk.
    DirOpReply made = client.create(dir, "NewFile.TXT");
    ASSERT_EQ(made.status, 0);
    EXPECT_TRUE(fs::exists(c / "Data/create/NewFile.TXT"));
    EXPECT_EQ(client.lookup(dir, "newfile.txt").handle, made.handle);
    DirOpReply again = client.create(dir, "EXISTING.txt");
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.handle, client.lookup(dir, "existing.txt").handle);
}

TEST_F(Security, FilesOfFourGigabytesAndMoreReportTheLargestSize) {
    put(c / "Data/big/huge.bin", "");
    fs::resize_file(c / "Data/big/huge.bin", 5ull << 30);  // sparse
    put(c / "Data/big/small.bin", "");
    fs::resize_file(c / "Data/big/small.bin", (4ull << 30) - 2);
    Handle big = client.lookup(root, "big").handle;
    DirOpReply huge = client.lookup(big, "huge.bin");
    ASSERT_EQ(huge.status, 0);
    EXPECT_EQ(huge.attributes.size, 4294967295u) << "not 5 GiB modulo 2^32";
    EXPECT_EQ(client.getattr(huge.handle).attributes.size, 4294967295u);
    EXPECT_EQ(client.lookup(big, "small.bin").attributes.size, 4294967294u);
}

// ---- 3. the spool directory --------------------------------------------------

TEST_F(Security, ControlFilesOfTheSpoolDirectoryAreTheServers) {
    Mounted spool_root = mount(kSpoolExport);
    ASSERT_EQ(spool_root.status, 0);
    const Handle& dir = spool_root.handle;
    for (const char* name : {"cf000000.nfs", "CF000001.NFS", "cf1.nfs.", "cfx.Nfs"})
        EXPECT_EQ(client.create(dir, name).status, NFSERR_ACCES) << name;
    EXPECT_EQ(client.mkdir(dir, "cf000002.nfs").status, NFSERR_ACCES);

    DirOpReply print_file = client.create(dir, "job.prn");
    ASSERT_EQ(print_file.status, 0);
    EXPECT_EQ(client.rename(dir, "job.prn", dir, "cf000003.nfs"), NFSERR_ACCES);

    // One written by the server (as PR_START would) can be neither changed
    // nor made read-only and old.
    put(spool() / "cf000004.nfs", "job.prn\r\npc\r\nu\r\nnowhere\r\n\r\n1\r\n");
    DirOpReply control = client.lookup(dir, "CF000004.NFS");
    ASSERT_EQ(control.status, 0);
    EXPECT_EQ(client.write(control.handle, 0, "victim.prn\r\n").status, NFSERR_ACCES);
    sattr old = unchanged();
    old.mode = 0444;
    old.mtime.seconds = 1;
    old.mtime.useconds = 0;
    EXPECT_EQ(client.setattr(control.handle, old).status, NFSERR_ACCES);
    EXPECT_EQ(slurp(spool() / "cf000004.nfs"), "job.prn\r\npc\r\nu\r\nnowhere\r\n\r\n1\r\n");
    EXPECT_TRUE((fs::status(spool() / "cf000004.nfs").permissions() & fs::perms::owner_write) != fs::perms::none);
    for (const char* name : {"cf000000.nfs", "CF000001.NFS", "cf1.nfs", "cfx.Nfs", "cf000002.nfs", "cf000003.nfs"})
        EXPECT_FALSE(fs::exists(spool() / name)) << name;
    fs::remove(spool() / "cf000004.nfs");
    fs::remove(spool() / "job.prn");
}

// A job whose control file cannot be deleted (read-only, with a time older
// than any other) is set aside once; the jobs after it are handled.
TEST_F(Security, AJobThatCannotBeDeletedDoesNotHoldUpTheQueue) {
    put(spool() / "cf000000.nfs", "stuck.prn\r\npc\r\nu\r\nnowhere\r\n\r\n1\r\n");
    make_read_only(spool() / "cf000000.nfs");
    fs::last_write_time(spool() / "cf000000.nfs", fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
    for (const char* file : {"one.prn", "two.prn"}) {
        put(spool() / file, "data");
        ASSERT_EQ(pr_start(file), PS_RES_OK) << file;
        EXPECT_TRUE(eventually([&] { return names_in(spool()) == std::vector<std::string>{"cf000000.nfs.held"}; }))
            << file << " was not handled";
    }
    fs::remove(spool() / "cf000000.nfs.held");
}

// A control file of 256 MiB without a line end is no job: it is not read
// whole, and the server neither stalls nor grows.
TEST_F(Security, AnOversizedControlFileIsNoJob) {
    put(spool() / "cf000001.nfs", "");
    fs::resize_file(spool() / "cf000001.nfs", 256ull << 20);  // sparse: zeros, no line end
    fs::last_write_time(spool() / "cf000001.nfs", fs::file_time_type::clock::now() - std::chrono::hours(1));
    long before = peak_kib(netd->pid());
    put(spool() / "next.prn", "data");
    ASSERT_EQ(pr_start("next.prn"), PS_RES_OK);
    EXPECT_TRUE(eventually([&] { return names_in(spool()) == std::vector<std::string>{"cf000001.nfs.held"}; }));
    long after = peak_kib(netd->pid());
    EXPECT_LT(after - before, 16 * 1024) << "KiB of peak memory grown";
    EXPECT_EQ(client.getattr(root).status, 0) << "the server answers";
    fs::remove(spool() / "cf000001.nfs.held");
}

TEST_F(Security, PrStartRefusesASpoolNameLongerThanAJobHolds) {
    put(spool() / "abcdefghijkl", "another client's file");
    put(spool() / "abcdefghijkl.prn", "mine");
    EXPECT_EQ(pr_start("abcdefghijkl.prn"), PS_RES_NO_FILE);
    EXPECT_EQ(slurp(spool() / "abcdefghijkl"), "another client's file");
    EXPECT_EQ(slurp(spool() / "abcdefghijkl.prn"), "mine");
    for (const auto& e : fs::directory_iterator(spool()))
        EXPECT_FALSE(e.path().filename().string().starts_with("cf")) << e.path();
    fs::remove(spool() / "abcdefghijkl");
    fs::remove(spool() / "abcdefghijkl.prn");
}

// ---- 4. logins and listings ---------------------------------------------------

// A flood of logins against a hashed password from one address is answered
// with failures that cost no hashing; a login made before the flood is
// remembered, and other addresses are not held up.
TEST_F(Security, AFloodOfLoginsIsRefusedWithoutHashing) {
    ASSERT_EQ(auth("yes", "yes pw", "127.0.0.3"), AUTH_RES_OK);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(auth("yes", "guess " + std::to_string(i), "127.0.0.3"), AUTH_RES_FAIL);
    EXPECT_EQ(auth("late", "late pw", "127.0.0.3"), AUTH_RES_FAIL) << "over the limit, not even checked";
    EXPECT_EQ(auth("yes", "yes pw", "127.0.0.3"), AUTH_RES_OK) << "remembered from before the flood";
    EXPECT_EQ(auth("late", "late pw", "127.0.0.4"), AUTH_RES_OK);
}

// Clients listing several large directories at the same time each keep the
// scan of their own directory.
TEST_F(Security, ListingsOfSeveralDirectoriesKeepTheirScans) {
    constexpr int kDirs = 3, kEntries = 400;
    std::vector<Handle> dirs;
    for (int d = 0; d < kDirs; ++d) {
        std::string name = "list" + std::to_string(d);
        for (int i = 0; i < kEntries; ++i)
            put(c / "Data" / name / ("entry-" + std::to_string(i)), "");
        dirs.push_back(client.lookup(root, name).handle);
    }
    std::vector<std::set<std::string>> seen(kDirs);
    std::vector<uint32_t> cookies(kDirs, 0);
    std::vector<bool> done(kDirs, false);
    bool all_open_checked = false;
    while (std::find(done.begin(), done.end(), false) != done.end()) {
        for (int d = 0; d < kDirs; ++d) {
            if (done[d])
                continue;
            ReaddirReply r = client.readdir(dirs[d], cookies[d], 1024);
            ASSERT_EQ(r.status, 0);
            ASSERT_FALSE(r.entries.empty());
            for (const DirEntry& e : r.entries)
                seen[d].insert(e.name);
            cookies[d] = r.entries.back().cookie;
            done[d] = r.eof;
        }
        if (!all_open_checked) {
            std::set<std::string> open = open_directories(netd->pid());
            for (int d = 0; d < kDirs; ++d)
                EXPECT_TRUE(open.count((c / "Data" / ("list" + std::to_string(d))).string())) << d;
            all_open_checked = true;
        }
    }
    for (int d = 0; d < kDirs; ++d)
        EXPECT_EQ(seen[d].size(), static_cast<size_t>(kEntries + 2)) << d;
}

// ---- a stranger holding the single-instance mark --------------------------------

TEST(SingleInstance, AMarkHeldByAnotherUserIsNoRunningServer) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const char mark[] = "tarndWindowClass";
        std::memcpy(address.sun_path + 1, mark, sizeof mark - 1);
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof mark - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0)
            _exit(3);
        char ok = 'y';
        if (::write(ready[1], &ok, 1) != 1)
            _exit(4);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1) << "the holder did not start";
    ::close(ready[0]);

    TestInstall install;
    Netd netd(install);
    EXPECT_EQ(netd.wait_exit(10000), 1);
    EXPECT_TRUE(netd.wait_stderr("held by a process of another user (uid 65534)", 1000));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// ---- 2. boxes that requests raise, on a desktop ----------------------------------

// With a display, three datagrams of an unauthenticated host (PR_INIT, MNT of
// the spool directory, SETATTR size 0 of a read-only file there) once stopped
// every service behind a modal box. The box now shows without stopping
// anything, and only once while it is open.
TEST(Desktop, BoxesThatRequestsRaiseStopNoService) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TestInstall install;
    fs::path spool = fs::path(install.drive_c()) / "velta/SPOOL/PCNFSD";
    put(spool / "ro.prn", "print data");
    make_read_only(spool / "ro.prn");
    Netd netd(install, x.display());
    ASSERT_TRUE(netd.wait_ready());

    CLIENT* v2 = udp_client(kPortV2, PCNFSDPROG, PCNFSDV2, 400);
    pc_v2_pr_init_args init{str("pc1"), str("lp"), str("")};
    pc_v2_pr_init_results initialized{};
    ASSERT_EQ(call(v2, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &init, xdrfn(xdr_pc_v2_pr_init_results),
                   &initialized),
              RPC_SUCCESS);
    xdr_free(xdrfn(xdr_pc_v2_pr_init_results), reinterpret_cast<char*>(&initialized));
    clnt_destroy(v2);

    Mounted spool_root = mount(kSpoolExport);
    ASSERT_EQ(spool_root.status, 0);
    Client client;
    DirOpReply file = client.lookup(spool_root.handle, "ro.prn");
    ASSERT_EQ(file.status, 0);
    sattr empty = unchanged();
    empty.size = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.setattr(file.handle, empty).status, NFSERR_ACCES) << "call " << i << " not answered";
    EXPECT_EQ(client.getattr(file.handle).status, 0) << "the service goes on";
    EXPECT_EQ(slurp(spool / "ro.prn"), "print data");

    std::string windows = run_command("DISPLAY=" + x.display() +
                                      " timeout 20 xdotool search --sync --name '^cannot open file in setattr$'"
                                      " 2>/dev/null");
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << "one box for one text: " << windows;
    EXPECT_EQ(netd.stop(), 0);
}

}  // namespace
