// netsvc beside the system's port mapper: a private rpcbind in this test's
// network namespace, with a /run of its own (rpcbind's socket and lock lie
// there, and the machine's own rpcbind, if any, must not be touched).

#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <gtest/gtest.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

const Lines kRpcbindOwn{"100000 2 tcp 111", "100000 2 udp 111", "100000 3 tcp 111",
                        "100000 3 udp 111", "100000 4 tcp 111", "100000 4 udp 111"};

class NetsvcBesideRpcbind : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::access("/usr/sbin/rpcbind", X_OK) != 0) {
            skip_reason = "rpcbind is not installed";
            return;
        }
        // The private /run: a mount namespace of this process's own.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
            skip_reason = std::string("no private /run for rpcbind: ") + std::strerror(errno);
            return;
        }
        rpcbind = fork();
        if (rpcbind == 0) {
            execl("/usr/sbin/rpcbind", "rpcbind", "-f", "-w", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && port_mapper_rows() != kRpcbindOwn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (port_mapper_rows() != kRpcbindOwn)
            skip_reason = "rpcbind did not come up in the test's namespace";
    }
    static void TearDownTestSuite() {
        if (rpcbind > 0) {
            kill(rpcbind, SIGTERM);
            waitpid(rpcbind, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
    }
    static inline pid_t rpcbind = -1;
    static inline std::string skip_reason;
};

TEST_F(NetsvcBesideRpcbind, RegistersWhatItServesAndTakesItBackAtTheEnd) {
    TestInstall install;
    install.write_c("velta/exports", "c:\\Data;1\r\n");
    install.write_c("Data/x", "");
    // Left by an earlier run that was killed: replaced, not kept beside.
    // (Registered as pmap_set does, without the address it never frees.)
    netconfig* udp = getnetconfigent("udp");
    ASSERT_TRUE(udp);
    sockaddr_in stale{};
    stale.sin_family = AF_INET;
    stale.sin_port = htons(4444);
    netbuf where{sizeof stale, sizeof stale, &stale};
    EXPECT_TRUE(rpcb_set(100005, 1, udp, &where));
    freenetconfigent(udp);

    Netsvc netsvc(install);
    ASSERT_TRUE(netsvc.wait_ready());
    ASSERT_TRUE(netsvc.wait_stderr("registered with the system's port mapper"))
        << testing::PrintToString(netsvc.stderr_lines());
    Lines expected = kRpcbindOwn;
    for (const char* row : {"100003 2 tcp 2049", "100003 2 udp 2049", "100003 3 tcp 2049", "100003 3 udp 2049", "100005 1 tcp 1058", "100005 1 udp 1058",
                            "100005 3 tcp 1058", "100005 3 udp 1058", "150001 1 udp 746", "150001 2 udp 747"})
        expected.push_back(row);
    // The lock manager and the status monitor, where the system put them.
    for (const char* version : {"1", "3", "4"})
        for (unsigned protocol : {IPPROTO_TCP, IPPROTO_UDP})
            expected.push_back(std::string("100021 ") + version + (protocol == IPPROTO_TCP ? " tcp " : " udp ") +
                               std::to_string(port_mapper_port(100021, 4, protocol)));
    for (unsigned protocol : {IPPROTO_TCP, IPPROTO_UDP})
        expected.push_back(std::string("100024 1") + (protocol == IPPROTO_TCP ? " tcp " : " udp ") +
                           std::to_string(port_mapper_port(100024, 1, protocol)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(port_mapper_rows(), expected);
    // The system's tools find the mount service through rpcbind.
    EXPECT_EQ(run_command("/usr/sbin/showmount -e 127.0.0.1 2>&1"),
              "Export list for 127.0.0.1:\n"
              "c:/velta/SPOOL/PCNFSD (everyone)\n"
              "c:/Data               (everyone)\n");

    EXPECT_EQ(netsvc.stop(), 0);
    EXPECT_EQ(port_mapper_rows(), kRpcbindOwn);
}

}  // namespace
