// The console beside the running service edition: nfsconsole starts while
// netsvc serves (netsvc holds no single-instance mark), and the console's
// Mounted Clients page shows the mounts netsvc keeps, and clears them under
// it. The page is the console's own widget, driven offscreen in this
// process on the installation both programs use.

#include "clients_page.h"
#include "nfs3_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

bool until(int timeout_ms, const auto& condition) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// DUMP of MOUNT version 1 as "host:directory" lines.
Lines dump() {
    CLIENT* client = udp_client(1058, MOUNTPROG, MOUNTVERS);
    if (!client)
        return {"(no client)"};
    mountlist list = nullptr;
    Lines lines;
    if (call(client, MOUNTPROC_DUMP, xdrfn(xdr_void), nullptr, xdrfn(xdr_mountlist), &list) != RPC_SUCCESS)
        lines.push_back("(unanswered)");
    for (mountbody* body = list; body; body = body->ml_next)
        lines.push_back(std::string(body->ml_hostname) + ":" + body->ml_directory);
    xdr_free(xdrfn(xdr_mountlist), &list);
    clnt_destroy(client);
    return lines;
}

TEST(ConsoleBesideNetsvc, TheConsoleRunsAndShowsAndClearsTheServicesMounts) {
    nfs3_client::Server server;
    ASSERT_TRUE(server.start()) << testing::PrintToString(server.program().stderr_lines());
    ASSERT_EQ(nfs_client::mount("c:/export", "127.0.0.2").status, 0);

    Console console(server.install());
    ASSERT_TRUE(until(10000, [] { return instance_mark_held(); })) << "the console did not start";
    EXPECT_TRUE(console.running());
    EXPECT_TRUE(server.program().running());
    EXPECT_EQ(console.boxes(), Lines{});

    // The page reads the service's directory from the registry, as the
    // console does: this process is on the same installation.
    setenv("WINDIR", server.install().windir().c_str(), 1);
    ClientsPage page;
    const std::string text = page.text();
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.2"), std::string::npos) << text;
    EXPECT_NE(text.find("c:/export"), std::string::npos) << text;

    // Clear All, answered Yes: the page, the file and the service's own
    // list are empty; the next mount lands in the same file.
    EXPECT_EQ(page.clear_all(), 1);
    EXPECT_EQ(page.text(), "");
    EXPECT_EQ(ClientsPage::mount_list(), "");
    EXPECT_EQ(dump(), Lines{});
    ASSERT_EQ(nfs_client::mount("c:/export").status, 0);
    EXPECT_NE(ClientsPage::mount_list().find("c:/export"), std::string::npos) << ClientsPage::mount_list();

    EXPECT_EQ(console.stop(), 0);
    EXPECT_TRUE(server.program().running()) << "the console's end is not the service's";
    EXPECT_TRUE(server.stop());
}

}  // namespace
