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

// True while the loop below itself waits for events, outside every dialog
// and message box.
bool g_main_wait = false;

// Lines announced while a dialog was open, added once it has closed: an
// editor or a box works on the rows as they were when it opened (Edit
// stores its result into the row it was opened for).
int g_pending_lines = 0;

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
        frame.activate_from_other_instance();
        break;
    case plat::instance_msg_exports_line_added:
        if (g_main_wait)
            frame.add_last_exports_line();
        else
            ++g_pending_lines;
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
        for (; g_pending_lines > 0; --g_pending_lines)
            frame.add_last_exports_line();
        g_main_wait = true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        g_main_wait = false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    plat::set_message_pump(nullptr);
}
