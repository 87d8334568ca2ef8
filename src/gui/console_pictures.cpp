#include "gui/console_pictures.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>

#include "gui/client_sheet.h"
#include "gui/mapping_sheet.h"
#include "gui/server_options.h"

namespace {

bool save(QWidget& window, const QString& directory, const char* name) {
    QApplication::processEvents();
    return window.grab().save(QDir(directory).filePath(name), "PNG");
}

bool save_pages(QDialog& sheet, QTabWidget* pages, const QString& directory, std::initializer_list<const char*> names) {
    sheet.show();
    bool ok = true;
    int index = 0;
    for (const char* name : names) {
        pages->setCurrentIndex(index++);
        ok = save(sheet, directory, name) && ok;
    }
    sheet.reject();
    return ok;
}

}  // namespace

bool save_console_pictures(const QString& directory) {
    bool ok = true;
    {
        console::MappingTable users(console::MappingKind::users);
        console::MappingTable groups(console::MappingKind::groups);
        CMappingSheet sheet(users, groups, nullptr);
        ok = save_pages(sheet, sheet.pages(), directory, {"mapping_users.png", "mapping_groups.png"}) && ok;
    }
    {
        console::ClientsInfo info;
        info.load();
        CClientSheet sheet(info, nullptr);
        ok = save_pages(sheet, sheet.pages(), directory, {"clients_mounted.png", "clients_locks.png"}) && ok;
    }
    {
        console::ServerOptions options = console::load_server_options();
        ServerOptionsDialog dialog(options, nullptr);
        dialog.show();
        ok = save(dialog, directory, "server_options.png") && ok;
        dialog.reject();
    }
    return ok;
}
