#pragma once

#include <QDialog>
#include <string>

// The installed version: value "version" of HKEY_LOCAL_MACHINE\SOFTWARE\Velta
// Technology\Version, at most 63 characters; "" when the key or value is missing.
std::string installed_version();

// "About NFS Server": the program's picture, the product text, "Version: "
// with the installed version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const QString& product, QWidget* owner);
};
