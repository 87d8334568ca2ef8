#pragma once

#include <functional>
#include <string>

// Message boxes. With a display they are real modal boxes; headless (offscreen
// platform, or no display at all) they never wait: each writes one line
// "[<caption>] <text>" to standard error, line breaks of the text written as
// "\n", and answers its default button.
namespace plat {

enum class MbIcon { none, error, warning, information, question };
enum class MbButtons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
enum MbResult : int { mb_ok = 1, mb_cancel = 2, mb_retry = 4, mb_yes = 6, mb_no = 7 };

// An opaque window handle (a QWidget* behind it); nullptr means no owner.
using WindowHandle = void*;

// The window that owns boxes shown "by the main window" (found by its class on Windows).
void set_main_window(WindowHandle window);
WindowHandle main_window();

int message_box(WindowHandle owner, const std::string& text, const std::string& caption,
                MbButtons buttons = MbButtons::ok, MbIcon icon = MbIcon::none);

// True when no box can be shown and the stderr form is used.
bool headless();

// A box that a network request or a despool run raises must not stop the
// service until an operator answers it. While a ServingScope is open the
// call does not wait: with a display the box is shown modeless, owned by the
// main window, and the call answers its default button at once; a box whose
// caption and text are already showing is not shown a second time. Headless
// it is the stderr line as always. Boxes of the operator's own commands,
// outside any such scope, stay modal.
class ServingScope {
public:
    ServingScope();
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;
};
bool serving();

// Tests answer boxes themselves: while a hook is set, every box is handed to
// it instead of being shown (or written to stderr) and it chooses the answer.
struct MessageBoxCall {
    WindowHandle owner;
    std::string text;
    std::string caption;
    MbButtons buttons;
    MbIcon icon;
    bool modeless = false;  // raised while serving: shown without waiting
};
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void set_message_box_hook(MessageBoxHook hook);

}  // namespace plat
