#pragma once

// Drives a modal dialog that the code under test opens and waits on in its
// own event loop.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Runs `action` on the next modal dialog once it is open. A dialog still open
// afterwards is rejected, so that a failing test cannot hang.
inline void when_modal(std::function<void(QDialog*)> action, int attempts_left = 500) {
    QWidget* before = QApplication::activeModalWidget();
    auto attempts = std::make_shared<int>(attempts_left);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || modal == before) {
            if (--*attempts > 0)
                QTimer::singleShot(10, *poll);
            else
                ADD_FAILURE() << "no dialog opened";
            return;
        }
        action(modal);
        if (QApplication::activeModalWidget() == modal)
            modal->reject();
    };
    QTimer::singleShot(0, *poll);
}
