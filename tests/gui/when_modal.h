#pragma once

// Drives a modal dialog that the code under test opens and waits on in its
// own event loop.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace when_modal_detail {
inline void poll(QWidget* before, const std::shared_ptr<std::function<void(QDialog*)>>& action, int attempts_left) {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal || modal == before) {
        if (attempts_left > 1)
            QTimer::singleShot(10, [=] { poll(before, action, attempts_left - 1); });
        else
            ADD_FAILURE() << "no dialog opened";
        return;
    }
    (*action)(modal);
    if (QApplication::activeModalWidget() == modal)
        modal->reject();
}
}  // namespace when_modal_detail

// Runs `action` on the next modal dialog once it is open. A dialog still open
// afterwards is rejected, so that a failing test cannot hang.
inline void when_modal(std::function<void(QDialog*)> action, int attempts_left = 500) {
    QWidget* before = QApplication::activeModalWidget();
    auto shared = std::make_shared<std::function<void(QDialog*)>>(std::move(action));
    QTimer::singleShot(0, [=] { when_modal_detail::poll(before, shared, attempts_left); });
}

// Answers every modal dialog opened while it lives: `inspect` looks at the
// dialog, then it is accepted (or rejected); a dialog that refuses to close
// is rejected, so that a test fails instead of hanging.
class ModalDriver {
public:
    explicit ModalDriver(bool accept, std::function<void(QDialog*)> inspect = {})
        : m_accept(accept), m_inspect(std::move(inspect)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start(10);
    }
    std::vector<QString> seen;  // class names of the dialogs answered

private:
    void answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        seen.push_back(QString::fromLatin1(dialog->metaObject()->className()));
        if (m_inspect)
            m_inspect(dialog);
        if (m_accept)
            dialog->accept();
        if (dialog->isVisible())
            dialog->reject();
    }

    bool m_accept;
    std::function<void(QDialog*)> m_inspect;
    QTimer m_timer;
};
