#include "platform/daemon.h"

#include "platform/windir.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace plat {

InstallationLock lock_installation(const std::string& path, int& fd, long& holder, int& error) {
    fd = -1;
    holder = 0;
    error = 0;
    std::string host;
    if (!resolve(path, host, Resolve::parent_exists)) {
        error = ENOENT;
        return InstallationLock::failed;
    }
    int file = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file < 0) {
        error = errno;
        return InstallationLock::failed;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        if (error == EWOULDBLOCK) {
            error = 0;
            char text[32] = {};
            if (::pread(file, text, sizeof text - 1, 0) > 0)
                holder = std::strtol(text, nullptr, 10);
            ::close(file);
            return InstallationLock::held;
        }
        ::close(file);
        return InstallationLock::failed;
    }
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(file, 0) == 0)
        [[maybe_unused]] ssize_t written = ::pwrite(file, text, static_cast<size_t>(length), 0);
    fd = file;
    return InstallationLock::taken;
}

void unlock_installation(int fd) {
    if (fd >= 0)
        ::close(fd);
}

int wait_readable(std::span<const int> fds, std::span<bool> ready, int timeout_ms) {
    std::vector<pollfd> polled(fds.size());
    for (size_t i = 0; i < fds.size(); ++i)
        polled[i] = pollfd{fds[i], POLLIN, 0};
    int count = ::poll(polled.data(), polled.size(), timeout_ms);
    for (size_t i = 0; i < fds.size() && i < ready.size(); ++i)
        ready[i] = count > 0 && (polled[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return count > 0 ? count : 0;
}

std::string local_time_text(int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return "1970-01-01 00:00:00";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint64_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace plat
