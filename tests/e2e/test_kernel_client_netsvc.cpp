// The service edition under a real client: the stock Debian kernel of the
// kernel client test mounts netsvc's export with its defaults (NFS version 3
// over TCP, with its lock manager and status daemon, which the server can
// call back at the guest's own address) and works on it as a Linux user
// would (kernel-client/guest-netsvc); then the server's disk is compared
// with what the guest did.

#include "harness.h"
#include "clients_page.h"
#include "nfs3_client.h"
#include "nlm_client.h"
#include "kernel_guest.h"

#include "console/locks.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

// What the console shows of the locks held: its own page's rows, read from
// Lock.NLM as it opens.
std::vector<console::LockRecord> held_locks(const std::string& lock_file) {
    return console::parse_lock_records(slurp(lock_file));
}

TEST(KernelClientNetsvc, MountsWithTheKernelsDefaultsAndWorksAsALinuxUser) {
    if (run_command("dpkg --print-architecture") != "amd64\n")
        GTEST_SKIP() << "the guest is Debian's amd64 kernel, whose package is for amd64 machines only";
    std::string why;
    Prepared guest = prepared(why);
    ASSERT_TRUE(guest) << why;
    GuestLink link;
    ASSERT_TRUE(link) << link.why();
    TestInstall install;
    install.write_c("velta/exports", "c:\\public;1  \r\n");
    // Where the console finds the service's files, as the service keeps them.
    install.write_windir("registry.reg",
                         "REGEDIT4\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\r\n"
                         "\"Installation Directory\"=\"c:\\\\velta\"\r\n");
    setenv("WINDIR", install.windir().c_str(), 1);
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
    std::atomic<bool> restarted{false};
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
        restarted = true;
        return ready;
    });
    ASSERT_TRUE(restarter->listening());

    Extras extras{.files = {{"bin/lockf", KERNEL_CLIENT_LOCKF}}, .steps = {"locks"}};
    auto booted = std::async(std::launch::async, [&] {
        return boot(guest, link, KERNEL_CLIENT_NETSVC_GUEST, work, 900, extras);
    });
    // Another client and a program of this host lock what the guest then
    // asks for: the test speaks to the lock manager itself for "held", and
    // takes "local" as a program of the server. Once the guest waits for
    // "held", the console's Current Locks page shows the other client's
    // lock and its Remove has the service release it: the guest's waiting
    // lock is then granted and listed. The page is driven here, on the test's
    // own thread, as the console's window would be.
    const fs::path hold_state = pub / "locks/hold-state";
    const std::string lock_file = install.drive_c() + "/velta/Lock.NLM";
    std::unique_ptr<nlm_client::Owner> other_client;
    int local_program = -1;
    nlm4_stats other_lock = NLM4_FAILED;
    std::vector<std::string> rows_while_held;
    bool guest_took_it = false;
    bool reclaim_seen = false;
    bool kernel_lock_refused = false, kernel_lock_taken = false;
    std::vector<std::string> kernel_rows;
    while (booted.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        const std::string state = slurp(hold_state);
        if (state == "want-held\n" && !other_client) {
            nfs3_client::Client nfs;
            nfs_client::Mounted root = nfs_client::mount("c:/public");
            auto locks = nfs.lookup(root.handle, "locks");
            if (locks.status() == NFS3_OK) {
                auto held = nfs.lookup(nfs3_client::handle_of(locks->LOOKUP3res_u.resok.object), "held");
                other_client = std::make_unique<nlm_client::Owner>("hostside", 42);
                if (held.status() == NFS3_OK)
                    other_lock = other_client->lock(nfs3_client::handle_of(held->LOOKUP3res_u.resok.object), 0,
                                                    nlm_client::kToEnd);
            }
            local_program = ::open((pub / "locks/local").c_str(), O_RDWR);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (local_program >= 0)
                ::fcntl(local_program, F_OFD_SETLK, &whole);
            std::ofstream(hold_state) << "held\n";
        } else if (restarted && !reclaim_seen) {
            // The guest's lock held across the restart, reclaimed.
            for (const console::LockRecord& record : held_locks(lock_file))
                reclaim_seen |= record.text1 == "guest" && record.text2 == "c:\\public\\locks\\reclaimed";
            if (reclaim_seen)
                std::ofstream(pub / "locks/reclaim-state") << "seen\n";
        } else if (state == "kernel-holding\n") {
            // The guest's own lock, shown and removed; the other client,
            // waiting for it, then has it.
            nfs3_client::Client nfs;
            nfs_client::Mounted root = nfs_client::mount("c:/public");
            auto locks = nfs.lookup(root.handle, "locks");
            nfs3_client::Handle kheld;
            if (locks.status() == NFS3_OK) {
                auto found = nfs.lookup(nfs3_client::handle_of(locks->LOOKUP3res_u.resok.object), "kheld");
                if (found.status() == NFS3_OK)
                    kheld = nfs3_client::handle_of(found->LOOKUP3res_u.resok.object);
            }
            nlm_client::Owner waiting("hostside", 43);
            kernel_lock_refused = waiting.lock(kheld, 0, 1, true, true) == NLM4_BLOCKED;
            // Lock.NLM follows the locks about once a second.
            for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
                std::vector<console::LockRecord> held = held_locks(lock_file);
                if (held.size() == 1 && held[0].text2.ends_with("\\kheld"))
                    break;
            }
            kernel_rows = LocksPage().rows();
            {
                LocksPage page;
                if (page.rows().size() == 1)
                    page.remove(0);
            }
            // Asked again, as a client does while it waits.
            for (int i = 0; i < 50 && !kernel_lock_taken; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                kernel_lock_taken = waiting.lock(kheld, 0, 1, true, true) == NLM4_GRANTED;
            }
            std::ofstream(hold_state) << "kernel-released\n";
        } else if (state == "waiting\n") {
            for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
                std::vector<console::LockRecord> held = held_locks(lock_file);
                if (held.size() == 1 && held[0].text1 == "hostside")
                    break;
            }
            {
                LocksPage page;
                rows_while_held = page.rows();
                if (rows_while_held.size() == 1)
                    page.remove(0);
            }
            for (int i = 0; i < 150 && !guest_took_it; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                for (const console::LockRecord& record : held_locks(lock_file))
                    guest_took_it |= record.text1 == "guest";
            }
            std::ofstream(hold_state) << "released\n";
        }
    }
    Outcome outcome = booted.get();
    restarter.reset();
    if (local_program >= 0)
        ::close(local_program);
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
    // The lock held across it, reclaimed once the service told the guest.
    EXPECT_EQ(finding("reclaim-held"), "locked");
    EXPECT_TRUE(reclaim_seen) << "the restarted service does not list the guest's lock";
    EXPECT_EQ(finding("reclaim-state"), "seen");
    EXPECT_EQ(finding("synced-kill"), "0");
    EXPECT_EQ(finding("kept-kill"), "after-kill ");
    EXPECT_EQ(slurp(pub / "kept.txt"), "after-kill\n");
    EXPECT_EQ(finding("final-umount-rc"), "0");
    EXPECT_NE(listed_before.find("c:/public\r\n"), std::string::npos) << listed_before;
    EXPECT_EQ(listed_after, listed_before) << "the list did not survive the restart";

    // Locks through the server's lock manager; the guest tries no more when
    // the first has no answer.
    ASSERT_EQ(finding("lock-first"), "locked");
    // flock(): refused to a second process while held, then granted.
    EXPECT_EQ(finding("flock-held"), "held");
    EXPECT_EQ(finding("flock-while-held"), "1");
    EXPECT_EQ(finding("flock-holder-rc"), "0");
    EXPECT_EQ(finding("flock-after"), "0");
    // Record locks on ranges; the waiting one granted once the holder ends.
    EXPECT_EQ(finding("fcntl-held"), "locked");
    EXPECT_EQ(finding("fcntl-overlapping"), "refused");
    EXPECT_EQ(finding("fcntl-read-overlapping"), "refused");
    EXPECT_EQ(finding("fcntl-beside"), "locked");
    EXPECT_EQ(finding("fcntl-waiting"), "yes");
    EXPECT_EQ(finding("fcntl-granted"), "locked");
    EXPECT_LT(std::atoi(finding("fcntl-granted-seconds").c_str()), 15) << finding("fcntl-granted-seconds");
    EXPECT_EQ(finding("fcntl-after"), "locked");
    // Another client's lock and a program's on the server refuse the guest;
    // the console showed the other client's lock and removed it, and the
    // guest's waiting lock was granted through the server's call back.
    EXPECT_EQ(other_lock, NLM4_GRANTED);
    EXPECT_EQ(finding("lock-host-state"), "held");
    EXPECT_EQ(finding("lock-local-refused"), "refused");
    EXPECT_EQ(finding("lock-other-refused"), "refused");
    EXPECT_EQ(finding("lock-removal-waiting"), "yes");
    ASSERT_EQ(rows_while_held.size(), 1u) << testing::PrintToString(rows_while_held);
    EXPECT_EQ(rows_while_held[0], "hostside:c:\\public\\locks\\held:42:0:0");
    EXPECT_TRUE(guest_took_it) << "Lock.NLM after the removal: " << held_locks(lock_file).size() << " locks";
    EXPECT_EQ(finding("lock-removal-waiter"), "locked");
    EXPECT_LT(std::atoi(finding("lock-removal-seconds").c_str()), 20) << finding("lock-removal-seconds");
    EXPECT_EQ(finding("lock-hold-state"), "released");
    // The guest's own lock on the console's page, removed for the other
    // client waiting for it.
    EXPECT_EQ(finding("lock-kernel-holding"), "locked");
    EXPECT_TRUE(kernel_lock_refused);
    ASSERT_EQ(kernel_rows.size(), 1u) << testing::PrintToString(kernel_rows);
    EXPECT_TRUE(kernel_rows[0].starts_with("guest:c:\\public\\locks\\kheld:")) << kernel_rows[0];
    EXPECT_TRUE(kernel_rows[0].ends_with(":0:0")) << kernel_rows[0];
    EXPECT_TRUE(kernel_lock_taken) << "the other client never had the removed lock";
    EXPECT_EQ(finding("lock-kernel-state"), "kernel-released");
    EXPECT_EQ(finding("lock-hold-after"), "locked");

    EXPECT_EQ(netsvc->stop(), 0);
}

}  // namespace
