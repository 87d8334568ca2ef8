#pragma once

#include "exportsfile/export_list.h"
#include "gui/commands.h"
#include "gui/export_dialog.h"

#include <QMainWindow>
#include <functional>
#include <string>

class ClientPane;
class ExportListModel;
class QLabel;
class QListView;
class QToolBar;
class CMainFrame;

// What differs between the server's main window and the console's.
struct FrameOptions {
    int help_command = ID_HELP;
    ExportsWriter layout = ExportsWriter::server;  // reading and writing back the exports file
    EditorVariant editor = EditorVariant::server;
    bool exit_asks = true;  // the close request asks string 1001 first
    const char* about_product = "NFS  Server (32bit)";  // the About box's text
    // Adds the program's further tool bar; called once the first is built.
    std::function<void(CMainFrame&)> add_toolbars;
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

    // Restores a minimised window, else brings it to the top.
    void activate_from_other_instance();

signals:
    // The operator answered Yes to the quit question; the program ends its loop.
    void quitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolBar* build_toolbar();
    void show_ready();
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
};
