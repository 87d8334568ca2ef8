#pragma once

// Message boxes of the services shown as Qt boxes while the program has a
// display (platform/msgbox.h); headless they stay stderr lines. Each program
// installs them at start.
void install_qt_message_boxes();
