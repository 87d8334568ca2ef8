#pragma once

#include "platform/printer.h"
#include "printing/printcap.h"

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

// The printer dialogs of both programs. They work on the exported printers
// table (printing/printcap.h), which writes the file; Export a Printer keeps
// the values it edits itself.

// One row of the Exported Printers list: 70 characters, the name in columns
// 0 to 12, the status in 14 to 24, the device in 26 to 56 and the port in 58
// to 69, each cut to its columns.
std::string printer_list_line(const PrinterEntry& entry);
// The column heads over that list, aligned with the row's columns.
std::string printer_list_heads();

// Exported Printers: the table with New, Modify and Delete.
class CExportedPrinters : public QDialog {
    Q_OBJECT
public:
    explicit CExportedPrinters(QWidget* owner);

private:
    void fill_list(int select_row);
    int selected_row() const;
    void new_printer();
    void modify_printer();
    void delete_printer();
    // Runs Export a Printer on `start`; true once the table was changed.
    bool edit(const PrinterWorking& start);

    QListWidget* m_list = nullptr;
};

// Export a Printer: one entry's name and the local printer behind it. It
// starts from `start`, whose name is the entry's old name (empty for a new
// entry), and ends with Accepted once the table was changed.
class CExportPrinter : public QDialog {
    Q_OBJECT
public:
    CExportPrinter(const PrinterWorking& start, QWidget* owner);

    void accept() override;
    // The values as the operator left them, accepted or not.
    const PrinterWorking& working() const { return m_working; }

private:
    void use_default_clicked(bool checked);
    void printer_setup();
    void show_selection();

    PrinterWorking m_working;
    QLineEdit* m_name = nullptr;
    QLabel* m_selection = nullptr;
    QCheckBox* m_use_default = nullptr;
    QPushButton* m_setup = nullptr;
};

// Print setup: every printer of the system's spooler with its make and model
// and device URI, to choose the one behind an exported name.
class CPrinterSetup : public QDialog {
    Q_OBJECT
public:
    // `current` (a device name) is selected when the spooler offers it, else
    // the spooler's default printer.
    CPrinterSetup(const std::string& current, QWidget* owner);

    // The printer chosen; meaningful once the dialog was accepted.
    plat::PrinterIdentity chosen() const;

private:
    QTreeWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    std::vector<plat::PrinterIdentity> m_printers;
};
