#pragma once

#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "console/clients.h"

class QListWidget;
class QPlainTextEdit;
class QTabWidget;

// "Mounted Clients": mountd.list as the service wrote it, and "Clear All".
class CShowClients : public QWidget {
    Q_OBJECT
public:
    CShowClients(console::ClientsInfo& info, QWidget* parent);

private:
    void clear_all();

    console::ClientsInfo& m_info;
    QPlainTextEdit* m_list;
};

// "Current Locks": one row per record of Lock.NLM, in file order, and
// "Remove", which asks the service to remove the selected lock. Each row
// keeps the record it shows, so the request repeats its texts and numbers
// exactly even where a text holds ":".
class CShowLocks : public QWidget {
    Q_OBJECT
public:
    CShowLocks(console::ClientsInfo& info, QWidget* parent);

private:
    void remove_lock();

    struct Row {
        console::LockRecord record;
        std::string text;
    };
    console::ClientsInfo& m_info;
    std::vector<Row> m_rows;
    QListWidget* m_locks;
};

// "Clients Information": both pages. "Clear All" and "Remove" act at once;
// OK and Cancel only close the sheet.
class CClientSheet : public QDialog {
    Q_OBJECT
public:
    // `info` holds the files as read when the sheet opens.
    CClientSheet(console::ClientsInfo& info, QWidget* owner);

    QTabWidget* pages() const { return m_tabs; }

private:
    QTabWidget* m_tabs;
};

// Command 104: reads the service's files and opens the sheet, modal over `owner`.
void open_client_sheet(QWidget* owner);
