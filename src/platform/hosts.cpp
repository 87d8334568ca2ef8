#include "platform/hosts.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace plat {

bool dotted_ipv4(const std::string& text, in_addr_t& address) {
    // inet_aton, unlike inet_addr, keeps a failure apart from 255.255.255.255.
    in_addr parsed{};
    if (text.empty() || ::inet_aton(text.c_str(), &parsed) == 0)
        return false;
    address = parsed.s_addr;
    return true;
}

bool resolve_ipv4(const std::string& name, in_addr_t& address) {
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type is enough: without it every address comes back once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in;
            std::memcpy(&in, a->ai_addr, sizeof in);
            address = in.sin_addr.s_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ok;
}

}  // namespace plat
