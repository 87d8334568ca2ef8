#include "gui/users_dialogs.h"

#include "core/errors.h"
#include "core/strings.h"
#include "platform/msgbox.h"
#include "platform/password.h"
#include "users/users.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace {

constexpr int kEditMax = 79;
constexpr int kRecordRole = Qt::UserRole;

// Messages of the account checks that the users file needs: a password or an
// ID that is empty or holds white space would shift the fields of its line
// when the file is read back.
const char* const kPasswordEmpty = "Password cannot be empty !";
const char* const kPasswordSpace = "Blanks or tabs are not allowed in a password !";
const char* const kPasswordNotHashed = "The password could not be encrypted !";
const char* const kUserIdInvalid = "User ID must be a number from 0 to 65535 !";
const char* const kGroupIdInvalid = "Group ID must be a number from 0 to 65535 !";

// A password edit shows this for an account that has a password: the stored
// value (perhaps a hash) is never put into the edit, and an empty edit keeps it.
const QString kKeptPasswordMark = QString(8, QChar(0x25CF));

void warn(QWidget* owner, int id) { string_box(owner, id, plat::MbButtons::ok, plat::MbIcon::warning); }

void warn(QWidget* owner, const char* text) {
    plat::message_box(owner, text, load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::ok, plat::MbIcon::warning);
}

bool has_white_space(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

// A user or group number: decimal digits only, 0 to 65535.
bool is_id(const std::string& text) {
    if (text.empty())
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    return a == b || QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Sorted list boxes order names without regard to letter case; names that
// differ only in case follow each other in a fixed order.
bool sorts_before(const QString& a, const QString& b) {
    int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.compare(b, Qt::CaseSensitive) < 0;
}

// Adds a row for `name` at its sorted place; the row carries `data`. Answers the row.
int insert_sorted(QListWidget* list, const std::string& name, const QVariant& data) {
    QString text = QString::fromStdString(name);
    int row = 0;
    while (row < list->count() && !sorts_before(text, list->item(row)->text()))
        ++row;
    auto* item = new QListWidgetItem(text);
    item->setData(kRecordRole, data);
    list->insertItem(row, item);
    return row;
}

int selected_row(const QListWidget* list) {
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.first());
}

// Selection made by the dialog itself: the list does not report it, the
// dialog shows what it selected.
void select_row(QListWidget* list, int row) {
    const QSignalBlocker quiet(list);
    list->clearSelection();
    list->setCurrentRow(row);
    if (row >= 0)
        list->scrollToItem(list->item(row));
}

QPushButton* push_button(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A word that an edit was given, remembered with the text the edit made of
// it: while the edit still shows that text, the word itself is meant, so a
// word that is longer than the edit holds, or not valid UTF-8, goes back to
// the file unchanged.
struct ShownWord {
    std::string bytes;
    QString text;
};

void show_word(QLineEdit* edit, ShownWord& shown, const std::string& bytes) {
    edit->setText(QString::fromStdString(bytes));
    shown = {bytes, edit->text()};
}

std::string word_of(const QLineEdit* edit, const ShownWord& shown) {
    return edit->text() == shown.text ? shown.bytes : edit->text().toStdString();
}

}  // namespace

// ---- Export to users --------------------------------------------------------

struct ExportUsersDialog::Impl {
    // One user option: a name and its rights on the export.
    struct Grant {
        std::string name;
        bool read = false;
        bool write = false;
    };

    ExportUsersDialog* dialog;
    std::string& users_text;
    QListWidget* list = nullptr;
    QCheckBox* read = nullptr;
    QCheckBox* write = nullptr;
    std::vector<Grant> grants;  // parsed ones in text order, then those that clicks added

    Impl(ExportUsersDialog* d, std::string& text) : dialog(d), users_text(text) {}

    static std::string name_of(const QListWidgetItem* item) {
        return item->data(kRecordRole).toByteArray().toStdString();
    }

    std::string selected_name() const {
        int row = selected_row(list);
        return row < 0 ? std::string() : name_of(list->item(row));
    }

    bool list_holds(const std::string& name) const {
        for (int row = 0; row < list->count(); ++row)
            if (same_name_ignoring_case(name_of(list->item(row)), name))
                return true;
        return false;
    }

    Grant* grant_of(const std::string& name) {
        for (Grant& grant : grants)
            if (grant.name == name)
                return &grant;
        return nullptr;
    }

    // The names of the users file into the list; false when it cannot be read.
    bool load_names() {
        list->clear();
        std::vector<UserFileLine> lines;
        bool read_ok = users_file_read(lines);
        for (const UserFileLine& line : lines) {
            bool listed = false;
            for (int row = 0; row < list->count() && !listed; ++row)
                listed = name_of(list->item(row)) == line.name;
            if (!listed)
                insert_sorted(list, line.name, QByteArray::fromStdString(line.name));
        }
        return read_ok;
    }

    // "-ro" and "-rw" in any letter case switch between read-only and
    // read/write names; names before either are read-only.
    void parse(const std::string& text) {
        bool after_rw = false;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
                ++i;
            size_t start = i;
            while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
                ++i;
            if (start == i)
                break;
            std::string word = text.substr(start, i - start);
            if (same_name_ignoring_case(word, "-ro"))
                after_rw = false;
            else if (same_name_ignoring_case(word, "-rw"))
                after_rw = true;
            else if (list_holds(word))
                grants.push_back({word, true, after_rw});
        }
    }

    // The boxes show the selected user's rights; without a selected user
    // there is nothing for them to change.
    void show_selected() {
        std::string name = selected_name();
        const Grant* grant = name.empty() ? nullptr : grant_of(name);
        read->setChecked(grant && grant->read);
        write->setChecked(grant && grant->write);
        bool selected = selected_row(list) >= 0;
        read->setEnabled(selected);
        write->setEnabled(selected);
    }

    void select_first() {
        select_row(list, list->count() > 0 ? 0 : -1);
        show_selected();
    }

    void boxes_clicked() {
        if (selected_row(list) < 0)
            return;
        std::string name = selected_name();
        if (Grant* grant = grant_of(name)) {
            grant->read = read->isChecked();
            grant->write = write->isChecked();
        } else {
            grants.push_back({name, read->isChecked(), write->isChecked()});
        }
    }

    std::string rebuilt_text() const {
        std::string text = "-ro ";
        for (const Grant& grant : grants)
            if (grant.read && !grant.write && list_holds(grant.name))
                text += grant.name + ' ';
        text += "-rw ";
        for (const Grant& grant : grants)
            if (grant.write && list_holds(grant.name))
                text += grant.name + ' ';
        return text;
    }

    void add_users() {
        AddUsersDialog accounts(dialog);
        if (accounts.exec() != QDialog::Accepted)
            return;
        load_names();
        select_first();
    }
};

ExportUsersDialog::ExportUsersDialog(const std::string& directory, std::string& users_text, QWidget* owner)
    : QDialog(owner), m_impl(new Impl(this, users_text)) {
    setObjectName("ExportUsersDialog");
    setWindowTitle("Export to users");

    auto* directory_label = new QLabel("Exported directory : " + QString::fromStdString(directory), this);
    directory_label->setObjectName("directory");
    directory_label->setTextFormat(Qt::PlainText);
    directory_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_impl->list = new QListWidget(this);
    m_impl->list->setObjectName("users");
    m_impl->list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_impl->list->setMinimumSize(180, 160);
    auto* users_label = new QLabel("Users :", this);
    users_label->setBuddy(m_impl->list);

    m_impl->read = new QCheckBox("Read", this);
    m_impl->read->setObjectName("read");
    m_impl->write = new QCheckBox("Write", this);
    m_impl->write->setObjectName("write");

    QPushButton* ok = push_button("OK", "ok", this);
    QPushButton* cancel = push_button("Cancel", "cancel", this);
    QPushButton* add = push_button("Add Users", "addUsers", this);
    ok->setDefault(true);

    auto* rights = new QVBoxLayout;
    rights->addWidget(m_impl->read);
    rights->addWidget(m_impl->write);
    rights->addStretch();

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addSpacing(12);
    buttons->addWidget(add);
    buttons->addStretch();

    auto* grid = new QGridLayout(this);
    grid->addWidget(directory_label, 0, 0, 1, 3);
    grid->setRowMinimumHeight(1, 6);
    grid->addWidget(users_label, 2, 0);
    grid->addWidget(m_impl->list, 3, 0);
    grid->addLayout(rights, 3, 1);
    grid->addLayout(buttons, 3, 2);
    grid->setColumnStretch(0, 1);
    grid->setHorizontalSpacing(16);

    connect(m_impl->list, &QListWidget::itemSelectionChanged, this, [this] { m_impl->show_selected(); });
    connect(m_impl->read, &QCheckBox::clicked, this, [this] { m_impl->boxes_clicked(); });
    connect(m_impl->write, &QCheckBox::clicked, this, [this] { m_impl->boxes_clicked(); });
    connect(ok, &QPushButton::clicked, this, &ExportUsersDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ExportUsersDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] { m_impl->add_users(); });

    // The dialog is not on the screen yet: the box belongs to its owner.
    if (!m_impl->load_names())
        warn(owner, IDS_USERS_READ_ERROR);
    if (m_impl->list->count() > 0)
        m_impl->parse(users_text);
    m_impl->select_first();
}

ExportUsersDialog::~ExportUsersDialog() { delete m_impl; }

void ExportUsersDialog::accept() {
    m_impl->users_text = m_impl->rebuilt_text();
    QDialog::accept();
}

// ---- Add Users --------------------------------------------------------------

struct AddUsersDialog::Impl {
    // An account with a number that stays its own while rows come and go, so
    // that each row finds its account even when a hand-edited file names two
    // accounts alike.
    struct Account {
        UserFileLine line;
        int id = 0;
    };

    AddUsersDialog* dialog;
    QListWidget* list = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* uid = nullptr;
    QLineEdit* gid = nullptr;
    std::vector<Account> accounts;  // file order, new accounts at the end
    int next_id = 1;
    bool new_entry = false;  // the edits hold an account that is not in the list yet
    ShownWord shown_name, shown_uid, shown_gid;

    explicit Impl(AddUsersDialog* d) : dialog(d) {}

    Account* account_of_row(int row) {
        if (row < 0 || row >= list->count())
            return nullptr;
        int id = list->item(row)->data(kRecordRole).toInt();
        for (Account& account : accounts)
            if (account.id == id)
                return &account;
        return nullptr;
    }

    bool name_taken(const std::string& candidate, const Account* except) const {
        return std::any_of(accounts.begin(), accounts.end(), [&](const Account& account) {
            return &account != except && account.line.name == candidate;
        });
    }

    int add_row(const Account& account) { return insert_sorted(list, account.line.name, account.id); }

    void clear_edits() {
        show_word(name, shown_name, "");
        show_word(uid, shown_uid, "");
        show_word(gid, shown_gid, "");
        password->clear();
        password->setPlaceholderText(QString());
    }

    void show_record(int row) {
        const Account* account = account_of_row(row);
        if (!account) {
            warn(dialog, IDS_USER_RECORD_ERROR);
            clear_edits();
            return;
        }
        show_word(name, shown_name, account->line.name);
        show_word(uid, shown_uid, account->line.uid);
        show_word(gid, shown_gid, account->line.gid);
        password->clear();
        password->setPlaceholderText(account->line.password.empty() ? QString() : kKeptPasswordMark);
        new_entry = false;
    }

    void select_and_show(int row) {
        select_row(list, row);
        show_record(row);
    }

    void selection_changed() {
        int row = selected_row(list);
        if (row >= 0)
            show_record(row);
    }

    void start_new() {
        select_row(list, -1);
        clear_edits();
        new_entry = true;
        name->setFocus();
    }

    // The password to store: a typed one as a fresh crypt(3) hash; with the
    // edit left empty, the account's stored password as it stands. Answers
    // false (after saying why) when there is none to store.
    bool password_to_store(const Account* account, std::string& stored) {
        std::string typed = password->text().toStdString();
        if (typed.empty()) {
            stored = account ? account->line.password : std::string();
            if (stored.empty()) {
                warn(dialog, kPasswordEmpty);
                return false;
            }
            return true;
        }
        if (has_white_space(typed)) {
            warn(dialog, kPasswordSpace);
            return false;
        }
        stored = plat::password_hash(typed);
        if (stored.empty()) {
            warn(dialog, kPasswordNotHashed);
            return false;
        }
        return true;
    }

    void save() {
        UserFileLine entered;
        entered.name = word_of(name, shown_name);
        if (entered.name.empty()) {
            warn(dialog, IDS_USER_NAME_EMPTY);
            return;
        }
        if (entered.name.find(';') != std::string::npos || has_white_space(entered.name)) {
            warn(dialog, IDS_USER_NAME_SPECIAL);
            return;
        }

        Account* account = nullptr;
        if (new_entry) {
            if (name_taken(entered.name, nullptr)) {
                warn(dialog, IDS_USER_EXISTS);
                return;
            }
        } else {
            int row = selected_row(list);
            if (row < 0) {
                warn(dialog, IDS_USER_NOT_SELECTED);
                return;
            }
            account = account_of_row(row);
            if (!account) {
                warn(dialog, IDS_USER_RECORD_ERROR);
                return;
            }
            // Accounts that a hand-edited file names alike stay savable as
            // long as their name is not changed.
            if (entered.name != account->line.name && name_taken(entered.name, account)) {
                warn(dialog, IDS_USER_EXISTS);
                return;
            }
        }

        if (!password_to_store(account, entered.password))
            return;
        entered.uid = word_of(uid, shown_uid);
        if (!is_id(entered.uid)) {
            warn(dialog, kUserIdInvalid);
            return;
        }
        entered.gid = word_of(gid, shown_gid);
        if (!is_id(entered.gid)) {
            warn(dialog, kGroupIdInvalid);
            return;
        }

        if (account) {
            // The account keeps its place in the file; its row moves to
            // where the sorted list puts the new name.
            account->line = entered;
            delete list->takeItem(selected_row(list));
        } else {
            accounts.push_back({entered, next_id++});
            account = &accounts.back();
        }
        new_entry = false;
        select_and_show(add_row(*account));
    }

    void remove() {
        if (new_entry) {
            new_entry = false;
            if (list->count() > 0)
                select_and_show(0);
            else
                clear_edits();
            return;
        }
        int row = selected_row(list);
        if (row < 0) {
            clear_edits();
            return;
        }
        if (const Account* account = account_of_row(row))
            accounts.erase(accounts.begin() + (account - accounts.data()));
        delete list->takeItem(row);
        new_entry = false;
        if (list->count() > 0)
            select_and_show(std::min(row, list->count() - 1));
        else {
            select_row(list, -1);
            clear_edits();
        }
    }

    void load() {
        std::vector<UserFileLine> lines;
        users_file_read(lines);
        for (UserFileLine& line : lines) {
            accounts.push_back({std::move(line), next_id++});
            add_row(accounts.back());
        }
        if (list->count() > 0)
            select_and_show(0);
        else
            start_new();
    }
};

namespace {

QLineEdit* account_edit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kEditMax);
    edit->setMinimumWidth(200);
    return edit;
}

}  // namespace

AddUsersDialog::AddUsersDialog(QWidget* owner) : QDialog(owner), m_impl(new Impl(this)) {
    setObjectName("AddUsersDialog");
    setWindowTitle("Add Users");

    m_impl->list = new QListWidget(this);
    m_impl->list->setObjectName("users");
    m_impl->list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_impl->list->setMinimumSize(160, 180);

    m_impl->name = account_edit("userName", this);
    m_impl->password = account_edit("password", this);
    m_impl->password->setEchoMode(QLineEdit::Password);
    m_impl->password->setToolTip("Type a new password, or leave the field empty to keep the current one.");
    m_impl->uid = account_edit("userId", this);
    m_impl->gid = account_edit("groupId", this);

    QPushButton* new_button = push_button("New", "new", this);
    QPushButton* save = push_button("Save", "save", this);
    QPushButton* remove = push_button("Delete", "delete", this);
    QPushButton* ok = push_button("OK", "ok", this);
    QPushButton* cancel = push_button("Cancel", "cancel", this);
    // Enter in an edit saves the account being typed rather than closing
    // the dialog without it; a button with the focus still answers Enter itself.
    save->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow("user name :", m_impl->name);
    form->addRow("password :", m_impl->password);
    form->addRow("user ID :", m_impl->uid);
    form->addRow("group ID :", m_impl->gid);

    auto* account_buttons = new QHBoxLayout;
    account_buttons->addStretch();
    account_buttons->addWidget(new_button);
    account_buttons->addWidget(save);
    account_buttons->addWidget(remove);

    auto* account = new QVBoxLayout;
    account->addLayout(form);
    account->addSpacing(8);
    account->addLayout(account_buttons);
    account->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(m_impl->list, 1);
    top->addSpacing(8);
    top->addLayout(account);

    auto* closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(ok);
    closing->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(closing);

    setTabOrder(m_impl->list, m_impl->name);
    setTabOrder(m_impl->name, m_impl->password);
    setTabOrder(m_impl->password, m_impl->uid);
    setTabOrder(m_impl->uid, m_impl->gid);
    setTabOrder(m_impl->gid, new_button);
    setTabOrder(new_button, save);
    setTabOrder(save, remove);
    setTabOrder(remove, ok);
    setTabOrder(ok, cancel);

    connect(m_impl->list, &QListWidget::itemSelectionChanged, this, [this] { m_impl->selection_changed(); });
    connect(new_button, &QPushButton::clicked, this, [this] { m_impl->start_new(); });
    connect(save, &QPushButton::clicked, this, [this] { m_impl->save(); });
    connect(remove, &QPushButton::clicked, this, [this] { m_impl->remove(); });
    connect(ok, &QPushButton::clicked, this, &AddUsersDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &AddUsersDialog::reject);

    m_impl->load();
}

AddUsersDialog::~AddUsersDialog() { delete m_impl; }

void AddUsersDialog::accept() {
    QDialog::accept();
    std::vector<UserFileLine> lines;
    lines.reserve(m_impl->accounts.size());
    for (const Impl::Account& account : m_impl->accounts)
        lines.push_back(account.line);
    // The dialog is closed: the box belongs to its owner. It names the
    // file, which stays as it was.
    if (!users_file_write(lines))
        plat::message_box(parentWidget(), load_string(IDS_USERS_WRITE_ERROR) + "\n" + users_file_path(),
                          load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::ok, plat::MbIcon::warning);
}
