#include "platform/instance.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {
socklen_t abstract_address(const std::string& mark, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t len = std::min(mark.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, mark.data(), len);  // leading NUL: abstract namespace
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

int connect_to(const std::string& mark) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr;
    socklen_t len = abstract_address(mark, addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
// The name the kernel keeps for a process (its program's file name, cut to
// 15 characters); "" when it cannot be read.
std::string process_name(pid_t pid) {
    if (pid <= 0)
        return {};
    int fd = ::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string name(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}
}  // namespace

int instance_claim(const std::string& mark) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr;
    socklen_t len = abstract_address(mark, addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool instance_held(const std::string& mark) {
    int fd = connect_to(mark);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

InstanceHolder instance_holder(const std::string& mark, long* uid, std::string* program) {
    int fd = connect_to(mark);
    if (fd < 0)
        return InstanceHolder::none;
    ucred peer{};
    socklen_t length = sizeof peer;
    bool told = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer;
    ::close(fd);
    if (!told)
        return InstanceHolder::other_user;
    if (uid)
        *uid = static_cast<long>(peer.uid);
    if (program)
        *program = process_name(peer.pid);
    return peer.uid == ::geteuid() ? InstanceHolder::same_user : InstanceHolder::other_user;
}

bool instance_send(const std::string& mark, int message) {
    int fd = connect_to(mark);
    if (fd < 0)
        return false;
    char line[32];
    int n = std::snprintf(line, sizeof line, "%d\n", message);
    bool sent = ::send(fd, line, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    ::close(fd);
    return sent;
}

int instance_receive(int listen_fd) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    // The sender writes its line before closing; wait briefly so a slow
    // sender cannot stall the holder's loop.
    pollfd p{fd, POLLIN, 0};
    char line[32] = {};
    int message = -1;
    if (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::recv(fd, line, sizeof line - 1, 0);
        if (n > 0)
            message = std::atoi(line);
    }
    ::close(fd);
    return message;
}

void instance_release(int listen_fd) {
    if (listen_fd >= 0)
        ::close(listen_fd);
}

}  // namespace plat
