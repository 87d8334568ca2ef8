#include "gui/mainframe.h"

#include "core/config.h"
#include "core/errors.h"
#include "core/strings.h"
#include "gui/about_dialog.h"
#include "gui/client_pane.h"
#include "gui/export_list_model.h"
#include "gui/printer_windows.h"
#include "gui/tool_pictures.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/windir.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

constexpr QSize kPictureSize(48, 15);

const char* const kPromptProperty = "prompt";

QString text_of(int id) { return QString::fromStdString(load_string(id)); }

// Help files in the installation directory, the first that exists is opened.
std::vector<const char*> help_files(int help_command) {
    if (help_command == ID_HELP_CONSOLE)
        return {"\\nfserver.hlp", "\\nfserver.html"};
    return {"\\arvonfs.hlp", "\\nfserver.hlp", "\\nfserver.html"};
}

}  // namespace

std::vector<std::vector<ToolButtonSpec>> server_toolbars() {
    return {{
        {ID_NEW, "NEW", 0, Qt::Key_N, IDS_PROMPT_NEW, ToolPicture::new_entry},
        {ID_EDIT, "EDIT", 0, Qt::Key_E, IDS_PROMPT_EDIT, ToolPicture::edit},
        {ID_DELETE, "DELETE", 0, Qt::Key_D, IDS_PROMPT_DELETE, ToolPicture::remove},
        {ID_QUEUE, "QUEUE", 0, Qt::Key_Q, IDS_PROMPT_QUEUE, ToolPicture::queue},
        {ID_PRINTERS, "EXPORT", 2, Qt::Key_P, IDS_PROMPT_PRINTERS, ToolPicture::printers},
        // Help has no prompt of its own: its number is also the users editor's
        // "Unable to open users information" message.
        {0, "HELP", 0, Qt::Key_H, 0, ToolPicture::help},
        {ID_EXIT, "EXIT", 1, Qt::Key_X, IDS_PROMPT_EXIT, ToolPicture::exit},
        {ID_ABOUT, "ABOUT", 0, Qt::Key_A, IDS_PROMPT_ABOUT, ToolPicture::about},
    }};
}

CMainFrame::CMainFrame(FrameOptions options) : m_options(std::move(options)) {
    setObjectName(kWindowClass);
    setWindowTitle(text_of(IDS_TITLE));
    setWindowIcon(program_icon());

    for (size_t i = 0; i < m_options.toolbars.size(); ++i) {
        if (i > 0)
            addToolBarBreak();
        addToolBar(build_toolbar(m_options.toolbars[i],
                                 i == 0 ? QStringLiteral("toolBar") : QStringLiteral("toolBar%1").arg(i + 1)));
    }

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusPane"));
    statusBar()->addWidget(m_status, 1);
    show_ready();

    m_model = new ExportListModel(this);
    m_pane = new ClientPane(m_model, this);
    setCentralWidget(m_pane);
    QListView* list = m_pane->list();
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        update_command_states();
        run_command(ID_READY);
    });
    connect(list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        select_row(index.row());
        run_command(ID_EDIT);
    });

    for (auto [key, id] : {std::pair{Qt::Key_Up, int(ID_UP)}, std::pair{Qt::Key_Down, int(ID_DOWN)}}) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(key));
        connect(action, &QAction::triggered, this, [this, id = id] { run_command(id); });
        addAction(action);
    }

    update_command_states();
    keep_tool_bars_and_header_whole();
    resize(640, 400);
}

// The window may not shrink past its tool bars' buttons and the header, with
// room for a few rows under it: a narrower tool bar would hide buttons behind
// its extension arrow, a narrower pane would cut the header.
void CMainFrame::keep_tool_bars_and_header_whole() {
    constexpr int kRowsKept = 3;
    for (QToolBar* toolbar : findChildren<QToolBar*>())
        toolbar->setMinimumWidth(toolbar->sizeHint().width());
    const QRect header = m_pane->header_rect();
    m_pane->setMinimumSize(header.width(), header.height() + 1 + kRowsKept * header.height());
}

CMainFrame::~CMainFrame() = default;

QToolBar* CMainFrame::build_toolbar(const std::vector<ToolButtonSpec>& buttons, const QString& name) {
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(name);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(kPictureSize);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bool first = true;
    for (const ToolButtonSpec& command : buttons) {
        const int id = command.id ? command.id : m_options.help_command;
        const QString word = QString::fromLatin1(command.word);
        if (!first)
            toolbar->addSeparator();
        first = false;

        auto* action = new QAction(QIcon(tool_picture(command.picture, word, command.accelerator)),
                                   word.left(1) + word.mid(1).toLower(), this);
        action->setObjectName(word);
        action->setShortcut(QKeySequence(Qt::ALT | command.key));
        action->setToolTip(action->text() + QStringLiteral(" (Alt+") + word.at(command.accelerator) +
                           QLatin1Char(')'));
        connect(action, &QAction::triggered, this, [this, id] { run_command(id); });
        toolbar->addAction(action);
        if (id == ID_EDIT)
            m_edit = action;
        else if (id == ID_DELETE)
            m_delete = action;

        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
        button->setObjectName(word);
        button->setFixedSize(m_options.button_size);
        button->setProperty(kPromptProperty, command.prompt ? text_of(command.prompt) : text_of(IDS_READY));
        button->installEventFilter(this);
        connect(button, &QToolButton::pressed, this,
                [this, button] { m_status->setText(button->property(kPromptProperty).toString()); });
        connect(button, &QToolButton::released, this, &CMainFrame::show_ready);
    }
    return toolbar;
}

// A button's release ends its prompt even when the pointer left the button
// first (then the button reports no release of its own).
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QToolButton*>(watched))
        show_ready();
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::show_ready() { m_status->setText(m_idle_notice.isEmpty() ? text_of(IDS_READY) : m_idle_notice); }

void CMainFrame::set_idle_notice(const QString& notice) {
    m_idle_notice = notice;
    show_ready();
}

void CMainFrame::update_command_states() {
    const bool selected = selected_row() >= 0;
    m_edit->setEnabled(selected);
    m_delete->setEnabled(selected);
}

void CMainFrame::activate_from_other_instance(const char* refused) {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (refused)
        m_status->setText(QStringLiteral("%1 was started and ended at once: %2 is running, and only one of them "
                                         "runs at a time. End %2 to start %1.")
                              .arg(QString::fromLatin1(refused), QString::fromLatin1(m_options.program)));
}

void CMainFrame::load_exports(const std::string& path) {
    m_exports_path = path;
    m_model->load(load_export_list(path, m_options.layout));
    update_command_states();
}

void CMainFrame::run_command(int id) {
    switch (id) {
    case ID_NEW: new_entry(); return;
    case ID_EDIT: edit_entry(); return;
    case ID_DELETE: delete_entry(); return;
    case ID_READY:
        m_status->setText(m_idle_notice.isEmpty() ? text_of(IDS_READY_COMMAND) : m_idle_notice);
        return;
    case ID_QUEUE: show_printer_queue(this, *this, m_options.help_command); return;
    case ID_PRINTERS: exec_exported_printers(this); return;
    case ID_EXIT: close(); return;
    case ID_ABOUT: show_about(); return;
    case ID_UP: move_selection(-1); return;
    case ID_DOWN: move_selection(+1); return;
    default:
        if (id == m_options.help_command) {
            open_help();
        } else if (auto own = m_options.own_commands.find(id); own != m_options.own_commands.end()) {
            own->second(*this);
        }
        return;
    }
}

// The last line is the whole last line of the file, read as the list's
// loader reads lines; a file without lines, or whose last line is no export
// (a comment, a blank line), adds nothing.
void CMainFrame::add_last_exports_line() {
    ExportListEntry entry;
    if (!load_last_export_list_line(m_exports_path, entry, m_options.layout))
        return;
    m_model->insert_sorted(entry);
    update_command_states();
}

// ---- selection -------------------------------------------------------------

int CMainFrame::selected_row() const {
    const QModelIndexList rows = m_pane->list()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CMainFrame::select_row(int row) {
    QListView* list = m_pane->list();
    if (row < 0 || row >= m_model->rowCount()) {
        list->selectionModel()->clear();
        return;
    }
    const QModelIndex index = m_model->index(row);
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    list->scrollTo(index);
}

void CMainFrame::move_selection(int step) {
    const int row = selected_row();
    if (row < 0) {
        if (step > 0)
            select_row(0);
        return;
    }
    const int next = row + step;
    if (next >= 0 && next < m_model->rowCount())
        select_row(next);
}

// ---- New, Edit, Delete -----------------------------------------------------

bool CMainFrame::run_editor(ExportDialogValues& values) {
    ExportDialog editor(values, m_options.editor, this);
    return editor.exec() == QDialog::Accepted;
}

void CMainFrame::new_entry() {
    ExportListEntry entry;
    entry.flags = EXPORT_TO_ALL_CLIENTS;
    entry.drive = 'c';
    entry.access = 0;
    ExportDialogValues values = export_values_of(entry);
    if (!run_editor(values))
        return;
    string_box(this, IDS_RESTART_NOTICE, plat::MbButtons::ok, plat::MbIcon::warning);
    store_export_values(values, entry);
    m_model->insert_sorted(entry);
    write_back();
}

// The console's list can gain a row while the editor or a box is open (an
// announced exports line); the edit and the deletion follow their entry.
void CMainFrame::edit_entry() {
    const int row = selected_row();
    if (row < 0)
        return;
    const QPersistentModelIndex edited = m_model->index(row);
    ExportListEntry entry = m_model->entry(row);
    ExportDialogValues values = export_values_of(entry);
    if (!run_editor(values))
        return;
    string_box(this, IDS_RESTART_NOTICE, plat::MbButtons::ok, plat::MbIcon::warning);
    if (!edited.isValid())
        return;
    store_export_values(values, entry);
    m_model->replace_entry(edited.row(), entry);
    write_back();
}

void CMainFrame::delete_entry() {
    if (selected_row() < 0)
        return;
    if (string_box(this, IDS_DELETE_QUESTION, plat::MbButtons::yes_no, plat::MbIcon::question) != plat::mb_yes)
        return;
    const int row = selected_row();
    if (row < 0)
        return;
    m_model->remove_entry(row);
    select_row(row < m_model->rowCount() ? row : row - 1);
    update_command_states();
    write_back();
}

// The list keeps its change when the file cannot be written; the operator is
// told, so that the change is not taken for saved.
void CMainFrame::write_back() {
    m_model->recount_largest_clients();
    if (write_export_list(m_exports_path, m_model->entries(), m_options.layout))
        return;
    plat::message_box(this,
                      "The exports file " + m_exports_path +
                          " could not be written. The change is shown in the list but is not saved.",
                      load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::ok, plat::MbIcon::warning);
}

// ---- Help, About, close ----------------------------------------------------

void CMainFrame::open_help() {
    const std::vector<const char*> names = help_files(m_options.help_command);
    for (const char* name : names) {
        const std::string file = install_path(name);
        std::string host;
        if (!plat::resolve(file, host) || plat::is_directory(file))
            continue;
        // The desktop's opener (xdg-open, which the package recommends, or a
        // browser Qt finds) shows the file; the operator is told where it
        // lies on disk, which is what a browser or file manager takes.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(host))))
            plat::message_box(this,
                              "The help file " + host +
                                  " could not be opened: no program was found to show it. HELP hands it to "
                                  "xdg-open (package xdg-utils); install that, or open the file in a web browser.",
                              load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::ok, plat::MbIcon::warning);
        return;
    }
    std::string looked_for;
    for (size_t i = 0; i < names.size(); ++i) {
        looked_for += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i] + 1);
    }
    std::string directory = installdir();
    if (directory.empty())
        directory = "\\";
    std::string host;
    const std::string on_disk = plat::disk_path(directory, host) ? " (" + host + ")" : std::string();
    plat::message_box(this, "No help file was found: looked for " + looked_for + " in " + directory + on_disk + ".",
                      load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::ok, plat::MbIcon::warning);
}

void CMainFrame::show_about() {
    CAboutDlg about(QString::fromLatin1(m_options.about_product), this);
    about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    event->ignore();  // the window is destroyed by the shutdown sequence
    if (m_options.exit_asks &&
        string_box(this, IDS_QUIT_QUESTION, plat::MbButtons::yes_no, plat::MbIcon::question) != plat::mb_yes)
        return;
    hide();
    emit quitConfirmed();
}
