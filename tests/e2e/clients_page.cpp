#include "clients_page.h"

#include "console/clients.h"
#include "gui/client_sheet.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

struct ClientsPage::Parts {
    console::ClientsInfo info;
    std::unique_ptr<CShowClients> page;
};

namespace {
QApplication& application() {
    static int argc = 1;
    static char name[] = "clients_page";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
}  // namespace

ClientsPage::ClientsPage() : m_parts(std::make_unique<Parts>()) {
    application();
    m_parts->info.load();
    m_parts->page = std::make_unique<CShowClients>(m_parts->info, nullptr);
    m_parts->page->show();
}

ClientsPage::~ClientsPage() = default;

std::string ClientsPage::text() const {
    auto* shown = m_parts->page->findChild<QPlainTextEdit*>("clients");
    return shown ? shown->toPlainText().toStdString() : "(no list)";
}

int ClientsPage::clear_all() {
    int asked = 0;
    plat::set_message_box_hook([&](const plat::MessageBoxCall&) {
        ++asked;
        return int{plat::mb_yes};
    });
    if (auto* button = m_parts->page->findChild<QPushButton*>("clear_all"))
        QTest::mouseClick(button, Qt::LeftButton);
    plat::set_message_box_hook(nullptr);
    return asked;
}

std::string ClientsPage::mount_list() {
    console::ClientsInfo info;
    info.load();
    return info.mount_list();
}

struct LocksPage::Parts {
    console::ClientsInfo info;
    std::unique_ptr<CShowLocks> page;
};

LocksPage::LocksPage() : m_parts(std::make_unique<Parts>()) {
    application();
    m_parts->info.load();
    m_parts->page = std::make_unique<CShowLocks>(m_parts->info, nullptr);
    m_parts->page->show();
}

LocksPage::~LocksPage() = default;

std::vector<std::string> LocksPage::rows() const {
    std::vector<std::string> rows;
    if (auto* list = m_parts->page->findChild<QListWidget*>("locks"))
        for (int i = 0; i < list->count(); ++i)
            rows.push_back(list->item(i)->text().toStdString());
    return rows;
}

void LocksPage::remove(int row) {
    auto* list = m_parts->page->findChild<QListWidget*>("locks");
    auto* button = m_parts->page->findChild<QPushButton*>("remove");
    if (!list || !button || row >= list->count())
        return;
    QListWidgetItem* item = list->item(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    QTest::mouseClick(button, Qt::LeftButton);
}
