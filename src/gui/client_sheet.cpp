#include "gui/client_sheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/strings.h"
#include "gui/appearance.h"

namespace {

constexpr int kRowRole = Qt::UserRole;

QString text_of(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size())); }

QHBoxLayout* right_aligned(QWidget* button) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

}  // namespace

CShowClients::CShowClients(console::ClientsInfo& info, QWidget* parent) : QWidget(parent), m_info(info) {
    auto* label = new QLabel("Remotely mounted clients and directories are :", this);
    m_list = new QPlainTextEdit(this);
    m_list->setObjectName("clients");
    m_list->setReadOnly(true);
    // The service lays its lines out with blanks: they line up only in a
    // fixed-pitch font.
    m_list->setFont(fixed_pitch_font());
    m_list->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    label->setBuddy(m_list);
    auto* clear = new QPushButton("Clear All", this);
    clear->setObjectName("clear_all");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list, 1);
    layout->addLayout(right_aligned(clear));

    QString text = text_of(info.mount_list());
    text.replace("\r\n", "\n");
    m_list->setPlainText(text);
    connect(clear, &QPushButton::clicked, this, [this] { clear_all(); });
}

// The edit is emptied only when the file was: a list that could not be
// cleared stays in view.
void CShowClients::clear_all() {
    if (string_box(window(), IDS_CLEAR_MOUNT_LIST_QUESTION, plat::MbButtons::yes_no) != plat::mb_yes) return;
    if (m_info.clear_mount_list()) m_list->clear();
}

CShowLocks::CShowLocks(console::ClientsInfo& info, QWidget* parent) : QWidget(parent), m_info(info) {
    auto* label = new QLabel("Remotely held Locks :", this);
    m_locks = new QListWidget(this);
    m_locks->setObjectName("locks");
    m_locks->setSelectionMode(QAbstractItemView::SingleSelection);
    label->setBuddy(m_locks);
    auto* remove = new QPushButton("Remove", this);
    remove->setObjectName("remove");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_locks, 1);
    layout->addLayout(right_aligned(remove));

    for (const console::LockRecord& record : info.locks()) {
        m_rows.push_back({record, console::lock_row_text(record)});
        auto* item = new QListWidgetItem(text_of(m_rows.back().text));
        item->setData(kRowRole, qulonglong(m_rows.size() - 1));
        m_locks->addItem(item);
    }
    connect(remove, &QPushButton::clicked, this, [this] { remove_lock(); });
}

// The row goes at once; the lock itself stays in Lock.NLM until the service
// acts on the request. Nothing is shown when the request cannot be recorded.
// No other row is selected afterwards, so that a second press cannot ask
// for the removal of a lock nobody chose.
void CShowLocks::remove_lock() {
    QList<QListWidgetItem*> selected = m_locks->selectedItems();
    if (selected.isEmpty()) {
        string_box(window(), IDS_NO_LOCK_SELECTED);
        return;
    }
    const Row& row = m_rows[size_t(selected.front()->data(kRowRole).toULongLong())];
    delete selected.front();
    m_locks->setCurrentRow(-1);
    m_info.request_unlock(row.record, row.text);
}

CClientSheet::CClientSheet(console::ClientsInfo& info, QWidget* owner) : QDialog(owner) {
    setWindowTitle("Clients Information");
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(new CShowClients(info, m_tabs), "Mounted Clients");
    m_tabs->addTab(new CShowLocks(info, m_tabs), "Current Locks");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(buttons);
    resize(460, 340);
}

void open_client_sheet(QWidget* owner) {
    console::ClientsInfo info;
    info.load();
    CClientSheet sheet(info, owner);
    sheet.exec();
}
