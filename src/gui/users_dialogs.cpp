// Placeholder until the users editor lands.
#include "gui/users_dialogs.h"

struct ExportUsersDialog::Impl {};
ExportUsersDialog::ExportUsersDialog(const std::string&, std::string&, QWidget* owner) : QDialog(owner), m_impl(new Impl) {}
ExportUsersDialog::~ExportUsersDialog() { delete m_impl; }

struct AddUsersDialog::Impl {};
AddUsersDialog::AddUsersDialog(QWidget* owner) : QDialog(owner), m_impl(new Impl) {}
AddUsersDialog::~AddUsersDialog() { delete m_impl; }
