#include "apps/nfsconsole/eventloop.h"

#include "gui/mainframe.h"
#include "platform/instance.h"
#include "platform/pump.h"
#include "platform/signals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <memory>

namespace {

bool g_quit = false;

void end_session() {
    plat::termination_drain();
    g_quit = true;
    // Leave any modal box or dialog so that the loop can see the quit.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
}

void receive(CMainFrame& frame, int instance_fd) {
    switch (plat::instance_receive(instance_fd)) {
    case plat::instance_msg_activate:
    case plat::instance_msg_console_started:
        frame.activate_from_other_instance();
        break;
    case plat::instance_msg_server_started:
        frame.activate_from_other_instance("netd");
        break;
    case plat::instance_msg_exports_line_added:
        // At once, even while a dialog is open: the line is in the file now,
        // and a write-back that follows keeps it there.
        frame.add_last_exports_line();
        break;
    default:
        break;
    }
}

}  // namespace

void run_console_loop(CMainFrame& frame, int instance_fd) {
    QSocketNotifier termination(plat::termination_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, end_session);
    QObject::connect(&frame, &CMainFrame::quitConfirmed, [] { g_quit = true; });

    std::unique_ptr<QSocketNotifier> instance;
    if (instance_fd >= 0) {
        instance = std::make_unique<QSocketNotifier>(instance_fd, QSocketNotifier::Read);
        QObject::connect(instance.get(), &QSocketNotifier::activated,
                         [&frame, instance_fd] { receive(frame, instance_fd); });
    }

    plat::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });

    while (!g_quit) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    plat::set_message_pump(nullptr);
}
