#include "platform/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plat {

namespace {
WindowHandle g_main_window = nullptr;
MessageBoxes* g_boxes = nullptr;
MessageBoxHook g_hook;
int g_serving = 0;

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
}  // namespace

int default_answer(MbButtons buttons) {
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

void set_message_box_hook(MessageBoxHook hook) { g_hook = std::move(hook); }
void set_message_boxes(MessageBoxes* boxes) { g_boxes = boxes; }

ServingScope::ServingScope() { ++g_serving; }
ServingScope::~ServingScope() { --g_serving; }
bool serving() { return g_serving > 0; }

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
    MessageBoxCall call{owner, text, caption, buttons, icon, serving()};
    if (g_hook)
        return g_hook(call);
    if (!g_boxes || headless() || !g_boxes->ready()) {
        write_line(caption, text);
        return default_answer(buttons);
    }
    return g_boxes->show(call);
}

}  // namespace plat
