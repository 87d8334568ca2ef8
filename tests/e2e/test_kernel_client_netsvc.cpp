// The service edition under a real client: the stock Debian kernel of the
// kernel client test mounts netsvc's export with its defaults (NFS version 3
// over TCP, with its lock manager and status daemon, which the server can
// call back at the guest's own address) and works on it as a Linux user
// would (kernel-client/guest-netsvc); then the server's disk is compared
// with what the guest did.

#include "harness.h"
#include "kernel_guest.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace kernel_guest;

// A real tree of this machine: a few thousand headers, a symlink among them.
constexpr const char* kTree = "/usr/include/x86_64-linux-gnu";

struct Mismatch {
    std::string path, what;
};

// Every file, link and directory of `expected` found alike below `actual`:
// contents, symlink targets and permission bits.
std::vector<Mismatch> compare_trees(const fs::path& expected, const fs::path& actual, size_t& files) {
    std::vector<Mismatch> mismatches;
    files = 0;
    for (auto it = fs::recursive_directory_iterator(expected); it != fs::recursive_directory_iterator(); ++it) {
        fs::path relative = it->path().lexically_relative(expected);
        fs::path there = actual / relative;
        struct stat want {}, have {};
        if (::lstat(it->path().c_str(), &want) != 0)
            continue;
        if (::lstat(there.c_str(), &have) != 0) {
            mismatches.push_back({relative, "missing"});
            continue;
        }
        if ((want.st_mode & S_IFMT) != (have.st_mode & S_IFMT)) {
            mismatches.push_back({relative, "another type"});
        } else if (S_ISLNK(want.st_mode)) {
            if (fs::read_symlink(it->path()) != fs::read_symlink(there))
                mismatches.push_back({relative, "another link target"});
        } else {
            if ((want.st_mode & 07777) != (have.st_mode & 07777))
                mismatches.push_back({relative, "mode " + std::to_string(have.st_mode & 07777)});
            if (S_ISREG(want.st_mode)) {
                ++files;
                if (slurp(it->path()) != slurp(there))
                    mismatches.push_back({relative, "other contents"});
            }
        }
    }
    return mismatches;
}

// The programs `rpcinfo -p` lists on the port mapper of `host`.
std::set<std::string> registered_programs(const std::string& host) {
    std::set<std::string> programs;
    std::istringstream rows(run_command("/usr/sbin/rpcinfo -p " + host + " 2>&1"));
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
        std::string program;
        if (std::istringstream(row) >> program)
            programs.insert(program);
    }
    return programs;
}

// The guest's held lock, seen from here: once the guest has written
// "holding" into `state`, `while_held` runs, then "released" tells the guest
// to let go.
class WhileTheGuestHolds {
public:
    WhileTheGuestHolds(fs::path state, std::function<void()> while_held)
        : m_state(std::move(state)), m_while_held(std::move(while_held)), m_thread([this] { watch(); }) {}
    ~WhileTheGuestHolds() {
        m_stop = true;
        m_thread.join();
    }

private:
    void watch() {
        while (!m_stop && slurp(m_state) != "holding\n")
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (m_stop)
            return;
        m_while_held();
        std::ofstream(m_state) << "released\n";
    }

    fs::path m_state;
    std::function<void()> m_while_held;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(KernelClientNetsvc, MountsWithTheKernelsDefaultsAndWorksAsALinuxUser) {
    if (run_command("dpkg --print-architecture") != "amd64\n")
        GTEST_SKIP() << "the guest is Debian's amd64 kernel, whose package is for amd64 machines only";
    std::string why;
    Prepared guest = prepared(why);
    ASSERT_TRUE(guest) << why;
    GuestLink link;
    ASSERT_TRUE(link) << link.why();
    // The lock steps wait for the server's lock manager: asked for only with
    // NETD_KERNEL_LOCKS set until it is in.
    const bool locks = std::getenv("NETD_KERNEL_LOCKS") != nullptr;

    TestInstall install;
    install.write_c("velta/exports", "c:\\public;1  \r\n");
    fs::path pub = fs::path(install.drive_c()) / "public";
    fs::create_directories(pub);
    // The guest's root acts as nobody here: the export must be writable by all.
    fs::permissions(pub, fs::perms::all);
    fs::path work = fs::path(install.windir()).parent_path();

    // The tree as an archive in the export, and this machine's own unpacking
    // of it to hold the guest's against. Its owner is nobody, as the guest's
    // root is here, so that unpacking sets no owner it may not.
    ASSERT_EQ(run_command("tar --owner=65534 --group=65534 -cf '" + (pub / "tree.tar").string() + "' -C " +
                          kTree + " . && mkdir '" + (work / "tree").string() + "' && tar -xpf '" +
                          (pub / "tree.tar").string() + "' -C '" + (work / "tree").string() + "' && echo ok"),
              "ok\n");
    // A file of the guest's account (number 1000), which root may not change.
    install.write_c("public/owned", "owned\n");
    ASSERT_EQ(::chown((pub / "owned").c_str(), 1000, 1000), 0);
    ::chmod((pub / "owned").c_str(), 0644);

    auto netsvc = std::make_unique<Netsvc>(install);
    ASSERT_TRUE(netsvc->wait_ready()) << testing::PrintToString(netsvc->stderr_lines());
    // Killed when the guest asks, and started again on the same installation.
    // The guest has the export mounted then: the list of mounted clients
    // (what the console's clients page shows) names it, before and after.
    const std::string mount_list = install.drive_c() + "/velta/mountd.list";
    std::string listed_before, listed_after;
    // And with the export mounted, the guest's port mapper answers us at
    // the guest's own address: the lock manager and the status daemon the
    // server calls back are registered there.
    std::set<std::string> guest_programs;
    auto restarter = std::make_unique<RestartOnRequest>([&](const std::string& how) {
        if (how != "kill")
            return false;
        guest_programs = registered_programs(GuestLink::kGuestAddress);
        listed_before = slurp(mount_list);
        ::kill(netsvc->pid(), SIGKILL);
        netsvc->wait_exit();
        netsvc = std::make_unique<Netsvc>(install);
        bool ready = netsvc->wait_ready();
        listed_after = slurp(mount_list);
        return ready;
    });
    ASSERT_TRUE(restarter->listening());

    // The server, looked at while the guest holds a lock.
    bool held_seen_by_host = false;
    auto watcher = std::make_unique<WhileTheGuestHolds>(pub / "locks/hold-state", [&] {
        held_seen_by_host = true;
    });
    Extras extras{.files = {{"bin/lockf", KERNEL_CLIENT_LOCKF}}, .steps = {}};
    if (locks)
        extras.steps = {"locks"};
    Outcome outcome = boot(guest, link, KERNEL_CLIENT_NETSVC_GUEST, work, 900, extras);
    restarter.reset();
    watcher.reset();
    auto& findings = outcome.findings;
    ASSERT_EQ(findings.count("done"), 1u) << "the guest did not finish (qemu ended with " << outcome.status
                                           << "); its console:\n"
                                           << outcome.console;
    ASSERT_EQ(findings["mount"], "ok") << outcome.console;
    auto finding = [&](const std::string& what) {
        auto it = findings.find(what);
        EXPECT_NE(it, findings.end()) << "the guest did not report " << what;
        return it == findings.end() ? std::string("(none)") : it->second;
    };

    EXPECT_NE(finding("mounted").find("vers=3"), std::string::npos) << finding("mounted");
    EXPECT_NE(finding("mounted").find("proto=tcp"), std::string::npos) << finding("mounted");
    EXPECT_EQ(finding("mounted").find("nolock"), std::string::npos) << finding("mounted");
    EXPECT_EQ(finding("rpcbind-rc"), "0");
    EXPECT_EQ(finding("statd-rc"), "0");
    EXPECT_EQ(guest_programs.count("100000"), 1u) << "the guest's port mapper did not answer at its address";
    EXPECT_EQ(guest_programs.count("100021"), 1u) << "no lock manager registered in the guest";
    EXPECT_EQ(guest_programs.count("100024"), 1u) << "no status daemon registered in the guest";

    // The tree, every file alike.
    EXPECT_EQ(finding("untar-rc"), "0");
    size_t files = 0;
    std::vector<Mismatch> mismatches = compare_trees(work / "tree", pub / "tree", files);
    EXPECT_GT(files, 1000u);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, the first " << mismatches.front().path
                                    << ": " << mismatches.front().what;

    // cp -a: hard links, symlinks and modes.
    EXPECT_EQ(finding("copy-rc"), "0");
    EXPECT_EQ(finding("copied-links"), "2");
    EXPECT_EQ(finding("copied-soft"), "a");
    EXPECT_EQ(finding("copied-modes"), "751 705");
    struct stat a {}, hard {};
    ASSERT_EQ(::stat((pub / "copied/a").c_str(), &a), 0);
    ASSERT_EQ(::stat((pub / "copied/a-hard").c_str(), &hard), 0);
    EXPECT_EQ(a.st_ino, hard.st_ino) << "the hard link is a copy on the server";
    EXPECT_EQ(a.st_mode & 07777, 0751u);
    EXPECT_EQ(fs::read_symlink(pub / "copied/a-soft"), "a");

    EXPECT_EQ(finding("rename-onto-rc"), "0");
    EXPECT_EQ(finding("rename-onto"), "new");
    EXPECT_EQ(slurp(pub / "saved"), "new\n");
    EXPECT_FALSE(fs::exists(pub / "save.tmp"));

    // Root is nobody; the owner is itself.
    EXPECT_NE(finding("root-chmod"), "0");
    EXPECT_NE(finding("root-chown"), "0");
    EXPECT_EQ(finding("owner-chmod"), "0");
    EXPECT_EQ(finding("owned-mode"), "640");
    EXPECT_EQ(finding("owned-by"), "1000");
    struct stat owned {};
    ASSERT_EQ(::stat((pub / "owned").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_mode & 07777, 0640u);
    EXPECT_EQ(owned.st_uid, 1000u);

    // Beyond 4 GiB, and sparse on the server's disk.
    EXPECT_EQ(finding("sparse-rc"), "0");
    EXPECT_EQ(finding("sparse-size"), "5368709124");
    EXPECT_EQ(finding("sparse-end"), "far");
    struct stat sparse {};
    ASSERT_EQ(::stat((pub / "sparse").c_str(), &sparse), 0);
    EXPECT_EQ(sparse.st_size, 5368709124);
    EXPECT_LT(sparse.st_blocks * 512, 1 << 20);

    // The same open file, written and read after the service was killed.
    EXPECT_EQ(finding("restart-kill"), "restarted");
    EXPECT_EQ(finding("synced-kill"), "0");
    EXPECT_EQ(finding("kept-kill"), "after-kill ");
    EXPECT_EQ(slurp(pub / "kept.txt"), "after-kill\n");
    EXPECT_EQ(finding("final-umount-rc"), "0");
    EXPECT_NE(listed_before.find("c:/public\r\n"), std::string::npos) << listed_before;
    EXPECT_EQ(listed_after, listed_before) << "the list did not survive the restart";

    // The guest tries no more locks when the first has no answer.
    if (locks && finding("lock-first") == "locked") {
        // flock(): refused to a second process while held, then granted.
        EXPECT_EQ(finding("flock-held"), "held");
        EXPECT_EQ(finding("flock-while-held"), "1");
        EXPECT_EQ(finding("flock-holder-rc"), "0");
        EXPECT_EQ(finding("flock-after"), "0");
        // Record locks on ranges; the waiting one granted through the
        // server's call back, long before the client would ask again.
        EXPECT_EQ(finding("fcntl-held"), "locked");
        EXPECT_EQ(finding("fcntl-overlapping"), "refused");
        EXPECT_EQ(finding("fcntl-read-overlapping"), "refused");
        EXPECT_EQ(finding("fcntl-beside"), "locked");
        EXPECT_EQ(finding("fcntl-waiting"), "yes");
        EXPECT_EQ(finding("fcntl-granted"), "locked");
        EXPECT_LT(std::atoi(finding("fcntl-granted-seconds").c_str()), 15) << finding("fcntl-granted-seconds");
        EXPECT_EQ(finding("fcntl-after"), "locked");
        // Held while we looked, and gone with its process.
        EXPECT_EQ(finding("lock-holding"), "locked");
        EXPECT_TRUE(held_seen_by_host);
        EXPECT_EQ(finding("lock-hold-state"), "released");
        EXPECT_EQ(finding("lock-hold-after"), "locked");
    } else if (locks) {
        ADD_FAILURE() << "the guest's first lock: " << finding("lock-first");
    }

    EXPECT_EQ(netsvc->stop(), 0);
}

}  // namespace
