#include "gui/printer_queue.h"

#include "controlfile/control_file.h"
#include "core/config.h"
#include "core/spool.h"
#include "gui/appearance.h"
#include "gui/commands.h"
#include "gui/printer_windows.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "printing/despool.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

CPrinterQueue* g_window = nullptr;

const QColor kLightGrey(192, 192, 192);

// The spool directory as the despooler finds it: the PCNFSD start prepares
// it; when no service ran, it is prepared here as the despooler would.
const std::string& spool_dir() {
    if (spool_directory().empty())
        prepare_spool_directory(false);
    return spool_directory();
}

std::string in_spool(const std::string& name) { return spool_dir() + "\\" + name; }

QString text_of(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

QString job_line(const std::string& control, const std::string& user, const std::string& spool_file) {
    return QStringLiteral("ID: %1     User: %2      Filename: %3")
        .arg(text_of(control), text_of(user), text_of(spool_file));
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setObjectName(QLatin1String(name));
    // Return on the job list must not delete a job.
    result->setAutoDefault(false);
    return result;
}

void refresh_open_window() {
    if (g_window)
        g_window->refresh_jobs();
}

}  // namespace

CPrinterQueue::CPrinterQueue(QWidget* owner, CommandTarget& main, int help_command)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_main(main),
      m_help_command(help_command) {
    setObjectName(QStringLiteral("printerQueue"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QLatin1String(despool_paused() ? kPausedTitle : kTitle));

    QFont font(QStringLiteral("Times New Roman"), 10);
    font.setStyleHint(QFont::Serif);
    setFont(font);
    setPalette(palette_on(palette(), kLightGrey));
    setAutoFillBackground(true);

    auto* spool_label = new QLabel(QStringLiteral("SPOOL Directory:"), this);
    m_spool = new QLabel(this);
    m_spool->setObjectName(QStringLiteral("spoolDirectory"));
    m_spool->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_spool->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* group = new QGroupBox(QStringLiteral("Job List in Queue"), this);
    group->setObjectName(QStringLiteral("jobGroup"));
    m_jobs = new QListWidget(group);
    m_jobs->setObjectName(QStringLiteral("jobList"));
    m_jobs->setSortingEnabled(true);
    m_jobs->setSelectionMode(QAbstractItemView::SingleSelection);
    const QFontMetrics metrics(font);
    m_jobs->setMinimumSize(metrics.averageCharWidth() * 64, metrics.lineSpacing() * 10);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(m_jobs);

    QPushButton* remove = button(QStringLiteral("&Delete"), "deleteButton", this);
    QPushButton* abort = button(QStringLiteral("&Abort"), "abortButton", this);
    QPushButton* resume = button(QStringLiteral("&Resume"), "resumeButton", this);
    QPushButton* close_button = button(QStringLiteral("&Close"), "closeButton", this);
    QPushButton* help = button(QStringLiteral("&HELP"), "helpButton", this);
    QPushButton* printers = button(QStringLiteral("&Printers"), "printersButton", this);
    m_banner = new QCheckBox(QStringLiteral("&Banner Page"), this);
    m_banner->setObjectName(QStringLiteral("bannerPage"));

    auto* spool_row = new QHBoxLayout;
    spool_row->addWidget(spool_label);
    spool_row->addWidget(m_spool, 1);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {remove, abort, resume, close_button, help})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(printers);

    auto* layout = new QGridLayout(this);
    layout->addLayout(spool_row, 0, 0, 1, 2);
    layout->addWidget(group, 1, 0);
    layout->addLayout(buttons, 1, 1);
    layout->addWidget(m_banner, 2, 0, Qt::AlignLeft);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);

    connect(remove, &QPushButton::clicked, this, &CPrinterQueue::delete_job);
    connect(abort, &QPushButton::clicked, this, &CPrinterQueue::abort_printing);
    connect(resume, &QPushButton::clicked, this, &CPrinterQueue::resume_printing);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(help, &QPushButton::clicked, this, [this] { m_main.run_command(m_help_command); });
    connect(printers, &QPushButton::clicked, this, [this] { exec_exported_printers(this); });
    connect(m_banner, &QCheckBox::clicked, this, &CPrinterQueue::banner_clicked);

    m_banner->setChecked(plat::get_profile_int("PCNFSD", "banner", 1, config_file()) != 0);
    m_spool->setText(text_of(spool_dir()));
    g_window = this;
    despool_set_refresh(refresh_open_window);
    refresh_jobs();
    m_jobs->setFocus();
}

CPrinterQueue::~CPrinterQueue() {
    if (g_window == this) {
        g_window = nullptr;
        despool_set_refresh(nullptr);
    }
}

CPrinterQueue* CPrinterQueue::open_window() { return g_window; }

void CPrinterQueue::refresh_jobs() {
    QByteArray selected;
    if (QListWidgetItem* item = m_jobs->currentItem(); item && item->isSelected())
        selected = item->data(Qt::UserRole).toByteArray();
    m_jobs->clear();

    plat::FindData data;
    plat::Finder* finder = plat::find_first(in_spool(CONTROL_FILE_PATTERN), data);
    if (!finder)
        return;
    do {
        if (data.attrib & plat::attr_directory)
            continue;
        SpoolJob job;
        ControlRead read = read_control_file(in_spool(data.name), job);
        if (read == ControlRead::unreadable)
            break;  // gone since the scan, or unreadable: the list ends here
        if (read == ControlRead::oversized)
            continue;  // no job; the despooler sets it aside
        auto* item = new QListWidgetItem(job_line(data.name, job.user, job.spool_file));
        // Delete acts on the file the line came from, whatever its name holds.
        item->setData(Qt::UserRole, QByteArray::fromStdString(data.name));
        m_jobs->addItem(item);
        if (!selected.isEmpty() && selected == data.name.c_str())
            m_jobs->setCurrentItem(item);
    } while (plat::find_next(finder, data));
    plat::find_close(finder);
}

void CPrinterQueue::delete_job() {
    QList<QListWidgetItem*> selected = m_jobs->selectedItems();
    if (selected.isEmpty())
        return;
    QListWidgetItem* item = selected.front();
    const std::string control = item->data(Qt::UserRole).toByteArray().toStdString();
    // A control file that cannot be read names no print file.
    SpoolJob job;
    read_control_file(in_spool(control), job);
    const std::string& spool_file = job.spool_file;
    // When the despooler holds this job (Delete pressed while one of its
    // boxes waits), it finds the files gone and stops at its delete step.
    if (spool_plain_name(control))
        plat::remove(in_spool(control));
    if (spool_plain_name(spool_file))
        plat::remove(in_spool(spool_file));
    delete item;
    // The list would select the next job in its place: a second press (a
    // double click) must not delete a job nobody chose.
    m_jobs->setCurrentRow(-1);
}

void CPrinterQueue::abort_printing() {
    setWindowTitle(QLatin1String(kPausedTitle));
    despool_pause();
}

void CPrinterQueue::resume_printing() {
    setWindowTitle(QLatin1String(kTitle));
    despool_resume_flag();
    despool();
}

void CPrinterQueue::banner_clicked(bool checked) {
    plat::write_profile_string("PCNFSD", "banner", checked ? "1" : "0", config_file());
}
