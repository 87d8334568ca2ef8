#pragma once

#include "gui/mainframe.h"

// The console's main window is the server's frame with these options: two tool
// bars of 74 x 21 buttons (the second for the console's own commands 103 to
// 106, About and Exit), the exports list and editor without user options,
// Help as command 57670, and Exit without a question.
FrameOptions console_frame_options();

// The console's own command numbers.
enum ConsoleCommandId : int {
    ID_MAPPING = 103,
    ID_CLIENTS = 104,
    ID_OPTIONS = 105,
    ID_HOSTS = 106,
};
