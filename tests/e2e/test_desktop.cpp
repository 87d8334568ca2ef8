// netd at a desktop: the real binary on a real X server (Xvfb), its window
// found and worked with xdotool as a user would, its pixels read back from
// the screen.

#include "nfs_client.h"

#include <filesystem>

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

// An X server of its own: Xvfb picks a free display number and tells it.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 3);
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The rows of column `x` painted in `colour`: first and last, or -1, -1.
std::pair<int, int> band(const QImage& image, int x, QRgb colour) {
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "e2e_desktop";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }

    // Runs an X tool against our display.
    std::string xdo(const std::string& arguments) {
        return trimmed(run_command("DISPLAY=" + x.display() + " timeout 20 " + arguments + " 2>/dev/null"));
    }
    // The first window whose title is exactly `title`.
    std::string window_named(const std::string& title) {
        std::string ids = xdo("xdotool search --sync --name '^" + title + "$'");
        return ids.substr(0, ids.find('\n'));
    }
    QImage grab(const std::string& window) {
        QGuiApplication::sync();
        return QGuiApplication::primaryScreen()->grabWindow(std::stoul(window)).toImage();
    }
    // Focuses the window and sends it keys.
    void keys(const std::string& window, const std::string& names) {
        xdo("xdotool windowfocus --sync " + window);
        xdo("xdotool key --delay 50 " + names);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    XServer x;
};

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
    QImage before = grab(window);
    ASSERT_FALSE(before.isNull());
    if (const char* shot = std::getenv("DESKTOP_SHOT"))
        before.save(shot);
    auto [header_top, header_bottom] = band(before, 4, qRgb(0, 128, 128));
    ASSERT_GE(header_top, 0) << "no teal header";

    // Down selects the first row: a dark gold band under the header. Further
    // Downs stop at the last of the three exports.
    keys(window, "Down");
    auto [first_top, first_bottom] = band(grab(window), 4, qRgb(184, 134, 11));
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
    EXPECT_FALSE(caller.replied(1500)) << "a request was served while a modal dialog was open";
    keys(editor, "Escape");
    EXPECT_TRUE(caller.replied(5000)) << "the request was not answered after the dialog closed";

    EXPECT_EQ(netd.stop(), 0);
    EXPECT_TRUE(netd.boxes().empty());
}

// A message box that a request brings up is modal too: while it is open
// nothing else is served, over UDP or TCP, and no connection is taken up; the
// request's own reply follows when it closes.
TEST_F(Desktop, ABoxShownWhileServingAConnectionHoldsEveryoneUntilItCloses) {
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

    Caller caller;
    caller.send(111, encode_call(3, 100000, 2, 0));
    ASSERT_TRUE(established.send_record(encode_call(4, 100003, 2, 0)));
    Stream newcomer(111);
    ASSERT_TRUE(newcomer.send_record(encode_call(5, 100000, 2, 0)));
    EXPECT_FALSE(caller.replied(1500)) << "a datagram was served while the box was open";
    EXPECT_TRUE(established.receive_record(10).empty()) << "a call over TCP was served while the box was open";
    EXPECT_TRUE(newcomer.receive_record(10).empty()) << "a new connection was served while the box was open";
    EXPECT_TRUE(truncating.receive_record(10).empty()) << "answered before the box closed";

    keys(box, "Return");
    attrstat result{};
    ReplyHeader header = decode_reply(truncating.receive_record(5000), xdrfn(xdr_attrstat), &result);
    ASSERT_TRUE(header.decoded) << "the SETATTR was not answered after the box closed";
    EXPECT_EQ(result.status, NFSERR_ACCES);
    EXPECT_TRUE(caller.replied(5000)) << "the datagram was not answered after the box closed";
    EXPECT_FALSE(established.receive_record(5000).empty()) << "the TCP call was not answered after the box closed";
    EXPECT_FALSE(newcomer.receive_record(5000).empty()) << "the new connection was not served after the box closed";
    EXPECT_EQ(netd.stop(), 0);
}

}  // namespace
