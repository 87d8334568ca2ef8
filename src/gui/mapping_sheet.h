#pragma once

#include <QDialog>
#include <QSpinBox>
#include <QWidget>

#include "console/mapping.h"

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QTabWidget;

// The number edit of a mapping page with its up-down arrows. The arrows step
// within -32767 ... 32767; a number typed in may lie outside that range.
// With digits_only, keys that would type anything but a digit are ignored.
// Enter is the edit's own (enterPressed), never the sheet's OK, which would
// write the file without the number just typed.
class MappingNumberEdit : public QSpinBox {
    Q_OBJECT
public:
    static constexpr int kArrowMin = -32767;
    static constexpr int kArrowMax = 32767;

    MappingNumberEdit(bool digits_only, QWidget* parent);
    void stepBy(int steps) override;

signals:
    void enterPressed();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_digits_only;
};

// One page of the mapping sheet: the accounts (users) or groups of the
// machine on the left, the mappings of its file on the right. It reads its
// file when it is first shown and keeps the changes in its table.
class CMappingPage : public QWidget {
    Q_OBJECT
public:
    CMappingPage(console::MappingTable& table, QWidget* parent);

    bool was_shown() const { return m_initialised; }
    // Rewrites the page's file from its mappings; false when it cannot.
    bool write_file() { return m_table.save(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initialise();
    void fill_domains();
    void fill_accounts();
    void add_row(const console::MappingRecord& record);
    void add_mapping();
    void remove_mapping();

    console::MappingTable& m_table;
    bool m_initialised = false;
    QComboBox* m_domain;
    QListWidget* m_accounts;
    MappingNumberEdit* m_number;
    QListWidget* m_mappings;
};

// "User name to UID mapping": the passwd file.
class CUidMappingPage : public CMappingPage {
    Q_OBJECT
public:
    using CMappingPage::CMappingPage;
};

// "Group name to GID mapping": the group file.
class CGidMappingPage : public CMappingPage {
    Q_OBJECT
public:
    using CMappingPage::CMappingPage;
};

// "Uid&GID Mapping": the user page and the group page. OK writes the file of
// each page that was shown during this opening (57670 when one cannot be
// written); a page never shown writes nothing. Cancel writes nothing.
class CMappingSheet : public QDialog {
    Q_OBJECT
public:
    // `users` and `groups` are the tables of passwd and group; the pages
    // load them when first shown.
    CMappingSheet(console::MappingTable& users, console::MappingTable& groups, QWidget* owner);

    QTabWidget* pages() const { return m_tabs; }
    void accept() override;

private:
    QTabWidget* m_tabs;
    CMappingPage* m_users;
    CMappingPage* m_groups;
};

// Command 103: the sheet, modal over `owner`, on the system's mapping files.
void open_mapping_sheet(QWidget* owner);
