#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "platform/msgbox.h"
#include "platform/walk.h"

// Who sent a call: its IPv4 address and, when the call carried an AUTH_UNIX
// credential, the user and group numbers in it.
struct Caller {
    in_addr_t address = 0;  // network byte order
    uint16_t port = 0;      // host byte order
    bool has_unix = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // The credential's further groups (AUTH_UNIX carries at most 16).
    static constexpr size_t kMaxGroups = 16;
    uint32_t gids[kMaxGroups] = {};
    uint8_t gid_count = 0;
    // The machine name of an AUTH_UNIX credential, as the client sent it;
    // nullptr without one. It lives as long as the call is served.
    const char* machine = nullptr;
};

enum class Transport { datagram, stream };

// One call to one of the services, built once where it enters (the socket
// layer) and handed down to everything that serves it: the export rules ask
// who called, the file layer walks its paths with the request's walks, and
// whatever is to wait until the reply has gone is left here. While a request
// lives, a message box it raises does not stop the services.
struct Request {
    explicit Request(const Caller& caller = {}, Transport transport = Transport::datagram,
                     std::chrono::steady_clock::time_point stamp = std::chrono::steady_clock::now())
        : caller(caller), transport(transport), stamp(stamp), walks(stamp) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const Caller caller;
    const Transport transport;
    // When the call arrived: what was worked out before it (where the
    // export directories lie, a drive's root) is trusted for a second, and
    // is looked at again before it refuses anything.
    const std::chrono::steady_clock::time_point stamp;
    plat::Walks walks;
    // Runs once the reply has been sent (the despooler, after PR_START).
    void (*after_reply)() = nullptr;

private:
    plat::ServingScope serving_;
};
