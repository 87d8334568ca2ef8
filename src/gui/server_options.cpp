#include "gui/server_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/strings.h"

namespace {

QComboBox* buffer_size_list(const char* name, int kilobytes, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int size : console::buffer_size_choices())
        list->addItem(size == 0 ? QString("default") : QString::number(size), size);
    list->setCurrentIndex(int(console::buffer_size_choice(kilobytes)));
    return list;
}

int chosen_size(const QComboBox* list) { return list->currentIndex() < 0 ? 0 : list->currentData().toInt(); }

}  // namespace

ServerOptionsDialog::ServerOptionsDialog(console::ServerOptions& options, QWidget* owner)
    : QDialog(owner), m_options(options) {
    setWindowTitle("Server Options");

    m_nfs3 = new QCheckBox("Support NFS 3", this);
    m_nfs3->setObjectName("nfs3");
    m_nfs3->setChecked(options.support_nfs3);
    m_pcnfsd = new QCheckBox("Enable PCNFSD", this);
    m_pcnfsd->setObjectName("pcnfsd");
    m_pcnfsd->setChecked(options.support_pcnfsd);
    m_nlm = new QCheckBox("Enable Locking Manager", this);
    m_nlm->setObjectName("nlm");
    m_nlm->setChecked(options.support_nlm);

    auto* sizes = new QGroupBox("Maximum Buffer Size", this);
    m_read = buffer_size_list("read", options.maximum_read, sizes);
    m_write = buffer_size_list("write", options.maximum_write, sizes);
    auto* grid = new QGridLayout(sizes);
    auto* read_label = new QLabel("read:", sizes);
    read_label->setBuddy(m_read);
    auto* write_label = new QLabel("write:", sizes);
    write_label->setBuddy(m_write);
    grid->addWidget(read_label, 0, 0);
    grid->addWidget(m_read, 0, 1);
    grid->addWidget(new QLabel("K", sizes), 0, 2);
    grid->addWidget(write_label, 1, 0);
    grid->addWidget(m_write, 1, 1);
    grid->addWidget(new QLabel("K", sizes), 1, 2);
    grid->setColumnStretch(1, 1);

    m_read->setMinimumWidth(90);
    m_write->setMinimumWidth(90);

    // OK and Cancel stand in a column at the right, as in the system's small dialogs.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* values = new QVBoxLayout;
    values->addWidget(m_nfs3);
    values->addWidget(m_pcnfsd);
    values->addWidget(m_nlm);
    values->addSpacing(8);
    values->addWidget(sizes);
    values->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(values, 1);
    layout->addSpacing(12);
    layout->addWidget(buttons, 0, Qt::AlignTop);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ServerOptionsDialog::accept() {
    m_options.support_nfs3 = m_nfs3->isChecked();
    m_options.support_pcnfsd = m_pcnfsd->isChecked();
    m_options.support_nlm = m_nlm->isChecked();
    m_options.maximum_read = chosen_size(m_read);
    m_options.maximum_write = chosen_size(m_write);
    if (!console::store_server_options(m_options)) string_box(this, IDS_OPTIONS_WRITE_ERROR);
    QDialog::accept();
}

void open_server_options(QWidget* owner) {
    console::ServerOptions options = console::load_server_options();
    ServerOptionsDialog dialog(options, owner);
    dialog.exec();
}
