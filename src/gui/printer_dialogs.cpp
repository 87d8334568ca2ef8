#include "gui/printer_dialogs.h"

#include "core/errors.h"
#include "core/strings.h"
#include "gui/appearance.h"
#include "platform/msgbox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kLineWidth = 70;
constexpr int kNameMax = 19;

struct Column {
    int start;
    int width;
};
constexpr Column kNameColumn{0, 13}, kStatusColumn{14, 11}, kDeviceColumn{26, 31}, kPortColumn{58, 12};

void put(std::string& line, Column column, const std::string& text) {
    line.replace(column.start, std::min<size_t>(text.size(), column.width), text, 0, column.width);
}

QString text_of(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The printer list's columns line up only in a fixed-pitch face; a system
// without Courier New may put a proportional one in its place.
QFont printer_list_font() {
    QFont font(QStringLiteral("Courier New"), 9);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return fixed_pitch(font);
}

QFont dialog_font() {
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// New starts Use Default Printer as the last Export a Printer box of the run
// left it, whichever entry that box was for.
bool g_use_default = false;

plat::WindowHandle handle(QWidget* widget) { return static_cast<plat::WindowHandle>(widget); }

// A name the printcap line can hold and clients can ask for: a dot is
// refused as it always was, a comma or a control character would split
// the line.
bool valid_export_name(const QString& name) {
    if (name.isEmpty())
        return false;
    for (QChar c : name)
        if (c == u'.' || c == u',' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

}  // namespace

std::string printer_list_line(const PrinterEntry& entry) {
    std::string line(kLineWidth, ' ');
    put(line, kNameColumn, entry.name);
    put(line, kStatusColumn, entry.status);
    put(line, kDeviceColumn, entry.device);
    put(line, kPortColumn, entry.port);
    return line;
}

std::string printer_list_heads() {
    std::string heads(kLineWidth, ' ');
    put(heads, kNameColumn, "Name");
    put(heads, kStatusColumn, "Status");
    put(heads, kDeviceColumn, "Printer ");
    put(heads, kPortColumn, "On");
    heads.erase(heads.find_last_not_of(' ') + 1);
    return heads;
}

// ---- Exported Printers ----------------------------------------------------

CExportedPrinters::CExportedPrinters(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("exportedPrinters"));
    setWindowTitle(QStringLiteral("Exported Printers"));
    setFont(printer_list_font());

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("printerList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFontMetrics metrics(m_list->font());
    const int text_width = metrics.horizontalAdvance(QString(kLineWidth, u'M'));
    const int chrome = 2 * m_list->frameWidth() + m_list->verticalScrollBar()->sizeHint().width() + 8;
    m_list->setMinimumSize(text_width + chrome, metrics.lineSpacing() * 10 + 2 * m_list->frameWidth());

    // The heads start where the rows' text starts inside the list.
    auto* heads = new QLabel(QString::fromLatin1(printer_list_heads().c_str()), this);
    heads->setObjectName(QStringLiteral("columnHeads"));
    heads->setIndent(m_list->frameWidth() + 3);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* add = new QPushButton(QStringLiteral("&New"), this);
    add->setObjectName(QStringLiteral("newButton"));
    auto* modify = new QPushButton(QStringLiteral("&Modify"), this);
    modify->setObjectName(QStringLiteral("modifyButton"));
    auto* remove = new QPushButton(QStringLiteral("&Delete"), this);
    remove->setObjectName(QStringLiteral("deleteButton"));
    for (QPushButton* button : {add, modify, remove})
        button->setAutoDefault(false);

    auto* note = new QLabel(
        QStringLiteral(" After defined or modified a selection, please close this dialog box!!!"), this);
    note->setObjectName(QStringLiteral("note"));
    note->setFrameStyle(QFrame::Box | QFrame::Plain);
    note->setMargin(4);
    note->setWordWrap(true);

    auto* buttons = new QVBoxLayout;
    buttons->addSpacing(heads->sizeHint().height());
    for (QPushButton* button : {ok, add, modify, remove})
        buttons->addWidget(button);
    buttons->addStretch();

    auto* table = new QVBoxLayout;
    table->setSpacing(0);
    table->addWidget(heads);
    table->addWidget(m_list);

    auto* top = new QHBoxLayout;
    top->addLayout(table, 1);
    top->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(note);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(add, &QPushButton::clicked, this, &CExportedPrinters::new_printer);
    connect(modify, &QPushButton::clicked, this, &CExportedPrinters::modify_printer);
    connect(remove, &QPushButton::clicked, this, &CExportedPrinters::delete_printer);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CExportedPrinters::modify_printer);

    fill_list(-1);
}

void CExportedPrinters::fill_list(int select_row) {
    m_list->clear();
    // Room below the text for underscores, which queue names often hold.
    const int row_height = QFontMetrics(m_list->font()).lineSpacing() + 4;
    for (const PrinterEntry& entry : printcap_entries()) {
        auto* item = new QListWidgetItem(text_of(printer_list_line(entry)), m_list);
        item->setSizeHint(QSize(0, row_height));
    }
    if (select_row >= m_list->count())
        select_row = m_list->count() - 1;
    if (select_row >= 0)
        m_list->setCurrentRow(select_row);
}

int CExportedPrinters::selected_row() const {
    QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->row(selected.front());
}

bool CExportedPrinters::edit(const PrinterWorking& start) {
    CExportPrinter dialog(start, this);
    bool changed = dialog.exec() == QDialog::Accepted;
    g_use_default = dialog.working().is_default;
    return changed;
}

void CExportedPrinters::new_printer() {
    PrinterWorking start;
    start.is_default = g_use_default;
    printcap_load_default(start);
    bool added = edit(start);
    fill_list(added ? m_list->count() : selected_row());
}

void CExportedPrinters::modify_printer() {
    int row = selected_row();
    PrinterWorking start;
    if (row < 0 || !printcap_select(static_cast<size_t>(row), start))
        return;
    edit(start);
    fill_list(row);
}

void CExportedPrinters::delete_printer() {
    int row = selected_row();
    if (row < 0)
        return;
    int answer = plat::message_box(handle(this), "Are you sure to delete this entryfrom exported printer list?",
                                   "Delete", plat::MbButtons::yes_no, plat::MbIcon::question);
    if (answer != plat::mb_yes)
        return;
    printcap_delete(static_cast<size_t>(row));
    fill_list(row);
}

// ---- Export a Printer -----------------------------------------------------

CExportPrinter::CExportPrinter(const PrinterWorking& start, QWidget* owner) : QDialog(owner), m_working(start) {
    setObjectName(QStringLiteral("exportPrinter"));
    setWindowTitle(QStringLiteral("Export a Printer"));
    setFont(dialog_font());

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("printerName"));
    m_name->setMaxLength(kNameMax);
    auto* name_label = new QLabel(QStringLiteral("Printer &Name:"), this);
    name_label->setBuddy(m_name);

    auto* frame = new QGroupBox(QStringLiteral("Printer:"), this);
    m_selection = new QLabel(frame);
    m_selection->setObjectName(QStringLiteral("selection"));
    m_selection->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 48);
    m_selection->setMinimumHeight(QFontMetrics(font()).lineSpacing() + 6);
    m_selection->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->addWidget(m_selection);

    m_use_default = new QCheckBox(QStringLiteral("Use &Default Printer"), this);
    m_use_default->setObjectName(QStringLiteral("useDefault"));
    m_setup = new QPushButton(QStringLiteral("Printer &Setup"), this);
    m_setup->setObjectName(QStringLiteral("printerSetup"));
    m_setup->setAutoDefault(false);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(name_label, 0, 0);
    layout->addWidget(m_name, 0, 1);
    layout->addWidget(ok, 0, 2);
    layout->addWidget(cancel, 1, 2);
    layout->addWidget(frame, 1, 0, 2, 2);
    auto* choice = new QHBoxLayout;
    choice->addWidget(m_use_default);
    choice->addStretch();
    choice->addWidget(m_setup);
    layout->addLayout(choice, 3, 0, 1, 2);
    layout->setRowStretch(2, 1);

    connect(ok, &QPushButton::clicked, this, &CExportPrinter::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_use_default, &QCheckBox::clicked, this, &CExportPrinter::use_default_clicked);
    connect(m_setup, &QPushButton::clicked, this, &CExportPrinter::printer_setup);

    m_use_default->setChecked(m_working.is_default);
    m_setup->setEnabled(!m_working.is_default);
    show_selection();
    m_name->setText(text_of(m_working.name));
    m_name->selectAll();
    m_name->setFocus();
}

void CExportPrinter::show_selection() { m_selection->setText(text_of(printcap_selection_text(m_working))); }

void CExportPrinter::use_default_clicked(bool checked) {
    m_working.is_default = checked;
    if (checked) {
        printcap_load_default(m_working);
        show_selection();
    }
    m_setup->setEnabled(!checked);
}

void CExportPrinter::printer_setup() {
    CPrinterSetup setup(m_working.device, this);
    if (setup.exec() != QDialog::Accepted)
        return;
    printcap_take_printer(m_working, setup.chosen());
    show_selection();
}

void CExportPrinter::accept() {
    QString name = m_name->text().left(kNameMax);
    if (!valid_export_name(name)) {
        nfs_error_box(handle(this), IDS_INVALID_EXPORT_NAME);
        m_name->selectAll();
        m_name->setFocus();
        return;
    }
    // The working name is the entry's old name: empty for New.
    if (printcap_add_or_modify(m_working.name, name.toLocal8Bit().toStdString(), m_working))
        QDialog::accept();
}

// ---- Print setup ----------------------------------------------------------

CPrinterSetup::CPrinterSetup(const std::string& current, QWidget* owner)
    : QDialog(owner), m_printers(plat::print_spooler().destinations()) {
    setObjectName(QStringLiteral("printerSetup"));
    setWindowTitle(QStringLiteral("Print Setup"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("destinations"));
    m_list->setHeaderLabels({QStringLiteral("Printer"), QStringLiteral("Make and Model"),
                             QStringLiteral("Device URI")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 90);

    std::string preferred = current;
    plat::PrinterIdentity spooler_default;
    bool found = false;
    for (const plat::PrinterIdentity& printer : m_printers)
        found = found || printer.device == preferred;
    if (!found && plat::print_spooler().default_printer(spooler_default))
        preferred = spooler_default.device;
    QTreeWidgetItem* selected = nullptr;
    for (const plat::PrinterIdentity& printer : m_printers) {
        auto* item = new QTreeWidgetItem(
            m_list, {text_of(printer.device), text_of(printer.driver), text_of(printer.port)});
        if (!selected && printer.device == preferred)
            selected = item;
    }
    for (int column = 0; column < 3; ++column)
        m_list->resizeColumnToContents(column);

    auto* label = new QLabel(m_printers.empty() ? QStringLiteral("No printer is installed.")
                                                : QStringLiteral("&Printers:"),
                             this);
    label->setObjectName(QStringLiteral("listLabel"));
    label->setBuddy(m_list);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = box->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("okButton"));
    box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list, 1);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });

    if (!selected && m_list->topLevelItemCount() > 0)
        selected = m_list->topLevelItem(0);
    if (selected)
        m_list->setCurrentItem(selected);
    m_ok->setEnabled(selected != nullptr);
    m_list->setFocus();
}

plat::PrinterIdentity CPrinterSetup::chosen() const {
    QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    int row = m_list->indexOfTopLevelItem(selected.front());
    return row >= 0 && static_cast<size_t>(row) < m_printers.size() ? m_printers[static_cast<size_t>(row)]
                                                                       : plat::PrinterIdentity{};
}
