#pragma once

#include "exportsfile/export_list.h"

#include <QDialog>
#include <string>

// The exports editor (dialog 200): a directory of a drive, the client hosts
// allowed to mount it and their access rights. It takes its values by
// reference and writes them back only when it ends with OK; it writes no file.
//
// Its controls carry object names, so that the owner and the tests can find
// them (resource number in brackets): "drives" (121), "path" (131),
// "directories" (141), "allClients" (111), "authorizedLabel" (171),
// "clientsLabel" (172), "clients" (132), "hosts" (142), "clear" (101),
// "readOnly" (151), "readWrite" (152), "rwListAccess" (153), "rwList" (133),
// "rwCandidates" (143), "ok" (1), "cancel" (2), "exportToUsers" (180, the
// server's editor only).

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

// The clients and R/W list fields hold at most this many characters, tidied
// text included.
constexpr int EXPORT_NAMES_MAX = 127;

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
// The host name a hosts-file line offers ("" for none). `line` is what one
// read of at most 255 characters gives, its line end included when it fits.
std::string hosts_line_name(const std::string& line);
