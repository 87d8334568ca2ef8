#pragma once

// End-to-end tests at a desktop: a private X server (Xvfb), the programs'
// windows found and keyed with xdotool as a user would, their pixels read
// back from the screen through Qt.

#include "harness.h"
#include "xserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>


inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The rows of column `x` painted in `colour`: first and last, or -1, -1.
inline std::pair<int, int> band(const QImage& image, int x, QRgb colour) {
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

// A test on its own X server, with the tools to find, key and read back
// the programs' windows there.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "e2e_test";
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
    // The band of `colour` in column `x` of the window, looked for until it
    // is painted: a window is mapped before its first paint reaches the screen.
    std::pair<int, int> painted_band(const std::string& window, int x, QRgb colour, QImage* shot = nullptr) {
        std::pair<int, int> found{-1, -1};
        for (int attempt = 0; attempt < 50 && found.first < 0; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QImage image = grab(window);
            found = band(image, x, colour);
            if (shot)
                *shot = image;
        }
        return found;
    }
    // Focuses the window and sends it keys.
    void keys(const std::string& window, const std::string& names) {
        xdo("xdotool windowfocus --sync " + window);
        xdo("xdotool key --delay 50 " + names);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The text of the message box `window`, read as an operator copies it:
    // a click into the text (near the box's top, right of its icon), Ctrl+A
    // and Ctrl+C; then taken from the clipboard.
    std::string box_text(const std::string& window) {
        std::istringstream shell(xdo("xdotool getwindowgeometry --shell " + window));
        int width = 0;
        for (std::string line; std::getline(shell, line);)
            if (line.rfind("WIDTH=", 0) == 0)
                width = std::atoi(line.c_str() + 6);
        xdo("xdotool mousemove --window " + window + " " + std::to_string(width * 2 / 3) + " 20 click 1");
        keys(window, "ctrl+a ctrl+c");
        // The clipboard's new owner reaches this process as an X event.
        std::string text;
        for (int attempt = 0; attempt < 30; ++attempt) {
            QGuiApplication::sync();
            QGuiApplication::processEvents();
            text = QGuiApplication::clipboard()->text().toStdString();
            if (!text.empty() && text != m_last_box_text)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_last_box_text = text;
        return text;
    }
    std::string m_last_box_text;

    // One X server for the whole test program: the Qt connection made to it
    // by the first test serves every later one.
    static XServer& shared_server() {
        static XServer server;
        return server;
    }
    XServer& x = shared_server();
};
