#include "gui/mapping_sheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "core/errors.h"
#include "core/strings.h"
#include "platform/accounts.h"

namespace {

constexpr int kNameRole = Qt::UserRole;
constexpr int kNumberRole = Qt::UserRole + 1;

QString text_of(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size())); }
std::string bytes_of(const QVariant& value) { return value.toByteArray().toStdString(); }

// Rows of the sorted lists, in the order people read names: case does not
// separate "ann" from "Bob".
class NameItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        int order = text().compare(other.text(), Qt::CaseInsensitive);
        return order ? order < 0 : text() < other.text();
    }
};

}  // namespace

// ---- number edit -------------------------------------------------------------

MappingNumberEdit::MappingNumberEdit(bool digits_only, QWidget* parent)
    : QSpinBox(parent), m_digits_only(digits_only) {
    setRange(-INT_MAX, INT_MAX);
    setValue(0);
    setGroupSeparatorShown(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void MappingNumberEdit::stepBy(int steps) {
    long long next = std::clamp<long long>(static_cast<long long>(value()) + steps, kArrowMin, kArrowMax);
    setValue(static_cast<int>(next));
    selectAll();
}

QAbstractSpinBox::StepEnabled MappingNumberEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (value() < kArrowMax) enabled |= StepUpEnabled;
    if (value() > kArrowMin) enabled |= StepDownEnabled;
    return enabled;
}

void MappingNumberEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QSpinBox::keyPressEvent(event);  // takes the text typed
        event->accept();
        emit enterPressed();
        return;
    }
    const QString typed = event->text();
    if (m_digits_only && !typed.isEmpty() && typed[0].isPrint() && !(event->modifiers() & Qt::ControlModifier) &&
        !std::all_of(typed.begin(), typed.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

// ---- page --------------------------------------------------------------------

CMappingPage::CMappingPage(console::MappingTable& table, QWidget* parent) : QWidget(parent), m_table(table) {
    const bool users = table.kind() == console::MappingKind::users;

    m_domain = new QComboBox(this);
    m_domain->setObjectName("domain");
    m_accounts = new QListWidget(this);
    m_accounts->setObjectName("accounts");
    m_accounts->setSortingEnabled(true);
    m_number = new MappingNumberEdit(users, this);
    m_number->setObjectName("number");
    m_mappings = new QListWidget(this);
    m_mappings->setObjectName("mappings");
    m_mappings->setSortingEnabled(true);
    auto* add = new QPushButton("Add  ===>", this);
    add->setObjectName("add");
    auto* remove = new QPushButton("Remove", this);
    remove->setObjectName("remove");

    auto* domain_label = new QLabel("Windows NT domain :", this);
    domain_label->setBuddy(m_domain);
    auto* accounts_label = new QLabel(users ? "Windows NT Accounts:" : "Windows NT Groups:", this);
    accounts_label->setBuddy(m_accounts);
    auto* number_label = new QLabel(users ? "User ID:" : "Group ID:", this);
    number_label->setBuddy(m_number);
    auto* mappings_label = new QLabel(users ? "mappings in passwd file :" : "mappings in group file :", this);
    mappings_label->setBuddy(m_mappings);

    auto* left = new QVBoxLayout;
    left->addWidget(domain_label);
    left->addWidget(m_domain);
    left->addSpacing(6);
    left->addWidget(accounts_label);
    left->addWidget(m_accounts, 1);
    auto* number_row = new QHBoxLayout;
    number_row->addWidget(number_label);
    number_row->addWidget(m_number, 1);
    left->addLayout(number_row);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add);
    middle->addStretch(1);

    auto* right = new QVBoxLayout;
    right->addWidget(mappings_label);
    right->addWidget(m_mappings, 1);
    auto* remove_row = new QHBoxLayout;
    remove_row->addStretch(1);
    remove_row->addWidget(remove);
    right->addLayout(remove_row);

    auto* columns = new QHBoxLayout(this);
    columns->addLayout(left, 1);
    columns->addLayout(middle);
    columns->addLayout(right, 1);

    add->setMinimumWidth(90);
    m_accounts->setMinimumWidth(170);
    m_mappings->setMinimumWidth(190);

    connect(m_domain, &QComboBox::currentIndexChanged, this, [this] { fill_accounts(); });
    connect(add, &QPushButton::clicked, this, [this] { add_mapping(); });
    // Enter in the number edit adds the mapping typed, as "Add  ===>" does.
    connect(m_number, &MappingNumberEdit::enterPressed, this, [this] { add_mapping(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_mapping(); });
}

void CMappingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_initialised) initialise();
}

void CMappingPage::initialise() {
    m_initialised = true;
    m_number->setValue(0);
    m_table.load();
    for (const console::MappingRecord& record : m_table.records()) add_row(record);
    fill_domains();
}

// The machine's own accounts are offered as "\\" and its name. There is no
// domain controller to ask on this platform, so no domain is offered.
void CMappingPage::fill_domains() {
    QSignalBlocker quiet(m_domain);
    m_domain->clear();
    std::string machine = plat::account_database().machine_name().substr(0, 254);
    if (!machine.empty()) m_domain->addItem(text_of("\\\\" + machine));
    m_domain->model()->sort(0);
    m_domain->setCurrentIndex(m_domain->count() ? 0 : -1);
    quiet.unblock();
    fill_accounts();
}

void CMappingPage::fill_accounts() {
    m_accounts->clear();
    const std::string source = m_domain->currentText().toLocal8Bit().toStdString();
    if (source.rfind("\\\\", 0) != 0) return;  // no selection, or a domain: none on this platform
    std::vector<std::string> names;
    plat::AccountDatabase& database = plat::account_database();
    bool listed = m_table.kind() == console::MappingKind::users ? database.user_accounts(names)
                                                                : database.local_groups(names);
    if (!listed) return;
    for (const std::string& name : names) {
        auto* item = new NameItem(text_of(name));
        item->setData(kNameRole, QByteArray::fromStdString(name));
        m_accounts->addItem(item);
    }
}

void CMappingPage::add_row(const console::MappingRecord& record) {
    auto* item = new NameItem(text_of(console::mapping_row_text(m_table.kind(), record)));
    item->setData(kNameRole, QByteArray::fromStdString(record.name));
    item->setData(kNumberRole, QByteArray::fromStdString(record.number));
    m_mappings->addItem(item);
}

void CMappingPage::add_mapping() {
    // Text that is no whole number leaves the edit's value at the number it
    // last held; that is the number used, and shown again.
    m_number->interpretText();
    const int number = m_number->value();
    m_number->setValue(number);
    QList<QListWidgetItem*> selected = m_accounts->selectedItems();
    if (selected.isEmpty()) {
        string_box(window(), IDS_NO_ACCOUNT_SELECTED);
        return;
    }
    if (!m_table.add(bytes_of(selected.front()->data(kNameRole)), number)) {
        string_box(window(), IDS_MAPPING_EXISTS);
        return;
    }
    add_row(m_table.records().back());
}

// Removes the mapping the row shows, name and number, so that of two lines
// with the same name the one chosen goes. No other row is selected
// afterwards: a second press removes nothing nobody chose.
void CMappingPage::remove_mapping() {
    QList<QListWidgetItem*> selected = m_mappings->selectedItems();
    if (selected.isEmpty()) {
        string_box(window(), IDS_NO_ACCOUNT_SELECTED);
        return;
    }
    QListWidgetItem* item = selected.front();
    console::MappingRecord record{bytes_of(item->data(kNameRole)), bytes_of(item->data(kNumberRole))};
    delete item;
    m_mappings->setCurrentRow(-1);
    m_table.remove(record);
}

// ---- sheet -------------------------------------------------------------------

CMappingSheet::CMappingSheet(console::MappingTable& users, console::MappingTable& groups, QWidget* owner)
    : QDialog(owner) {
    setWindowTitle("Uid&GID Mapping");
    m_tabs = new QTabWidget(this);
    m_users = new CUidMappingPage(users, m_tabs);
    m_groups = new CGidMappingPage(groups, m_tabs);
    m_tabs->addTab(m_users, "User name to UID mapping");
    m_tabs->addTab(m_groups, "Group name to GID mapping");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(buttons);
}

void CMappingSheet::accept() {
    for (CMappingPage* page : {m_users, m_groups})
        if (page->was_shown() && !page->write_file()) string_box(this, IDS_MAPPING_WRITE_ERROR);
    QDialog::accept();
}

void open_mapping_sheet(QWidget* owner) {
    console::MappingTable users(console::MappingKind::users);
    console::MappingTable groups(console::MappingKind::groups);
    CMappingSheet sheet(users, groups, owner);
    sheet.exec();
}
