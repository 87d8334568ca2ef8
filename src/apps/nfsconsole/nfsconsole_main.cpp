// nfsconsole: the administration console of the server's service edition.
// It edits the exports and the exported printers, prints the spooled jobs,
// and opens the mapping, clients and options dialogs and the hosts editor.

#include "apps/nfsconsole/eventloop.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/spool.h"
#include "core/strings.h"
#include "gui/application.h"
#include "gui/focus_return.h"
#include "gui/console_frame.h"
#include "gui/mainframe.h"
#include "gui/message_boxes.h"
#include "gui/print_canvas.h"
#include "platform/instance.h"
#include "platform/msgbox.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "printing/despool.h"
#include "printing/printcap.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (int status = handle_command_line("nfsconsole", NETD_VERSION, argc, argv); status >= 0)
        return status;

    // The services raise message boxes and draw banner pages through Qt.
    install_qt_message_boxes();
    install_qt_print_canvas();

    use_offscreen_when_headless();
    select_string_table(StringTable::console);

    if (!plat::system_is_windows_nt()) {
        QApplication app(argc, argv);
        string_box(nullptr, IDS_NOT_WINDOWS_NT);
        return 1;
    }

    // The server claims the same mark: whichever runs keeps the other from
    // starting and comes forward instead.
    int instance_fd = plat::instance_claim(CMainFrame::kWindowClass);
    if (instance_fd < 0) {
        std::string program;
        plat::instance_holder(CMainFrame::kWindowClass, nullptr, &program);
        if (program == "netd")
            std::fprintf(stderr, "nfsconsole: netd is running, and only one of netd and nfsconsole runs at a time: "
                                 "its window was brought forward; nfsconsole did not start\n");
        if (plat::instance_send(CMainFrame::kWindowClass, plat::instance_msg_console_started))
            return 0;
        return 1;
    }
    plat::termination_fd();

    send_qt_messages_to_trace("nfsconsole");
    QApplication app(argc, argv);
    // The console takes installdir from velta.ini as it stands; it has no
    // locator file to fall back on.
    compose_exports_path();
    use_light_grey_dialogs(app);
    return_focus_to_openers(app);

    auto* frame = new CMainFrame(console_frame_options());
    plat::set_main_window(frame);
    frame->load_exports(exports_path());
    frame->showNormal();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // painted before printing

    // Jobs that PC clients left in the spool directory are printed now.
    if (prepare_spool_directory(false)) {
        printcap_load();
        despool();
    }

    run_console_loop(*frame, instance_fd);

    plat::set_main_window(nullptr);
    delete frame;
    plat::instance_release(instance_fd);
    return 0;
}
