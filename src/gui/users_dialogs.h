#pragma once

#include <QDialog>
#include <string>

// The users editor of the server: which accounts may read or write one
// export, and the accounts of the users file themselves.

// "Export to users": opened with the exported directory ("c:\dir") and the
// export's users text, which it rebuilds when it ends with OK.
class ExportUsersDialog : public QDialog {
    Q_OBJECT
public:
    ExportUsersDialog(const std::string& directory, std::string& users_text, QWidget* owner);
    ~ExportUsersDialog() override;

    // Rebuilds the users text from the check boxes, then closes.
    void accept() override;

private:
    struct Impl;
    Impl* m_impl;
};

// "Add Users": the accounts of the users file; OK rewrites the file.
class AddUsersDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddUsersDialog(QWidget* owner);
    ~AddUsersDialog() override;

    // Closes, then rewrites the users file from the accounts.
    void accept() override;

private:
    struct Impl;
    Impl* m_impl;
};
