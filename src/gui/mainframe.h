#pragma once

#include "exportsfile/export_list.h"
#include "gui/commands.h"
#include "gui/export_dialog.h"
#include "gui/tool_pictures.h"

#include <QMainWindow>
#include <QSize>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ClientPane;
class ExportListModel;
class QLabel;
class QListView;
class QToolBar;
class CMainFrame;

// One tool-bar button: the command it gives, its word (drawn in capitals with
// the accelerator letter underlined) and Alt key, and the prompt shown in the
// status pane while it is held down.
struct ToolButtonSpec {
    int id;           // 0: the frame's Help command
    const char* word;
    int accelerator;  // index of the underlined letter in `word`
    Qt::Key key;      // with Alt
    int prompt;       // string shown while held; 0: none ("Ready")
    ToolPicture picture;
};

// netd's one tool bar: NEW, EDIT, DELETE, QUEUE, EXPORT, HELP, EXIT, ABOUT.
std::vector<std::vector<ToolButtonSpec>> server_toolbars();

// What differs between the server's main window and the console's.
struct FrameOptions {
    int help_command = ID_HELP;
    ExportsWriter layout = ExportsWriter::server;  // reading and writing back the exports file
    EditorVariant editor = EditorVariant::server;
    bool exit_asks = true;  // the close request asks string 1001 first
    const char* about_product = "NFS  Server (32bit)";  // the About box's text
    const char* program = "netd";  // named when the other program's start is refused
    // The tool bars from top to bottom, with a separator between every two buttons.
    std::vector<std::vector<ToolButtonSpec>> toolbars = server_toolbars();
    QSize button_size{54, 21};
    // The program's own commands beyond those the frame carries out itself.
    std::map<int, std::function<void(CMainFrame&)>> own_commands;
};

// The main window: a tool bar, the exported-paths list under its header, and
// a status bar. It carries out the numbered commands of its buttons and keys.
class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "tarndWindowClass";

    explicit CMainFrame(FrameOptions options = {});
    ~CMainFrame() override;

    // Fills the list from the exports file; later changes are written back there.
    void load_exports(const std::string& path);

    void run_command(int id) override;

    // Adds the exports file's last line to the list, at its sorted place, when
    // it is an export line; the file is not written. For the console's
    // message 10001: a tool appended that line to the file.
    void add_last_exports_line();

    // Restores a minimised window, else brings it to the top. When the start
    // that asked for it was the other program's (`refused` names it), the
    // status pane says that it did not run because this one does.
    void activate_from_other_instance(const char* refused = nullptr);

    // What the status pane shows instead of "Ready" while nothing else is
    // shown: why the server does not serve ("" gives "Ready" back).
    void set_idle_notice(const QString& notice);

signals:
    // The operator answered Yes to the quit question; the program ends its loop.
    void quitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolBar* build_toolbar(const std::vector<ToolButtonSpec>& buttons, const QString& name);
    void show_ready();
    void keep_tool_bars_and_header_whole();
    void update_command_states();

    int selected_row() const;
    void select_row(int row);
    void move_selection(int step);

    bool run_editor(ExportDialogValues& values);
    void new_entry();
    void edit_entry();
    void delete_entry();
    void write_back();
    void open_help();
    void show_about();

    FrameOptions m_options;
    std::string m_exports_path;
    ExportListModel* m_model = nullptr;
    ClientPane* m_pane = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_edit = nullptr;
    QAction* m_delete = nullptr;
    QString m_idle_notice;
};
