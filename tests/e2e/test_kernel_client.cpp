// A real client: a stock Debian kernel, booted under qemu (software
// emulation) with a busybox initramfs, mounts netd's export with its own NFS
// client over a tap device of this test's network namespace (we are
// 10.0.2.2 there, the guest 10.0.2.15). The guest's script,
// kernel-client/guest-init, reports on the console; kernel-client/prepare
// made the kernel and the initramfs beforehand.

#include "harness.h"
#include "kernel_guest.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace kernel_guest;

// Restarts netd when the guest asks: stopped ("term"), or killed once the
// inode table holds `saved_name` ("kill").
bool restart_netd(const TestInstall& install, std::unique_ptr<Netd>& netd, const std::string& saved_name,
                  const std::string& how) {
    if (how == "term") {
        if (netd->stop() != 0)
            return false;
    } else if (how == "kill") {
        // Calls keep the server's loop turning until the table is saved.
        std::string saved = fs::path(install.drive_c()) / "velta/inodes";
        CLIENT* poke = udp_client(111, 100000, 2, 400);
        for (int i = 0; i < 150 && slurp(saved).find(saved_name) == std::string::npos; ++i) {
            if (poke)
                call(poke, 0, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (poke)
            clnt_destroy(poke);
        if (slurp(saved).find(saved_name) == std::string::npos)
            return false;
        ::kill(netd->pid(), SIGKILL);
        netd->wait_exit();
    } else {
        return false;
    }
    netd = std::make_unique<Netd>(install);
    return netd->wait_ready();
}

std::string md5_of(const fs::path& path) {
    std::string sum = run_command("md5sum < '" + path.string() + "'");
    return sum.substr(0, sum.find(' '));
}

TEST(KernelClient, MountsAndWorksOnAnExportWithTheKernelsOwnClient) {
    if (run_command("dpkg --print-architecture") != "amd64\n")
        GTEST_SKIP() << "the guest is Debian's amd64 kernel, whose package is for amd64 machines only";
    std::string why;
    Prepared guest = prepared(why);
    ASSERT_TRUE(guest) << why;
    GuestLink link;
    ASSERT_TRUE(link) << link.why();

    TestInstall install;
    install.write_c("velta/exports", "c:\\public;1  \r\n");
    fs::path pub = fs::path(install.drive_c()) / "public";
    fs::create_directories(pub);
    install.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[nfs]\r\ninodeSaveDelay=1\r\n");
    auto netd = std::make_unique<Netd>(install);
    ASSERT_TRUE(netd->wait_ready());
    auto restarter = std::make_unique<RestartOnRequest>(
        [&](const std::string& how) { return restart_netd(install, netd, " kept.txt\n", how); });
    ASSERT_TRUE(restarter->listening());

    Outcome outcome = boot(guest, link, KERNEL_CLIENT_GUEST, fs::path(install.windir()).parent_path());
    int restarts = restarter->restarts();
    restarter.reset();
    const std::string& console = outcome.console;
    auto& findings = outcome.findings;
    ASSERT_EQ(findings.count("done"), 1u) << "the guest did not finish (qemu ended with " << outcome.status
                                           << "); its console:\n"
                                           << console;
    ASSERT_EQ(findings["mount"], "ok") << console;
    auto finding = [&](const std::string& what) {
        auto it = findings.find(what);
        EXPECT_NE(it, findings.end()) << "the guest did not report " << what;
        return it == findings.end() ? std::string("(none)") : it->second;
    };

    EXPECT_NE(finding("mounted").find("vers=2"), std::string::npos) << finding("mounted");
    EXPECT_NE(finding("mounted").find("proto=tcp"), std::string::npos) << finding("mounted");

    // 300 KiB written, read back after a new mount and found on the
    // server's disk unchanged.
    EXPECT_EQ(finding("write-rc"), "0");
    std::string written = finding("written-md5");
    EXPECT_EQ(written.size(), 32u);
    EXPECT_EQ(finding("umount-rc"), "0");
    EXPECT_EQ(finding("remount-rc"), "0");
    EXPECT_EQ(finding("read-md5"), written);
    EXPECT_EQ(fs::file_size(pub / "renamed.bin"), 300u * 1024u);
    EXPECT_EQ(md5_of(pub / "renamed.bin"), written);

    // A directory of 150 entries, listed whole.
    EXPECT_EQ(findings.count("create-failed"), 0u);
    EXPECT_EQ(finding("listed"), "150");
    std::string names;
    for (int i = 1; i <= 150; ++i)
        names += "file_" + std::to_string(i) + ".txt ";
    EXPECT_EQ(finding("listed-names"), names.substr(0, names.size() - 1));
    EXPECT_EQ(finding("entry-77"), "entry 77");

    EXPECT_EQ(finding("rename-rc"), "0");
    EXPECT_FALSE(fs::exists(pub / "data.bin"));
    EXPECT_NE(finding("rename-onto-existing-rc"), "0") << "a rename replaced its target";
    EXPECT_EQ(text_of(pub / "other.txt"), "other\n");
    EXPECT_EQ(finding("mkdir-made-rc"), "0");
    EXPECT_EQ(finding("rmdir-made-rc"), "0");
    EXPECT_FALSE(fs::exists(pub / "made"));
    EXPECT_NE(finding("rmdir-many").find("Directory not empty"), std::string::npos) << finding("rmdir-many");
    EXPECT_EQ(finding("remove-rc"), "0");
    EXPECT_FALSE(fs::exists(pub / "many/file_150.txt"));
    EXPECT_TRUE(fs::exists(pub / "many/file_149.txt"));

    EXPECT_EQ(finding("cut-rc"), "0");
    EXPECT_EQ(finding("cut-size"), "1000");
    EXPECT_EQ(finding("cut-md5"), finding("expected-cut-md5"));
    EXPECT_EQ(finding("extended-size"), "3000");
    EXPECT_EQ(finding("extended-tail"), "0") << "the extension is not zeros";
    EXPECT_EQ(fs::file_size(pub / "sized.bin"), 3000u);
    EXPECT_EQ(finding("emptied-size"), "0");
    EXPECT_EQ(fs::file_size(pub / "emptied.txt"), 0u);

    EXPECT_EQ(finding("readonly-mode"), "555");
    EXPECT_NE(finding("readonly-write-rc"), "0") << "a read-only file was written";
    EXPECT_EQ(text_of(pub / "readonly.txt"), "keep\n");
    EXPECT_EQ(finding("chmod-640"), "777");
    EXPECT_NE(finding("symlink").find("Operation not supported"), std::string::npos) << finding("symlink");
    EXPECT_NE(finding("hardlink").find("Operation not supported"), std::string::npos) << finding("hardlink");
    EXPECT_FALSE(fs::exists(pub / "soft"));
    EXPECT_EQ(finding("touched"), "1000000000");
    EXPECT_EQ(text_of(pub / "x"), "intruder\n");
    EXPECT_EQ(text_of(pub / "y"), "original\nvia-open-fd\n") << "a write through an open file went elsewhere";
    EXPECT_EQ(finding("silly-renamed"), "1");
    EXPECT_EQ(finding("silly-write-rc"), "0");
    EXPECT_EQ(finding("silly-read"), "start more ");
    EXPECT_EQ(finding("silly-left"), "0");
    EXPECT_FALSE(fs::exists(pub / "unlinked"));
    // The same open file, written and read after each restart of the server.
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(finding("restart-term"), "restarted");
    EXPECT_EQ(finding("restart-kill"), "restarted");
    EXPECT_EQ(finding("synced-term"), "0");
    EXPECT_EQ(finding("synced-kill"), "0");
    EXPECT_EQ(finding("kept-term"), "after-term ");
    EXPECT_EQ(finding("kept-kill"), "after-term after-kill ");
    EXPECT_EQ(text_of(pub / "kept.txt"), "after-term\nafter-kill\n");
    EXPECT_EQ(finding("final-umount-rc"), "0");

    EXPECT_EQ(netd->stop(), 0);
    EXPECT_TRUE(netd->boxes().empty());
}

}  // namespace
