// The real nfsconsole binary: one program of the two at a time with the
// server, the running one brought forward; the exports line a tool
// announces; the hosts editor from the service's directory; the end of the
// session; and the jobs left in the spool directory printed at start.

#include "cups_fixture.h"
#include "desktop.h"
#include "harness.h"

#include <QRasterWindow>
#include <QPainter>
#include <rpc/pmap_prot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kExportsLineAdded = 10001;

bool port_mapper_answers() {
    CLIENT* client = udp_client(PMAPPORT, PMAPPROG, PMAPVERS, 400);
    if (!client)
        return false;
    enum clnt_stat status = call(client, PMAPPROC_NULL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr, 300);
    clnt_destroy(client);
    return status == RPC_SUCCESS;
}

// ---- headless ----------------------------------------------------------------

// Whichever program runs keeps the other from starting: the later start ends
// at once, with exit status 0, saying which program keeps it from running
// (a second start of the same program ends without a word).
TEST(ConsoleStart, OneProgramAtATimeWithTheServer) {
    TestInstall install;
    {
        Netd netd(install);
        ASSERT_TRUE(netd.wait_ready());
        Console console(install);
        EXPECT_EQ(console.wait_exit(), 0);
        EXPECT_EQ(console.stderr_lines(),
                  std::vector<std::string>{"nfsconsole: netd is running, and only one of netd and nfsconsole runs "
                                           "at a time: its window was brought forward; nfsconsole did not start"});
        EXPECT_TRUE(netd.wait_ready(2000));
        EXPECT_EQ(netd.stop(), 0);
    }
    {
        Console console(install);
        ASSERT_TRUE(CupsServer::until(10000, [] { return instance_mark_held(); }));
        Netd netd(install);
        EXPECT_EQ(netd.wait_exit(), 0);
        EXPECT_EQ(netd.stderr_lines(),
                  std::vector<std::string>{"netd: nfsconsole is running, and only one of netd and nfsconsole runs "
                                           "at a time: its window was brought forward; netd did not start"});
        EXPECT_FALSE(port_mapper_answers());
        Console second(install);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_EQ(second.stderr_lines(), std::vector<std::string>{});
        EXPECT_TRUE(console.running());
        EXPECT_EQ(console.stop(), 0);
    }
    EXPECT_FALSE(instance_mark_held());
}

// The end of the session ends the console cleanly, without a question, and
// frees the mark for the next start. The console serves no port.
TEST(ConsoleStart, EndOfTheSessionEndsItCleanly) {
    TestInstall install;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Console console(install);
        ASSERT_TRUE(CupsServer::until(10000, [] { return instance_mark_held(); }));
        EXPECT_FALSE(port_mapper_answers());
        ::kill(console.pid(), signal);
        EXPECT_EQ(console.wait_exit(), 0) << signal;
        EXPECT_EQ(console.boxes(), std::vector<std::string>{}) << signal;
        EXPECT_FALSE(instance_mark_held()) << signal;
    }
}

// ---- printing at start --------------------------------------------------------

class ConsolePrinting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups_.ready()) << "the scheduler did not start";
        ASSERT_TRUE(cups_.add_queue("office", true));
        install_.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[PCNFSD]\r\nbanner=0\r\n");
        install_.write_c("velta/printcap", "laser,Pass Through,office,file:/dev/null,first floor\n");
        spool_ = install_.drive_c() + "/velta/SPOOL/PCNFSD";
    }

    // A job as PR_START leaves it, its control file last written `age` seconds ago.
    void job(const std::string& control, const std::string& spool_file, const std::string& data, int age) {
        install_.write_c("velta/SPOOL/PCNFSD/" + spool_file, data);
        install_.write_c("velta/SPOOL/PCNFSD/" + control, spool_file + "\r\npc17\r\nalice\r\nlaser\r\n\r\n1\r\n");
        fs::last_write_time(spool_ + "/" + control, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    bool spool_empty() const { return fs::is_empty(spool_); }

    CupsServer cups_;
    TestInstall install_;
    std::string spool_;
};

TEST_F(ConsolePrinting, JobsLeftInTheSpoolDirectoryArePrintedAtStartOldestFirst) {
    std::string binary(2048, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 37);
    job("cf000002.nfs", "b.prn", "second", 10);
    job("cf000001.nfs", "a.prn", binary, 30);
    Console console(install_);

    ASSERT_TRUE(cups_.wait_completed(2));
    EXPECT_EQ(cups_.document(1), binary);
    EXPECT_EQ(cups_.document(2), "second");
    EXPECT_TRUE(CupsServer::until(5000, [this] { return spool_empty(); }));
    EXPECT_EQ(console.boxes(), std::vector<std::string>{});
    EXPECT_TRUE(console.running());
    EXPECT_EQ(console.stop(), 0);
}

// A fresh installation: the console makes the spool directory, both levels.
TEST_F(ConsolePrinting, SpoolDirectoryIsMadeAtStart) {
    ASSERT_FALSE(fs::exists(install_.drive_c() + "/velta/SPOOL"));
    Console console(install_);
    EXPECT_TRUE(CupsServer::until(10000, [this] { return fs::is_directory(spool_); }));
    EXPECT_EQ(console.stop(), 0);
    EXPECT_EQ(console.boxes(), std::vector<std::string>{});
    EXPECT_EQ(cups_.jobs("all"), std::vector<std::string>{});
}

// ---- at a desktop ---------------------------------------------------------------

// A plain window of one colour, to lie over another.
class Cover : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), QColor(255, 0, 255)); }
};

class ConsoleDesktop : public DesktopTest {
protected:
    QRect geometry(const std::string& window) {
        std::istringstream shell(xdo("xdotool getwindowgeometry --shell " + window));
        QRect rect;
        for (std::string line; std::getline(shell, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X")
                rect.moveLeft(value);
            else if (name == "Y")
                rect.moveTop(value);
            else if (name == "WIDTH")
                rect.setWidth(value);
            else if (name == "HEIGHT")
                rect.setHeight(value);
        }
        return rect;
    }

    // What the screen shows at `point` (not what a window would draw).
    QRgb screen_pixel(QPoint point) {
        QGuiApplication::sync();
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, point.x(), point.y(), 1, 1).toImage();
        return image.isNull() ? 0 : image.pixel(0, 0) & 0xFFFFFF;
    }
    bool screen_shows(QPoint point, QRgb colour) {
        return CupsServer::until(5000, [&] {
            QGuiApplication::processEvents();
            return screen_pixel(point) == (colour & 0xFFFFFF);
        });
    }

    // The main window ("NFS  Server ", the title of both programs) and a
    // point of its teal header, in screen coordinates.
    std::pair<std::string, QPoint> main_window() {
        const std::string window = window_named("NFS  Server ");
        if (window.empty())
            return {"", {}};
        const QRect frame = geometry(window);
        const auto [top, bottom] = painted_band(window, 4, qRgb(0, 128, 128));
        if (top < 0)
            return {window, {}};
        return {window, frame.topLeft() + QPoint(4, (top + bottom) / 2)};
    }
};

// The later start brings the running program's window forward, over a window
// that covered it, and ends; the other program's start says why it did not
// run.
TEST_F(ConsoleDesktop, LaterStartBringsTheRunningWindowForward) {
    struct Case {
        bool first_is_console;
        bool second_is_console;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.first_is_console ? "console" : "netd") + " running, " +
                     (c.second_is_console ? "console" : "netd") + " started");
        TestInstall install;
        std::unique_ptr<Program> first;
        if (c.first_is_console)
            first = std::make_unique<Console>(install, x.display());
        else
            first = std::make_unique<Netd>(install, x.display());
        const auto [window, header] = main_window();
        ASSERT_FALSE(window.empty());
        ASSERT_FALSE(header.isNull()) << "no teal header";

        Cover cover;
        cover.setGeometry(geometry(window));
        cover.show();
        ASSERT_TRUE(screen_shows(header, qRgb(255, 0, 255))) << "the cover does not lie over the window";

        std::unique_ptr<Program> second;
        if (c.second_is_console)
            second = std::make_unique<Console>(install, x.display());
        else
            second = std::make_unique<Netd>(install, x.display());
        EXPECT_EQ(second->wait_exit(), 0);
        if (c.first_is_console == c.second_is_console) {
            EXPECT_EQ(second->stderr_lines(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(second->stderr_lines().size(), 1u);
            EXPECT_NE(second->stderr_lines()[0].find(c.first_is_console ? "nfsconsole is running" : "netd is running"),
                      std::string::npos);
        }
        EXPECT_TRUE(screen_shows(header, qRgb(0, 128, 128))) << "the running window did not come forward";
        EXPECT_TRUE(first->running());
        EXPECT_EQ(first->stop(), 0);
    }
}

// A tool appends an export line and sends message 10001 twice: the list
// gains that row twice, and the file is left as the tool wrote it until the
// operator's next change writes the list back.
TEST_F(ConsoleDesktop, AnnouncedExportsLineJoinsTheListEachTime) {
    TestInstall install;
    fs::create_directories(install.drive_c() + "/aaa");
    install.write_c("velta/exports", "c:\\aaa;1  \r\n");
    Console console(install, x.display());
    const auto [window, header] = main_window();
    ASSERT_FALSE(window.empty());

    const std::string appended = "c:\\aaa;1  \r\nc:\\zzz host1;1\r\n";
    install.write_c("velta/exports", appended);
    ASSERT_TRUE(send_instance_message(kExportsLineAdded));
    ASSERT_TRUE(send_instance_message(kExportsLineAdded));

    // Three rows: Down from nowhere selects the first, further Downs stop at the third.
    keys(window, "Down");
    const auto [first_top, first_bottom] = painted_band(window, 4, qRgb(184, 134, 11));
    ASSERT_GE(first_top, 0) << "Down selected no row";
    keys(window, "Down Down Down Down");
    const auto [last_top, last_bottom] = band(grab(window), 4, qRgb(184, 134, 11));
    EXPECT_EQ(last_top, first_top + 2 * (first_bottom - first_top + 1)) << "three rows expected";
    EXPECT_EQ(slurp(install.drive_c() + "/velta/exports"), appended);

    // Deleting the first row writes the list back: the announced row twice.
    keys(window, "Up Up Up alt+d");
    const std::string question = window_named("NFS Server Message");
    ASSERT_FALSE(question.empty()) << "Delete asked nothing";
    keys(question, "Return");
    EXPECT_TRUE(CupsServer::until(5000, [&] {
        return slurp(install.drive_c() + "/velta/exports") == "c:\\zzz host1;1 \r\nc:\\zzz host1;1 \r\n";
    })) << slurp(install.drive_c() + "/velta/exports");
    EXPECT_EQ(console.stop(), 0);
}

// A line announced while the exports editor or the Delete question is open
// joins the list at once, and the edit and the deletion still act on the
// entry they were opened for, not on the row that now holds another.
TEST_F(ConsoleDesktop, AnnouncedExportsLineWhileADialogIsOpen) {
    TestInstall install;
    fs::create_directories(install.drive_c() + "/bbb");
    install.write_c("velta/exports", "c:\\bbb;1  \r\n");
    Console console(install, x.display());
    const auto [window, header] = main_window();
    ASSERT_FALSE(window.empty());
    const std::string exports = install.drive_c() + "/velta/exports";

    keys(window, "Down alt+e");
    const std::string editor = window_named("NFS Server Export");
    ASSERT_FALSE(editor.empty()) << "Alt+E opened no editor";
    install.write_c("velta/exports", "c:\\bbb;1  \r\nc:\\aaa;0\r\n");
    ASSERT_TRUE(send_instance_message(kExportsLineAdded));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keys(editor, "Return");
    const std::string notice = window_named("NFS Server Message");
    ASSERT_FALSE(notice.empty()) << "OK gave no notice";
    keys(notice, "Return");
    EXPECT_TRUE(CupsServer::until(5000, [&] { return slurp(exports) == "c:\\aaa;0 \r\nc:\\bbb;1 \r\n"; }))
        << slurp(exports);

    // c:\bbb is still selected; c:\aab comes between while the question is open.
    keys(window, "alt+d");
    const std::string question = window_named("NFS Server Message");
    ASSERT_FALSE(question.empty()) << "Delete asked nothing";
    install.write_c("velta/exports", "c:\\aaa;0 \r\nc:\\bbb;1 \r\nc:\\aab;0\r\n");
    ASSERT_TRUE(send_instance_message(kExportsLineAdded));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keys(question, "Return");
    EXPECT_TRUE(CupsServer::until(5000, [&] { return slurp(exports) == "c:\\aaa;0 \r\nc:\\aab;0 \r\n"; }))
        << slurp(exports);
    EXPECT_EQ(console.stop(), 0);
}

// Alt+S starts quillet.exe from the registry's installation directory, which
// need not be velta.ini's.
TEST_F(ConsoleDesktop, HostsEditorComesFromTheRegistrysDirectory) {
    TestInstall install;
    install.write_windir("registry.reg",
                         "REGEDIT4\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\r\n"
                         "\"Installation Directory\"=\"c:\\\\service\"\r\n");
    const std::string marker = install.drive_c() + "/started";
    install.write_c("service/quillet.exe", "#!/bin/sh\necho \"$DISPLAY\" > '" + marker + "'\n");
    fs::permissions(install.drive_c() + "/service/quillet.exe", fs::perms::owner_exec, fs::perm_options::add);
    install.write_c("velta/quillet.exe", "#!/bin/sh\necho wrong > '" + marker + "'\n");
    fs::permissions(install.drive_c() + "/velta/quillet.exe", fs::perms::owner_exec, fs::perm_options::add);

    Console console(install, x.display());
    const auto [window, header] = main_window();
    ASSERT_FALSE(window.empty());
    keys(window, "alt+s");
    ASSERT_TRUE(CupsServer::until(5000, [&] { return !slurp(marker).empty(); }));
    EXPECT_EQ(slurp(marker), x.display() + "\n");
    // The editor runs on by itself; the console goes on.
    EXPECT_TRUE(console.running());
    EXPECT_EQ(console.stop(), 0);
    EXPECT_EQ(console.boxes(), std::vector<std::string>{});
}

}  // namespace
