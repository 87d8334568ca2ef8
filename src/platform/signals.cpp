#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace plat {

namespace {
int g_pipe[2] = {-1, -1};

// Each signal writes its own number, so that a reader can tell them apart.
void on_signal(int signal) {
    int saved = errno;
    char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

int termination_fd() {
    if (g_pipe[0] >= 0)
        return g_pipe[0];
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return g_pipe[0];
}

void termination_drain() {
    char buffer[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

SignalKind take_signal() {
    char byte = 0;
    if (g_pipe[0] < 0 || ::read(g_pipe[0], &byte, 1) != 1)
        return SignalKind::none;
    return byte == SIGHUP ? SignalKind::reload : SignalKind::end;
}

}  // namespace plat
