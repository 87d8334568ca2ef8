#pragma once

// Booting the kernel client tests' guest: a stock Debian kernel under qemu
// (software emulation) with a busybox initramfs and a script of the test's
// as its /init, on a tap device of the test's network namespace: we are
// 10.0.2.2 there, the guest 10.0.2.15, and each can call the other (the
// server calls the guest's lock manager and status daemon back).
// kernel-client/prepare made the kernel and the initramfs beforehand. The
// guest reports on its console, one line "NETD-TEST <what> <value>" a
// finding.

#include "harness.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kernel_guest {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A cpio archive in the "newc" format of executable files: their names in
// the archive and their contents.
std::string newc_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string archive;
    auto pad = [&archive] { archive.append((4 - archive.size() % 4) % 4, '\0'); };
    unsigned inode = 0;
    auto entry = [&](const std::string& entry_name, unsigned mode, const std::string& data) {
        char header[111];
        std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ++inode, mode,
                      0u, 0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(entry_name.size() + 1), 0u);
        archive += header;
        archive += entry_name;
        archive += '\0';
        pad();
        archive += data;
        pad();
    };
    for (const auto& [name, content] : files)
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

// Answers the guest's requests to restart the server: a line ("term",
// "kill") on a connection to port 5555 (of any address: the guest calls
// 10.0.2.2), answered "restarted" or "failed" as `restart` tells, once it
// has done it.
class RestartOnRequest {
public:
    explicit RestartOnRequest(std::function<bool(const std::string&)> restart) : m_restart(std::move(restart)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5555);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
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
            bool done = m_restart(how.substr(0, how.find('\n')));
            if (done)
                ++m_restarts;
            std::string answer = done ? "restarted\n" : "failed\n";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::function<bool(const std::string&)> m_restart;
    int m_listener = -1;
    bool m_listening = false;
    std::thread m_thread;
    std::atomic<int> m_restarts{0};
};

// The prepared kernel and initramfs: empty when missing, with `why` saying so.
struct Prepared {
    fs::path kernel, base;
    explicit operator bool() const { return !kernel.empty(); }
};
inline Prepared prepared(std::string& why) {
    const char* cache_dir = std::getenv("NETD_KERNEL_CACHE");
    fs::path cache = cache_dir ? cache_dir : NETD_KERNEL_CACHE;
    Prepared found{cache / "guest/current/vmlinuz", cache / "guest/current/base.cpio.gz"};
    if (!fs::exists(found.kernel) || !fs::exists(found.base)) {
        why = "no kernel in " + cache.string() + ": run tests/e2e/kernel-client/prepare " + cache.string();
        return {};
    }
    return found;
}

// The guest's network: a tap device of this network namespace with our
// address, 10.0.2.2, on it; qemu makes it the guest's eth0. Gone with the
// object (and with the namespace in any case).
class GuestLink {
public:
    static constexpr const char* kHostAddress = "10.0.2.2";
    static constexpr const char* kGuestAddress = "10.0.2.15";

    GuestLink() {
        if (!fs::exists("/dev/net/tun")) {
            m_why = "/dev/net/tun is missing: the guest's network is a tap device (load the tun module)";
            return;
        }
        std::string made = run_command("{ ip tuntap add dev " + m_device + " mode tap && ip addr add " +
                                       kHostAddress + "/24 dev " + m_device + " && ip link set " + m_device +
                                       " up; } 2>&1 && echo ok");
        if (made.size() < 3 || made.compare(made.size() - 3, 3, "ok\n") != 0)
            m_why = "cannot make the guest's tap device " + m_device + " (root in the test's network namespace " +
                    "and /dev/net/tun needed): " + made;
    }
    ~GuestLink() { run_command("ip link del " + m_device + " 2>/dev/null"); }
    GuestLink(const GuestLink&) = delete;
    GuestLink& operator=(const GuestLink&) = delete;

    explicit operator bool() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    const std::string& device() const { return m_device; }

private:
    std::string m_device = "netd-guest";
    std::string m_why;
};

// What a boot adds to the prepared guest besides its /init.
struct Extras {
    // Files for the guest's /init archive: their path there (in a directory
    // the initramfs has) and here.
    std::vector<std::pair<std::string, fs::path>> files;
    // Groups of steps the guest's script runs besides its usual ones, which
    // it reads from the kernel's command line ("netd.steps=a,b").
    std::vector<std::string> steps;
};

struct Outcome {
    std::string status;   // qemu's exit status
    std::string console;  // all the guest wrote
    std::map<std::string, std::string> findings;
};

// Boots the guest on `link` with `script` as its /init, its files in `work`,
// and waits (at most `timeout_s` seconds) until it has rebooted.
inline Outcome boot(const Prepared& guest, const GuestLink& link, const fs::path& script, const fs::path& work,
                    int timeout_s = 240, const Extras& extras = {}) {
    // The prepared initramfs, and an archive with the guest's /init and the
    // extra files after it (the kernel unpacks one archive after another;
    // each starts on a four-byte boundary).
    fs::path initrd = work / "initrd";
    {
        std::string image = text_of(guest.base);
        image.append((4 - image.size() % 4) % 4, '\0');
        std::vector<std::pair<std::string, std::string>> files{{"init", text_of(script)}};
        for (const auto& [name, path] : extras.files)
            files.emplace_back(name, text_of(path));
        image += newc_archive(files);
        std::ofstream(initrd, std::ios::binary) << image;
    }
    std::string steps;
    for (const std::string& group : extras.steps)
        steps += (steps.empty() ? " netd.steps=" : ",") + group;
    fs::path console_path = work / "console.log";
    // Software emulation, as on machines without virtualisation; the guest
    // ends with a reboot, which ends qemu, and a panic reboots at once.
    std::string command = "timeout " + std::to_string(timeout_s) +
                          " qemu-system-x86_64 -accel tcg -nographic -no-reboot -m 256"
                          " -kernel '" + guest.kernel.string() + "' -initrd '" + initrd.string() +
                          "' -append 'console=ttyS0 panic=-1 quiet loglevel=3" + steps + "'"
                          " -netdev tap,id=net0,ifname=" + link.device() + ",script=no,downscript=no"
                          " -device virtio-net-pci,netdev=net0,romfile="
                          " < /dev/null > '" + console_path.string() + "' 2>&1; echo $?";
    Outcome outcome;
    outcome.status = run_command(command);
    outcome.console = text_of(console_path);
    outcome.findings = findings_of(outcome.console);
    return outcome;
}

}  // namespace kernel_guest
