#pragma once

#include <QListWidget>
#include <QMainWindow>

// The server's main window. Its creation starts the network services.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "tarndWindowClass";

    CMainFrame();

    // Restores a minimised window, else brings it to the top.
    void activate_from_other_instance();

signals:
    // The operator answered Yes to the quit question; the program ends its loop.
    void quitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* m_exports = nullptr;
};
