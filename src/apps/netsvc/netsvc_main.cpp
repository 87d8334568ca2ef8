// netsvc: the service edition of the server. The same services as netd's,
// headless and without any window library, as a system daemon beside which
// nfsconsole administers the installation.

#include "apps/netsvc/service.h"
#include "core/config.h"
#include "net/net.h"
#include "platform/credentials.h"
#include "platform/daemon.h"
#include "platform/signals.h"
#include "server/inode_keeping.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int command_line(int argc, char** argv) {
    if (argc == 1)
        return -1;
    const std::string_view option = argv[1];
    if (argc == 2 && option == "--version") {
        std::printf("netsvc %s\n", NETD_VERSION);
        return 0;
    }
    if (argc == 2 && option == "--help") {
        std::fputs("usage: netsvc [--help | --version]\n", stdout);
        return 0;
    }
    const bool known = option == "--version" || option == "--help";
    std::fprintf(stderr, "netsvc: unexpected argument '%s'\nusage: netsvc [--help | --version]\n",
                 known ? argv[2] : argv[1]);
    return 2;
}

// Serves until SIGTERM or SIGINT; SIGHUP reads the configuration again. The
// pass over the sockets never blocks; the wait wakes at least every 10
// seconds for idle connections and the inode table, and sooner when the
// service's timed work is due.
void serve() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_call = Clock::now();
    for (;;) {
        while (net_serve_ready(0) > 0) {
        }
        inode_table_save_when_due();
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = service_timed_work(now);
        int timeout_ms = 10 * 1000;
        if (due < now + std::chrono::milliseconds(timeout_ms))
            timeout_ms = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
        const std::array<int, 3> fds{net_ready_fd(), plat::termination_fd(), service_callout_fd()};
        std::array<bool, 3> ready{};
        // poll leaves out a descriptor of -1 (no calls made).
        plat::wait_readable(fds, ready, timeout_ms);
        // Idle, or about to do its own work: a caller's identity that the
        // last request left in force goes.
        if (!ready[0] || ready[1] || ready[2])
            plat::act_as_service();
        if (ready[2])
            service_callouts_readable();
        // The wait wakes for the timed work too: idle is ten seconds
        // without a call.
        if (ready[0])
            last_call = Clock::now();
        else if (Clock::now() - last_call >= std::chrono::seconds(10)) {
            service_idle();
            last_call = Clock::now();
        }
        if (!ready[1])
            continue;
        for (plat::SignalKind kind; (kind = plat::take_signal()) != plat::SignalKind::none;) {
            if (kind == plat::SignalKind::end)
                return;
            service_reload();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = command_line(argc, argv); status >= 0)
        return status;
    plat::termination_fd();

    check_ini();
    const std::string installation = installdir();
    if (installation.empty()) {
        std::fprintf(stderr, "netsvc: velta.ini names no installation directory; not started\n");
        return 1;
    }
    // One service per installation: its inode table, mount list and spool
    // are its own.
    int lock = -1;
    long holder = 0;
    int error = 0;
    const std::string lock_path = install_path("\\netsvc.lock");
    switch (plat::lock_installation(lock_path, lock, holder, error)) {
    case plat::InstallationLock::taken:
        break;
    case plat::InstallationLock::held:
        std::fprintf(stderr, "netsvc: another netsvc (process %ld) serves the installation %s; not started\n",
                     holder, installation.c_str());
        return 1;
    case plat::InstallationLock::failed:
        std::fprintf(stderr, "netsvc: cannot lock %s: %s; not started\n", lock_path.c_str(), std::strerror(error));
        return 1;
    }

    if (!service_start()) {
        plat::unlock_installation(lock);
        return 1;
    }
    serve();
    plat::act_as_service();
    service_stop();
    std::fprintf(stderr, "netsvc: stopped\n");
    plat::unlock_installation(lock);
    return 0;
}
