#include "platform/system.h"

#include "platform/windir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {

bool system_is_windows_nt() { return true; }

namespace {

// What the grandchild does between fork and exec: only calls that are safe
// there, since this process may have other threads (Qt's).
[[noreturn]] void exec_detached(const char* program, int report_fd) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        ::dup2(null, 0);
        ::close(null);
    }
    // Descriptors of this process (sockets, the single-instance mark) must
    // not live on in the started program; the report pipe closes on exec.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execv(program, argv);
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

bool start_program_detached(const std::string& path) {
    std::string host;
    if (!resolve(path, host))
        return false;
    struct stat info;
    if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(host.c_str(), X_OK) != 0)
        return false;

    // The exec's outcome comes back through a pipe that closes on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Two forks: the middle child ends at once, so the program is nobody's
    // child here and leaves no zombie behind.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        pid_t grandchild = ::fork();
        if (grandchild == 0)
            exec_detached(host.c_str(), report[1]);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            int error = 0;
            ssize_t n;
            while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            started = n == 0;  // closed by the exec, nothing written
        }
    }
    ::close(report[0]);
    return started;
}

}  // namespace plat
