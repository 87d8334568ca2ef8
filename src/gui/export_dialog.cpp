#include "gui/export_dialog.h"

#include "base/drive.h"
#include "base/lines.h"
#include "core/errors.h"
#include "core/strings.h"
#include "gui/users_dialogs.h"
#include "platform/files.h"
#include "platform/sysfiles.h"
#include "platform/windir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A directory listing pattern ("c:\dir\*.*") never grows beyond this.
constexpr size_t kListingPatternMax = 127;
// One read of the hosts file holds a line of at most this many characters.
constexpr size_t kHostsLineMax = 255;
constexpr size_t kHostNameMax = 64;

constexpr int kNameRole = Qt::UserRole;  // a directory row's name, byte for byte

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_separator(char c) { return c == ',' || c == ' '; }

// The dialog counts drives from C: (offset 0).
constexpr int kFirstDrive = drive_number('c');
char lower_drive(int offset) { return drive_letter(kFirstDrive + offset); }
char upper_drive(int offset) { return drive_letter(kFirstDrive + offset, LetterCase::upper); }
int drive_offset_of(char letter) { return drive_number(letter) - kFirstDrive; }

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A path as it is stored: rooted with a backslash, backslashes only.
std::string rooted_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.empty() || path[0] != '\\') path.insert(path.begin(), '\\');
    return path;
}

// The names the hosts file offers, in file order. Each line is taken with its
// line end ("\r\n" read as "\n"); a line longer than one read offers what its
// first part offers, and the rest of it is passed over rather than read as
// lines of its own.
std::vector<std::string> hosts_file_names() {
    std::vector<std::string> names;
    std::string text;
    if (!plat::read_system_file("drivers\\etc\\hosts", text)) return names;
    LineReader lines(text);
    std::string_view read;
    while (lines.next(read)) {
        std::string line = text_mode_line(read, lines);
        std::string name = hosts_line_name(line.substr(0, kHostsLineMax));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// Rows of the directory list: the name at the row's left edge, one pixel
// below its top, on an opaque background; a selected row in the highlight
// colours.
class DirectoryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        bool selected = option.state & QStyle::State_Selected;
        QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
        painter->save();
        painter->fillRect(option.rect, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(0, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QFontMetrics metrics(option.font);
        return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()), metrics.height() + 1};
    }
};

// Enter on one of the dialog's lists acts as a double click on its selected
// row. Left alone, the list passes Enter on to the dialog, whose OK would
// store an export the operator never chose.
class EnterActsAsDoubleClick : public QObject {
public:
    EnterActsAsDoubleClick(QListWidget* list, std::function<void(QListWidgetItem*)> action)
        : QObject(list), m_list(list), m_action(std::move(action)) {
        list->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_list || event->type() != QEvent::KeyPress) return false;
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        QList<QListWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty() && m_list->isEnabled()) m_action(selected.first());
        return true;
    }

private:
    QListWidget* m_list;
    std::function<void(QListWidgetItem*)> m_action;
};

// A stored path names the root of its drive when it is nothing but
// backslashes.
bool names_drive_root(const std::string& stored) {
    return stored.find_first_not_of('\\') == std::string::npos;
}

// "." and ".." lead elsewhere than the path seems to name: "\data\.." is
// the whole drive.
bool has_dot_component(const std::string& stored) {
    size_t start = 0;
    while (start <= stored.size()) {
        size_t end = stored.find('\\', start);
        if (end == std::string::npos) end = stored.size();
        std::string component = stored.substr(start, end - start);
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

struct ExportDialog::Impl {
    ExportDialog* self;
    ExportDialogValues& caller;
    ExportDialogValues values;  // the dialog's own copy until OK
    EditorVariant variant;
    std::string current_dir;    // "c:\dir\": drive, colon, path, trailing backslash
    int selected_drive = -1;    // the drive box's item before the operator's choice
    bool quiet = false;         // set while the dialog itself changes the drive box
    std::string path_bytes;     // what the dialog last put into the path field
    QString path_shown;

    QComboBox* drives = nullptr;
    QLineEdit* path = nullptr;
    QListWidget* directories = nullptr;
    QCheckBox* all_clients = nullptr;
    QLabel* authorized_label = nullptr;
    QLabel* clients_label = nullptr;
    QLineEdit* clients = nullptr;
    QListWidget* hosts = nullptr;
    QPushButton* clear = nullptr;
    QRadioButton* access_buttons[3] = {};
    QLineEdit* rw_list = nullptr;
    QListWidget* rw_candidates = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* export_to_users = nullptr;

    Impl(ExportDialog* dialog, ExportDialogValues& values_in, EditorVariant variant_in)
        : self(dialog), caller(values_in), values(values_in), variant(variant_in) {}

    void build();
    void open();

    void fill_drives();
    int list_directory();
    void show_current_dir();
    void set_path_field(const std::string& text);
    std::string path_field() const;
    void take_values();
    void update_enabled();
    void fill_rw_candidates_from_clients();
    bool append_name(QLineEdit* field, const std::string& name);

    void drive_chosen(int index);
    void directory_selected();
    void directory_double_clicked(QListWidgetItem* item);
    void select_current_dir_row();
    bool whole_drive_confirmed();
    void all_clients_clicked();
    void host_double_clicked(QListWidgetItem* item);
    void rw_candidate_double_clicked(QListWidgetItem* item);
    void clear_clicked();
    void export_to_users_clicked();
    void ok_clicked();
};

void ExportDialog::Impl::build() {
    self->setObjectName("exportDialog");
    self->setWindowTitle("NFS Server Export");

    drives = new QComboBox;
    drives->setFixedWidth(180);
    drives->setObjectName("drives");
    path = new QLineEdit;
    path->setFixedWidth(180);
    path->setObjectName("path");
    directories = new QListWidget;
    directories->setObjectName("directories");
    directories->setItemDelegate(new DirectoryRowDelegate(directories));
    directories->setUniformItemSizes(true);
    directories->setFixedSize(180, 180);

    all_clients = new QCheckBox("Exported to All Clients");
    all_clients->setObjectName("allClients");
    authorized_label = new QLabel("Authorized");
    authorized_label->setObjectName("authorizedLabel");
    clients_label = new QLabel("Clients:");
    clients_label->setObjectName("clientsLabel");
    clients = new QLineEdit;
    clients->setObjectName("clients");
    hosts = new QListWidget;
    hosts->setObjectName("hosts");
    hosts->setSortingEnabled(true);
    // As tall as the directory list beside it, whatever its own preference.
    hosts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    hosts->setMinimumSize(150, 80);
    clear = new QPushButton("&Clear");
    clear->setObjectName("clear");
    clear->setAutoDefault(false);

    auto* access_group = new QGroupBox("Directory Access Rights");
    static const char* const access_names[3] = {"readOnly", "readWrite", "rwListAccess"};
    static const char* const access_labels[3] = {"Read Only", "Read/Write", "R/W List"};
    for (int i = 0; i < 3; ++i) {
        access_buttons[i] = new QRadioButton(access_labels[i]);
        access_buttons[i]->setObjectName(access_names[i]);
    }
    rw_list = new QLineEdit;
    rw_list->setObjectName("rwList");
    rw_candidates = new QListWidget;
    rw_candidates->setObjectName("rwCandidates");
    rw_candidates->setSortingEnabled(true);
    rw_candidates->setFixedHeight(64);
    rw_candidates->setMinimumWidth(150);

    ok = new QPushButton("&OK");
    ok->setObjectName("ok");
    ok->setDefault(true);
    cancel = new QPushButton("&Cancel");
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    if (variant == EditorVariant::server) {
        export_to_users = new QPushButton("Export To &Users");
        export_to_users->setObjectName("exportToUsers");
        export_to_users->setAutoDefault(false);
    }

    // The directory on the left; the clients beside it.
    auto* directory_column = new QVBoxLayout;
    directory_column->addWidget(drives);
    directory_column->addWidget(path);
    directory_column->addWidget(directories, 1);

    auto* label_column = new QVBoxLayout;
    label_column->setSpacing(0);
    label_column->addWidget(authorized_label);
    label_column->addWidget(clients_label);
    label_column->addStretch();
    auto* clear_column = new QVBoxLayout;
    clear_column->addWidget(clear);
    clear_column->addStretch();
    auto* clients_grid = new QGridLayout;
    clients_grid->addWidget(all_clients, 0, 0, 1, 3);
    clients_grid->addLayout(label_column, 1, 0, 2, 1);
    clients_grid->addWidget(clients, 1, 1, 1, 2);
    clients_grid->addWidget(hosts, 2, 1);
    clients_grid->addLayout(clear_column, 2, 2);
    clients_grid->setRowStretch(2, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(directory_column);
    top->addSpacing(8);
    top->addLayout(clients_grid, 1);

    // The access rights below, the buttons at the right.
    auto* radio_column = new QVBoxLayout;
    for (QRadioButton* button : access_buttons) radio_column->addWidget(button);
    radio_column->addStretch();
    auto* rw_column = new QVBoxLayout;
    rw_column->addWidget(rw_list);
    rw_column->addWidget(rw_candidates, 1);
    auto* access_layout = new QHBoxLayout(access_group);
    access_layout->addLayout(radio_column);
    access_layout->addSpacing(8);
    access_layout->addLayout(rw_column, 1);

    auto* button_column = new QVBoxLayout;
    if (variant == EditorVariant::console) button_column->addStretch();
    button_column->addWidget(ok);
    button_column->addWidget(cancel);
    if (export_to_users) {
        button_column->addWidget(export_to_users);
        button_column->addStretch();
    }

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(access_group, 1);
    bottom->addSpacing(8);
    bottom->addLayout(button_column);

    auto* layout = new QVBoxLayout(self);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ExportDialog::Impl::open() {
    fill_drives();
    {
        quiet = true;
        selected_drive = drives->findText(QString("%1:").arg(QChar(upper_drive(values.drive_offset))));
        drives->setCurrentIndex(selected_drive);
        quiet = false;
    }

    char drive = lower_drive(values.drive_offset);
    std::string given_path = values.path.empty() ? std::string() : rooted_path(values.path);
    current_dir = std::string(1, drive) + ":" + given_path;
    if (current_dir.back() != '\\') current_dir += '\\';
    if (variant == EditorVariant::console && !plat::is_directory(current_dir))
        current_dir = plat::drive_exists(drive) ? std::string(1, drive) + ":\\" : std::string();
    if (!current_dir.empty()) {
        list_directory();
        show_current_dir();
    }

    all_clients->setChecked(values.all_clients);
    // The fields never cut what they are given, only keep it from growing.
    clients->setMaxLength(std::max<int>(EXPORT_NAMES_MAX, qtext(values.clients).size()));
    clients->setText(qtext(values.clients));
    rw_list->setMaxLength(std::max<int>(EXPORT_NAMES_MAX, qtext(values.rw_list).size()));
    rw_list->setText(qtext(values.rw_list));
    if (values.access >= 0 && values.access < 3) access_buttons[values.access]->setChecked(true);
    update_enabled();

    for (const std::string& name : hosts_file_names()) {
        hosts->addItem(qtext(name));
        if (values.all_clients) rw_candidates->addItem(qtext(name));
    }
    if (!values.all_clients) fill_rw_candidates_from_clients();
}

// Drives C: to Z: that exist and whose root lists an entry.
void ExportDialog::Impl::fill_drives() {
    for (char letter : plat::drive_letters()) {
        if (letter < 'c') continue;
        plat::FindData data;
        plat::Finder* finder = plat::find_first(std::string(1, letter) + ":\\*.*", data, plat::FindDetail::names);
        if (!finder) continue;
        plat::find_close(finder);
        drives->addItem(QString("%1:").arg(QChar(drive_letter(drive_number(letter), LetterCase::upper))));
    }
}

// Fills the directory list with the subdirectories of the current directory,
// "." at a root, ".." kept. The number of rows; 0 when it cannot be listed.
int ExportDialog::Impl::list_directory() {
    directories->clear();
    std::string pattern = current_dir + "*.*";
    if (pattern.size() > kListingPatternMax) return 0;
    std::vector<std::string> names;
    plat::FindData data;
    if (plat::Finder* finder = plat::find_first(pattern, data, plat::FindDetail::names)) {
        do {
            if ((data.attrib & plat::attr_directory) && data.name != ".") names.push_back(data.name);
        } while (plat::find_next(finder, data));
        plat::find_close(finder);
    }
    if (std::count(pattern.begin(), pattern.end(), '\\') == 1) names.push_back(".");
    std::sort(names.begin(), names.end());  // byte by byte
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(qtext(name));
        item->setData(kNameRole, QByteArray::fromStdString(name));
        directories->addItem(item);
    }
    return static_cast<int>(names.size());
}

// "c:\" shows as "\", "c:\dir\" as "\dir".
void ExportDialog::Impl::show_current_dir() {
    if (current_dir.size() <= 3)
        set_path_field(current_dir.substr(2));
    else
        set_path_field(current_dir.substr(2, current_dir.size() - 3));
}

// Directory names need not be valid UTF-8; the field keeps their bytes for as
// long as the operator leaves its text alone.
void ExportDialog::Impl::set_path_field(const std::string& text) {
    path_bytes = text;
    path_shown = qtext(text);
    path->setText(path_shown);
}

std::string ExportDialog::Impl::path_field() const {
    QString text = path->text();
    return text == path_shown ? path_bytes : text.toStdString();
}

void ExportDialog::Impl::take_values() {
    values.all_clients = all_clients->isChecked();
    values.path = path_field();
    values.clients = clients->text().toStdString();
    values.rw_list = rw_list->text().toStdString();
    for (int i = 0; i < 3; ++i)
        if (access_buttons[i]->isChecked()) values.access = i;
}

void ExportDialog::Impl::update_enabled() {
    bool named_clients = !all_clients->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(authorized_label), static_cast<QWidget*>(clients_label),
                            static_cast<QWidget*>(clients), static_cast<QWidget*>(hosts),
                            static_cast<QWidget*>(clear)})
        widget->setEnabled(named_clients);
    bool listed_writers = access_buttons[2]->isChecked();
    rw_list->setEnabled(listed_writers);
    rw_candidates->setEnabled(listed_writers);
}

// The R/W candidates are the names of the clients field: pieces between
// commas, blanks dropped.
void ExportDialog::Impl::fill_rw_candidates_from_clients() {
    std::string text = clients->text().left(EXPORT_NAMES_MAX).toStdString();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(start, comma - start);
        piece.erase(std::remove(piece.begin(), piece.end(), ' '), piece.end());
        if (!piece.empty()) rw_candidates->addItem(qtext(piece));
        start = comma + 1;
    }
}

// Tidies the field and appends `name` after ", ". False, with the field left
// alone, when the result would no longer fit.
bool ExportDialog::Impl::append_name(QLineEdit* field, const std::string& name) {
    std::string text = tidy_names(field->text().toStdString());
    if (!text.empty()) text += ", ";
    text += name;
    QString result = qtext(text);
    if (result.size() > EXPORT_NAMES_MAX) return false;
    field->setText(result);
    return true;
}

void ExportDialog::Impl::drive_chosen(int index) {
    if (quiet || index < 0) return;
    char letter = static_cast<char>(drives->itemText(index).at(0).toLower().toLatin1());
    // A drive's current directory is its root; a drive that went away since
    // the box was filled has none.
    if (!plat::drive_exists(letter)) {
        quiet = true;
        drives->setCurrentIndex(selected_drive);
        quiet = false;
        return;
    }
    selected_drive = index;
    values.drive_offset = drive_offset_of(letter);
    current_dir = std::string(1, letter) + ":\\";
    list_directory();
    show_current_dir();
}

void ExportDialog::Impl::directory_selected() {
    QList<QListWidgetItem*> selected = directories->selectedItems();
    if (selected.isEmpty() || current_dir.empty()) return;
    std::string name = selected.first()->data(kNameRole).toByteArray().toStdString();
    if (name == "." || name == "..")
        show_current_dir();
    else
        set_path_field(current_dir.substr(2) + name);
}

void ExportDialog::Impl::directory_double_clicked(QListWidgetItem* item) {
    if (!item || current_dir.empty()) return;
    std::string name = item->data(kNameRole).toByteArray().toStdString();
    if (name == ".") return;
    std::string before = current_dir;
    if (name == "..") {
        if (std::count(current_dir.begin(), current_dir.end(), '\\') == 1) return;  // a root
        current_dir.erase(current_dir.rfind('\\', current_dir.size() - 2) + 1);
    } else {
        current_dir += name + "\\";
    }
    if (list_directory() == 0) {
        current_dir = before;
        string_box(self, IDS_INVALID_DIRECTORY, plat::MbButtons::ok, plat::MbIcon::warning);
        list_directory();
    }
    show_current_dir();
    select_current_dir_row();
}

// After a step the row that stands for the directory itself ("." at a root,
// ".." below it) is selected: the path field goes on showing the directory
// stepped into, and the arrow keys go on from the top of the new listing.
void ExportDialog::Impl::select_current_dir_row() {
    for (int row = 0; row < directories->count(); ++row) {
        QListWidgetItem* item = directories->item(row);
        QByteArray name = item->data(kNameRole).toByteArray();
        if (name == "." || name == "..") {
            directories->setCurrentItem(item);
            return;
        }
    }
}

void ExportDialog::Impl::all_clients_clicked() {
    update_enabled();
    rw_candidates->clear();
    if (all_clients->isChecked()) {
        for (int row = 0; row < hosts->count(); ++row) rw_candidates->addItem(hosts->item(row)->text());
    } else {
        fill_rw_candidates_from_clients();
    }
}

void ExportDialog::Impl::host_double_clicked(QListWidgetItem* item) {
    if (!item) return;
    std::string name = item->text().toStdString();
    if (append_name(clients, name)) rw_candidates->addItem(qtext(name));
}

void ExportDialog::Impl::rw_candidate_double_clicked(QListWidgetItem* item) {
    if (item) append_name(rw_list, item->text().toStdString());
}

void ExportDialog::Impl::clear_clicked() {
    clients->clear();
    rw_list->clear();
    rw_candidates->clear();
}

void ExportDialog::Impl::export_to_users_clicked() {
    take_values();
    std::string directory = std::string(1, lower_drive(values.drive_offset)) + ":" + rooted_path(values.path);
    ExportUsersDialog users(directory, values.users, self);
    users.exec();
}

// The stored path names a directory of the chosen drive and holds no blank:
// an empty field, a drive in the text, "." or ".." among its names, or a
// blank in a path that has no short form, is refused and the dialog stays
// open. An empty field is no way to say "the whole drive": the root ("\")
// is taken only when it is chosen and then confirmed.
void ExportDialog::Impl::ok_clicked() {
    take_values();
    std::string stored = rooted_path(values.path);
    bool refused = values.path.find_first_not_of(' ') == std::string::npos || stored.find(':') != std::string::npos ||
                   has_dot_component(stored);
    if (!refused && stored.find(' ') != std::string::npos)
        refused = plat::short_path(std::string(1, lower_drive(values.drive_offset)) + ":" + stored).empty();
    if (refused) {
        string_box(self, IDS_INVALID_DIRECTORY, plat::MbButtons::ok, plat::MbIcon::warning);
        path->setFocus();
        path->selectAll();
        return;
    }
    if (names_drive_root(stored)) {
        if (!whole_drive_confirmed()) {
            path->setFocus();
            return;
        }
        stored = "\\";
    }
    values.path = stored;
    caller = values;
    self->accept();
}

bool ExportDialog::Impl::whole_drive_confirmed() {
    std::string drive = std::string(1, upper_drive(values.drive_offset)) + ":";
    std::string question = "The path \\ names the root of the drive: every file of " + drive +
                           " would be exported.\nDo you want to export the whole drive " + drive + "?";
    return plat::message_box(self, question, load_string(IDS_MESSAGE_CAPTION), plat::MbButtons::yes_no,
                             plat::MbIcon::question) == plat::mb_yes;
}

ExportDialog::ExportDialog(ExportDialogValues& values, EditorVariant variant, QWidget* owner)
    : QDialog(owner), m_impl(new Impl(this, values, variant)) {
    Impl* d = m_impl;
    d->build();
    d->open();

    connect(d->drives, &QComboBox::currentIndexChanged, this, [d](int index) { d->drive_chosen(index); });
    connect(d->directories, &QListWidget::itemSelectionChanged, this, [d] { d->directory_selected(); });
    connect(d->directories, &QListWidget::itemDoubleClicked, this,
            [d](QListWidgetItem* item) { d->directory_double_clicked(item); });
    connect(d->all_clients, &QCheckBox::clicked, this, [d] { d->all_clients_clicked(); });
    connect(d->hosts, &QListWidget::itemDoubleClicked, this,
            [d](QListWidgetItem* item) { d->host_double_clicked(item); });
    connect(d->rw_candidates, &QListWidget::itemDoubleClicked, this,
            [d](QListWidgetItem* item) { d->rw_candidate_double_clicked(item); });
    new EnterActsAsDoubleClick(d->directories, [d](QListWidgetItem* item) { d->directory_double_clicked(item); });
    new EnterActsAsDoubleClick(d->hosts, [d](QListWidgetItem* item) { d->host_double_clicked(item); });
    new EnterActsAsDoubleClick(d->rw_candidates,
                               [d](QListWidgetItem* item) { d->rw_candidate_double_clicked(item); });
    connect(d->clear, &QPushButton::clicked, this, [d] { d->clear_clicked(); });
    for (QRadioButton* button : d->access_buttons)
        connect(button, &QRadioButton::clicked, this, [d] {
            d->take_values();
            d->update_enabled();
        });
    if (d->export_to_users)
        connect(d->export_to_users, &QPushButton::clicked, this, [d] { d->export_to_users_clicked(); });
    connect(d->ok, &QPushButton::clicked, this, [d] { d->ok_clicked(); });
    connect(d->cancel, &QPushButton::clicked, this, &QDialog::reject);
}

ExportDialog::~ExportDialog() { delete m_impl; }

ExportDialogValues export_values_of(const ExportListEntry& entry) {
    ExportDialogValues values;
    values.all_clients = entry.all_clients();
    values.path = entry.path;
    values.clients = entry.clients;
    values.rw_list = entry.rw_list;
    values.access = entry.access;
    // A hand-edited file may carry an upper-case letter.
    values.drive_offset = drive_offset_of(entry.drive);
    values.users = entry.users;
    return values;
}

void store_export_values(const ExportDialogValues& values, ExportListEntry& entry) {
    char drive = lower_drive(values.drive_offset);
    entry.drive = drive;
    entry.path = values.path;
    if (entry.path.find(' ') != std::string::npos) {
        // "c:\PROGRA~1" without its drive. The editor has checked that the
        // short form exists.
        std::string short_form = plat::short_path(std::string(1, drive) + ":" + values.path);
        if (short_form.size() > 2) entry.path = short_form.substr(2);
    }
    entry.flags = values.all_clients ? EXPORT_TO_ALL_CLIENTS : 0;
    entry.access = values.access;
    entry.rw_list = values.rw_list;
    entry.users = values.users;
    entry.clients = tidy_names(values.clients);
}

std::string tidy_names(const std::string& text) {
    std::string tidy;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_name_separator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_name_separator(text[i])) ++i;
        if (i == start) break;
        if (!tidy.empty()) tidy += ", ";
        tidy.append(text, start, i - start);
    }
    return tidy;
}

// The first host name of the line up to its first dot or other character that
// cannot be part of a name; addresses are passed over because they hold no
// letter.
std::string hosts_line_name(const std::string& line) {
    if (line.size() < 3 || line[0] == '#') return {};
    size_t i = 0;
    while (i < line.size() && !is_letter(line[i]) && line[i] != '_') {
        if (line[i] == '\r' || line[i] == '\n') return {};
        ++i;
    }
    if (i == line.size()) return {};
    size_t start = i;
    while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]) || line[i] == '_')) ++i;
    // A name that fills the read to its end may go on beyond it.
    if (i == line.size() && line.size() >= kHostsLineMax) return {};
    return line.substr(start, std::min(i - start, kHostNameMax));
}
