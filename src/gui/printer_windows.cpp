#include "gui/printer_windows.h"

#include "gui/printer_dialogs.h"
#include "gui/printer_queue.h"

void show_printer_queue(QWidget* owner, CommandTarget& main, int help_command) {
    // A window that was closed may still await its deletion: a new one takes over.
    if (CPrinterQueue* open = CPrinterQueue::open_window(); open && open->isVisible()) {
        if (open->isMinimized())
            open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new CPrinterQueue(owner, main, help_command);
    window->show();
}

void exec_exported_printers(QWidget* owner) {
    CExportedPrinters dialog(owner);
    dialog.exec();
}
