// netd at a desktop: the real binary on a real X server (Xvfb), its window
// found and worked with xdotool as a user would, its pixels read back from
// the screen.

#include "desktop.h"
#include "harness.h"
#include "nfs_client.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Desktop : public DesktopTest {};

// Processor time a process has used so far (user and system).
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// A UDP client socket that keeps its port while the test waits for a reply.
class Caller {
public:
    Caller() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Caller() { ::close(m_socket); }
    void send(unsigned short port, const std::string& datagram) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    }
    bool replied(int timeout_ms) {
        pollfd p{m_socket, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }

private:
    int m_socket;
};

TEST_F(Desktop, MainWindowShowsTheExportsWhileTheServicesAnswer) {
    TestInstall install;
    install.write_c("velta/exports",
                    "c:\\public;1  \r\n"
                    "# a comment line is not shown\r\n"
                    "d:\\src alpha 10.0.0.7;2 alpha -ro guest -rw alice \r\n"
                    "c:\\data host1 host2;0  \r\n");
    Netd netd(install, x.display());
    ASSERT_TRUE(netd.wait_ready()) << "the port mapper did not answer";

    std::string window = window_named("NFS  Server ");
    ASSERT_FALSE(window.empty()) << "no window titled \"NFS  Server \"";

    // The header band, white on teal, heads the client pane.
    QImage before;
    auto [header_top, header_bottom] = painted_band(window, 4, qRgb(0, 128, 128), &before);
    ASSERT_FALSE(before.isNull());
    if (const char* shot = std::getenv("DESKTOP_SHOT"))
        before.save(shot);
    ASSERT_GE(header_top, 0) << "no teal header";

    // Down selects the first row: a dark gold band under the header. Further
    // Downs stop at the last of the three exports.
    keys(window, "Down");
    auto [first_top, first_bottom] = painted_band(window, 4, qRgb(184, 134, 11));
    ASSERT_GT(first_top, header_bottom) << "Down selected no row";
    int row_height = first_bottom - first_top + 1;

    keys(window, "Down Down Down Down");
    auto [last_top, last_bottom] = band(grab(window), 4, qRgb(184, 134, 11));
    EXPECT_EQ(last_top, first_top + 2 * row_height) << "three rows expected";
    EXPECT_EQ(last_bottom - last_top + 1, row_height);

    // While the exports editor is open no request is served; the call that
    // came meanwhile is answered once it closes.
    keys(window, "alt+n");
    std::string editor = window_named("NFS Server Export");
    ASSERT_FALSE(editor.empty()) << "Alt+N opened no exports editor";
    Caller caller;
    caller.send(111, encode_call(7, 100000, 2, 0));
    double cpu_before = cpu_seconds(netd.pid());
    EXPECT_FALSE(caller.replied(1500)) << "a request was served while a modal dialog was open";
    // The waiting request must not keep the loop busy meanwhile.
    EXPECT_LT(cpu_seconds(netd.pid()) - cpu_before, 0.5) << "netd spun while the dialog was open";
    keys(editor, "Escape");
    EXPECT_TRUE(caller.replied(5000)) << "the request was not answered after the dialog closed";

    EXPECT_EQ(netd.stop(), 0);
    EXPECT_TRUE(netd.boxes().empty());
}

// A message box that a request over a connection brings up does not hold the
// services: the request is answered, and so are datagrams, established and
// new connections, while the box waits for the operator.
TEST_F(Desktop, ABoxShownWhileServingAConnectionHoldsNobody) {
    TestInstall install;
    install.write_c("velta/exports", "c:\\public;1  \r\n");
    std::filesystem::path locked = std::filesystem::path(install.drive_c()) / "public/locked.txt";
    std::filesystem::create_directories(locked.parent_path());
    install.write_c("public/locked.txt", "locked");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read);
    Netd netd(install, x.display());
    ASSERT_TRUE(netd.wait_ready()) << "the port mapper did not answer";

    using namespace nfs_client;
    Handle root = mount("c:/public", nullptr, Over::tcp).handle;
    Handle file = Client(nullptr, Over::tcp).lookup(root, "locked.txt").handle;
    ASSERT_EQ(file.size(), 32u);
    Stream established(2049);
    ASSERT_TRUE(established.send_record(encode_call(1, 100003, 2, 0)));
    ASSERT_FALSE(established.receive_record(2000).empty());

    // Truncating a read-only file tells the operator in a box, inside the
    // request's dispatch.
    Stream truncating(2049);
    sattrargs args{to_fh(file), unchanged()};
    args.attributes.size = 0;
    ASSERT_TRUE(truncating.send_record(encode_call(2, 100003, 2, 2, xdrfn(xdr_sattrargs), &args)));
    std::string box = window_named("cannot open file in setattr");
    ASSERT_FALSE(box.empty()) << "no box";

    attrstat result{};
    ReplyHeader header = decode_reply(truncating.receive_record(5000), xdrfn(xdr_attrstat), &result);
    ASSERT_TRUE(header.decoded) << "the SETATTR was not answered while its box was open";
    EXPECT_EQ(result.status, NFSERR_ACCES);

    Caller caller;
    caller.send(111, encode_call(3, 100000, 2, 0));
    ASSERT_TRUE(established.send_record(encode_call(4, 100003, 2, 0)));
    Stream newcomer(111);
    ASSERT_TRUE(newcomer.send_record(encode_call(5, 100000, 2, 0)));
    EXPECT_TRUE(caller.replied(5000)) << "a datagram was not served while the box was open";
    EXPECT_FALSE(established.receive_record(5000).empty()) << "a call over TCP was not served while the box was open";
    EXPECT_FALSE(newcomer.receive_record(5000).empty()) << "a new connection was not served while the box was open";
    EXPECT_FALSE(window_named("cannot open file in setattr").empty()) << "the box went away by itself";
    keys(box, "Return");
    EXPECT_EQ(netd.stop(), 0);
}

// Without a window manager, closing a box or dialog must not leave the
// keyboard to the root window: the keys typed next, sent to whatever has the
// focus, still reach the main window.
TEST_F(Desktop, KeysReachTheMainWindowAfterABoxOrDialogCloses) {
    TestInstall install;
    install.write_c("velta/exports", "c:\\data;0  \r\nc:\\public;1  \r\n");
    Netd netd(install, x.display());
    ASSERT_TRUE(netd.wait_ready());
    const std::string window = window_named("NFS  Server ");
    ASSERT_FALSE(window.empty());
    auto typed = [this](const std::string& names) {
        xdo("xdotool key --delay 50 " + names);  // to the window that has the focus
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    auto shown = [this](const std::string& title) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (!xdo("xdotool search --name '^" + title + "$'").empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto selected_top = [&] { return band(grab(window), 4, qRgb(184, 134, 11)).first; };

    keys(window, "Down");
    const int first = selected_top();
    ASSERT_GE(first, 0) << "Down selected no row";
    typed("alt+d");
    ASSERT_TRUE(shown("NFS Server Message")) << "Delete asked no question";
    typed("Escape");  // No
    typed("Down");
    EXPECT_GT(selected_top(), first) << "the arrow key did not reach the list after the box";

    typed("alt+a");
    ASSERT_TRUE(shown("About NFS Server"));
    typed("Return");
    typed("alt+a");
    EXPECT_TRUE(shown("About NFS Server")) << "Alt+A did not reach the window after the About box";
    typed("Return");
    EXPECT_EQ(netd.stop(), 0);
}

// A normal user starts netd from the menu on a machine without its
// configuration: the boxes of the start come in their order, and after those
// that name only a failed step come boxes that say why, naming the file
// looked for and the port that could not be bound with its cause. The window
// then says that it serves nothing.
TEST_F(Desktop, ANormalUsersStartSaysWhyNothingIsServed) {
    TestInstall install(false);
    // The user must reach the installation and the program.
    const std::filesystem::path root = std::filesystem::path(install.windir()).parent_path();
    std::filesystem::permissions(root, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string binary = (root / "netd").string();
    std::filesystem::copy_file(NETD_BINARY, binary);
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    const int nobody = 65534;
    Netd netd(install, x.display(), nobody, binary.c_str());

    struct Box {
        const char* title;
        std::vector<std::string> says;
    };
    const Box boxes[] = {
        {"Vlpd Message", {"Can not find velta.ini"}},
        {"NFS Server Configuration", {install.windir() + "/velta.ini does not exist", "velta.svr",
                                      "The Windows directory is " + install.windir()}},
        {"Net Deamon Error", {"cannot create portmapper"}},
        {"NFS error", {"Error while initializing NFS."}},
        {"NFS Server Not Serving",
         {"could not bind UDP port 111", "root or the capability CAP_NET_BIND_SERVICE", "nobody (uid 65534)"}},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.title);
        const std::string window = window_named(box.title);
        ASSERT_FALSE(window.empty()) << "no box";
        const std::string text = box_text(window);
        for (const std::string& part : box.says)
            EXPECT_NE(text.find(part), std::string::npos) << "the box does not say \"" << part << "\": " << text;
        keys(window, "Return");
    }
    ASSERT_FALSE(window_named("NFS  Server ").empty());
    EXPECT_TRUE(netd.running());
    EXPECT_EQ(exchange(111, encode_call(9, 100000, 2, 0), 300), "") << "the port mapper answers";
    EXPECT_TRUE(netd.boxes().empty()) << "with a display the boxes are no lines on standard error";
    EXPECT_EQ(netd.stop(), 0);
}

}  // namespace
