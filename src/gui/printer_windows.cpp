// Placeholder until the printer windows land.
#include "gui/printer_windows.h"

void show_printer_queue(QWidget*, CommandTarget&, int) {}
void exec_exported_printers(QWidget*) {}
