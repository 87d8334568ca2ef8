#include "gui/mainframe.h"

#include "core/strings.h"
#include "platform/msgbox.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QToolBar>

CMainFrame::CMainFrame() {
    setObjectName(kWindowClass);
    setWindowTitle(QString::fromStdString(load_string(IDS_TITLE)));
    addToolBar(new QToolBar(this));
    setStatusBar(new QStatusBar(this));
    m_exports = new QListWidget(this);
    setCentralWidget(m_exports);
}

void CMainFrame::activate_from_other_instance() {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    int answer = plat::message_box(this, load_string(IDS_QUIT_QUESTION), load_string(IDS_TITLE),
                                   plat::MbButtons::yes_no, plat::MbIcon::question);
    if (answer != plat::mb_yes) {
        event->ignore();
        return;
    }
    hide();
    emit quitConfirmed();
    event->ignore();  // the window is destroyed by the shutdown sequence
}
