// Placeholder until the exports editor lands.
#include "gui/export_dialog.h"

struct ExportDialog::Impl {};

ExportDialog::ExportDialog(ExportDialogValues&, EditorVariant, QWidget* owner) : QDialog(owner), m_impl(new Impl) {}
ExportDialog::~ExportDialog() { delete m_impl; }

ExportDialogValues export_values_of(const ExportListEntry& entry) {
    ExportDialogValues values;
    values.all_clients = entry.all_clients();
    values.path = entry.path;
    values.clients = entry.clients;
    values.rw_list = entry.rw_list;
    values.access = entry.access;
    values.drive_offset = entry.drive - 'c';
    values.users = entry.users;
    return values;
}

void store_export_values(const ExportDialogValues& values, ExportListEntry& entry) {
    entry.drive = static_cast<char>('c' + values.drive_offset);
    entry.path = values.path;
    entry.flags = values.all_clients ? EXPORT_TO_ALL_CLIENTS : 0;
    entry.access = values.access;
    entry.rw_list = values.rw_list;
    entry.users = values.users;
    entry.clients = tidy_names(values.clients);
}

std::string tidy_names(const std::string& text) { return text; }
std::string hosts_line_name(const std::string&) { return ""; }
