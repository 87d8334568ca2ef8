#pragma once

#include <functional>
#include <string>

// Message boxes. With a display they are real modal boxes, shown by what the
// windowed programs install (set_message_boxes); headless (offscreen
// platform, or no display at all), or with nothing installed, they never
// wait: each writes one line "[<caption>] <text>" to standard error, line
// breaks of the text written as "\n", and answers its default button.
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

// The answer of a box nobody waits for: Yes, Retry or OK, whichever it offers.
int default_answer(MbButtons buttons);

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

struct MessageBoxCall {
    WindowHandle owner;
    std::string text;
    std::string caption;
    MbButtons buttons;
    MbIcon icon;
    bool modeless = false;  // raised while serving: shown without waiting
};

// What shows boxes on a display. The services know only this interface; the
// windowed programs put their window system's boxes behind it at start.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // False while no box can be shown yet (before the application object
    // exists, or after it is gone): the box is then the stderr line.
    virtual bool ready() const = 0;
    // Shows the box and answers the button pressed; a modeless call answers
    // default_answer() at once.
    virtual int show(const MessageBoxCall& call) = 0;
};
// Puts `boxes` behind message_box(); nullptr leaves only the stderr line.
void set_message_boxes(MessageBoxes* boxes);

// Tests answer boxes themselves: while a hook is set, every box is handed to
// it instead of being shown (or written to stderr) and it chooses the answer.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void set_message_box_hook(MessageBoxHook hook);

}  // namespace plat
