#pragma once

// A main window that carries out numbered commands: its tool-bar buttons and
// accelerators, and windows it owns that send it one (the queue window's HELP).
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual void run_command(int id) = 0;
};

// Command numbers shared by both main windows.
enum CommandId : int {
    ID_NEW = 1,
    ID_EDIT = 2,
    ID_DELETE = 3,
    ID_READY = 4,
    ID_QUEUE = 5,
    ID_UP = 10,
    ID_DOWN = 11,
    ID_PRINTERS = 102,
    ID_ABOUT = 57664,
    ID_EXIT = 57665,
    ID_HELP = 57669,          // netd's Help
    ID_HELP_CONSOLE = 57670,  // nfsconsole's Help
};
