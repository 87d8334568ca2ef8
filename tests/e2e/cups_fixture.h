#pragma once

// A private print scheduler for tests: its own configuration, state, spool
// and logs in a temporary directory, listening only on a unix socket there.
// Its queues print through a filter that copies the data unchanged onto a
// file device, so that a test reads exactly what a printer would have got.
//
// Needs root (the scheduler runs its filters as user lp, so every directory
// above the job files is made searchable by others) and the Debian packages
// cups (scheduler and the gziptoany filter) and cups-client (lpadmin, lpstat).
// The constructor points CUPS_SERVER of this process at the socket, so that
// the lp tools and every program started afterwards use this scheduler.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CupsServer {
public:
    CupsServer() {
        char pattern[] = "/tmp/netd-cups-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_dir = pattern;
        for (const char* sub : {"", "/conf", "/state", "/cache", "/spool", "/spool/tmp", "/log", "/out"}) {
            std::filesystem::create_directories(m_dir + sub);
            ::chmod((m_dir + sub).c_str(), 0711);
        }
        m_socket = m_dir + "/cups.sock";
        write(m_dir + "/cupsd.conf",
              "LogLevel warn\n"
              "Listen " + m_socket + "\n"
              "Browsing No\n"
              "WebInterface No\n"
              "DefaultAuthType None\n"
              // Keeps every job's document as the queue received it.
              "PreserveJobFiles Yes\n"
              "MaxJobs 0\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        write(m_dir + "/cups-files.conf",
              "ServerRoot " + m_dir + "/conf\n"
              "StateDir " + m_dir + "/state\n"
              "CacheDir " + m_dir + "/cache\n"
              "RequestRoot " + m_dir + "/spool\n"
              "TempDir " + m_dir + "/spool/tmp\n"
              "AccessLog " + m_dir + "/log/access_log\n"
              "ErrorLog " + m_dir + "/log/error_log\n"
              "PageLog " + m_dir + "/log/page_log\n"
              "FileDevice Yes\n");
        write(m_dir + "/pass.ppd", kPassThroughPpd);
        setenv("CUPS_SERVER", m_socket.c_str(), 1);

        m_pid = fork();
        if (m_pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(kCupsd, "cupsd", "-f", "-c", (m_dir + "/cupsd.conf").c_str(), "-s",
                  (m_dir + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        m_ready = m_pid > 0 && until(10000, [this] { return accepts(); });
    }

    ~CupsServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!until(5000, [this] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; })) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        unsetenv("CUPS_SERVER");
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }

    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // The scheduler runs and answers on its socket.
    bool ready() const { return m_ready; }
    const std::string& socket_path() const { return m_socket; }
    const std::string& dir() const { return m_dir; }

    // Adds an enabled queue that accepts jobs and writes each job's output to
    // output_path(name), replacing the previous job's. `make_default` makes it
    // the scheduler's default destination.
    bool add_queue(const std::string& name, bool make_default = false) {
        bool added = run({"lpadmin", "-p", name, "-E", "-v", "file:" + output_path(name), "-P", m_dir + "/pass.ppd"});
        if (added && make_default)
            added = run({"lpadmin", "-d", name});
        return added;
    }

    std::string output_path(const std::string& name) const { return m_dir + "/out/" + name; }

    // The output of the last job printed on queue `name`; "" when none.
    std::string output(const std::string& name) const { return read(output_path(name)); }

    // The scheduler's job list in one of lpstat's -W selections ("completed",
    // "not-completed", "all"), one line per job.
    std::vector<std::string> jobs(const std::string& which = "all") const {
        std::vector<std::string> lines;
        std::istringstream in(capture({"lpstat", "-W", which, "-o"}));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    // Waits until `count` jobs have completed and none is waiting or printing.
    bool wait_completed(size_t count, int timeout_ms = 20000) const {
        return until(timeout_ms, [&] { return jobs("not-completed").empty() && jobs("completed").size() >= count; });
    }

    // The document of job `id` (1, 2, ...) as the queue received it.
    std::string document(int id) const {
        char name[32];
        std::snprintf(name, sizeof name, "/spool/d%05d-001", id);
        return read(m_dir + name);
    }

    // Runs a program with this scheduler's environment; true on exit status 0.
    static bool run(const std::vector<std::string>& argv) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            exec(argv);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Runs a program; answers what it wrote to standard output.
    static std::string capture(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(fds[1], 1);
            dup2(null, 2);
            ::close(fds[0]);
            exec(argv);
        }
        ::close(fds[1]);
        std::string output;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        return output;
    }

    static bool until(int timeout_ms, const auto& condition) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    static constexpr const char* kCupsd = "/usr/sbin/cupsd";

    // Letter paper with a 0.25 inch left margin: 8 inches of printable width.
    // Both the raw data and the banner's PDF reach the device unchanged; a
    // queue without any filter would report its jobs done without writing
    // the device file.
    static constexpr const char* kPassThroughPpd =
        "*PPD-Adobe: \"4.3\"\n"
        "*FormatVersion: \"4.3\"\n"
        "*FileVersion: \"1.0\"\n"
        "*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n"
        "*PCFileName: \"PASS.PPD\"\n"
        "*Manufacturer: \"Test\"\n"
        "*Product: \"(Pass Through)\"\n"
        "*ModelName: \"Pass Through\"\n"
        "*ShortNickName: \"Pass Through\"\n"
        "*NickName: \"Pass Through\"\n"
        "*PSVersion: \"(3010.000) 0\"\n"
        "*LanguageLevel: \"3\"\n"
        "*ColorDevice: False\n"
        "*DefaultColorSpace: Gray\n"
        "*FileSystem: False\n"
        "*Throughput: \"1\"\n"
        "*cupsFilter: \"application/vnd.cups-raw 0 gziptoany\"\n"
        "*cupsFilter: \"application/pdf 0 gziptoany\"\n"
        "*cupsFilter: \"application/postscript 0 gziptoany\"\n"
        "*OpenUI *PageSize/Page Size: PickOne\n"
        "*DefaultPageSize: Letter\n"
        "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
        "*CloseUI: *PageSize\n"
        "*OpenUI *PageRegion: PickOne\n"
        "*DefaultPageRegion: Letter\n"
        "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
        "*CloseUI: *PageRegion\n"
        "*DefaultImageableArea: Letter\n"
        "*ImageableArea Letter/Letter: \"18 36 594 756\"\n"
        "*DefaultPaperDimension: Letter\n"
        "*PaperDimension Letter/Letter: \"612 792\"\n";

    [[noreturn]] static void exec(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    bool accepts() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string m_dir, m_socket;
    pid_t m_pid = -1;
    bool m_ready = false;
};
