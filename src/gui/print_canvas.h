#pragma once

// The banner page drawn with Qt's printing on the system's printers
// (platform/printer.h). Each program installs it at start.
void install_qt_print_canvas();
