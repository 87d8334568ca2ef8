#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace plat {

namespace {
// A box's text can be selected with the mouse and copied (Ctrl+C, or the
// context menu), so that a reason or a path shown there can be passed on.
constexpr Qt::TextInteractionFlags kSelectableText = Qt::TextSelectableByMouse;

WindowHandle g_main_window = nullptr;
MessageBoxHook g_hook;
int g_serving = 0;
// Caption and text of the modeless boxes on screen.
std::set<std::pair<std::string, std::string>> g_showing;

int default_button(MbButtons buttons) {
    switch (buttons) {
    case MbButtons::yes_no:
    case MbButtons::yes_no_cancel:
        return mb_yes;
    case MbButtons::retry_cancel:
        return mb_retry;
    default:
        return mb_ok;
    }
}

void write_line(const std::string& caption, const std::string& text) {
    std::string line = "[" + caption + "] ";
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c != '\r')
            line += c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

QMessageBox::StandardButtons qt_buttons(MbButtons buttons) {
    switch (buttons) {
    case MbButtons::ok_cancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MbButtons::yes_no: return QMessageBox::Yes | QMessageBox::No;
    case MbButtons::yes_no_cancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MbButtons::retry_cancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon qt_icon(MbIcon icon) {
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
    case QMessageBox::Cancel: return mb_cancel;
    case QMessageBox::Yes: return mb_yes;
    case QMessageBox::No: return mb_no;
    case QMessageBox::Retry: return mb_retry;
    default: return mb_ok;
    }
}
}  // namespace

void set_message_box_hook(MessageBoxHook hook) { g_hook = std::move(hook); }

ServingScope::ServingScope() { ++g_serving; }
ServingScope::~ServingScope() { --g_serving; }
bool serving() { return g_serving > 0; }

namespace {
void show_modeless(WindowHandle owner, const std::string& text, const std::string& caption, MbButtons buttons,
                   MbIcon icon) {
    auto key = std::make_pair(caption, text);
    if (g_showing.count(key))
        return;
    QWidget* parent = static_cast<QWidget*>(g_main_window ? g_main_window : owner);
    auto* box = new QMessageBox(qt_icon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                                qt_buttons(buttons), parent);
    box->setTextInteractionFlags(kSelectableText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    g_showing.insert(key);
    QObject::connect(box, &QObject::destroyed, [key] { g_showing.erase(key); });
    box->show();
}
}  // namespace

void set_main_window(WindowHandle window) { g_main_window = window; }
WindowHandle main_window() { return g_main_window; }

bool headless() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::strncmp(platform, "offscreen", 9) == 0)
        return true;
    return !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

int message_box(WindowHandle owner, const std::string& text, const std::string& caption,
                MbButtons buttons, MbIcon icon) {
    if (g_hook)
        return g_hook(MessageBoxCall{owner, text, caption, buttons, icon, serving()});
    if (headless() || !qApp) {
        write_line(caption, text);
        return default_button(buttons);
    }
    if (serving()) {
        show_modeless(owner, text, caption, buttons, icon);
        return default_button(buttons);
    }
    QMessageBox box(qt_icon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    qt_buttons(buttons), static_cast<QWidget*>(owner));
    box.setTextInteractionFlags(kSelectableText);
    return from_qt(box.exec());
}

}  // namespace plat
