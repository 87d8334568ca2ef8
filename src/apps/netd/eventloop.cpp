#include "apps/netd/eventloop.h"

#include "net/net.h"
#include "server/startup.h"
#include "platform/instance.h"
#include "platform/pump.h"
#include "platform/signals.h"
#include "gui/mainframe.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

// True while the main loop itself waits for events. A service socket (a
// listening socket or a connection included) that becomes ready inside any
// other event loop (a modal box, the despooler's pump) only switches the
// services' notifier off, so that no request is served or connection
// accepted there and the nested loop does not spin; the main loop switches
// it on again.
bool g_main_wait = false;

// The service sockets as the windows' loop sees them: one descriptor,
// readable while any of them is ready.
class ServiceWatch {
public:
    void arm() {
        if (!m_notifier || m_notifier->socket() != net_ready_fd()) {
            m_notifier = std::make_unique<QSocketNotifier>(net_ready_fd(), QSocketNotifier::Read);
            QSocketNotifier* raw = m_notifier.get();
            QObject::connect(raw, &QSocketNotifier::activated, [raw] {
                // A modal dialog or box runs its own loop inside the
                // main loop's wait: the main wait flag is still set there.
                if (!g_main_wait || QThread::currentThread()->loopLevel() > 0)
                    raw->setEnabled(false);
            });
        }
        m_notifier->setEnabled(true);
    }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

void end_session() {
    plat::termination_drain();
    request_quit();
    // Leave any modal box or dialog so that the main loop can see the quit.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
}

}  // namespace

void run_main_loop(CMainFrame& frame, int instance_fd) {
    QSocketNotifier termination(plat::termination_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, end_session);

    std::unique_ptr<QSocketNotifier> instance;
    if (instance_fd >= 0) {
        instance = std::make_unique<QSocketNotifier>(instance_fd, QSocketNotifier::Read);
        QObject::connect(instance.get(), &QSocketNotifier::activated, [&frame, instance_fd] {
            switch (plat::instance_receive(instance_fd)) {
            case plat::instance_msg_activate:
            case plat::instance_msg_server_started:
                frame.activate_from_other_instance();
                break;
            case plat::instance_msg_console_started:
                frame.activate_from_other_instance("nfsconsole");
                break;
            default:
                break;
            }
        });
    }

    plat::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });

    // Each pass over the sockets closes connections that have been idle too
    // long; with no traffic at all this timer still brings the loop round.
    QTimer idle_connections;
    idle_connections.start(10 * 1000);

    ServiceWatch watch;
    while (!quit_requested()) {
        while (net_serve_ready(0) > 0) {
        }
        save_inode_table_when_due();
        if (quit_requested())
            break;
        watch.arm();
        g_main_wait = true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        g_main_wait = false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    plat::set_message_pump(nullptr);
}
