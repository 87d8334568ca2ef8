// A real client: a stock Debian kernel, booted under qemu (software
// emulation) with a busybox initramfs, mounts netd's export with its own NFS
// client over qemu's user network, in this test's network namespace (the
// guest's 10.0.2.2 is our 127.0.0.1). The guest's script,
// kernel-client/guest-init, reports on the console; kernel-client/prepare
// made the kernel and the initramfs beforehand.

#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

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
    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());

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
    EXPECT_EQ(finding("final-umount-rc"), "0");

    EXPECT_EQ(netd.stop(), 0);
    EXPECT_TRUE(netd.boxes().empty());
}

}  // namespace
