#pragma once

class QApplication;

// Without a window manager nobody hands the keyboard focus on when a box or
// dialog closes: the X server gives it to the root window, and the program's
// keys (Alt+N, the arrows) do nothing until the operator clicks. From this
// call on, a dialog that closes while it has the focus gives it back to the
// window that opened it (or to the modal dialog still open, which alone
// takes keys). With a window manager this is what it does anyway. Call once,
// after the QApplication exists.
void return_focus_to_openers(QApplication& app);
