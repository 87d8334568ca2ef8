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
// table and its working values (printing/printcap.h), which write the file.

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

    QListWidget* m_list = nullptr;
};

// Export a Printer: one entry's name and the local printer behind it, from
// and into the working values. Ends with Accepted once the table was changed.
class CExportPrinter : public QDialog {
    Q_OBJECT
public:
    explicit CExportPrinter(QWidget* owner);

    void accept() override;

private:
    void use_default_clicked(bool checked);
    void printer_setup();
    void show_selection();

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
