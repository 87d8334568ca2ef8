#include "gui/message_boxes.h"

#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <set>
#include <string>
#include <utility>

namespace {

QMessageBox::StandardButtons qt_buttons(plat::MbButtons buttons) {
    using plat::MbButtons;
    switch (buttons) {
    case MbButtons::ok_cancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MbButtons::yes_no: return QMessageBox::Yes | QMessageBox::No;
    case MbButtons::yes_no_cancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MbButtons::retry_cancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon qt_icon(plat::MbIcon icon) {
    using plat::MbIcon;
    switch (icon) {
    case MbIcon::error: return QMessageBox::Critical;
    case MbIcon::warning: return QMessageBox::Warning;
    case MbIcon::information: return QMessageBox::Information;
    case MbIcon::question: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

int from_qt(int button) {
    switch (button) {
    case QMessageBox::Cancel: return plat::mb_cancel;
    case QMessageBox::Yes: return plat::mb_yes;
    case QMessageBox::No: return plat::mb_no;
    case QMessageBox::Retry: return plat::mb_retry;
    default: return plat::mb_ok;
    }
}

// A box's text can be selected with the mouse and copied (Ctrl+C, or the
// context menu), so that a reason or a path shown there can be passed on.
constexpr Qt::TextInteractionFlags kSelectableText = Qt::TextSelectableByMouse;

class QtMessageBoxes : public plat::MessageBoxes {
public:
    bool ready() const override { return qApp != nullptr; }

    int show(const plat::MessageBoxCall& call) override {
        if (call.modeless) {
            show_modeless(call);
            return plat::default_answer(call.buttons);
        }
        QMessageBox box(qt_icon(call.icon), QString::fromStdString(call.caption), QString::fromStdString(call.text),
                        qt_buttons(call.buttons), static_cast<QWidget*>(call.owner));
        box.setTextInteractionFlags(kSelectableText);
        return from_qt(box.exec());
    }

private:
    // A box raised while serving stays up until the operator closes it; the
    // same box raised again meanwhile is not stacked on it.
    void show_modeless(const plat::MessageBoxCall& call) {
        auto key = std::make_pair(call.caption, call.text);
        if (m_showing.count(key))
            return;
        plat::WindowHandle main = plat::main_window();
        QWidget* parent = static_cast<QWidget*>(main ? main : call.owner);
        auto* box = new QMessageBox(qt_icon(call.icon), QString::fromStdString(call.caption),
                                    QString::fromStdString(call.text), qt_buttons(call.buttons), parent);
        box->setTextInteractionFlags(kSelectableText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        m_showing.insert(key);
        QObject::connect(box, &QObject::destroyed, [this, key] { m_showing.erase(key); });
        box->show();
    }

    // Caption and text of the modeless boxes on screen.
    std::set<std::pair<std::string, std::string>> m_showing;
};

QtMessageBoxes g_boxes;

}  // namespace

void install_qt_message_boxes() { plat::set_message_boxes(&g_boxes); }
