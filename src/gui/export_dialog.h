#pragma once

#include "exportsfile/export_list.h"

#include <QDialog>
#include <string>

// The exports editor: a directory of a drive, the client hosts allowed to
// mount it and their access rights. It takes its values by reference and
// writes them back only when it ends with OK; it writes no file.

struct ExportDialogValues {
    bool all_clients = true;  // "Exported to All Clients" (111)
    std::string path;         // 131: the directory without drive, beginning with "\"
    std::string clients;      // 132: names separated by ", "
    std::string rw_list;      // 133
    int access = 0;           // 0 "Read Only", 1 "Read/Write", 2 "R/W List"
    int drive_offset = 0;     // 0 is C, 1 is D, ...
    std::string users;        // user options text (the server's editor only)
};

// The server's editor has "Export To &Users" and keeps user options; the
// console's has neither.
enum class EditorVariant { server, console };

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(ExportDialogValues& values, EditorVariant variant, QWidget* owner);
    ~ExportDialog() override;

private:
    struct Impl;
    Impl* m_impl;
};

// The editor's values for an entry of the list (New gives a default entry).
ExportDialogValues export_values_of(const ExportListEntry& entry);
// Stores what the editor returned into the list's entry: lower-case drive,
// the short form of a path with a blank, tidied clients.
void store_export_values(const ExportDialogValues& values, ExportListEntry& entry);

// Splits at commas and blanks and joins the words with ", ".
std::string tidy_names(const std::string& text);
// The host name a hosts-file line offers ("" for none).
std::string hosts_line_name(const std::string& line);
