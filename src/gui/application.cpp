#include "gui/application.h"

#include "core/trace.h"
#include "gui/appearance.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const char* g_program = "";

void qt_messages_to_trace(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", g_program, qPrintable(message));
        std::abort();
    }
    trace("qt: %s\n", qPrintable(message));
}

}  // namespace

void use_offscreen_when_headless() {
    if (plat::headless() && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void send_qt_messages_to_trace(const char* program) {
    g_program = program;
    qInstallMessageHandler(qt_messages_to_trace);
}

void use_light_grey_dialogs(QApplication& app) {
    app.setPalette(palette_on(app.palette(), QColor(192, 192, 192)));
}

int handle_command_line(const char* program, const char* version, int argc, char** argv) {
    if (argc == 1)
        return -1;
    const std::string usage = std::string("usage: ") + program + " [--help | --version]\n";
    const std::string_view option = argv[1];
    if (argc == 2 && option == "--version") {
        std::printf("%s %s\n", program, version);
        return 0;
    }
    if (argc == 2 && option == "--help") {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    const bool known = option == "--version" || option == "--help";
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", program, known ? argv[2] : argv[1]);
    std::fputs(usage.c_str(), stderr);
    return 2;
}
