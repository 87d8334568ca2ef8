#include "net/route.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

std::string local_address_toward(const sockaddr_in& peer) {
    int socket_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0)
        return "";
    sockaddr_in target = peer;
    target.sin_family = AF_INET;
    if (target.sin_port == 0)
        target.sin_port = htons(111);
    std::string dotted;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Connecting a datagram socket only picks the route and its source.
    if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            dotted = text;
    }
    ::close(socket_fd);
    return dotted;
}

}  // namespace net
