#pragma once

// Booting the kernel client tests' guest: a stock Debian kernel under qemu
// (software emulation) with a busybox initramfs and a script of the test's
// as its /init, on qemu's user network in the test's network namespace (the
// guest's 10.0.2.2 is our 127.0.0.1). kernel-client/prepare made the kernel
// and the initramfs beforehand. The guest reports on its console, one line
// "NETD-TEST <what> <value>" a finding.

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

namespace kernel_guest {

namespace fs = std::filesystem;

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

// Answers the guest's requests to restart the server: a line ("term",
// "kill") on a connection to port 5555, answered "restarted" or "failed" as
// `restart` tells, once it has done it.
class RestartOnRequest {
public:
    explicit RestartOnRequest(std::function<bool(const std::string&)> restart) : m_restart(std::move(restart)) {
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
    Prepared found{cache / "current/vmlinuz", cache / "current/base.cpio.gz"};
    if (!fs::exists(found.kernel) || !fs::exists(found.base)) {
        why = "no kernel in " + cache.string() + ": run tests/e2e/kernel-client/prepare " + cache.string();
        return {};
    }
    return found;
}

struct Outcome {
    std::string status;   // qemu's exit status
    std::string console;  // all the guest wrote
    std::map<std::string, std::string> findings;
};

// Boots the guest with `script` as its /init, its files in `work`, and
// waits (at most `timeout_s` seconds) until it has rebooted.
inline Outcome boot(const Prepared& guest, const fs::path& script, const fs::path& work, int timeout_s = 240) {
    // The prepared initramfs, and an archive with the guest's /init after it
    // (the kernel unpacks one archive after another; each starts on a
    // four-byte boundary).
    fs::path initrd = work / "initrd";
    {
        std::string image = text_of(guest.base);
        image.append((4 - image.size() % 4) % 4, '\0');
        image += newc_archive("init", text_of(script));
        std::ofstream(initrd, std::ios::binary) << image;
    }
    fs::path console_path = work / "console.log";
    // Software emulation, as on machines without virtualisation; the guest
    // ends with a reboot, which ends qemu, and a panic reboots at once.
    std::string command = "timeout " + std::to_string(timeout_s) +
                          " qemu-system-x86_64 -accel tcg -nographic -no-reboot -m 256"
                          " -kernel '" + guest.kernel.string() + "' -initrd '" + initrd.string() +
                          "' -append 'console=ttyS0 panic=-1 quiet loglevel=3'"
                          " -netdev user,id=net0 -device virtio-net-pci,netdev=net0,romfile="
                          " < /dev/null > '" + console_path.string() + "' 2>&1; echo $?";
    Outcome outcome;
    outcome.status = run_command(command);
    outcome.console = text_of(console_path);
    outcome.findings = findings_of(outcome.console);
    return outcome;
}

}  // namespace kernel_guest
