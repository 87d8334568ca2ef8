#include "gui/focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

namespace {

class FocusReturn : public QObject {
public:
    using QObject::QObject;

protected:
    // The hide event comes after the dialog left the modal stack and its
    // window was unmapped, before the event loop that waited for it returns:
    // a box that the caller opens next is shown, and activated, after this.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        // A modal box or dialog had the focus (nothing else takes keys while
        // it is open); a modeless one only gives back what it has.
        if (!dialog || !dialog->isWindow() || (!dialog->isModal() && QApplication::activeWindow() != dialog))
            return false;
        QWidget* target = QApplication::activeModalWidget();
        if (!target || target == dialog)
            target = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (target && target->isVisible() && !target->isMinimized())
            target->activateWindow();
        return false;
    }
};

}  // namespace

void return_focus_to_openers(QApplication& app) {
    const QString name = QStringLiteral("focusReturn");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new FocusReturn(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}
