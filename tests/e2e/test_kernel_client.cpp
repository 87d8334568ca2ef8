// A real client: a stock Debian kernel, booted under qemu (software
// emulation) with a busybox initramfs, mounts netd's export with its own NFS
// client over qemu's user network, in this test's network namespace (the
// guest's 10.0.2.2 is our 127.0.0.1). The guest's script,
// kernel-client/guest-init, reports on the console; kernel-client/prepare
// made the kernel and the initramfs beforehand.

#include "harness.h"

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

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A cpio archive in the "newc" format holding one executable file.
std::string newc_archive(const std::string& name, const std::string& content) {
    std::string archive;
    auto pad = [&archive] { archive.append((4 - archive.size() % 4) % 4, '\0'); };
    auto entry = [&](const std::string& entry_name, unsigned mode, const std::string& data) {
        char header[111];
        std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, mode,
                      0u, 0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(entry_name.size() + 1), 0u);
        archive += header;
        archive += entry_name;
        archive += '\0';
        pad();
        archive += data;
        pad();
    };
    entry(name, 0100755, content);
    entry("TRAILER!!!", 0, "");
    return archive;
}

// The guest's findings: "NETD-TEST <what> <value>" lines of the console.
std::map<std::string, std::string> findings_of(const std::string& console) {
    std::map<std::string, std::string> findings;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t at = line.find("NETD-TEST ");
        if (at == std::string::npos)
            continue;
        std::string rest = line.substr(at + 10);
        size_t space = rest.find(' ');
        std::string what = rest.substr(0, space);
        findings.emplace(what, space == std::string::npos ? "" : rest.substr(space + 1));
    }
    return findings;
}

// Restarts netd when the guest asks: a line "term" (stopped) or "kill"
// (killed once the inode table holds `saved_name`) on a connection to
// port 5555, answered "restarted" or "failed" once netd serves again.
class RestartOnRequest {
public:
    RestartOnRequest(const TestInstall& install, std::unique_ptr<Netd>& netd, std::string saved_name)
        : m_install(install), m_netd(netd), m_saved_name(std::move(saved_name)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5555);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_listener, 4) == 0;
        if (m_listening)
            m_thread = std::thread([this] { serve(); });
    }
    ~RestartOnRequest() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    bool listening() const { return m_listening; }
    int restarts() const { return m_restarts; }

private:
    void serve() {
        for (;;) {
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            char line[16] = {};
            ssize_t n = ::recv(connection, line, sizeof line - 1, 0);
            std::string how(line, n > 0 ? static_cast<size_t>(n) : 0);
            bool done = restart(how.substr(0, how.find('\n')));
            std::string answer = done ? "restarted\n" : "failed\n";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    bool restart(const std::string& how) {
        if (how == "term") {
            if (m_netd->stop() != 0)
                return false;
        } else if (how == "kill") {
            // Calls keep the server's loop turning until the table is saved.
            std::string saved = fs::path(m_install.drive_c()) / "velta/inodes";
            CLIENT* poke = udp_client(111, 100000, 2, 400);
            for (int i = 0; i < 150 && slurp(saved).find(m_saved_name) == std::string::npos; ++i) {
                if (poke)
                    call(poke, 0, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr, 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (poke)
                clnt_destroy(poke);
            if (slurp(saved).find(m_saved_name) == std::string::npos)
                return false;
            ::kill(m_netd->pid(), SIGKILL);
            m_netd->wait_exit();
        } else {
            return false;
        }
        m_netd = std::make_unique<Netd>(m_install);
        if (!m_netd->wait_ready())
            return false;
        ++m_restarts;
        return true;
    }

    const TestInstall& m_install;
    std::unique_ptr<Netd>& m_netd;
    std::string m_saved_name;
    int m_listener = -1;
    bool m_listening = false;
    std::thread m_thread;
    std::atomic<int> m_restarts{0};
};

std::string md5_of(const fs::path& path) {
    std::string sum = run_command("md5sum < '" + path.string() + "'");
    return sum.substr(0, sum.find(' '));
}

TEST(KernelClient, MountsAndWorksOnAnExportWithTheKernelsOwnClient) {
    if (run_command("dpkg --print-architecture") != "amd64\n")
        GTEST_SKIP() << "the guest is Debian's amd64 kernel, whose package is for amd64 machines only";
    const char* cache_dir = std::getenv("NETD_KERNEL_CACHE");
    fs::path cache = cache_dir ? cache_dir : NETD_KERNEL_CACHE;
    fs::path kernel = cache / "current/vmlinuz";
    fs::path base = cache / "current/base.cpio.gz";
    ASSERT_TRUE(fs::exists(kernel) && fs::exists(base))
        << "no kernel in " << cache << ": run tests/e2e/kernel-client/prepare " << cache;

    TestInstall install;
    install.write_c("velta/exports", "c:\\public;1  \r\n");
    fs::path pub = fs::path(install.drive_c()) / "public";
    fs::create_directories(pub);
    install.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[nfs]\r\ninodeSaveDelay=1\r\n");
    auto netd = std::make_unique<Netd>(install);
    ASSERT_TRUE(netd->wait_ready());
    auto restarter = std::make_unique<RestartOnRequest>(install, netd, " kept.txt\n");
    ASSERT_TRUE(restarter->listening());

    // The prepared initramfs, and an archive with the guest's /init after it
    // (the kernel unpacks one archive after another; each starts on a
    // four-byte boundary).
    fs::path work = fs::path(install.windir()).parent_path();
    fs::path initrd = work / "initrd";
    {
        std::string image = text_of(base);
        image.append((4 - image.size() % 4) % 4, '\0');
        image += newc_archive("init", text_of(KERNEL_CLIENT_GUEST));
        std::ofstream(initrd, std::ios::binary) << image;
    }
    fs::path console_path = work / "console.log";
    // Software emulation, as on machines without virtualisation; the guest
    // ends with a reboot, which ends qemu, and a panic reboots at once.
    std::string command = "timeout 240 qemu-system-x86_64 -accel tcg -nographic -no-reboot -m 256"
                          " -kernel '" + kernel.string() + "' -initrd '" + initrd.string() +
                          "' -append 'console=ttyS0 panic=-1 quiet loglevel=3'"
                          " -netdev user,id=net0 -device virtio-net-pci,netdev=net0,romfile="
                          " < /dev/null > '" + console_path.string() + "' 2>&1; echo $?";
    std::string status = run_command(command);
    int restarts = restarter->restarts();
    restarter.reset();
    std::string console = text_of(console_path);
    auto findings = findings_of(console);
    ASSERT_EQ(findings.count("done"), 1u) << "the guest did not finish (qemu ended with " << status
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
