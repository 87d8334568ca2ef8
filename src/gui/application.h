#pragma once

class QApplication;

// What both programs set up around their QApplication.

// Without a display the program runs headless on Qt's offscreen platform;
// message boxes then become lines on standard error. Call before the
// QApplication exists.
void use_offscreen_when_headless();

// Qt's own diagnostics go to the debug trace, so that standard error carries
// only what the operator must see (headless, the message boxes). A fatal one
// is written as "<program>: <message>" before the program aborts.
void send_qt_messages_to_trace(const char* program);

// Dialogs and message boxes get a light grey background with black text;
// buttons and edit fields take colours that go with it, whatever the theme.
void use_light_grey_dialogs(QApplication& app);

// The programs take no arguments; they answer only the two questions every
// installed program answers (--version, --help). Anything else, Qt's own
// options included (the environment chooses the display), is a mistake worth
// stopping on: a usage line and status 2. Returns the exit status, or -1 to go on.
int handle_command_line(const char* program, const char* version, int argc, char** argv);
