#pragma once

class QWidget;
class CommandTarget;

// The printer windows of both programs.

// Opens the modeless PCNFSD Printer Queue window owned by `owner` (or brings
// the open one forward). Its HELP button sends `help_command` to `main`.
void show_printer_queue(QWidget* owner, CommandTarget& main, int help_command);

// The modal Exported Printers dialog.
void exec_exported_printers(QWidget* owner);
