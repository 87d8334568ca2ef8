// netd: NFS version 2, mount, PCNFSD and port mapper services with a window.

#include "core/config.h"
#include "server/startup.h"
#include "platform/instance.h"
#include "printing/despool.h"
#include "printing/printcap.h"
#include "platform/msgbox.h"
#include "platform/signals.h"
#include "apps/netd/eventloop.h"
#include "gui/application.h"
#include "gui/focus_return.h"
#include "gui/mainframe.h"
#include "gui/message_boxes.h"
#include "gui/print_canvas.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (int status = handle_command_line("netd", NETD_VERSION, argc, argv); status >= 0)
        return status;

    // The services raise message boxes and draw banner pages through Qt.
    install_qt_message_boxes();
    install_qt_print_canvas();

    // Without a display the program runs headless: boxes become stderr lines.
    use_offscreen_when_headless();

    int instance_fd = plat::instance_claim(CMainFrame::kWindowClass);
    if (instance_fd < 0) {
        long holder = -1;
        std::string program;
        if (plat::instance_holder(CMainFrame::kWindowClass, &holder, &program) == plat::InstanceHolder::other_user) {
            std::fprintf(stderr,
                         "netd: the single-instance mark \"%s\" is held by a process of another user (uid %ld), "
                         "which is no running server; not started\n",
                         CMainFrame::kWindowClass, holder);
            return 1;
        }
        // A second server ends without a word; the console keeping the server
        // from starting is worth one, or the operator takes the server for started.
        if (program == "nfsconsole")
            std::fprintf(stderr, "netd: nfsconsole is running, and only one of netd and nfsconsole runs at a time: "
                                 "its window was brought forward; netd did not start\n");
        if (plat::instance_send(CMainFrame::kWindowClass, plat::instance_msg_server_started))
            return 0;  // the running program comes forward
        return 1;
    }
    plat::termination_fd();

    send_qt_messages_to_trace("netd");
    QApplication app(argc, argv);
    check_ini();
    compose_exports_path();
    use_light_grey_dialogs(app);
    return_focus_to_openers(app);

    auto* frame = new CMainFrame;
    QObject::connect(frame, &CMainFrame::quitConfirmed, [] { request_quit(); });
    if (netd_start() != 0) {
        plat::message_box(frame, "Error while initializing NFS.", "NFS error", plat::MbButtons::ok,
                          plat::MbIcon::error);
        // The boxes above name only the step that failed; the operator also
        // learns why, and the window keeps saying that nothing is served.
        const NotServing& why = netd_not_serving();
        if (!why.explanation.empty())
            plat::message_box(frame, why.explanation, kNotServingCaption, plat::MbButtons::ok,
                              plat::MbIcon::warning);
        frame->set_idle_notice(QString::fromStdString(why.status));
    }
    plat::set_main_window(frame);
    frame->load_exports(exports_path());
    frame->showNormal();
    set_started();

    if (!alloc_reply_buffer()) {
        plat::message_box(frame, "I wanna more memory!", "Problem", plat::MbButtons::ok, plat::MbIcon::error);
    } else {
        printcap_load();
        despool();  // jobs left from an earlier run
    }

    run_main_loop(*frame, instance_fd);

    shutdown_release_tables();
    plat::set_main_window(nullptr);
    delete frame;
    shutdown_close_services();
    plat::instance_release(instance_fd);
    return 0;
}
